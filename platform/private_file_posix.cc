// POSIX implementation of private_file.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/private_file.h"

namespace platform {
namespace {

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

// Creates `path` new (never following or reusing what is there), writes
// `data`, and makes sure it reached the disk.
PlatformError CreateAndWrite(const std::string& path, std::string_view data) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorOf(errno);
  // The mode asked for passes through the umask, which can only take bits
  // away; fchmod makes it exactly owner read and write.
  bool ok = ::fchmod(fd, 0600) == 0;
  ok = ok && WriteFile(fd, data.data(), data.size()) ==
                 static_cast<int64_t>(data.size());
  ok = ok && ::fsync(fd) == 0;
  const int saved = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    return ErrorOf(saved);
  }
  return PlatformError::kNone;
}

}  // namespace

PlatformError WritePrivateFile(const std::string& path, std::string_view data,
                               bool replace) {
  if (!replace) return CreateAndWrite(path, data);
  const std::string temporary = path + ".new-" + std::to_string(ProcessId());
  ::unlink(temporary.c_str());  // left by a run of this process id that died
  const PlatformError made = CreateAndWrite(temporary, data);
  if (made != PlatformError::kNone) return made;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const PlatformError error = ErrorOf(errno);
    ::unlink(temporary.c_str());
    return error;
  }
  return PlatformError::kNone;
}

}  // namespace platform
