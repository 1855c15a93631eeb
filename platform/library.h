// Loading a shared library (a door) at run time and finding its exports.
#ifndef VENDORIA_PLATFORM_LIBRARY_H_
#define VENDORIA_PLATFORM_LIBRARY_H_

#include <string>

namespace platform {

// An opened library; nullptr when none.
using Library = void*;

// Loads the library at `path` with every symbol bound at once. On failure
// returns nullptr and sets *error to the loader's one-line reason.
Library OpenLibrary(const std::string& path, std::string* error);

// The address of the export `name`, or nullptr when there is none.
void* LibrarySymbol(Library library, const char* name);

// Unloads the library; nullptr does nothing.
void CloseLibrary(Library library);

}  // namespace platform

#endif  // VENDORIA_PLATFORM_LIBRARY_H_
