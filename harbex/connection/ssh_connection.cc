#include "harbex/connection/ssh_connection.h"

#include "platform/library.h"
#include "platform/process.h"

namespace harbex {

bool SshModule::Load(std::string* error) {
  if (table_ != nullptr) return true;
  const std::string path = platform::ShippedFile(kSshModuleFile);
  const std::string help = " (--no-ssh serves telnet callers only)";
  if (path.empty()) {
    *error = std::string("the SSH module ") + kSshModuleFile +
             " is missing beside " + platform::SelfExecutable() +
             " and in ../lib/vendoria/" + help;
    return false;
  }
  std::string why;
  platform::Library library = platform::OpenLibrary(path, &why);
  using Entry = const SshModuleTable* (*)();
  const auto entry = reinterpret_cast<Entry>(
      platform::LibrarySymbol(library, kSshModuleEntry));
  const SshModuleTable* table = entry != nullptr ? entry() : nullptr;
  if (library != nullptr && table == nullptr) {
    why = std::string("it exports no ") + kSshModuleEntry;
  } else if (table != nullptr && table->version != kSshModuleVersion) {
    why = "it is of another version of harbex";
    table = nullptr;
  }
  if (table == nullptr) {
    platform::CloseLibrary(library);
    *error = "cannot load the SSH module " + path + ": " + why + help;
    return false;
  }
  table_ = table;
  return true;
}

}  // namespace harbex
