// Windows implementation of block_io.h: ReadFile and WriteFile at an offset
// given in an OVERLAPPED block. On a handle opened for plain (synchronous)
// use such a call also moves the file position to the end of the bytes it
// moved, so the position is put back afterwards.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/block_io.h"

namespace platform {
namespace {

// The most one call moves.
constexpr size_t kMaxChunk = 0x40000000u;

OVERLAPPED At(int64_t offset) {
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  place.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return place;
}

// Keeps the file position of `file` across the calls of one block.
class KeepPosition {
 public:
  explicit KeepPosition(FileHandle file)
      : file_(file), position_(SeekFile(file, 0, SeekOrigin::kCurrent)) {}
  ~KeepPosition() {
    if (position_ >= 0) SeekFile(file_, position_, SeekOrigin::kStart);
  }
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  FileHandle file_;
  int64_t position_;  // -1 when it could not be read
};

}  // namespace

int64_t ReadFileAt(FileHandle file, void* buffer, size_t size, int64_t offset) {
  if (file == kNoFile || offset < 0) return -1;
  KeepPosition keep(file);
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const DWORD ask =
        static_cast<DWORD>(size - done < kMaxChunk ? size - done : kMaxChunk);
    OVERLAPPED place = At(offset + static_cast<int64_t>(done));
    DWORD got = 0;
    if (!::ReadFile(static_cast<HANDLE>(file), out + done, ask, &got,
                    &place)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;  // past the end
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

int64_t WriteFileAt(FileHandle file, const void* buffer, size_t size,
                    int64_t offset) {
  if (file == kNoFile || offset < 0) return -1;
  KeepPosition keep(file);
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const DWORD ask =
        static_cast<DWORD>(size - done < kMaxChunk ? size - done : kMaxChunk);
    OVERLAPPED place = At(offset + static_cast<int64_t>(done));
    DWORD put = 0;
    if (!::WriteFile(static_cast<HANDLE>(file), in + done, ask, &put,
                     &place)) {
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (put == 0) break;
    done += put;
  }
  return static_cast<int64_t>(done);
}

}  // namespace platform
