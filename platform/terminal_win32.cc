// Windows implementation of the part of terminal.h that the Windows build
// uses: ordmend asks whether its report goes to a console. The raw-mode
// terminal of a host serving callers is not part of the Windows build.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <io.h>

#include "platform/terminal.h"

namespace platform {

// A console, not a file, a pipe or a serial line: only a console takes
// console modes.
bool IsTerminal(int fd) {
  const intptr_t os_handle = _get_osfhandle(fd);
  if (os_handle == -1 || os_handle == -2) return false;
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(os_handle), &mode) != 0;
}

}  // namespace platform
