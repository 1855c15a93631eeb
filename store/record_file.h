// RecordFile: a file of fixed-size records. Every read and write of the
// store's data files goes through this unit; it knows nothing of layouts.
//
// Open, then reads and writes, then Close, all inside one operation. A
// RecordFile that is not open makes every operation do nothing and return
// 0 (or false).
#ifndef VENDORIA_STORE_RECORD_FILE_H_
#define VENDORIA_STORE_RECORD_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace store {

enum class OpenMode { kReadOnly = 0, kReadWrite = 2 };

struct RecordFile {
  platform::FileHandle handle = platform::kNoFile;
  bool created = false;  // Open had to create the file
  bool failed = false;   // a read-only Open found no file
  bool IsOpen() const { return handle != platform::kNoFile; }
};

// Opens `path`. A read-only open of a missing file sets `failed` and
// creates nothing. A read-write open of a missing file creates it (owner
// read/write only) and the missing directories of its path, and sets
// `created`.
void Open(RecordFile& file, const std::string& path, OpenMode mode);

void Close(RecordFile& file);

// Reads `size` bytes at the current position into `buffer`; returns the
// count read. 0 at end of file, when not open, or on a read error (a read
// error is never taken for data).
uint32_t ReadNext(RecordFile& file, void* buffer, uint32_t size);

// Reads record `index` (bytes index*size on). 0 past the end, for a
// negative index, when not open, or on error.
uint32_t ReadAt(RecordFile& file, void* buffer, int64_t index, uint32_t size);

// Writes record `index`. True only when all `size` bytes were written.
bool WriteAt(RecordFile& file, const void* buffer, int64_t index,
             uint32_t size);

struct AppendResult {
  bool ok = false;     // all bytes written
  int64_t index = 0;   // where the record went
};

// Appends one record at the next whole-record boundary (a partial tail is
// padded with zero bytes) and returns its index. Safe when several
// processes append to the same file at once: the append holds an advisory
// lock on the file.
AppendResult Append(RecordFile& file, const void* buffer, uint32_t size);

// The file's size in bytes (0 when not open). Leaves the position at the
// end, so a ReadNext that follows returns 0.
int64_t FileSize(RecordFile& file);

// Creates every missing directory of the path of a file, without changing
// the current directory. Returns kNone on success, else the error of the
// first level that could not be made.
platform::PlatformError CreateMissingDirectories(const std::string& file_path);

}  // namespace store

#endif  // VENDORIA_STORE_RECORD_FILE_H_
