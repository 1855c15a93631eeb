// A loadable module for platform_test: it carries its own copy of the
// platform layer, as the door does inside a host that links the layer too.
#include <cstring>
#include <string>

#include "platform/platform.h"

extern "C" __attribute__((visibility("default"))) void ProbeModuleFilePath(
    char* out, size_t size) {
  std::string path = platform::ModuleFilePath();
  if (size == 0) return;
  std::strncpy(out, path.c_str(), size - 1);
  out[size - 1] = '\0';
}
