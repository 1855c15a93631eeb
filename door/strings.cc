#include "door/strings.h"

#include <cstddef>

#include "door/string_table.h"
#include "platform/platform.h"

namespace door {

namespace {

// A loaded string is at most this long (a buffer of 81 bytes).
constexpr size_t kMaxLoaded = 80;

#if !defined(_WIN32)
struct Entry {
  int id;
  const char* text;
};

constexpr Entry kTable[] = {
    {2000, VNDRA_TEXT_2000}, {2001, VNDRA_TEXT_2001}, {2002, VNDRA_TEXT_2002},
    {2003, VNDRA_TEXT_2003}, {2004, VNDRA_TEXT_2004}, {2005, VNDRA_TEXT_2005},
    {2006, VNDRA_TEXT_2006}, {2007, VNDRA_TEXT_2007},
};
#endif

}  // namespace

std::string LoadString(int id) {
#if defined(_WIN32)
  // On Windows the table is the module's STRINGTABLE resource (strings.rc).
  return platform::LoadModuleString(id, kMaxLoaded);
#else
  for (const Entry& e : kTable) {
    if (e.id == id) return std::string(e.text).substr(0, kMaxLoaded);
  }
  return "";
#endif
}

}  // namespace door
