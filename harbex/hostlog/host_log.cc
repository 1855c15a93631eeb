#include "harbex/hostlog/host_log.h"

#include <utility>

#include "harbex/db/host_db.h"
#include "harbex/text/shown.h"
#include "platform/host_files.h"

namespace harbex {

HostLog HostLog::OfStore(const std::string& store, std::string source) {
  return HostLog(store + "/" + kLogFileName, std::move(source));
}

std::string HostLog::Line(std::string_view time, std::string_view text) const {
  std::string line(time);
  line += ' ';
  if (!source_.empty()) line += Shown(source_) + ": ";
  line += Shown(text);
  line += '\n';
  return line;
}

bool HostLog::Write(std::string_view text) const {
  if (path_.empty()) return true;
  return platform::AppendToFile(path_, Line(DbTimeText(), text));
}

}  // namespace harbex
