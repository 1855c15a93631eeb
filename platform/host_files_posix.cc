// POSIX implementation of host_files.h.
#include "platform/host_files.h"

#include <pwd.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace platform {
namespace {

int OpenRetrying(const char* path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* out,
                   PlatformError* error) {
  FileHandle file = OpenFile(path, OpenAccess::kReadOnly, error);
  if (file == kNoFile) return false;
  out->clear();
  char chunk[65536];
  for (;;) {
    int64_t n = ReadFile(file, chunk, sizeof chunk);
    if (n < 0) {
      CloseFile(file);
      if (error != nullptr) *error = PlatformError::kOther;
      return false;
    }
    if (n == 0) break;
    out->append(chunk, static_cast<size_t>(n));
  }
  CloseFile(file);
  return true;
}

bool ReadRegularFile(const std::string& path, std::string* out,
                     bool* not_regular) {
  out->clear();
  *not_regular = false;
  // No blocking open of a pipe, no terminal taken as the controlling one.
  const int fd =
      OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) {
    if (errno == ELOOP) *not_regular = true;  // a link: not followed
    return errno == ELOOP;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    *not_regular = true;
    return true;
  }
  char chunk[65536];
  for (;;) {
    const int64_t n = ReadFile(fd, chunk, sizeof chunk);
    if (n < 0) {
      ::close(fd);
      out->clear();
      return false;
    }
    if (n == 0) break;
    out->append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool WriteWholeFile(const std::string& path, std::string_view data,
                    unsigned mode) {
  int fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return false;
  bool ok = WriteFile(fd, data.data(), data.size()) ==
            static_cast<int64_t>(data.size());
  ok = ::close(fd) == 0 && ok;
  return ok;
}

bool ReplaceFile(const std::string& path, std::string_view data,
                 unsigned mode) {
  struct stat st;
  const bool existed = ::stat(path.c_str(), &st) == 0;
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  if (!existed) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    st.st_mode = static_cast<mode_t>(mode) & ~mask;
  }
  bool ok = ::fchmod(fd, st.st_mode & 07777) == 0 &&
            WriteFile(fd, data.data(), data.size()) ==
                static_cast<int64_t>(data.size()) &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool AppendToFile(const std::string& path, std::string_view data) {
  int fd = OpenRetrying(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteFile(fd, data.data(), data.size()) ==
            static_cast<int64_t>(data.size());
  ok = ::close(fd) == 0 && ok;
  return ok;
}

bool AppendDurably(const std::string& path, std::string_view data) {
  int fd = OpenRetrying(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                        0600);
  if (fd < 0) return false;
  bool ok = WriteFile(fd, data.data(), data.size()) ==
            static_cast<int64_t>(data.size());
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

bool SyncFileData(const std::string& path) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return false;
  const bool ok = ::fdatasync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

FileHandle OpenOwnReadWrite(const std::string& path) {
  const int fd =
      OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  return fd < 0 ? kNoFile : fd;
}

bool ReserveFileSpace(FileHandle file, int64_t size) {
  if (file < 0 || size < 0) return false;
  int rc;
  do {
    // Also where the file system has no fallocate: the C library then
    // writes the missing blocks itself.
    rc = ::posix_fallocate(file, 0, static_cast<off_t>(size));
  } while (rc == EINTR);
  return rc == 0 && ::fsync(file) == 0;
}

bool SyncFile(FileHandle file) { return file >= 0 && ::fsync(file) == 0; }

bool CopyFile(const std::string& from, const std::string& to) {
  struct stat st;
  if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string data;
  if (!ReadWholeFile(from, &data, nullptr)) return false;
  if (!WriteWholeFile(to, data, st.st_mode & 0777)) return false;
  return ::chmod(to.c_str(), st.st_mode & 0777) == 0;
}

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string result = real;
  std::free(real);
  return result;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

std::string UserName(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

}  // namespace

std::string AccessBarrier(const std::string& path) {
  const auto barred = [](const std::string& p, int mode) {
    return ::access(p.c_str(), mode) != 0 && errno == EACCES;
  };
  const auto described = [](const std::string& p, const char* what,
                             const char* verb) {
    struct stat st;
    std::string owner = "?", mode = "?";
    if (::stat(p.c_str(), &st) == 0) {
      owner = UserName(st.st_uid);
      char text[8];
      std::snprintf(text, sizeof text, "%04o",
                    static_cast<unsigned>(st.st_mode & 07777));
      mode = text;
    }
    return std::string(what) + " " + p + " (owner " + owner + ", mode " +
           mode + ") cannot be " + verb + " by user " + UserName(::geteuid());
  };
  // Each folder on the way, from the top.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (barred(folder, X_OK)) return described(folder, "the folder", "searched");
  }
  if (barred(path, R_OK)) return described(path, "the file", "read");
  return "";
}

bool SameExistingFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool RenamePath(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveOwnDirectoryTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  std::optional<std::vector<std::string>> names = ListDirectory(path);
  if (!names.has_value()) return false;
  bool all = true;
  for (const std::string& name : *names) {
    const std::string inner = path + "/" + name;
    struct stat is;
    if (::lstat(inner.c_str(), &is) != 0) continue;
    if (S_ISDIR(is.st_mode)) {
      all = RemoveOwnDirectoryTree(inner) && all;
    } else {
      all = ::unlink(inner.c_str()) == 0 && all;
    }
  }
  return all && ::rmdir(path.c_str()) == 0;
}

LocalTime Now() {
  std::time_t now = std::time(nullptr);
  struct tm local = {};
  ::localtime_r(&now, &local);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

int64_t LocalMidnight(int year, int month, int day) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_isdst = -1;  // whatever daylight saving time says for that day
  return static_cast<int64_t>(std::mktime(&t));
}

bool RandomBytes(void* out, size_t size) {
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = ::getrandom(at, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string RandomHex(size_t size) {
  std::vector<unsigned char> bytes(size);
  if (!RandomBytes(bytes.data(), bytes.size())) return std::string();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

FileStamp StampOfFile(const std::string& path) {
  struct stat st;
  FileStamp stamp;
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<int64_t>(st.st_size);
  stamp.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                      st.st_mtim.tv_nsec;
  stamp.changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                     st.st_ctim.tv_nsec;
  return stamp;
}

}  // namespace platform
