// Files that hold bank data and other private records of a store: made
// readable and writable by their owner only, and never written over an
// existing file by accident.
#ifndef VENDORIA_PLATFORM_PRIVATE_FILE_H_
#define VENDORIA_PLATFORM_PRIVATE_FILE_H_

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

// Writes `data` as the whole file `path`, mode 0600 whatever the umask.
// Without `replace`, an existing path (a file, a link, anything) is left
// alone and the result is kExists. With `replace`, the data goes into a
// new file beside `path` that is then renamed over it, so the file at
// `path` is always either the old one or the whole new one, and a file
// that others could read is never reused. kNone on success.
PlatformError WritePrivateFile(const std::string& path, std::string_view data,
                               bool replace);

}  // namespace platform

#endif  // VENDORIA_PLATFORM_PRIVATE_FILE_H_
