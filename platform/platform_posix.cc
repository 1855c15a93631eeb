// POSIX implementation of platform.h.
#include "platform/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace platform {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory part of `path`: "." for a bare name, "/" for a name in the
// root.
std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The one place where errno becomes a PlatformError. `path` tells a missing
// file apart from a missing directory on the way to it.
PlatformError ErrorFromErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
      return IsDirectory(ParentOf(path)) ? PlatformError::kFileNotFound
                                         : PlatformError::kPathNotFound;
    case ENOTDIR:
      return PlatformError::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return PlatformError::kAccessDenied;
    case EEXIST:
      return PlatformError::kExists;
    default:
      return PlatformError::kOther;
  }
}

void SetError(PlatformError* error, PlatformError value) {
  if (error != nullptr) *error = value;
}

// Its address lies inside this module's own copy of the code. The address
// of an exported function could be bound to another module's copy (a host
// that links this layer too), and its path would be that module's.
const char module_marker = 0;

std::mutex today_mutex;
std::optional<Date> today_for_testing;

// The file of the mapping that holds `address`, from /proc/self/maps: an
// absolute path even when the module was loaded by a relative name.
std::string MappedFileOf(const void* address) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return std::string();
  std::string result;
  const uintptr_t target = reinterpret_cast<uintptr_t>(address);
  char line[PATH_MAX + 256];
  while (std::fgets(line, sizeof(line), maps) != nullptr) {
    unsigned long begin = 0;
    unsigned long end = 0;
    int path_at = 0;
    if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &begin, &end,
                    &path_at) < 2) {
      continue;
    }
    if (target < begin || target >= end || path_at <= 0) continue;
    result = line + path_at;
    while (!result.empty() &&
           (result.back() == '\n' || result.back() == ' ')) {
      result.pop_back();
    }
    break;
  }
  std::fclose(maps);
  if (result.empty() || result[0] != '/') return std::string();
  return result;
}

}  // namespace

FileHandle OpenFile(const std::string& path, OpenAccess access,
                    PlatformError* error) {
  SetError(error, PlatformError::kNone);
  int flags = (access == OpenAccess::kReadWrite ? O_RDWR : O_RDONLY) |
              O_CLOEXEC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetError(error, ErrorFromErrno(errno, path));
    return kNoFile;
  }
  // A read-only open of a directory succeeds on POSIX (a read-write one
  // fails with EISDIR above); a directory is never a data file.
  struct stat st;
  if (access == OpenAccess::kReadOnly &&
      (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    SetError(error, PlatformError::kAccessDenied);
    return kNoFile;
  }
  return fd;
}

bool CreateFileIfMissing(const std::string& path, PlatformError* error) {
  SetError(error, PlatformError::kNone);
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno == EEXIST) return true;  // someone else's or an earlier file
  SetError(error, ErrorFromErrno(errno, path));
  return false;
}

int64_t ReadFile(FileHandle file, void* buffer, size_t size) {
  if (file < 0) return -1;
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(file, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t WriteFile(FileHandle file, const void* buffer, size_t size) {
  if (file < 0) return -1;
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(file, in + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // What was written before the error is reported as a short count.
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t SeekFile(FileHandle file, int64_t offset, SeekOrigin origin) {
  if (file < 0) return -1;
  int whence = origin == SeekOrigin::kStart     ? SEEK_SET
               : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                : SEEK_END;
  off_t position = ::lseek(file, static_cast<off_t>(offset), whence);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

int64_t FileLength(FileHandle file) {
  if (file < 0) return -1;
  struct stat st;
  if (::fstat(file, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool TruncateFile(FileHandle file, int64_t length) {
  if (file < 0 || length < 0) return false;
  int result;
  do {
    result = ::ftruncate(file, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// flock locks belong to the open file description, so they keep apart
// processes and also two opens of the same file inside one process, and
// closing some other descriptor of the file does not drop them.
bool LockFile(FileHandle file) {
  if (file < 0) return false;
  int result;
  do {
    result = ::flock(file, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool TryLockFile(FileHandle file) {
  if (file < 0) return false;
  int result;
  do {
    result = ::flock(file, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void UnlockFile(FileHandle file) {
  if (file < 0) return;
  ::flock(file, LOCK_UN);
}

bool SyncFileData(FileHandle file) {
  if (file < 0) return false;
  int result;
  do {
    result = ::fdatasync(file);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool SyncDirectory(const std::string& path) {
  const int dir = ::open(path.empty() ? "." : path.c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  int result;
  do {
    result = ::fsync(dir);
  } while (result != 0 && errno == EINTR);
  ::close(dir);
  return result == 0;
}

void CloseFile(FileHandle file) {
  if (file < 0) return;
  ::close(file);  // not retried on EINTR: the descriptor is gone on Linux
}

bool DirectoryExists(const std::string& path) { return IsDirectory(path); }

namespace {

// Opens the directory `path` itself, never a link's target.
int OpenDirectoryNoLink(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Takes the directory `path` as this user's own and owner-only (mode
// 0700): kAccessDenied when a link, a file or another user's directory
// holds the name. `made` tells that this process has just made it: the
// umask may then have taken bits, the owner's own included.
PlatformError TakeOwnDirectory(const std::string& path, bool made) {
  int fd = OpenDirectoryNoLink(path);
  if (fd < 0 && errno == EACCES && made) {
    ::chmod(path.c_str(), 0700);
    fd = OpenDirectoryNoLink(path);
  }
  if (fd < 0) {
    return errno == ELOOP || errno == ENOTDIR ? PlatformError::kAccessDenied
                                              : ErrorFromErrno(errno, path);
  }
  struct stat st;
  bool own = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
             st.st_uid == ::geteuid();
  if (own && (st.st_mode & 07777) != 0700) own = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return own ? PlatformError::kNone : PlatformError::kAccessDenied;
}

}  // namespace

PlatformError MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return ErrorFromErrno(errno, path);
  TakeOwnDirectory(path, true);
  return PlatformError::kNone;
}

PlatformError MakeOwnDirectory(const std::string& path) {
  // Usually there from an earlier visit, already as it must be: this
  // user's real directory (the name itself, never a link's target), owner
  // only. One look at the name tells so.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700) {
    return PlatformError::kNone;
  }
  // Otherwise taken as it is, made only when missing. Either way it must be
  // this user's real directory.
  const PlatformError there = TakeOwnDirectory(path, false);
  if (there != PlatformError::kFileNotFound) return there;
  const bool made = ::mkdir(path.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return ErrorFromErrno(errno, path);
  return TakeOwnDirectory(path, made);
}

FileHandle OpenOwnFileForWriting(const std::string& path, PlatformError* error,
                                 int64_t* length) {
  SetError(error, PlatformError::kNone);
  if (length != nullptr) *length = 0;
  const uid_t me = ::geteuid();
  // Twice at most: another process may make the file between our removing
  // what held the name and our creating it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Never through a link, never waiting on a pipe, never taking a
    // terminal; what was opened is looked at before anything is written.
    int fd;
    do {
      fd = ::open(path.c_str(),
                  O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me &&
          st.st_nlink == 1) {
        if (length != nullptr) *length = static_cast<int64_t>(st.st_size);
        return fd;
      }
      ::close(fd);
    } else if (errno == EISDIR) {
      SetError(error, PlatformError::kAccessDenied);
      return kNoFile;
    } else if (errno != ELOOP && errno != ENXIO && errno != ENOENT &&
               errno != EACCES) {
      SetError(error, ErrorFromErrno(errno, path));
      return kNoFile;
    }
    // Something that is not our own single file holds the name (or none
    // does): remove the name, never what it leads to.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      SetError(error, ErrorFromErrno(errno, path));
      return kNoFile;
    }
    do {
      fd = ::open(path.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      // Readable by the owner whatever the umask took away.
      ::fchmod(fd, 0600);
      return fd;
    }
    if (errno != EEXIST) {
      SetError(error, ErrorFromErrno(errno, path));
      return kNoFile;
    }
  }
  SetError(error, PlatformError::kOther);
  return kNoFile;
}

PlatformError MakeDirectories(const std::string& path) {
  if (path.empty()) return PlatformError::kPathNotFound;
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string level = path.substr(0, at);
    if (DirectoryExists(level)) continue;
    PlatformError error = MakeDirectory(level);
    if (error != PlatformError::kNone && !DirectoryExists(level)) return error;
  }
  return PlatformError::kNone;
}

std::optional<std::vector<std::string>> ListDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

std::string FindModuleFilePath() {
  const void* address = &module_marker;
  std::string path;
  Dl_info info;
  if (::dladdr(address, &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/') {
    path = info.dli_fname;
  } else {
    // A relative load name (or the program itself) would be resolved
    // against today's current directory, which may have changed since.
    path = MappedFileOf(address);
  }
  if (path.empty()) return path;
  // Only the directory is made canonical: a module loaded through a link
  // (a store directory that links to the door) belongs to the directory of
  // the link, where its data files lie, not to that of the link's target.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  char* real = ::realpath(dir.c_str(), nullptr);
  if (real != nullptr) {
    std::string canonical = real;
    std::free(real);
    if (canonical.back() != '/') canonical += '/';
    path = canonical + path.substr(slash + 1);
  }
  return path;
}

std::mutex module_path_mutex;
std::string module_path;  // empty until found

}  // namespace

std::string ModuleFilePath() {
  // Every data file a visit opens lies in this module's directory: found
  // once, it is kept for the life of the load. A failed search is tried
  // again next time.
  std::lock_guard<std::mutex> lock(module_path_mutex);
  if (module_path.empty()) module_path = FindModuleFilePath();
  return module_path;
}

Date Today() {
  {
    std::lock_guard<std::mutex> lock(today_mutex);
    if (today_for_testing.has_value()) return *today_for_testing;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return Date{1980, 1, 1};
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void SetTodayForTesting(std::optional<Date> date) {
  std::lock_guard<std::mutex> lock(today_mutex);
  today_for_testing = date;
}

int ProcessId() { return static_cast<int>(::getpid()); }

std::optional<std::string> GetEnvironment(const char* name) {
  if (name == nullptr) return std::nullopt;
  const char* value = ::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool EnvironmentWatch::Update(const char* name, const char** value) {
  char** const env = environ;
  // Unchanged when the array is the same and the variable's slot still
  // holds the same entry with the same text, or, when it was not set, the
  // array still ends where it did after the same last entry: setenv and
  // putenv replace the entry of a variable that is set, and add a new one
  // at the end; unsetenv moves the entries after the one it removes.
  if (looked && env == environment && env != nullptr) {
    if (found) {
      // The entry's own bytes, its zero included, were this long.
      if (copied && env[slot] == entry &&
          std::memcmp(entry, copy, copy_length) == 0) {
        return false;
      }
    } else if (env[slot] == nullptr &&
               (slot == 0 ? entry == nullptr : env[slot - 1] == entry)) {
      return false;
    }
  }
  looked = true;
  environment = env;
  found = false;
  copied = false;
  slot = 0;
  entry = nullptr;
  *value = nullptr;
  if (env == nullptr || name == nullptr) {
    looked = false;  // nothing to compare with next time
    return true;
  }
  const size_t name_length = std::strlen(name);
  for (; env[slot] != nullptr; ++slot) {
    const char* e = env[slot];
    if (std::strncmp(e, name, name_length) == 0 && e[name_length] == '=') {
      found = true;
      entry = e;
      const size_t length = std::strlen(e);
      if (length < sizeof copy) {
        std::memcpy(copy, e, length + 1);
        copy_length = length + 1;
        copied = true;
      }
      *value = e + name_length + 1;
      return true;
    }
  }
  entry = slot == 0 ? nullptr : env[slot - 1];
  return true;
}

// A POSIX program always writes its messages to standard error.
bool ShowDesktopMessage(const char* caption, const char* text) {
  (void)caption;
  (void)text;
  return false;
}

}  // namespace platform
