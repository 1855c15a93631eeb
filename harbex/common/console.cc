#include "harbex/common/console.h"

#include <cstdio>

#include "harbex/purchase/order_completion.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "platform/terminal.h"

namespace harbex {

int Fail(const std::string& what) {
  platform::RestoreTerminal();
  std::fprintf(stderr, "harbex: %s\n", what.c_str());
  return kStatusFault;
}

int UsageError(const std::string& what) {
  std::fprintf(stderr, "harbex: %s\nRun harbex --help for the commands.\n",
               what.c_str());
  return kStatusUsage;
}

void Out(const std::string& text) {
  platform::WriteAll(1, text.data(), text.size());
}

void Note(const std::string& what) {
  if (!what.empty()) std::fprintf(stderr, "harbex: %s\n", what.c_str());
}

std::string AttachStoreSpool(HostDb& db, const std::string& store,
                             bool recover) {
  std::string notice;
  AttachSpool(db, store + "/" + kSpoolFileName, &notice);
  if (!notice.empty()) HostLog::OfStore(store).Write(notice);
  // Writes still waiting in the spool may complete the orders recovery
  // would: it waits for a start that has stored them.
  if (recover && !db.spool_waiting) {
    const std::string recovered = RecoverStore(db, store);
    if (!recovered.empty()) {
      notice += (notice.empty() ? "" : "\n") + recovered;
    }
  }
  return notice;
}

bool FindStore(const std::string& dir, std::string* real, std::string* error) {
  *real = platform::RealPath(dir);
  if (real->empty() || !platform::DirectoryExists(*real)) {
    *error = "store directory " + dir + " not found";
    return false;
  }
  return true;
}

}  // namespace harbex
