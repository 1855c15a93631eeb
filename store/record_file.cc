#include "store/record_file.h"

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

}  // namespace

void Open(RecordFile& file, const std::string& path, OpenMode mode) {
  Close(file);
  file.created = false;
  file.failed = false;
  PlatformError error = PlatformError::kNone;
  file.handle = platform::OpenFile(path, AccessOf(mode), &error);
  if (file.IsOpen()) return;
  if (mode == OpenMode::kReadOnly) {
    file.failed = true;
    return;
  }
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
  int64_t end = platform::FileLength(file.handle);
  if (end >= 0) {
    int64_t index = (end + size - 1) / size;
    int64_t boundary = index * static_cast<int64_t>(size);
    // A partial record at the tail is padded with zero bytes, so that the
    // new record starts on a whole-record boundary and ReadAt of its index
    // finds it.
    bool placed = boundary == end || platform::TruncateFile(file.handle,
                                                            boundary);
    if (placed) {
      if (platform::WriteFileAt(file.handle, buffer, size, boundary) ==
          static_cast<int64_t>(size)) {
        result.ok = true;
        result.index = index;
      } else {
        // Leave no partial record behind for the next reader or appender.
        platform::TruncateFile(file.handle, end);
      }
    }
  }
  platform::UnlockFile(file.handle);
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
