// Files, directories and the clock as a host and its sysop tools need
// them, beyond the record files of platform.h: whole files, directory
// listings, copies, real paths and the local time.
#ifndef VENDORIA_PLATFORM_HOST_FILES_H_
#define VENDORIA_PLATFORM_HOST_FILES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// The whole file into *out. False (and *error set) when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* out,
                   PlatformError* error);

// As ReadWholeFile, but never through a link: only a regular file that
// `path` names itself is read. A symbolic link in its place (whatever it
// points at), a directory, a pipe or a device is neither followed nor
// read: then the result is true, *out empty and *not_regular set. False
// when a regular file is there and cannot be read (or nothing is there).
bool ReadRegularFile(const std::string& path, std::string* out,
                     bool* not_regular);

// Creates or empties `path` and writes `data` into it, with the given
// permission bits for a new file (less the umask). False on any failure.
bool WriteWholeFile(const std::string& path, std::string_view data,
                    unsigned mode);

// Replaces the file `path` by one that holds `data`, atomically: the data
// goes into a new file in the same directory, which is then renamed over
// `path`, so a reader finds the old file or the new one, never a part of
// one. The new file keeps the old one's permission bits (`mode`, less the
// umask, when there was none). False on any failure; `path` is then as it
// was.
bool ReplaceFile(const std::string& path, std::string_view data, unsigned mode);

// Adds `data` at the end of `path`, creating it (owner read/write only)
// when missing: the file is opened for appending, written and closed each
// time, so a file renamed away meanwhile (log rotation) loses nothing and
// the next append makes a new one. The descriptor is never inherited by a
// program started meanwhile. False on any failure.
bool AppendToFile(const std::string& path, std::string_view data);

// Copies the file `from` to `to` (created or emptied); the copy gets the
// permission bits of the original. False on any failure.
bool CopyFile(const std::string& from, const std::string& to);

// The absolute path with every link and "." or ".." resolved; empty when
// the path does not exist.
std::string RealPath(const std::string& path);

// True when `path` exists in any form (file, directory, link, ...).
bool PathExists(const std::string& path);

// What keeps this process from reading `path`: the first folder on the way
// it may not search, or the file itself it may not read, with its owner,
// its mode and this process's user ("the folder /srv/store (owner root,
// mode 0700) cannot be searched by user bbs"); empty when no permission
// bars the way (the path may still be missing).
std::string AccessBarrier(const std::string& path);

// True when `a` and `b` both exist and name the same file (the same device
// and inode), whatever links, "." or ".." lead there.
bool SameExistingFile(const std::string& a, const std::string& b);

// Appends `data` to the file at `path` (made owner-only when missing) and
// waits until it is on the disk (fsync). False when any of it failed.
bool AppendDurably(const std::string& path, std::string_view data);

// Waits until what has been written to the existing file `path` (by any
// process) is on the disk (fdatasync). False when it cannot.
bool SyncFileData(const std::string& path);

// Opens `path` for reading and writing, never through a link; a missing
// file is made owner-only (read/write). kNoFile on failure. The descriptor
// is not inherited by programs the process starts.
FileHandle OpenOwnReadWrite(const std::string& path);

// Takes room on the disk for the first `size` bytes of the open file, so
// that later writes inside them cannot fail for want of space; a shorter
// file grows to `size` with zero bytes, what it holds stays. Waits until
// that is on the disk. False when the room cannot be had (a full disk).
bool ReserveFileSpace(FileHandle file, int64_t size);

// Waits until what was written to the open file is on the disk.
bool SyncFile(FileHandle file);

// Removes a file; true when it is gone afterwards.
bool RemoveFile(const std::string& path);

// Gives the file or directory `from` the name `to` (rename), in one step:
// a reader finds it under one name or the other. A directory is never put
// over one that holds anything. False when it failed; nothing changed then.
bool RenamePath(const std::string& from, const std::string& to);

// Removes the directory `path` with everything in it, when it is a real
// directory (not a link) owned by this process's user; links inside are
// removed, never followed. True when it is gone afterwards (or was never
// there); false when it is left, in whole or in part.
bool RemoveOwnDirectoryTree(const std::string& path);

// The local date and time now.
struct LocalTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};
LocalTime Now();

// The Unix time of the start (local midnight) of a day.
int64_t LocalMidnight(int year, int month, int day);
// Fills `out` with `size` bytes from the system's secure random source;
// false when it cannot.
bool RandomBytes(void* out, size_t size);
// `size` such bytes as lower-case hexadecimal text (twice as long); empty
// when they cannot be had.
std::string RandomHex(size_t size);


// What changes when a file is replaced or written: its device and inode,
// size, and modification and change times (nanoseconds). All zero when
// the file cannot be examined (it is not there, say).
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOfFile(const std::string& path);

}  // namespace platform

#endif  // VENDORIA_PLATFORM_HOST_FILES_H_
