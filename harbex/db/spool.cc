#include "harbex/db/spool.h"

#include <algorithm>

#include "platform/block_io.h"
#include "platform/host_files.h"
#include "platform/platform.h"

namespace harbex {
namespace {

// The open spool, locked against every other process that uses it, for
// as long as it is in scope.
class LockedSpool {
 public:
  explicit LockedSpool(const std::string& path)
      : file_(platform::OpenOwnReadWrite(path)) {
    locked_ = file_ != platform::kNoFile && platform::LockFile(file_);
  }
  ~LockedSpool() {
    if (locked_) platform::UnlockFile(file_);
    platform::CloseFile(file_);
  }
  LockedSpool(const LockedSpool&) = delete;
  LockedSpool& operator=(const LockedSpool&) = delete;

  bool ok() const { return locked_; }
  platform::FileHandle file() const { return file_; }

  // The whole file into *bytes; false when it cannot be read.
  bool Read(std::string* bytes) const {
    const int64_t length = platform::FileLength(file_);
    if (length < 0) return false;
    bytes->assign(static_cast<size_t>(length), '\0');
    return length == 0 || platform::ReadFileAt(file_, bytes->data(),
                                                bytes->size(), 0) == length;
  }

 private:
  platform::FileHandle file_;
  bool locked_ = false;
};

// Where what the spool holds ends: after its last byte that is not zero.
size_t UsedEnd(const std::string& bytes) {
  size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == '\0') --end;
  return end;
}

bool WriteZeros(platform::FileHandle file, int64_t at, size_t count) {
  const std::string zeros(count, '\0');
  return count == 0 || platform::WriteFileAt(file, zeros.data(), count, at) ==
                           static_cast<int64_t>(count);
}

std::string Failure(const std::string& path, const char* what) {
  return std::string("the spool ") + path + " cannot be " + what;
}

}  // namespace

bool ReserveSpool(const std::string& path, int64_t size, std::string* error) {
  LockedSpool spool(path);
  if (!spool.ok()) {
    *error = Failure(path, "opened");
    return false;
  }
  if (!platform::ReserveFileSpace(spool.file(), size)) {
    *error = "no room on the disk for the spool " + path;
    return false;
  }
  return true;
}

bool WriteSpool(const std::string& path, std::string_view lines,
                std::string* error) {
  LockedSpool spool(path);
  std::string bytes;
  if (!spool.ok() || !spool.Read(&bytes)) {
    *error = Failure(path, "opened");
    return false;
  }
  const size_t end = UsedEnd(bytes);
  // A line a crash cut short stays a line of its own: the new entries
  // start on a fresh one.
  std::string data;
  if (end > 0 && bytes[end - 1] != '\n') data = "\n";
  data.append(lines);
  const int64_t written = platform::WriteFileAt(
      spool.file(), data.data(), data.size(), static_cast<int64_t>(end));
  if (written == static_cast<int64_t>(data.size()) &&
      platform::SyncFile(spool.file())) {
    return true;
  }
  // Undone: a part of the entries would be read as entries.
  if (written > 0) {
    const size_t inside =
        std::min(static_cast<size_t>(written), bytes.size() - end);
    WriteZeros(spool.file(), static_cast<int64_t>(end), inside);
    platform::TruncateFile(spool.file(),
                           static_cast<int64_t>(bytes.size()));
    platform::SyncFile(spool.file());
  }
  *error = Failure(path, "written");
  return false;
}

bool TakeSpool(const std::string& path,
               const std::function<bool(const std::vector<std::string>&)>& apply,
               size_t* cut, std::string* error) {
  *cut = 0;
  if (!platform::PathExists(path)) return true;
  LockedSpool spool(path);
  std::string bytes;
  if (!spool.ok() || !spool.Read(&bytes)) {
    *error = Failure(path, "read");
    return false;
  }
  const size_t end = UsedEnd(bytes);
  if (end == 0) return true;
  std::vector<std::string> entries;
  size_t at = 0;
  while (at < end) {
    const size_t line_end = bytes.find('\n', at);
    if (line_end == std::string::npos || line_end >= end) {
      ++*cut;  // the last line, cut short
      break;
    }
    std::string line = bytes.substr(at, line_end - at);
    at = line_end + 1;
    if (line.find('\0') != std::string::npos) {
      ++*cut;
    } else if (!line.empty()) {
      entries.push_back(std::move(line));
    }
  }
  if (!apply(entries)) return false;
  // Emptied in place: the room stays the spool's.
  if (!WriteZeros(spool.file(), 0, end) || !platform::SyncFile(spool.file())) {
    *error = Failure(path, "emptied");
    return false;
  }
  return true;
}

}  // namespace harbex
