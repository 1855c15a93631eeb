#include "store/record_file.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>

#include "platform/block_io.h"

namespace store {
namespace {

using platform::PlatformError;

platform::OpenAccess AccessOf(OpenMode mode) {
  return mode == OpenMode::kReadOnly ? platform::OpenAccess::kReadOnly
                                     : platform::OpenAccess::kReadWrite;
}

// Byte offset of record `index`, or -1 when it does not fit in 63 bits.
int64_t RecordOffset(int64_t index, uint32_t size) {
  if (index < 0) return -1;
  if (size != 0 && index > INT64_MAX / size) return -1;
  return index * static_cast<int64_t>(size);
}

uint32_t ReadHere(RecordFile& file, void* buffer, uint32_t size) {
  int64_t count = platform::ReadFile(file.handle, buffer, size);
  // A read error reads as nothing: callers read until a count of 0.
  return count < 0 ? 0 : static_cast<uint32_t>(count);
}

#if defined(_WIN32)
constexpr char kSeparators[] = "/\\";
#else
constexpr char kSeparators[] = "/";
#endif

// The directory of a path: "" for a bare name (the current directory),
// "/" for a name in the root.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of(kSeparators);
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The directories whose entries make a new file at `path` and the levels
// that are missing above it durable: the file's own directory and the one
// above each missing level. Worked out before the levels are made.
std::vector<std::string> DirectoriesToSync(const std::string& path) {
  std::vector<std::string> dirs = {DirectoryOf(path)};
  for (std::string level = dirs.front();
       !level.empty() && level != "/" && !platform::DirectoryExists(level);
       level = DirectoryOf(level)) {
    dirs.push_back(DirectoryOf(level));
  }
  // Top down: a level's own entry before the entries inside it.
  return std::vector<std::string>(dirs.rbegin(), dirs.rend());
}

bool SyncDirectories(const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    if (!platform::SyncDirectory(dir)) return false;
  }
  return true;
}

// Reads the whole of a small file that is open; false on a read error.
bool ReadSmallFile(platform::FileHandle file, std::vector<uint8_t>* bytes) {
  const int64_t length = platform::FileLength(file);
  if (length < 0 || length > 1 << 20) return false;
  bytes->resize(static_cast<size_t>(length));
  return platform::ReadFileAt(file, bytes->data(), bytes->size(), 0) ==
         length;
}

// Writes `tail` as the whole file `path` (made owner-only when missing)
// and waits until it and its name are on the disk.
bool WriteKeptTail(const std::string& path, const std::vector<uint8_t>& tail) {
  if (!platform::CreateFileIfMissing(path, nullptr)) return false;
  platform::FileHandle kept =
      platform::OpenFile(path, platform::OpenAccess::kReadWrite, nullptr);
  if (kept == platform::kNoFile) return false;
  const bool ok =
      platform::TruncateFile(kept, 0) &&
      platform::WriteFileAt(kept, tail.data(), tail.size(), 0) ==
          static_cast<int64_t>(tail.size()) &&
      platform::SyncFileData(kept);
  platform::CloseFile(kept);
  return ok && platform::SyncDirectory(DirectoryOf(path));
}

// Keeps the partial record [boundary, end) of `file` in a file of its own
// beside it, on the disk. A kept file that already holds these bytes (or
// the first part of them: a keeping that a crash cut short) is taken; one
// that holds other bytes is left alone and the next copy's name used. The
// append lock is held, so no other append keeps a tail meanwhile.
bool KeepTornTail(const RecordFile& file, int64_t boundary, int64_t end) {
  std::vector<uint8_t> tail(static_cast<size_t>(end - boundary));
  if (platform::ReadFileAt(file.handle, tail.data(), tail.size(), boundary) !=
      static_cast<int64_t>(tail.size())) {
    return false;
  }
  constexpr int kMaxCopies = 100;
  for (int copy = 1; copy <= kMaxCopies; ++copy) {
    const std::string path = TornTailPath(file.path, boundary, copy);
    platform::PlatformError error = platform::PlatformError::kNone;
    platform::FileHandle kept =
        platform::OpenFile(path, platform::OpenAccess::kReadOnly, &error);
    if (kept == platform::kNoFile) {
      if (error == platform::PlatformError::kFileNotFound) {
        return WriteKeptTail(path, tail);
      }
      continue;  // a directory or something unreadable holds the name
    }
    std::vector<uint8_t> held;
    const bool read = ReadSmallFile(kept, &held);
    platform::CloseFile(kept);
    if (read && held.size() <= tail.size() &&
        std::equal(held.begin(), held.end(), tail.begin())) {
      return WriteKeptTail(path, tail);
    }
  }
  return false;
}

}  // namespace

std::string TornTailPath(const std::string& path, int64_t offset, int copy) {
  std::string name = path + kTornTailMark + std::to_string(offset);
  if (copy > 1) name += "-" + std::to_string(copy);
  return name;
}

std::vector<KeptTail> KeptTornTails(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  const std::string prefix =
      path.substr(dir.empty() ? 0 : path.find_last_of(kSeparators) + 1) +
      kTornTailMark;
  const std::optional<std::vector<std::string>> names =
      platform::ListDirectory(dir.empty() ? "." : dir);
  if (!names.has_value()) return {};
  // (offset, copy, path) of each name of the form TornTailPath makes.
  std::vector<std::tuple<int64_t, int64_t, std::string>> kept;
  for (const std::string& name : *names) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    int64_t offset = 0;
    int64_t copy = 1;
    const char* at = rest.data();
    const char* stop = rest.data() + rest.size();
    auto [after_offset, offset_error] = std::from_chars(at, stop, offset);
    if (offset_error != std::errc() || after_offset == at) continue;
    if (after_offset != stop) {
      if (*after_offset != '-') continue;
      auto [after_copy, copy_error] =
          std::from_chars(after_offset + 1, stop, copy);
      if (copy_error != std::errc() || after_copy != stop) continue;
    }
    kept.emplace_back(
        offset, copy,
        dir.empty() ? name
                    : path.substr(0, path.find_last_of(kSeparators) + 1) +
                          name);
  }
  std::sort(kept.begin(), kept.end());
  std::vector<KeptTail> tails;
  for (auto& k : kept) {
    KeptTail tail;
    tail.path = std::move(std::get<2>(k));
    const platform::FileHandle file = platform::OpenFile(
        tail.path, platform::OpenAccess::kReadOnly, nullptr);
    if (file != platform::kNoFile) {
      tail.length = platform::FileLength(file);
      platform::CloseFile(file);
    }
    tails.push_back(std::move(tail));
  }
  return tails;
}

void Open(RecordFile& file, const std::string& path, OpenMode mode) {
  Close(file);
  file.created = false;
  file.failed = false;
  file.path = path;
  file.unsynced_directories.clear();
  PlatformError error = PlatformError::kNone;
  file.handle = platform::OpenFile(path, AccessOf(mode), &error);
  if (file.IsOpen()) return;
  if (mode == OpenMode::kReadOnly) {
    file.failed = true;
    return;
  }
  // The names made here reach the disk with the first Append.
  file.unsynced_directories = DirectoriesToSync(path);
  if (error == PlatformError::kPathNotFound) {
    CreateMissingDirectories(path);  // a failure shows in the open below
  }
  platform::CreateFileIfMissing(path, nullptr);
  file.handle = platform::OpenFile(path, AccessOf(mode), nullptr);
  file.created = true;
}

void Close(RecordFile& file) {
  platform::CloseFile(file.handle);
  file.handle = platform::kNoFile;
}

uint32_t ReadNext(RecordFile& file, void* buffer, uint32_t size) {
  if (!file.IsOpen()) return 0;
  return ReadHere(file, buffer, size);
}

uint32_t ReadAt(RecordFile& file, void* buffer, int64_t index, uint32_t size) {
  if (!file.IsOpen()) return 0;
  int64_t offset = RecordOffset(index, size);
  if (offset < 0) return 0;
  // One positioned read, not a seek and a read.
  int64_t count = platform::ReadFileAt(file.handle, buffer, size, offset);
  return count < 0 ? 0 : static_cast<uint32_t>(count);
}

bool WriteAt(RecordFile& file, const void* buffer, int64_t index,
             uint32_t size) {
  if (!file.IsOpen()) return false;
  int64_t offset = RecordOffset(index, size);
  if (offset < 0) return false;
  if (platform::SeekFile(file.handle, offset, platform::SeekOrigin::kStart) !=
      offset) {
    return false;
  }
  return platform::WriteFile(file.handle, buffer, size) ==
         static_cast<int64_t>(size);
}

AppendResult Append(RecordFile& file, const void* buffer, uint32_t size) {
  AppendResult result;
  if (!file.IsOpen() || size == 0) return result;
  // The lock keeps other appenders from taking the same place between
  // finding the end and writing there.
  if (!platform::LockFile(file.handle)) return result;
  const int64_t end = platform::FileLength(file.handle);
  const int64_t index = end < 0 ? 0 : end / size;
  const int64_t boundary = index * static_cast<int64_t>(size);
  // A partial record at the end is kept aside before the file is cut back
  // to the boundary, so that a crash at any point loses none of its bytes.
  const bool placed =
      end >= 0 && (boundary == end || (KeepTornTail(file, boundary, end) &&
                                       platform::TruncateFile(file.handle,
                                                              boundary)));
  const bool written =
      placed && platform::WriteFileAt(file.handle, buffer, size, boundary) ==
                    static_cast<int64_t>(size);
  if (placed && !written) {
    // Leave no partial record behind for the next reader or appender.
    platform::TruncateFile(file.handle, boundary);
  }
  platform::UnlockFile(file.handle);
  if (!written) return result;

  // The sync waits outside the lock, so that the appends of several
  // purchases at once go to the disk together, in one journal commit,
  // rather than one after the other. The first record of a file makes its
  // directory's entry durable too, whoever created the file.
  if (boundary == 0 && file.unsynced_directories.empty()) {
    file.unsynced_directories.push_back(DirectoryOf(file.path));
  }
  if (platform::SyncFileData(file.handle) &&
      SyncDirectories(file.unsynced_directories)) {
    file.unsynced_directories.clear();
    result.ok = true;
    result.index = index;
    return result;
  }
  // An order reported as not stored must never be collected: it goes when
  // it is still the last record, else (others were appended after it) its
  // bytes become zero, which no export takes (no routing number, no
  // amount), so that the others keep their places.
  if (platform::LockFile(file.handle)) {
    if (platform::FileLength(file.handle) == boundary + size) {
      platform::TruncateFile(file.handle, boundary);
    } else {
      const std::vector<uint8_t> zero(size, 0);
      platform::WriteFileAt(file.handle, zero.data(), size, boundary);
    }
    platform::SyncFileData(file.handle);
    platform::UnlockFile(file.handle);
  }
  return result;
}

int64_t FileSize(RecordFile& file) {
  if (!file.IsOpen()) return 0;
  int64_t end = platform::SeekFile(file.handle, 0, platform::SeekOrigin::kEnd);
  return end < 0 ? 0 : end;
}

PlatformError CreateMissingDirectories(const std::string& file_path) {
  const size_t last_slash = file_path.rfind('/');
  // A bare file name, or a file in the root, has no directory to make.
  if (last_slash == std::string::npos || last_slash == 0) {
    return PlatformError::kNone;
  }
  return platform::MakeDirectories(file_path.substr(0, last_slash));
}

}  // namespace store
