// The host's log, harbex.log in the store directory: what the server, its
// nodes, every visit and the sysop's commands have to tell the sysop. All
// of it goes through HostLog, in one line format:
//
//   YYYY-MM-DD HH:MM:SS [SOURCE: ]TEXT
//
// where SOURCE names who speaks when it is not the visit itself ("server",
// "node 3"). Each line is one append to the file, opened and closed around
// it, so a log rotated away (renamed) loses no line, and lines of several
// processes never mix.
#ifndef VENDORIA_HARBEX_LOG_HOST_LOG_H_
#define VENDORIA_HARBEX_LOG_HOST_LOG_H_

#include <string>
#include <string_view>
#include <utility>

namespace harbex {

// The log's name in a store directory.
constexpr char kLogFileName[] = "harbex.log";

class HostLog {
 public:
  // A log that writes nothing.
  HostLog() = default;
  // The log at `path` (empty: none), its lines spoken by `source`.
  explicit HostLog(std::string path, std::string source = "")
      : path_(std::move(path)), source_(std::move(source)) {}

  // The log of the store directory `store`.
  static HostLog OfStore(const std::string& store, std::string source = "");

  // The same log, its lines spoken by `source` (empty: by the visit).
  HostLog As(std::string source) const { return HostLog(path_, source); }

  // Adds one dated line. Names and texts in it may come from a caller's
  // client: every control character is shown as "?", so the sysop's
  // terminal is never driven by it. False when it could not be written.
  bool Write(std::string_view text) const;

  // The line Write adds for `text` at `time` ("YYYY-MM-DD HH:MM:SS"),
  // with its line end.
  std::string Line(std::string_view time, std::string_view text) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string source_;
};

}  // namespace harbex

#endif  // VENDORIA_HARBEX_LOG_HOST_LOG_H_
