// POSIX implementation of library.h.
#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

Library OpenLibrary(const std::string& path, std::string* error) {
  // A name without a slash would be searched for on the library path; a
  // door is always named by its file.
  const std::string name =
      path.find('/') == std::string::npos ? "./" + path : path;
  Library library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    const char* reason = ::dlerror();
    *error = reason != nullptr ? reason : "unknown reason";
  }
  return library;
}

void* LibrarySymbol(Library library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return ::dlsym(library, name);
}

void CloseLibrary(Library library) {
  if (library != nullptr) ::dlclose(library);
}

}  // namespace platform
