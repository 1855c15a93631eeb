#include "harbex/dropfile/dropfile.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "harbex/text/trim.h"

namespace harbex {
namespace {

constexpr int kDoor32Lines = 11;
constexpr int kDoorSysLines = 31;
constexpr int kDoorSysAliasLine = 36;  // in the 52-line form
constexpr int kDorInfoLines = 12;      // the 13th (a FOSSIL flag) is not read
constexpr int kChainTxtLines = 22;     // of 31; the rest is not read
constexpr int kDoorFileSrLines = 7;    // the 8th, the real name, may be missing
constexpr int kSfDoorsLines = 24;

// One line of a file: its text and the line end after it ("\r\n", "\n" or
// nothing for a last line without one), as offsets into the file.
struct Line {
  size_t start = 0;
  size_t length = 0;      // the text, without the line end
  size_t end_length = 0;  // the line end
};

std::vector<Line> SplitLines(std::string_view contents) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < contents.size()) {
    const size_t nl = contents.find('\n', at);
    Line line;
    line.start = at;
    if (nl == std::string_view::npos) {
      line.length = contents.size() - at;
      lines.push_back(line);
      break;
    }
    line.length = nl - at;
    line.end_length = 1;
    if (line.length > 0 && contents[nl - 1] == '\r') {
      --line.length;
      line.end_length = 2;
    }
    lines.push_back(line);
    at = nl + 1;
  }
  return lines;
}

// A decimal number of at most nine digits, optionally negative; nullopt
// for anything else.
std::optional<int> Number(std::string_view text, bool negative_allowed) {
  text = TrimBlanks(text);
  bool negative = false;
  if (negative_allowed && !text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A line's text as an error message may show it: control characters as
// "?", at most 20 characters.
std::string Shown(std::string_view text) {
  std::string out(text.substr(0, 20));
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u >= 127) c = '?';
  }
  return out;
}

// Reads the lines of one drop file, each failure naming its line.
class Reader {
 public:
  Reader(std::string_view contents, std::string* error)
      : contents_(contents), lines_(SplitLines(contents)), error_(error) {}

  // At least `count` lines; otherwise the first missing line is the fault,
  // `form` saying how long the file should be ("a DOOR.SYS has 31 lines").
  bool HasLines(int count, const std::string& form) {
    if (contents_.size() > kMaxDropFileSize) {
      // The line that runs past the limit is where the file went wrong.
      const std::string_view head = contents_.substr(0, kMaxDropFileSize);
      const size_t line =
          static_cast<size_t>(std::count(head.begin(), head.end(), '\n')) + 1;
      *error_ = "line " + std::to_string(line) + ": past " +
                std::to_string(kMaxDropFileSize / 1024) +
                " KiB, longer than any drop file";
      return false;
    }
    if (lines_.size() >= static_cast<size_t>(count)) return true;
    *error_ = "line " + std::to_string(lines_.size() + 1) + ": missing (" +
              (lines_.empty() ? std::string("the file is empty")
                              : form) +
              ")";
    return false;
  }

  std::string_view Text(int number) const {
    const Line& l = lines_[static_cast<size_t>(number - 1)];
    return contents_.substr(l.start, l.length);
  }

  bool Fault(int number, const std::string& what) {
    *error_ = "line " + std::to_string(number) + ": " + what;
    return false;
  }

  bool NumberIn(int number, const char* what, int low, int high, int* out,
                bool negative_allowed = false) {
    const std::string_view text = TrimBlanks(Text(number));
    std::optional<int> value = Number(text, negative_allowed);
    if (!value.has_value()) {
      // Digits only, but too many of them: a number, just too large.
      if (AllDigits(text)) {
        return Fault(number, std::string(what) + " " + std::string(text) +
                                 " is over " + std::to_string(high));
      }
      return Fault(
          number, std::string(what) + " '" + Shown(text) + "' is not a number");
    }
    if (*value < low) {
      return Fault(number, std::string(what) + " " + std::to_string(*value) +
                               " is under " + std::to_string(low));
    }
    if (*value > high) {
      return Fault(number, std::string(what) + " " + std::to_string(*value) +
                               " is over " + std::to_string(high));
    }
    *out = *value;
    return true;
  }

  // A number that may carry a fraction ("477.00"), taken in whole units:
  // some software writes seconds so.
  bool WholeNumberIn(int number, const char* what, int low, int high,
                     int* out) {
    const std::string_view text = TrimBlanks(Text(number));
    const size_t point = text.find('.');
    if (point == std::string_view::npos || point == 0 ||
        !AllDigits(text.substr(0, point)) ||
        (point + 1 < text.size() && !AllDigits(text.substr(point + 1)))) {
      return NumberIn(number, what, low, high, out);
    }
    const std::optional<int> value = Number(text.substr(0, point), false);
    if (!value.has_value() || *value > high) {
      return Fault(number, std::string(what) + " " + std::string(text) +
                               " is over " + std::to_string(high));
    }
    if (*value < low) {
      return Fault(number, std::string(what) + " " + std::string(text) +
                               " is under " + std::to_string(low));
    }
    *out = *value;
    return true;
  }

  // The BBS's user number on line `number`: 1 and up; 0 for a line that
  // holds none (a blank, a 0 or no number), which leaves the caller known
  // by name.
  int UserNumber(int number) const {
    const std::optional<int> value = Number(Field(number), false);
    return value.has_value() && *value > 0 ? *value : 0;
  }

  size_t LineCount() const { return lines_.size(); }

  // The trimmed text of line `number`; empty past the end of the file.
  std::string_view Field(int number) const {
    return static_cast<size_t>(number) <= lines_.size()
               ? TrimBlanks(Text(number))
               : std::string_view();
  }

  // Checks one of the caller's names (`text`, from line `number`): false
  // for a control character or a name the user record cannot hold.
  bool CleanName(int number, std::string_view text) {
    for (char c : text) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u < 32 || u == 127) {
        return Fault(number, "a control character in the caller's name");
      }
    }
    if (text.size() > kMaxDropNameLength) {
      return Fault(number, "the caller's name has more than " +
                               std::to_string(kMaxDropNameLength) +
                               " characters");
    }
    return true;
  }

  // Fills f->alias and f->real_name from the lines given (0: the file has
  // no such line) and f->name as `choice` says: the chosen one where it is
  // not blank, else the other. A name that is used must be clean; when
  // both are blank the chosen one's line is the fault.
  bool Names(int alias_line, int real_line, NameChoice choice, DropFile* f) {
    return NamesFrom(alias_line, alias_line > 0 ? Field(alias_line) : "",
                     real_line, real_line > 0 ? Field(real_line) : "", choice,
                     f);
  }
  bool NamesFrom(int alias_line, std::string_view alias, int real_line,
                 std::string_view real, NameChoice choice, DropFile* f) {
    f->alias = std::string(alias);
    f->real_name = std::string(real);
    struct Candidate {
      int line;
      std::string_view text;
    };
    Candidate first{alias_line, alias}, second{real_line, real};
    if (choice == NameChoice::kReal || alias_line == 0) {
      std::swap(first, second);
    }
    for (const Candidate& c : {first, second}) {
      if (c.line == 0 || c.text.empty()) continue;
      if (!CleanName(c.line, c.text)) return false;
      f->name = std::string(c.text);
      return true;
    }
    return Fault(first.line != 0 ? first.line : second.line,
                 "the caller's name is blank");
  }

  std::string LineEnd() const {
    return !lines_.empty() && lines_[0].end_length == 1 ? "\n" : "\r\n";
  }

 private:
  std::string_view contents_;
  std::vector<Line> lines_;
  std::string* error_;
};

// "COM0" (or "COM0:") for a local caller, "COM1" and on for a serial port;
// nullopt for anything else.
std::optional<CommType> ComPort(std::string_view text) {
  std::string port = Upper(TrimBlanks(text));
  if (!port.empty() && port.back() == ':') port.pop_back();
  if (port.size() < 4 || port.compare(0, 3, "COM") != 0) return std::nullopt;
  const std::optional<int> number =
      Number(std::string_view(port).substr(3), false);
  if (!number.has_value()) return std::nullopt;
  return *number == 0 ? CommType::kLocal : CommType::kSerial;
}

bool ParseDoor32(std::string_view contents, NameChoice choice,
                BbsPackage package, DropFile* out, std::string* error) {
  Reader r(contents, error);
  if (!r.HasLines(kDoor32Lines, "a DOOR32.SYS has 11 lines")) return false;
  DropFile f;
  f.kind = DropFileKind::kDoor32Sys;
  int comm = 0;
  int emulation = 0;
  if (!r.NumberIn(1, "comm type", 0, 2, &comm) ||
      !r.NumberIn(2, "comm handle", -1, 999999999, &f.comm_handle,
                  /*negative_allowed=*/true) ||
      !r.Names(7, 6, choice, &f) ||
      !r.NumberIn(8, "security level", 0, 255, &f.level) ||
      !r.NumberIn(9, "minutes left", 0, 999999999, &f.minutes_left) ||
      !r.NumberIn(10, "emulation", 0, 999999999, &emulation) ||
      !r.NumberIn(11, "node number", 0, 999999999, &f.node)) {
    return false;
  }
  f.comm_type = static_cast<CommType>(comm);
  f.user_number = r.UserNumber(5);
  // WWIV gives the time left in seconds here.
  if (package == BbsPackage::kWwiv) f.minutes_left /= 60;
  // ASCII is plain; ANSI, Avatar, RIP and MaxGraphics terminals all take
  // ANSI sequences. A number beyond these says nothing: the terminal is
  // asked.
  f.emulation = emulation == 0   ? TerminalFacts::Emulation::kPlain
                : emulation <= 4 ? TerminalFacts::Emulation::kAnsi
                                 : TerminalFacts::Emulation::kUnknown;
  f.line_end = r.LineEnd();
  *out = f;
  return true;
}

bool ParseDoorSys(std::string_view contents, NameChoice choice,
                  BbsPackage package, DropFile* out, std::string* error) {
  Reader r(contents, error);
  if (!r.HasLines(kDoorSysLines, "a DOOR.SYS has 31 lines")) return false;
  DropFile f;
  f.kind = DropFileKind::kDoorSys;
  const std::optional<CommType> port = ComPort(r.Text(1));
  if (!port.has_value()) {
    return r.Fault(1, "the port '" + Shown(TrimBlanks(r.Text(1))) +
                          "' is not COM0: or a COM port");
  }
  f.comm_type = *port;
  // Only the 52-line form has the alias line. Synchronet's line 36 is the
  // chat handle, cut short; its line 10 is the name it gives every door.
  int alias_line = r.LineCount() >= static_cast<size_t>(kDoorSysAliasLine)
                       ? kDoorSysAliasLine
                       : 0;
  int real_line = 10;
  if (package == BbsPackage::kSynchronet) {
    alias_line = 10;
    real_line = 0;
  }
  if (!r.NumberIn(4, "node number", 0, 999999999, &f.node) ||
      !r.Names(alias_line, real_line, choice, &f) ||
      !r.NumberIn(kDoorSysLevelLine, "security level", 0, 255, &f.level) ||
      !r.NumberIn(19, "minutes left", 0, 999999999, &f.minutes_left)) {
    return false;
  }
  // Graphics: "GR" and "RIP" terminals take ANSI, "NG" and 7-bit ones do
  // not; another word says nothing, and the terminal is asked.
  const std::string graphics = Upper(TrimBlanks(r.Text(20)));
  f.emulation = graphics == "GR" || graphics == "RIP"
                    ? TerminalFacts::Emulation::kAnsi
                : graphics == "NG" || graphics == "7E"
                    ? TerminalFacts::Emulation::kPlain
                    : TerminalFacts::Emulation::kUnknown;

  f.user_number = r.UserNumber(26);
  // The expiry date: MM/DD/YY; blank or all zeros for none, and
  // Synchronet's 01/01/70 (its time 0). ENiGMA 1/2 and WWIV write the same
  // date for every caller: it says nothing.
  const std::string_view expiry = TrimBlanks(r.Text(kDoorSysExpiryLine));
  const bool none =
      expiry.empty() || expiry == "00/00/00" || expiry == "00-00-00" ||
      (package == BbsPackage::kSynchronet &&
       (expiry == "01/01/70" || expiry == "01-01-70")) ||
      package == BbsPackage::kEnigma || package == BbsPackage::kWwiv;
  if (!none) {
    std::string dashed(expiry);
    if (dashed.size() == 8 && dashed[2] == '/' && dashed[5] == '/') {
      dashed[2] = dashed[5] = '-';
    }
    if (!ParseExpiry(dashed, kBbsFirst19xx).has_value()) {
      return r.Fault(kDoorSysExpiryLine, "the expiry date '" + Shown(expiry) +
                                             "' is not a date MM/DD/YY");
    }
    f.expiry = dashed;
  }
  f.line_end = r.LineEnd();
  *out = f;
  return true;
}

bool ParseDorInfo(std::string_view contents, NameChoice choice,
                  BbsPackage package, DropFile* out, std::string* error) {
  Reader r(contents, error);
  if (!r.HasLines(kDorInfoLines, "a DORINFOn.DEF has 13 lines")) return false;
  DropFile f;
  f.kind = DropFileKind::kDorInfo;
  const std::optional<CommType> port = ComPort(r.Text(4));
  if (!port.has_value()) {
    return r.Fault(4, "the port '" + Shown(TrimBlanks(r.Text(4))) +
                          "' is not COM0 or a COM port");
  }
  f.comm_type = *port;
  // First and last name; a board of aliases writes the alias as the first
  // name and leaves the last one blank. The file has no other name.
  // ENiGMA 1/2 writes the alias's first word on both lines.
  const std::string_view first = r.Field(7);
  const std::string_view last =
      package == BbsPackage::kEnigma ? std::string_view() : r.Field(8);
  if (!r.CleanName(8, last)) return false;
  std::string full(first);
  if (!last.empty()) full += (full.empty() ? "" : " ") + std::string(last);
  int graphics = 0;
  if (!r.NamesFrom(0, "", 7, full, choice, &f) ||
      !r.NumberIn(10, "graphics", 0, 999999999, &graphics) ||
      !r.NumberIn(11, "security level", 0, 255, &f.level) ||
      !r.NumberIn(12, "minutes left", 0, 999999999, &f.minutes_left)) {
    return false;
  }
  // 0 is plain; 1 is ANSI, and so is 2 (ANSI to some boards, Avatar, whose
  // terminals take ANSI too, to others) and 3.
  f.emulation = graphics == 0   ? TerminalFacts::Emulation::kPlain
                : graphics <= 3 ? TerminalFacts::Emulation::kAnsi
                                : TerminalFacts::Emulation::kUnknown;
  f.line_end = r.LineEnd();
  *out = f;
  return true;
}

bool ParseChainTxt(std::string_view contents, NameChoice choice,
                   BbsPackage, DropFile* out, std::string* error) {
  Reader r(contents, error);
  if (!r.HasLines(kChainTxtLines, "a CHAIN.TXT has 31 lines")) return false;
  DropFile f;
  f.kind = DropFileKind::kChainTxt;
  int ansi = 0;
  int seconds = 0;
  if (!r.Names(2, 3, choice, &f) ||
      !r.NumberIn(11, "security level", 0, 255, &f.level) ||
      !r.NumberIn(14, "ANSI", 0, 1, &ansi) ||
      !r.WholeNumberIn(16, "seconds left", 0, 999999999, &seconds)) {
    return false;
  }
  f.user_number = r.UserNumber(1);
  // Whole minutes: the BBS's limit is never passed.
  f.minutes_left = seconds / 60;
  f.emulation = ansi == 1 ? TerminalFacts::Emulation::kAnsi
                          : TerminalFacts::Emulation::kPlain;
  f.comm_type = Upper(r.Field(21)) == "KB" ? CommType::kLocal
                                           : CommType::kSerial;
  f.line_end = r.LineEnd();
  *out = f;
  return true;
}

bool ParseDoorFileSr(std::string_view contents, NameChoice choice,
                     BbsPackage, DropFile* out, std::string* error) {
  Reader r(contents, error);
  if (!r.HasLines(kDoorFileSrLines, "a DOORFILE.SR has 7 or 8 lines")) {
    return false;
  }
  DropFile f;
  f.kind = DropFileKind::kDoorFileSr;
  int ansi = 0;
  int port = 0;
  int minutes = 0;
  // Line 1 is the name the board shows (an alias on a board of aliases),
  // line 8 the real name (the same when the board knows no other).
  const int real_line = r.LineCount() >= 8 ? 8 : 0;
  if (!r.Names(1, real_line, choice, &f) ||
      !r.NumberIn(2, "ANSI", -1, 1, &ansi, /*negative_allowed=*/true) ||
      !r.NumberIn(6, "port", 0, 999999999, &port) ||
      !r.NumberIn(7, "minutes left", -1, 999999999, &minutes,
                  /*negative_allowed=*/true)) {
    return false;
  }
  f.emulation = ansi == 1   ? TerminalFacts::Emulation::kAnsi
                : ansi == 0 ? TerminalFacts::Emulation::kPlain
                            : TerminalFacts::Emulation::kUnknown;
  f.comm_type = port == 0 ? CommType::kLocal : CommType::kSerial;
  f.minutes_given = minutes >= 0;
  f.minutes_left = std::max(minutes, 0);
  f.level_given = false;
  f.line_end = r.LineEnd();
  *out = f;
  return true;
}

bool ParseSfDoors(std::string_view contents, NameChoice choice, BbsPackage,
                  DropFile* out, std::string* error) {
  Reader r(contents, error);
  if (!r.HasLines(kSfDoorsLines, "an SFDOORS.DAT has 24 lines or more")) {
    return false;
  }
  DropFile f;
  f.kind = DropFileKind::kSfDoorsDat;
  int baud = 0;
  if (!r.Names(0, 2, choice, &f) ||
      !r.NumberIn(5, "baud rate", 0, 999999999, &baud) ||
      !r.NumberIn(7, "minutes left", 0, 999999999, &f.minutes_left) ||
      !r.NumberIn(11, "security level", 0, 255, &f.level) ||
      !r.NumberIn(24, "node number", 0, 999999999, &f.node)) {
    return false;
  }
  // "TRUE" or "FALSE"; another word says nothing, and the terminal is
  // asked.
  const std::string ansi = Upper(r.Field(10));
  f.emulation = ansi == "TRUE"    ? TerminalFacts::Emulation::kAnsi
                : ansi == "FALSE" ? TerminalFacts::Emulation::kPlain
                                  : TerminalFacts::Emulation::kUnknown;
  f.comm_type = baud == 0 ? CommType::kLocal : CommType::kSerial;
  f.user_number = r.UserNumber(1);
  f.line_end = r.LineEnd();
  *out = f;
  return true;
}

// `contents` made at least `count` lines long: a last line without an end
// gets `line_end`, and each added (empty) line ends in it.
std::string PadLines(std::string_view contents, size_t count,
                     std::string_view line_end) {
  std::string out(contents);
  const std::vector<Line> lines = SplitLines(out);
  if (lines.size() >= count) return out;
  if (!lines.empty() && lines.back().end_length == 0) out += line_end;
  for (size_t n = lines.size(); n < count; ++n) out += line_end;
  return out;
}

// `contents` with the text of line `number` (from 1) replaced, its line
// end kept; a file that is too short is padded first.
std::string ReplaceLine(std::string_view contents, int number,
                        std::string_view text, std::string_view line_end) {
  std::string out = PadLines(contents, static_cast<size_t>(number), line_end);
  const Line l = SplitLines(out)[static_cast<size_t>(number - 1)];
  out.replace(l.start, l.length, text);
  return out;
}

}  // namespace

namespace {

// The file name of `path` in upper case, without its directory.
std::string BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return Upper(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The node character of a DORINFOn.DEF name (1 to 9, 0, A to Z); 0 for
// any other name.
char DorInfoNodeChar(const std::string& base) {
  if (base.size() != 12 || base.compare(0, 7, "DORINFO") != 0 ||
      base.compare(8, 4, ".DEF") != 0) {
    return 0;
  }
  const char n = base[7];
  return (n >= '0' && n <= '9') || (n >= 'A' && n <= 'Z') ? n : 0;
}

}  // namespace

std::optional<DropFileKind> DropFileKindOfName(std::string_view path) {
  const std::string base = BaseName(path);
  if (base == "DOOR32.SYS") return DropFileKind::kDoor32Sys;
  if (base == "DOOR.SYS") return DropFileKind::kDoorSys;
  if (DorInfoNodeChar(base) != 0) return DropFileKind::kDorInfo;
  if (base == "CHAIN.TXT") return DropFileKind::kChainTxt;
  if (base == "DOORFILE.SR") return DropFileKind::kDoorFileSr;
  if (base == "SFDOORS.DAT") return DropFileKind::kSfDoorsDat;
  return std::nullopt;
}

std::optional<DropFileKind> DropFileKindOfFormat(std::string_view format) {
  if (format.find('/') != std::string_view::npos) return std::nullopt;
  const std::string upper = Upper(format);
  if (upper == "DORINFO" || upper == "DORINFON.DEF") {
    return DropFileKind::kDorInfo;
  }
  return DropFileKindOfName(format);
}

int DropFileNodeOfName(std::string_view path) {
  const char n = DorInfoNodeChar(BaseName(path));
  if (n == 0) return 0;
  if (n == '0') return 10;
  if (n <= '9') return n - '0';
  return 11 + (n - 'A');
}

const char* DropFileKindName(DropFileKind kind) {
  switch (kind) {
    case DropFileKind::kDoorSys:
      return "DOOR.SYS";
    case DropFileKind::kDoor32Sys:
      return "DOOR32.SYS";
    case DropFileKind::kDorInfo:
      return "DORINFOn.DEF";
    case DropFileKind::kChainTxt:
      return "CHAIN.TXT";
    case DropFileKind::kDoorFileSr:
      return "DOORFILE.SR";
    case DropFileKind::kSfDoorsDat:
      return "SFDOORS.DAT";
  }
  return "?";
}

namespace {

struct PackageName {
  BbsPackage package;
  const char* name;
};
constexpr PackageName kPackageNames[] = {
    {BbsPackage::kGeneric, "generic"}, {BbsPackage::kSynchronet, "synchronet"},
    {BbsPackage::kEnigma, "enigma"},   {BbsPackage::kWwiv, "wwiv"},
    {BbsPackage::kMystic, "mystic"},
};

}  // namespace

std::optional<BbsPackage> BbsPackageOfName(std::string_view name) {
  const std::string upper = Upper(name);
  for (const PackageName& p : kPackageNames) {
    if (upper == Upper(p.name)) return p.package;
  }
  return std::nullopt;
}

const char* BbsPackageName(BbsPackage package) {
  for (const PackageName& p : kPackageNames) {
    if (p.package == package) return p.name;
  }
  return "?";
}

ReadBack DropFileReadBack(BbsPackage package, DropFileKind kind) {
  switch (package) {
    case BbsPackage::kGeneric:
      return kind == DropFileKind::kDoorSys     ? ReadBack::kDoorSys
             : kind == DropFileKind::kDoor32Sys ? ReadBack::kModUserDat
                                                : ReadBack::kNone;
    case BbsPackage::kSynchronet:
      // A DORINFOn.DEF door's values come back in an EXITINFO.BBS, which
      // the door does not write. A DOORFILE.SR gives no level to measure
      // the door's against: a MODUSER.DAT could lower the caller, so its
      // values are given by hand.
      return kind == DropFileKind::kDoorSys ? ReadBack::kDoorSys
             : kind == DropFileKind::kDorInfo || kind == DropFileKind::kDoorFileSr
                 ? ReadBack::kNone
                 : ReadBack::kModUserDat;
    case BbsPackage::kEnigma:
    case BbsPackage::kWwiv:
    case BbsPackage::kMystic:
      return ReadBack::kNone;
  }
  return ReadBack::kNone;
}

bool ParseDropFile(DropFileKind kind, std::string_view contents,
                   NameChoice choice, BbsPackage package, DropFile* out,
                   std::string* error) {
  switch (kind) {
    case DropFileKind::kDoorSys:
      return ParseDoorSys(contents, choice, package, out, error);
    case DropFileKind::kDoor32Sys:
      return ParseDoor32(contents, choice, package, out, error);
    case DropFileKind::kDorInfo:
      return ParseDorInfo(contents, choice, package, out, error);
    case DropFileKind::kChainTxt:
      return ParseChainTxt(contents, choice, package, out, error);
    case DropFileKind::kDoorFileSr:
      return ParseDoorFileSr(contents, choice, package, out, error);
    case DropFileKind::kSfDoorsDat:
      return ParseSfDoors(contents, choice, package, out, error);
  }
  *error = "an unknown kind of drop file";
  return false;
}

bool ParseDropFile(DropFileKind kind, std::string_view contents,
                   NameChoice choice, DropFile* out, std::string* error) {
  return ParseDropFile(kind, contents, choice, BbsPackage::kGeneric, out,
                       error);
}

bool ParseDropFile(DropFileKind kind, std::string_view contents, DropFile* out,
                   std::string* error) {
  return ParseDropFile(kind, contents, NameChoice::kAlias, out, error);
}

std::optional<ExpiryDate> ParseExpiry(std::string_view text, int first_19xx) {
  if (text.size() != 8 || text[2] != '-' || text[5] != '-') {
    return std::nullopt;
  }
  const std::string_view mm = text.substr(0, 2), dd = text.substr(3, 2),
                         yy = text.substr(6, 2);
  if (!AllDigits(mm) || !AllDigits(dd) || !AllDigits(yy)) return std::nullopt;
  const int month = (mm[0] - '0') * 10 + (mm[1] - '0');
  const int day = (dd[0] - '0') * 10 + (dd[1] - '0');
  const int y = (yy[0] - '0') * 10 + (yy[1] - '0');
  const int year = y >= first_19xx ? 1900 + y : 2000 + y;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > days) return std::nullopt;
  return ExpiryDate{year, month, day};
}

int ExpiryDayOrder(std::string_view mm_dd_yy, int first_19xx) {
  const std::optional<ExpiryDate> d = ParseExpiry(mm_dd_yy, first_19xx);
  return d.has_value() ? d->year * 10000 + d->month * 100 + d->day : 0;
}

std::string ExpiryFromToday(std::string_view mm_dd_yy, int first_19xx,
                            const ExpiryDate& today) {
  const int order = ExpiryDayOrder(mm_dd_yy, first_19xx);
  if (order == 0 ||
      order < today.year * 10000 + today.month * 100 + today.day) {
    return "";
  }
  return std::string(mm_dd_yy);
}

std::string RewriteDoorSys(std::string_view contents, std::optional<int> level,
                           std::optional<std::string> expiry) {
  const std::vector<Line> lines = SplitLines(contents);
  const std::string_view end =
      !lines.empty() && lines[0].end_length == 1 ? "\n" : "\r\n";
  std::string out(contents);
  if (expiry.has_value()) {
    // The file's own separator, when it used dashes; slashes otherwise.
    const Line& old = lines[kDoorSysExpiryLine - 1];
    const std::string_view was =
        TrimBlanks(contents.substr(old.start, old.length));
    const char separator = was.size() == 8 && was[2] == '-' ? '-' : '/';
    std::string text = *expiry;
    if (text.size() == 8) text[2] = text[5] = separator;
    out = ReplaceLine(out, kDoorSysExpiryLine, text, end);
  }
  if (level.has_value()) {
    out = ReplaceLine(out, kDoorSysLevelLine, std::to_string(*level), end);
  }
  return out;
}

std::string ModUserDat(std::string_view existing, std::optional<int> level,
                       std::optional<int64_t> expiry_unix,
                       std::string_view line_end) {
  std::string out = PadLines(existing, kModUserExpiryLine, line_end);
  if (level.has_value()) {
    out = ReplaceLine(out, kModUserLevelLine, std::to_string(*level), line_end);
  }
  if (expiry_unix.has_value() && *expiry_unix >= 0) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    uint64_t v = static_cast<uint64_t>(*expiry_unix);
    do {
      hex.insert(hex.begin(), kHex[v & 0xf]);
      v >>= 4;
    } while (v != 0);
    out = ReplaceLine(out, kModUserExpiryLine, hex + " ", line_end);
  }
  return out;
}

}  // namespace harbex
