// Files that hold bank data and other private records of a store: made
// readable and writable by their owner only, and never written over an
// existing file by accident.
#ifndef VENDORIA_PLATFORM_PRIVATE_FILE_H_
#define VENDORIA_PLATFORM_PRIVATE_FILE_H_

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

// A private file written in pieces and put in place whole. Open makes a
// new file beside `path` (mode 0600 whatever the umask); Write adds to it
// through a buffer; Commit makes it reach the disk and gives it the name
// `path`. Without `replace`, an existing path (a file, a link, anything)
// is left alone and the result is kExists, both at Open and at Commit.
// With `replace`, the new file is renamed over `path`, so the file there
// is always either the old one or the whole new one, and a file that
// others could read is never reused. A writer abandoned, or destroyed
// before Commit, leaves nothing behind.
class PrivateFileWriter {
 public:
  PrivateFileWriter() = default;
  PrivateFileWriter(const PrivateFileWriter&) = delete;
  PrivateFileWriter& operator=(const PrivateFileWriter&) = delete;
  ~PrivateFileWriter() { Abandon(); }

  PlatformError Open(const std::string& path, bool replace);
  // False once any write has failed (a full disk); Commit then fails too.
  bool Write(std::string_view data);
  PlatformError Commit();
  void Abandon();

 private:
  bool Flush();

  std::string path_;
  std::string temporary_;
  bool replace_ = false;
  int fd_ = -1;
  bool failed_ = false;
  int error_ = 0;  // errno of the first failure
  std::string buffer_;
};

// Writes `data` as the whole file `path` through a PrivateFileWriter.
// kNone on success.
PlatformError WritePrivateFile(const std::string& path, std::string_view data,
                               bool replace);

}  // namespace platform

#endif  // VENDORIA_PLATFORM_PRIVATE_FILE_H_
