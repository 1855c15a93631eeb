#include "harbex/text/display_file.h"

#include <algorithm>

#include "store/records.h"

namespace harbex {

bool IsDisplayBaseName(std::string_view name) {
  // The longest a door asks for: a closing screen name of 129 characters
  // with the "C" of the ANSI form.
  if (name.empty() || name.size() > store::config::kClosingScreen.width)
    return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string FindDisplayFile(std::vector<std::string> names,
                            std::string_view base, bool plain) {
  if (!IsDisplayBaseName(base)) return std::string();
  std::sort(names.begin(), names.end());
  auto lower = [](std::string_view v) {
    std::string l(v);
    for (char& c : l)
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return l;
  };
  const char* const kAnsi[] = {".ans", ".asc", ".txt", ""};
  const char* const kPlain[] = {".asc", ".txt", ""};
  const std::string b = lower(base);
  for (const char* ext :
       plain ? std::vector<const char*>(std::begin(kPlain), std::end(kPlain))
             : std::vector<const char*>(std::begin(kAnsi), std::end(kAnsi))) {
    for (const std::string& name : names) {
      if (lower(name) == b + ext) return name;
    }
  }
  return std::string();
}

}  // namespace harbex
