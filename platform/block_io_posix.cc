// POSIX implementation of block_io.h: pread and pwrite.
#include <unistd.h>

#include <cerrno>

#include "platform/block_io.h"

namespace platform {
namespace {

// Repeats `io(done, at)` (one pread or pwrite of the bytes from `done` on,
// at file offset `at`) until `size` bytes are done or the file ends. After
// an error, what was done before it is reported as a short count.
template <typename Io>
int64_t RepeatAt(size_t size, int64_t offset, Io io) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = io(done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int64_t ReadFileAt(FileHandle file, void* buffer, size_t size, int64_t offset) {
  if (file < 0 || offset < 0) return -1;
  char* out = static_cast<char*>(buffer);
  return RepeatAt(size, offset, [&](size_t done, off_t at) {
    return ::pread(file, out + done, size - done, at);
  });
}

int64_t WriteFileAt(FileHandle file, const void* buffer, size_t size,
                    int64_t offset) {
  if (file < 0 || offset < 0) return -1;
  const char* in = static_cast<const char*>(buffer);
  return RepeatAt(size, offset, [&](size_t done, off_t at) {
    return ::pwrite(file, in + done, size - done, at);
  });
}

}  // namespace platform
