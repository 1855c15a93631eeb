// Reads and writes of whole blocks at a given offset of an open file, which
// leave the file position alone: a tool that walks a large file of records
// a block at a time needs one system call a block, not a seek before each.
#ifndef VENDORIA_PLATFORM_BLOCK_IO_H_
#define VENDORIA_PLATFORM_BLOCK_IO_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform {

// Reads up to `size` bytes from byte `offset` on. Returns the count read,
// which is short only at the end of the file or when an error stopped the
// read after some bytes; -1 when an error came before any byte. Retries on
// EINTR.
int64_t ReadFileAt(FileHandle file, void* buffer, size_t size, int64_t offset);

// Writes `size` bytes from byte `offset` on. Returns the count written,
// short when an error (a full disk, a size limit) stopped the write after
// some bytes; -1 when an error came before any byte. Retries on EINTR.
int64_t WriteFileAt(FileHandle file, const void* buffer, size_t size,
                    int64_t offset);

}  // namespace platform

#endif  // VENDORIA_PLATFORM_BLOCK_IO_H_
