// The operating-system layer of the door and of ordmend: files, directories,
// the module's own path and today's date. Nothing outside platform/ calls the
// operating system; everything here is a thin wrapper that turns errno into a
// PlatformError in one place.
#ifndef VENDORIA_PLATFORM_PLATFORM_H_
#define VENDORIA_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What went wrong in a file or directory call.
enum class PlatformError {
  kNone = 0,
  kFileNotFound,   // the file itself is missing
  kPathNotFound,   // a directory on the way to it is missing
  kAccessDenied,
  kExists,         // creating something that is already there
  kOther,
};

#if defined(_WIN32)
// An open file: a Windows file HANDLE, nullptr when nothing is open.
using FileHandle = void*;
constexpr FileHandle kNoFile = nullptr;
#else
// An open file: a POSIX descriptor, -1 when nothing is open.
using FileHandle = int;
constexpr FileHandle kNoFile = -1;
#endif

enum class OpenAccess { kReadOnly, kReadWrite };

// Opens an existing file. Files are shared: other processes may open the
// same file at the same time. On failure returns kNoFile and sets *error.
FileHandle OpenFile(const std::string& path, OpenAccess access,
                    PlatformError* error);

// Creates `path` empty, readable and writable by its owner only (mode 0600),
// when it does not exist; an existing file is left untouched. Returns true
// when the file exists afterwards.
bool CreateFileIfMissing(const std::string& path, PlatformError* error);

// Reads up to `size` bytes at the current position. Returns the count read
// (0 at end of file), or -1 on a read error. Retries on EINTR and reads on
// after a short read until `size` bytes or end of file.
int64_t ReadFile(FileHandle file, void* buffer, size_t size);

// Writes `size` bytes at the current position; returns the count written,
// or -1 on a write error.
int64_t WriteFile(FileHandle file, const void* buffer, size_t size);

enum class SeekOrigin { kStart, kCurrent, kEnd };

// Moves the position; returns the new position from the start, or -1.
int64_t SeekFile(FileHandle file, int64_t offset, SeekOrigin origin);

// Size of the open file in bytes, or -1 on error. Does not move the position.
int64_t FileLength(FileHandle file);

// Sets the open file's length (pads with zero bytes when growing).
bool TruncateFile(FileHandle file, int64_t length);

// Blocks until this process holds an exclusive advisory lock on the whole
// file, shared by every process that uses LockFile on it.
bool LockFile(FileHandle file);
// The same lock when it is free now; false at once when it is not.
bool TryLockFile(FileHandle file);
void UnlockFile(FileHandle file);

// Waits until the data written to the open file is on the disk
// (fdatasync; FlushFileBuffers on Windows). False when it cannot: the
// writes before it may then be lost in a power cut.
bool SyncFileData(FileHandle file);

// Waits until the names in the directory `path` (a file made, renamed or
// removed in it) are on the disk. A new file is not durable until its
// directory is synced. Always true on Windows, whose file systems keep
// names with the file's own flush.
bool SyncDirectory(const std::string& path);

// Closes the file; closing kNoFile does nothing.
void CloseFile(FileHandle file);

// Directories. Paths use '/'; nothing here changes the current directory.
// Every directory made here is its owner's alone (mode 0700), whatever the
// umask: the store's directories hold bank data and callers' names.
bool DirectoryExists(const std::string& path);
// Creates one directory level, owner-only. kExists when it is already
// there (and then leaves it as it is).
PlatformError MakeDirectory(const std::string& path);
// Creates `path` and every missing directory above it, top down, each
// owner-only; levels that exist are left as they are. A level that another
// process makes at the same moment counts as made. kNone when the
// directory exists afterwards, else the error of the first level that
// could not be made (the levels made before it stay).
PlatformError MakeDirectories(const std::string& path);

// Makes one directory level this process's user's own: creates it
// owner-only, or takes the one already there when it is a real directory
// (not a link) that this user owns, and then takes away every permission
// of group and others. kAccessDenied when a link, a file or another
// user's directory holds the name; that is left untouched.
PlatformError MakeOwnDirectory(const std::string& path);

// Opens `path` for writing as a file of this user's own, never through a
// link: an existing regular file that this user owns and that has no
// other name is opened as it is (contents kept, position at its start). A
// link in its place (its target is never opened), a file of another user,
// a file with other names, or a pipe or device, is removed and a new file
// (owner read/write only) made instead. On failure (a directory holds the
// name, no rights) returns kNoFile and sets *error. *length (when given)
// gets the length of the file opened, 0 for a new one. The descriptor is
// not inherited by programs the process starts.
FileHandle OpenOwnFileForWriting(const std::string& path, PlatformError* error,
                                 int64_t* length = nullptr);

// The names in a directory (not "." and ".."), unsorted; nullopt when it
// cannot be read.
std::optional<std::vector<std::string>> ListDirectory(const std::string& path);

// True when `path` names a regular file (after following symbolic links).
bool FileExists(const std::string& path);

// The full path of the loaded file (shared library or program) that holds
// this code: for the door, the path of libvndra.so that the host loaded.
// Its directory is canonical; a module loaded through a link keeps the
// link's name and directory. Worked out once per load: a module whose
// directory is moved or renamed later keeps the path it was loaded
// through. Empty when it cannot be found.
std::string ModuleFilePath();

struct Date {
  int year;   // four digits, 1980 to 2099
  int month;  // 1 to 12
  int day;    // 1 to 31
};

// Today's local date, or the date fixed by SetTodayForTesting.
Date Today();

// Seam for unit tests: fixes the date Today() returns; nullopt restores the
// system clock.
void SetTodayForTesting(std::optional<Date> date);

// The current process id (keeps the files of simultaneous visits apart).
int ProcessId();

// The value of an environment variable, or nullopt when it is not set.
std::optional<std::string> GetEnvironment(const char* name);

// Watches one environment variable so that a setting read on every call
// costs a few comparisons instead of a search through the environment.
// Update looks the variable up again only when the environment may have
// changed since its last look: a variable set, changed or removed with
// setenv, putenv or unsetenv, or a new environment, is always noticed.
// Starts as zero bytes (usable as a thread_local without a constructor);
// use one watch for one name only. On Windows every Update looks again.
struct EnvironmentWatch {
  // True when it looked again (always the first time): the value may
  // differ from the one before. *value is then the variable's value, or
  // null when it is not set, valid until the environment next changes.
  bool Update(const char* name, const char** value);

  char** environment = nullptr;  // the array of the last look
  size_t slot = 0;               // where the variable stood, or the count
  const char* entry = nullptr;   // that entry, or the last one before it
  bool found = false;
  bool looked = false;
  // The entry's text at the last look, for a putenv string changed in
  // place; `copied` is false when it was too long to keep.
  char copy[64] = {};
  size_t copy_length = 0;  // with its zero byte
  bool copied = false;
};

#if defined(_WIN32)
// String `id` of the string table resource of the module that holds this
// code (vndra.dll or ordmend.exe), cut to `max_length` characters; "" when
// there is no such string.
std::string LoadModuleString(int id, size_t max_length);
#endif

// Shows `text` to the user of a program started on a desktop, without a
// console of its own to write to: a message box with the caption, one OK
// button and no owner window, gone once the user presses OK. False when the
// program runs from a console or with its standard error redirected (and
// always on POSIX): the caller writes the message to standard error then.
bool ShowDesktopMessage(const char* caption, const char* text);

}  // namespace platform

#endif  // VENDORIA_PLATFORM_PLATFORM_H_
