// harbex's drop file reader on any file, and the write-back of a DOOR.SYS
// and a MODUSER.DAT after it.
//
// Input: byte 0 picks the kind (bits 3 to 5, taken modulo 5: 1 DORINFOn.DEF,
// 2 CHAIN.TXT, 3 DOORFILE.SR, 4 SFDOORS.DAT; 0: bit 0 says DOOR32.SYS,
// else DOOR.SYS), the name (bit 6: the real one, else the alias), the BBS
// package (bit 7: Synchronet, else a generic one) and which
// values are written back (bit 1: the level, bit 2: the expiry); bytes 1
// to 4 give the new level and expiry; the rest is the file.
//
// Checked beyond not crashing: a refused file gets one line "line N: ...";
// a read one has a level of 0 to 255, a name of 1 to 35 characters, no
// negative minutes and an expiry that is empty or MM-DD-YY (always empty
// in the forms that have none); a DOOR.SYS written back reads back
// with the new level and expiry and everything else as it was, and only its
// level and expiry lines differ; a MODUSER.DAT has at least eight lines,
// the level and expiry in theirs and every other line of the earlier file
// kept; lines it adds end as the drop file's do.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_host.h"
#include "harbex/dropfile/dropfile.h"

namespace {

using fuzzsupport::Shown;

// The file's lines, each with its line end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string WithoutEnd(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool SameExceptLevelAndExpiry(const harbex::DropFile& a,
                              const harbex::DropFile& b) {
  return a.kind == b.kind && a.comm_type == b.comm_type &&
         a.comm_handle == b.comm_handle && a.node == b.node &&
         a.name == b.name && a.minutes_left == b.minutes_left &&
         a.emulation == b.emulation && a.line_end == b.line_end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 5) return 0;
  static constexpr harbex::DropFileKind kOtherKinds[] = {
      harbex::DropFileKind::kDorInfo, harbex::DropFileKind::kChainTxt,
      harbex::DropFileKind::kDoorFileSr, harbex::DropFileKind::kSfDoorsDat};
  const int other = (bytes[0] >> 3 & 7) % 5;
  const harbex::DropFileKind kind =
      other != 0      ? kOtherKinds[other - 1]
      : bytes[0] & 1 ? harbex::DropFileKind::kDoor32Sys
                     : harbex::DropFileKind::kDoorSys;
  const harbex::NameChoice choice = bytes[0] & 64 ? harbex::NameChoice::kReal
                                                  : harbex::NameChoice::kAlias;
  const harbex::BbsPackage package = bytes[0] & 128
                                         ? harbex::BbsPackage::kSynchronet
                                         : harbex::BbsPackage::kGeneric;
  const std::optional<int> level =
      bytes[0] & 2 ? std::optional<int>(bytes[1]) : std::nullopt;
  std::optional<std::string> expiry;
  if (bytes[0] & 4) {
    const int month = 1 + bytes[2] % 12, day = 1 + bytes[3] % 28,
              yy = bytes[4] % 100;
    char text[9];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d", month, day, yy);
    expiry = text;
  }
  const std::string contents(reinterpret_cast<const char*>(bytes + 5),
                             size - 5);

  harbex::DropFile drop;
  std::string error;
  if (!harbex::ParseDropFile(kind, contents, choice, package, &drop,
                             &error)) {
    FUZZ_CHECK(error.rfind("line ", 0) == 0 &&
                   error.find('\n') == std::string::npos,
               "error message " + Shown(error));
    return 0;
  }
  FUZZ_CHECK(drop.kind == kind, "kind");
  FUZZ_CHECK(drop.level >= 0 && drop.level <= 255,
             "level " + std::to_string(drop.level));
  FUZZ_CHECK(!drop.name.empty() &&
                 drop.name.size() <= harbex::kMaxDropNameLength &&
                 (drop.name == drop.alias || drop.name == drop.real_name),
             "name " + Shown(drop.name));
  FUZZ_CHECK(drop.minutes_left >= 0,
             "minutes " + std::to_string(drop.minutes_left));
  if (kind != harbex::DropFileKind::kDoorSys) {
    FUZZ_CHECK(drop.expiry.empty(), "an expiry from a form without one");
  }
  const harbex::ReadBack read_back = harbex::DropFileReadBack(package, kind);
  if (read_back == harbex::ReadBack::kNone) return 0;
  FUZZ_CHECK(drop.expiry.empty() || fuzzsupport::IsMmDdYy(drop.expiry),
             "expiry " + Shown(drop.expiry));
  FUZZ_CHECK(drop.line_end == "\r\n" || drop.line_end == "\n",
             "line end " + Shown(drop.line_end));

  const std::vector<std::string> before = Lines(contents);
  if (read_back == harbex::ReadBack::kDoorSys) {
    FUZZ_CHECK(harbex::RewriteDoorSys(contents, std::nullopt, std::nullopt) ==
                   contents,
               "a write-back of nothing changed the file");
    const std::string rewritten = harbex::RewriteDoorSys(contents, level, expiry);
    const std::vector<std::string> after = Lines(rewritten);
    FUZZ_CHECK(after.size() == before.size(), "the write-back's line count");
    for (size_t i = 0; i < before.size(); ++i) {
      const int number = static_cast<int>(i) + 1;
      const bool changed = (number == harbex::kDoorSysLevelLine && level) ||
                           (number == harbex::kDoorSysExpiryLine && expiry);
      if (!changed) {
        FUZZ_CHECK(after[i] == before[i],
                   "write-back changed line " + std::to_string(number));
      }
    }
    harbex::DropFile back;
    FUZZ_CHECK(harbex::ParseDropFile(kind, rewritten, choice, package, &back,
                                     &error),
               "the written-back DOOR.SYS is refused: " + error);
    FUZZ_CHECK(SameExceptLevelAndExpiry(drop, back), "the write-back changed "
                                                     "a field");
    FUZZ_CHECK(back.level == (level ? *level : drop.level), "level written");
    // Synchronet's 01/01/70 is no expiry.
    const std::string written =
        !expiry ? drop.expiry
        : package == harbex::BbsPackage::kSynchronet && *expiry == "01-01-70"
            ? std::string()
            : *expiry;
    FUZZ_CHECK(back.expiry == written, "expiry written: " + Shown(back.expiry));
    return 0;
  }

  // A MODUSER.DAT over the file's bytes as an earlier one.
  const int64_t expiry_unix = static_cast<int64_t>(bytes[2]) << 24 |
                              static_cast<int64_t>(bytes[3]) << 8 | bytes[4];
  const std::string mod = harbex::ModUserDat(
      contents, level, expiry ? std::optional<int64_t>(expiry_unix)
                              : std::nullopt,
      drop.line_end);
  const std::vector<std::string> after = Lines(mod);
  FUZZ_CHECK(after.size() >= 8 && after.size() >= before.size(),
             "MODUSER.DAT lines: " + std::to_string(after.size()));
  // New lines end; an earlier last line keeps its own end, or none.
  for (size_t i = before.size(); i < after.size(); ++i) {
    FUZZ_CHECK(after[i].back() == '\n', "a new MODUSER.DAT line without end");
  }
  for (size_t i = 0; i < after.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    if (number == harbex::kModUserLevelLine && level) {
      FUZZ_CHECK(WithoutEnd(after[i]) == std::to_string(*level),
                 "MODUSER.DAT level " + Shown(after[i]));
    } else if (number == harbex::kModUserExpiryLine && expiry) {
      char hex[24];
      std::snprintf(hex, sizeof hex, "%llX",
                    static_cast<unsigned long long>(expiry_unix));
      // A blank ends the digits for the BBS's reader.
      FUZZ_CHECK(WithoutEnd(after[i]) == std::string(hex) + " ",
                 "MODUSER.DAT expiry " + Shown(after[i]));
    } else if (i < before.size()) {
      FUZZ_CHECK(WithoutEnd(after[i]) == WithoutEnd(before[i]),
                 "MODUSER.DAT changed line " + std::to_string(number));
    }
  }
  return 0;
}
