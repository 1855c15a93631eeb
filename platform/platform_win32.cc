// Windows implementation of platform.h, over the Windows API (kernel32,
// user32, advapi32). Paths are ANSI text; the layer hands out '/' as the
// separator, as on POSIX, and the Windows file calls take either.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // Windows 7: GetConsoleProcessList and the rest
#endif
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

HANDLE ToHandle(FileHandle file) { return static_cast<HANDLE>(file); }

// The one place where a Windows error code becomes a PlatformError.
PlatformError ErrorFromCode(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return PlatformError::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return PlatformError::kPathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return PlatformError::kAccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return PlatformError::kExists;
    default:
      return PlatformError::kOther;
  }
}

void SetError(PlatformError* error, PlatformError value) {
  if (error != nullptr) *error = value;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Every file of this layer may be opened by other processes at the same
// time, for reading and for writing.
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A SID of this process's token: its user (TokenUser) or the owner it
// gives what it makes (TokenOwner, the Administrators group for some
// elevated processes). Empty when it cannot be read.
std::vector<unsigned char> TokenSid(TOKEN_INFORMATION_CLASS which) {
  std::vector<unsigned char> sid;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD size = 0;
  GetTokenInformation(token, which, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size > 0 &&
      GetTokenInformation(token, which, buffer.data(), size, &size)) {
    PSID found = which == TokenUser
                     ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                     : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    if (IsValidSid(found)) {
      const unsigned char* bytes = static_cast<const unsigned char*>(found);
      sid.assign(bytes, bytes + GetLengthSid(found));
    }
  }
  CloseHandle(token);
  return sid;
}

// The text form ("S-1-5-...") of this process's user's SID, or "".
std::string UserSidText() {
  std::vector<unsigned char> sid = TokenSid(TokenUser);
  char* text = nullptr;
  if (sid.empty() || !ConvertSidToStringSidA(sid.data(), &text)) return "";
  std::string result = text;
  LocalFree(text);
  return result;
}

// True when the open file or directory is this user's own: its owner is
// this process's user, or the owner this process gives what it makes.
bool OwnedByThisUser(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                      &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool ours = false;
  for (TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
    std::vector<unsigned char> sid = TokenSid(which);
    if (!sid.empty() && owner != nullptr && EqualSid(owner, sid.data())) {
      ours = true;
    }
  }
  LocalFree(descriptor);
  return ours;
}

// Security for what only its owner may use (mode 0600 or 0700 on POSIX): a
// protected access list that grants everything to the user this process
// runs as and nothing to anyone else.
class OwnerOnly {
 public:
  explicit OwnerOnly(bool directory) {
    const std::string sid = UserSidText();
    if (sid.empty()) return;
    // A directory hands the entry down to what is made inside it (OI, CI).
    const std::string sddl =
        std::string(directory ? "D:P(A;OICI;FA;;;" : "D:P(A;;FA;;;") + sid +
        ")";
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(
            sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
      attributes_.nLength = sizeof attributes_;
      attributes_.lpSecurityDescriptor = descriptor_;
      attributes_.bInheritHandle = FALSE;
    }
  }
  ~OwnerOnly() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  // nullptr when the descriptor could not be built: the object then gets
  // the access list its directory hands down.
  SECURITY_ATTRIBUTES* get() {
    return descriptor_ != nullptr ? &attributes_ : nullptr;
  }

  // Puts this access list on an open object in place of the one it has
  // (WRITE_DAC access needed).
  bool ApplyTo(HANDLE object) {
    if (descriptor_ == nullptr) return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor_, &present, &list,
                                   &defaulted) ||
        !present) {
      return false;
    }
    return SetSecurityInfo(object, SE_FILE_OBJECT,
                           DACL_SECURITY_INFORMATION |
                               PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, list, nullptr) == ERROR_SUCCESS;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

DWORD Attributes(const std::string& path) {
  return GetFileAttributesA(path.c_str());
}

// Its address lies inside this module's own copy of the code, so the module
// that holds it is the door (or ordmend.exe), not a host that links this
// layer too.
const char module_marker = 0;

HMODULE ThisModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          &module_marker, &module)) {
    return nullptr;
  }
  return module;
}

// Where the file or share part of a path starts: past "C:", "C:/" or
// "//server/share/", none of which can be made as a directory.
size_t RootLength(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') {
    return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // A network path: the server and the share name.
    size_t at = 2;
    for (int part = 0; part < 2; ++part) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  if (!path.empty() && IsSeparator(path[0])) return 1;
  return 0;
}

SRWLOCK today_lock = SRWLOCK_INIT;
std::optional<Date> today_for_testing;

}  // namespace

FileHandle OpenFile(const std::string& path, OpenAccess access,
                    PlatformError* error) {
  SetError(error, PlatformError::kNone);
  const DWORD rights = access == OpenAccess::kReadWrite
                           ? GENERIC_READ | GENERIC_WRITE
                           : GENERIC_READ;
  // A directory cannot be opened this way (that needs backup semantics),
  // so a directory is never taken for a data file.
  HANDLE file = CreateFileA(path.c_str(), rights, kShareReadWrite, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    SetError(error, ErrorFromCode(GetLastError()));
    return kNoFile;
  }
  return file;
}

bool CreateFileIfMissing(const std::string& path, PlatformError* error) {
  SetError(error, PlatformError::kNone);
  OwnerOnly security(false);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, kShareReadWrite,
                            security.get(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return true;
  }
  const DWORD code = GetLastError();
  // Someone else's or an earlier file.
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return true;
  SetError(error, ErrorFromCode(code));
  return false;
}

int64_t ReadFile(FileHandle file, void* buffer, size_t size) {
  if (file == kNoFile) return -1;
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const DWORD ask = static_cast<DWORD>(
        size - done < 0x40000000u ? size - done : 0x40000000u);
    DWORD got = 0;
    if (!::ReadFile(ToHandle(file), out + done, ask, &got, nullptr)) return -1;
    if (got == 0) break;  // end of file
    done += got;
  }
  return static_cast<int64_t>(done);
}

int64_t WriteFile(FileHandle file, const void* buffer, size_t size) {
  if (file == kNoFile) return -1;
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const DWORD ask = static_cast<DWORD>(
        size - done < 0x40000000u ? size - done : 0x40000000u);
    DWORD put = 0;
    if (!::WriteFile(ToHandle(file), in + done, ask, &put, nullptr)) {
      // What was written before the error is reported as a short count.
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (put == 0) break;
    done += put;
  }
  return static_cast<int64_t>(done);
}

int64_t SeekFile(FileHandle file, int64_t offset, SeekOrigin origin) {
  if (file == kNoFile) return -1;
  const DWORD method = origin == SeekOrigin::kStart     ? FILE_BEGIN
                       : origin == SeekOrigin::kCurrent ? FILE_CURRENT
                                                        : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(ToHandle(file), distance, &position, method)) {
    return -1;
  }
  return position.QuadPart;
}

int64_t FileLength(FileHandle file) {
  if (file == kNoFile) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(ToHandle(file), &size)) return -1;
  return size.QuadPart;
}

// SetEndOfFile cuts or grows the file at the current position, so the
// position is moved there and back. Bytes a file grows by read as zero.
bool TruncateFile(FileHandle file, int64_t length) {
  if (file == kNoFile || length < 0) return false;
  const int64_t position = SeekFile(file, 0, SeekOrigin::kCurrent);
  if (position < 0) return false;
  bool ok = SeekFile(file, length, SeekOrigin::kStart) == length &&
            SetEndOfFile(ToHandle(file));
  SeekFile(file, position, SeekOrigin::kStart);
  return ok;
}

// Windows locks are byte ranges, and a locked range cannot be read or
// written through any other handle. The lock is therefore taken on one byte
// far past any data (its offset is 2^63 - 1): appenders keep each other out
// while readers and writers of records are never stopped. Like flock on
// POSIX, the lock belongs to the handle: two opens of the file inside one
// process keep apart too.
namespace {
OVERLAPPED LockPlace() {
  OVERLAPPED place{};
  place.Offset = 0xFFFFFFFFu;
  place.OffsetHigh = 0x7FFFFFFFu;
  return place;
}
}  // namespace

bool LockFile(FileHandle file) {
  if (file == kNoFile) return false;
  OVERLAPPED place = LockPlace();
  return LockFileEx(ToHandle(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0,
                    &place) != 0;
}

bool TryLockFile(FileHandle file) {
  if (file == kNoFile) return false;
  OVERLAPPED place = LockPlace();
  return LockFileEx(ToHandle(file),
                    LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                    0, &place) != 0;
}

void UnlockFile(FileHandle file) {
  if (file == kNoFile) return;
  OVERLAPPED place = LockPlace();
  UnlockFileEx(ToHandle(file), 0, 1, 0, &place);
}

bool SyncFileData(FileHandle file) {
  return file != kNoFile && FlushFileBuffers(ToHandle(file)) != 0;
}

bool SyncDirectory(const std::string&) { return true; }

void CloseFile(FileHandle file) {
  if (file == kNoFile) return;
  CloseHandle(ToHandle(file));
}

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

PlatformError MakeDirectory(const std::string& path) {
  OwnerOnly security(true);
  if (CreateDirectoryA(path.c_str(), security.get())) {
    return PlatformError::kNone;
  }
  return ErrorFromCode(GetLastError());
}

PlatformError MakeDirectories(const std::string& path) {
  if (path.empty()) return PlatformError::kPathNotFound;
  const size_t root = RootLength(path);
  for (size_t at = root + 1; at <= path.size(); ++at) {
    if (at != path.size() && !IsSeparator(path[at])) continue;
    if (IsSeparator(path[at - 1])) continue;  // "a//b": no empty level
    const std::string level = path.substr(0, at);
    if (DirectoryExists(level)) continue;
    PlatformError error = MakeDirectory(level);
    if (error != PlatformError::kNone && !DirectoryExists(level)) return error;
  }
  return DirectoryExists(path) ? PlatformError::kNone
                               : PlatformError::kPathNotFound;
}

PlatformError MakeOwnDirectory(const std::string& path) {
  OwnerOnly security(true);
  if (CreateDirectoryA(path.c_str(), security.get())) {
    return PlatformError::kNone;
  }
  const DWORD code = GetLastError();
  if (code != ERROR_ALREADY_EXISTS) return ErrorFromCode(code);
  // Something holds the name. Opened as itself (a link or junction is not
  // followed), it must be a real directory of this user's own; it is then
  // made owner-only.
  HANDLE dir = CreateFileA(
      path.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (dir == INVALID_HANDLE_VALUE) return PlatformError::kAccessDenied;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ours =
      GetFileInformationByHandle(dir, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
      OwnedByThisUser(dir) && security.ApplyTo(dir);
  CloseHandle(dir);
  return ours ? PlatformError::kNone : PlatformError::kAccessDenied;
}

FileHandle OpenOwnFileForWriting(const std::string& path, PlatformError* error,
                                 int64_t* length) {
  SetError(error, PlatformError::kNone);
  if (length != nullptr) *length = 0;
  // Twice at most: another process may make the file between our removing
  // what held the name and our creating it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The name itself, never what a link leads to; looked at before
    // anything is written.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE | READ_CONTROL,
                              kShareReadWrite, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION info;
      if (GetFileType(file) == FILE_TYPE_DISK &&
          GetFileInformationByHandle(file, &info) &&
          (info.dwFileAttributes &
           (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
          info.nNumberOfLinks == 1 && OwnedByThisUser(file)) {
        if (length != nullptr) {
          *length = static_cast<int64_t>(
              (static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
              info.nFileSizeLow);
        }
        return file;
      }
      CloseHandle(file);
    } else {
      const DWORD code = GetLastError();
      if (DirectoryExists(path)) {
        SetError(error, PlatformError::kAccessDenied);
        return kNoFile;
      }
      if (code != ERROR_FILE_NOT_FOUND && code != ERROR_ACCESS_DENIED) {
        SetError(error, ErrorFromCode(code));
        return kNoFile;
      }
    }
    // Something that is not our own single file holds the name (or none
    // does): remove the name, never what it leads to (DeleteFile removes a
    // link itself).
    if (!DeleteFileA(path.c_str()) &&
        GetLastError() != ERROR_FILE_NOT_FOUND) {
      SetError(error, ErrorFromCode(GetLastError()));
      return kNoFile;
    }
    OwnerOnly security(false);
    file = CreateFileA(path.c_str(), GENERIC_WRITE, kShareReadWrite,
                       security.get(), CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      SetError(error, ErrorFromCode(code));
      return kNoFile;
    }
  }
  SetError(error, PlatformError::kOther);
  return kNoFile;
}

std::optional<std::vector<std::string>> ListDirectory(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // An empty directory still has "." and "..": nothing found is a fault.
    return std::nullopt;
  }
  std::vector<std::string> names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

bool FileExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {

std::string FindModuleFilePath() {
  HMODULE module = ThisModule();
  if (module == nullptr) return std::string();
  // GetModuleFileName cuts the path to the buffer without saying so other
  // than by filling it: grow until the path fits.
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameA(
        module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::string();
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    if (buffer.size() >= 32768) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  std::string path(buffer.begin(), buffer.end());
  // A long-path form "\\?\C:\..." names the same file as "C:\...".
  if (path.rfind("\\\\?\\", 0) == 0 && path.size() > 6 && path[5] == ':') {
    path.erase(0, 4);
  }
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

}  // namespace

// Worked out on the first call and kept for the life of the load.
std::string ModuleFilePath() {
  static const std::string path = FindModuleFilePath();
  return path;
}

Date Today() {
  AcquireSRWLockShared(&today_lock);
  const std::optional<Date> fixed = today_for_testing;
  ReleaseSRWLockShared(&today_lock);
  if (fixed.has_value()) return *fixed;
  SYSTEMTIME now;
  GetLocalTime(&now);
  return Date{now.wYear, now.wMonth, now.wDay};
}

void SetTodayForTesting(std::optional<Date> date) {
  AcquireSRWLockExclusive(&today_lock);
  today_for_testing = date;
  ReleaseSRWLockExclusive(&today_lock);
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

std::optional<std::string> GetEnvironment(const char* name) {
  if (name == nullptr) return std::nullopt;
  std::vector<char> buffer(256);
  for (int attempt = 0; attempt < 4; ++attempt) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableA(
        name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, and empty
    }
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(length);  // the size it needs, its zero included
  }
  return std::nullopt;
}

// The Windows environment block has no cheap sign of change, so every
// Update looks again. A value that fits the watch's own copy is kept
// there; a longer one in a buffer of the watch's (kept in `entry` and
// reused by the next look), so *value stays valid until then.
bool EnvironmentWatch::Update(const char* name, const char** value) {
  *value = nullptr;
  looked = true;
  found = false;
  copied = false;
  if (name == nullptr) return true;
  SetLastError(ERROR_SUCCESS);
  DWORD length = GetEnvironmentVariableA(name, copy, sizeof copy);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return true;
  found = true;
  if (length < sizeof copy) {
    copy_length = length + 1;
    copied = true;
    *value = copy;
    return true;
  }
  // `length` is the size the value needs, its zero included.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (slot < length) {
      delete[] const_cast<char*>(entry);
      entry = new char[length];
      slot = length;
    }
    char* buffer = const_cast<char*>(entry);
    const DWORD got =
        GetEnvironmentVariableA(name, buffer, static_cast<DWORD>(slot));
    if (got < slot) {
      buffer[got] = 0;
      *value = buffer;
      return true;
    }
    length = got;
  }
  found = false;
  return true;
}

std::string LoadModuleString(int id, size_t max_length) {
  HMODULE module = ThisModule();
  if (module == nullptr || id < 0 || id > 0xFFFF) return std::string();
  std::vector<char> buffer(max_length + 1);
  const int length = LoadStringA(module, static_cast<UINT>(id), buffer.data(),
                                 static_cast<int>(buffer.size()));
  if (length <= 0) return std::string();
  return std::string(buffer.data(), strnlen(buffer.data(), max_length));
}

// A program started from a console shares that console with the shell it
// came from; one started on the desktop gets a console of its own that
// closes with it, so its message would vanish unread. Standard error sent
// to a file or a pipe takes the message too.
bool ShowDesktopMessage(const char* caption, const char* text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  const bool has_err = err != nullptr && err != INVALID_HANDLE_VALUE &&
                       GetFileType(err) != FILE_TYPE_UNKNOWN;
  DWORD mode = 0;
  if (has_err && !GetConsoleMode(err, &mode)) return false;  // redirected
  if (has_err) {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return false;
  }
  MessageBoxA(nullptr, text, caption, MB_OK);
  return true;
}

}  // namespace platform
