// POSIX implementation of private_file.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/private_file.h"
#include "platform/worker.h"

namespace platform {
namespace {

// Bytes gathered before one write to the file.
constexpr size_t kBufferSize = 1024 * 1024;

PlatformError ErrorOf(int error) {
  switch (error) {
    case EEXIST:
      return PlatformError::kExists;
    case ENOENT:
    case ENOTDIR:
      return PlatformError::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return PlatformError::kAccessDenied;
    default:
      return PlatformError::kOther;
  }
}

bool Exists(const std::string& path) {
  struct stat st = {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Gives the file `from` the new name `to` when nothing holds that name.
// link() never replaces what is there, nor follows a link there. A file
// system without hard links (FAT, on a stick) gets the name taken by an
// exclusive create first, then the file renamed over that empty file.
bool PlaceNew(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EPERM && errno != EOPNOTSUPP) return false;
  int fd;
  do {
    fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  const int saved = errno;
  ::unlink(to.c_str());
  errno = saved;
  return false;
}

}  // namespace

PrivateFileWriter::PrivateFileWriter() = default;
PrivateFileWriter::~PrivateFileWriter() { Abandon(); }

// One full buffer at a time, on the worker: written to the file, then its
// pages sent on towards the disk without waiting for them, so that the
// sync at Commit finds most of the file there already.
bool PrivateFileWriter::HandOn() {
  if (!WaitBehind()) return false;
  if (!behind_) behind_ = std::make_unique<Worker>();
  piece_.swap(buffer_);
  buffer_.clear();
  const int64_t offset = written_;
  written_ += static_cast<int64_t>(piece_.size());
  behind_->Run([this, offset] {
    if (WriteFile(fd_, piece_.data(), piece_.size()) !=
        static_cast<int64_t>(piece_.size())) {
      behind_error_ = errno == 0 ? EIO : errno;
      return;
    }
#ifdef __linux__
    ::sync_file_range(fd_, offset, static_cast<off_t>(piece_.size()),
                      SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
#endif
  });
  return true;
}

bool PrivateFileWriter::WaitBehind() {
  if (behind_) behind_->Wait();
  if (behind_error_ != 0) {
    failed_ = true;
    if (error_ == 0) error_ = behind_error_;
  }
  return !failed_;
}

void PrivateFileWriter::StopBehind() {
  if (behind_) behind_->Stop();
  behind_.reset();
  behind_error_ = 0;
}

PlatformError PrivateFileWriter::Open(const std::string& path, bool replace) {
  Abandon();
  if (!replace && Exists(path)) return PlatformError::kExists;
  path_ = path;
  replace_ = replace;
  temporary_ = path + ".new-" + std::to_string(ProcessId());
  ::unlink(temporary_.c_str());  // left by a run of this process id that died
  do {
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                 0600);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return ErrorOf(errno);
  // The mode asked for passes through the umask, which can only take bits
  // away; fchmod makes it exactly owner read and write.
  if (::fchmod(fd_, 0600) != 0) {
    const int saved = errno;
    Abandon();
    return ErrorOf(saved);
  }
  failed_ = false;
  error_ = 0;
  written_ = 0;
  buffer_.clear();
  buffer_.reserve(kBufferSize);
  return PlatformError::kNone;
}

// Everything given so far written to the file, on this thread.
bool PrivateFileWriter::Flush() {
  if (fd_ < 0) failed_ = true;
  if (!WaitBehind()) return false;
  if (!buffer_.empty() &&
      WriteFile(fd_, buffer_.data(), buffer_.size()) !=
          static_cast<int64_t>(buffer_.size())) {
    failed_ = true;
    error_ = errno;
  }
  written_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
  return !failed_;
}

bool PrivateFileWriter::Write(std::string_view data) {
  if (fd_ < 0 || failed_) return false;
  if (buffer_.size() + data.size() > kBufferSize && !buffer_.empty() &&
      !HandOn()) {
    return false;
  }
  if (data.size() >= kBufferSize) {
    // A piece as big as the buffer goes to the file as it is.
    if (!Flush()) return false;
    if (WriteFile(fd_, data.data(), data.size()) !=
        static_cast<int64_t>(data.size())) {
      failed_ = true;
      error_ = errno;
    }
    written_ += static_cast<int64_t>(data.size());
    return !failed_;
  }
  buffer_.append(data);
  return true;
}

PlatformError PrivateFileWriter::Commit() {
  bool ok = Flush() && ::fsync(fd_) == 0;
  StopBehind();
  if (!ok && error_ == 0) error_ = errno;
  if (fd_ >= 0 && ::close(fd_) != 0 && ok) {
    ok = false;
    error_ = errno;
  }
  fd_ = -1;
  if (ok && !(replace_ ? ::rename(temporary_.c_str(), path_.c_str()) == 0
                       : PlaceNew(temporary_, path_))) {
    ok = false;
    error_ = errno;
  }
  if (!ok || !replace_) ::unlink(temporary_.c_str());
  temporary_.clear();
  // The new name reaches the disk with its directory.
  if (ok) {
    const size_t slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string()
                            : slash == 0               ? std::string("/")
                                                       : path_.substr(0, slash);
    if (!SyncDirectory(dir)) {
      ok = false;
      error_ = errno;
    }
  }
  if (!ok) return ErrorOf(error_ == 0 ? EIO : error_);
  return PlatformError::kNone;
}

void PrivateFileWriter::Abandon() {
  StopBehind();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  buffer_.clear();
}

PlatformError WritePrivateFile(const std::string& path, std::string_view data,
                               bool replace) {
  PrivateFileWriter writer;
  const PlatformError opened = writer.Open(path, replace);
  if (opened != PlatformError::kNone) return opened;
  writer.Write(data);
  return writer.Commit();
}

}  // namespace platform
