// Files that hold bank data and other private records of a store: made
// readable and writable by their owner only, and never written over an
// existing file by accident.
#ifndef VENDORIA_PLATFORM_PRIVATE_FILE_H_
#define VENDORIA_PLATFORM_PRIVATE_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

class Worker;

// A private file written in pieces and put in place whole. Open makes a
// new file beside `path` (mode 0600 whatever the umask); Write adds to it
// through a buffer; Commit makes it reach the disk and gives it the name
// `path`, and waits until that name is on the disk too (its directory
// synced: a power cut after Commit keeps the file). A big file's full
// buffers are written, and sent on towards the disk, by a thread of the
// writer's own while the next one fills, so that making the file and
// writing it go side by side and Commit waits only for what is left. Without `replace`, an existing path (a file, a link,
// anything) is left alone and the result is kExists, both at Open and at
// Commit.
// With `replace`, the new file is renamed over `path`, so the file there
// is always either the old one or the whole new one, and a file that
// others could read is never reused. A writer abandoned, or destroyed
// before Commit, leaves nothing behind.
class PrivateFileWriter {
 public:
  PrivateFileWriter();
  PrivateFileWriter(const PrivateFileWriter&) = delete;
  PrivateFileWriter& operator=(const PrivateFileWriter&) = delete;
  ~PrivateFileWriter();

  PlatformError Open(const std::string& path, bool replace);
  // False once a write is known to have failed (a full disk); Commit then
  // fails too.
  bool Write(std::string_view data);
  PlatformError Commit();
  void Abandon();

 private:
  bool Flush();
  bool HandOn();  // buffer_ to the worker
  bool WaitBehind();  // until the worker has written all it was given
  void StopBehind();

  std::string path_;
  std::string temporary_;
  bool replace_ = false;
  int fd_ = -1;
  bool failed_ = false;
  int error_ = 0;  // errno of the first failure
  int64_t written_ = 0;  // bytes given to the file so far
  std::string buffer_;
  std::string piece_;  // a full buffer the worker writes
  std::unique_ptr<Worker> behind_;  // made for the second buffer
  int behind_error_ = 0;  // errno of the worker's failed write
};

// Writes `data` as the whole file `path` through a PrivateFileWriter.
// kNone on success.
PlatformError WritePrivateFile(const std::string& path, std::string_view data,
                               bool replace);

}  // namespace platform

#endif  // VENDORIA_PLATFORM_PRIVATE_FILE_H_
