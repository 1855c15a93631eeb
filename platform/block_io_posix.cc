// POSIX implementation of block_io.h: pread and pwrite.
#include <unistd.h>

#include <cerrno>

#include "platform/block_io.h"

namespace platform {

int64_t ReadFileAt(FileHandle file, void* buffer, size_t size, int64_t offset) {
  if (file < 0 || offset < 0) return -1;
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(file, out + done, size - done,
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t WriteFileAt(FileHandle file, const void* buffer, size_t size,
                    int64_t offset) {
  if (file < 0 || offset < 0) return -1;
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(file, in + done, size - done,
                         static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace platform
