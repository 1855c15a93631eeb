// Drop files: what BBS software writes for a door it starts (the caller,
// their level and time, the connection) and, for some forms, reads back
// when the door ends. The forms read (line numbers from 1):
//
//   DOOR32.SYS, 11 lines: 1 comm type (0 local, 1 serial, 2 telnet), 2 comm
//   handle, 5 the BBS's user number, 6 real name, 7 alias, 8 security
//   level, 9 minutes left, 10 emulation (0 ASCII, 1 ANSI, 2 Avatar, 3 RIP,
//   4 MaxGraphics), 11 node.
//
//   DOOR.SYS, 31 or 52 lines: 1 the port ("COM0:" is local), 4 the node,
//   10 the caller's name, 15 the security level, 19 minutes left, 20 the
//   graphics mode ("GR" ANSI, "NG" plain, "RIP", "7E"), 25 the expiry date
//   MM/DD/YY, 26 the BBS's user number; in the 52-line form 36 the alias.
//
//   DORINFOn.DEF, 13 lines (n the node: 1 to 9, 0 for 10, A to Z for 11 to
//   36): 4 the port ("COM0" is local), 7 and 8 the caller's first and last
//   name, 10 graphics (0 ASCII, 1 ANSI, 2 ANSI or Avatar, 3 ANSI), 11 the
//   security level, 12 minutes left.
//
//   CHAIN.TXT, 31 lines: 1 the BBS's user number, 2 alias, 3 real name, 11
//   security level, 14 ANSI (1 yes, 0 no), 16 seconds left (some software
//   writes a fraction: "477.00"), 21 "KB" for a local caller.
//
//   DOORFILE.SR, 7 or 8 lines: 1 the caller's name or alias, 2 ANSI (1 yes,
//   0 no, -1 unknown), 6 the port (0 local), 7 minutes left (-1 unknown),
//   8 the real name. It gives no security level.
//
//   SFDOORS.DAT, 24 lines or more: 1 the BBS's user number, 2 the caller's
//   name, 5 baud (0 local), 7 minutes left, 10 "TRUE" for ANSI, 11 security
//   level, 24 the node.
//
// Each BBS package fills some lines its own way (BbsPackage); a file is
// read as the package that wrote it means it.
//
// Lines end in CR LF or LF. Everything here is a pure function over the
// file's bytes; reading and replacing the files is the caller's part.
#ifndef VENDORIA_HARBEX_DROPFILE_DROPFILE_H_
#define VENDORIA_HARBEX_DROPFILE_DROPFILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "harbex/connection/connection.h"

namespace harbex {

enum class DropFileKind {
  kDoorSys,
  kDoor32Sys,
  kDorInfo,
  kChainTxt,
  kDoorFileSr,
  kSfDoorsDat,
};

// Which of the caller's names is theirs in the store: the alias (handle)
// where the file gives one, else the real name; or the real name where the
// file gives one, else the alias.
enum class NameChoice { kAlias, kReal };

enum class CommType { kLocal, kSerial, kTelnet };

// The BBS software that wrote a drop file and reads it back, where it
// differs from the plain forms above:
//   Synchronet: DOOR.SYS line 10 is the caller's name (line 36 is the chat
//   handle, the name cut to 8 characters by default) and line 25 01/01/70
//   means no expiry; it reads the DOOR.SYS back, and a MODUSER.DAT beside
//   every other form but DORINFOn.DEF.
//   ENiGMA 1/2: DOOR.SYS line 25 is always the same date, not the caller's;
//   a DORINFOn.DEF gives the alias's first word as first and last name. It
//   reads nothing back.
//   WWIV: DOOR32.SYS line 9 in seconds, DOOR.SYS line 25 always the same
//   date; it reads nothing back.
//   Mystic: the plain forms; it reads nothing back.
//   Generic: the plain forms; the DOOR.SYS and a MODUSER.DAT beside a
//   DOOR32.SYS are read back.
enum class BbsPackage { kGeneric, kSynchronet, kEnigma, kWwiv, kMystic };

// The package a --bbs value names ("synchronet", "enigma", "wwiv",
// "mystic", "generic", in any case); nullopt for anything else.
std::optional<BbsPackage> BbsPackageOfName(std::string_view name);
const char* BbsPackageName(BbsPackage package);

// Where a BBS package reads the caller's new level and expiry back from
// after a door of the kind: nowhere (the sysop gives them by hand), the
// DOOR.SYS itself, or a MODUSER.DAT the door leaves beside the drop file.
enum class ReadBack { kNone, kDoorSys, kModUserDat };
ReadBack DropFileReadBack(BbsPackage package, DropFileKind kind);

// A drop file is a few hundred bytes; a larger one is no drop file.
constexpr size_t kMaxDropFileSize = 64 * 1024;

// The longest caller name the host's user record holds.
constexpr size_t kMaxDropNameLength = 35;

// The line numbers (from 1) of the values a door changes, for the
// write-back.
constexpr int kDoorSysLevelLine = 15;
constexpr int kDoorSysExpiryLine = 25;
constexpr int kModUserLevelLine = 2;
constexpr int kModUserExpiryLine = 8;

struct DropFile {
  DropFileKind kind = DropFileKind::kDoorSys;
  CommType comm_type = CommType::kLocal;
  int comm_handle = -1;  // DOOR32.SYS line 2; -1 in a DOOR.SYS
  int node = 0;  // 0 when the file gives none
  // The BBS's number for the caller (1 and up); 0 when the file gives none.
  int user_number = 0;
  // The caller as the BBS knows them, in code page 437: the name the
  // NameChoice picks (never blank).
  std::string name;
  // Both names as the file gives them; empty where it gives none.
  std::string alias;
  std::string real_name;
  int level = 0;  // 0 to 255
  bool level_given = true;  // false: the file has no security level
  int minutes_left = 0;
  bool minutes_given = true;  // false: the file does not know the time left
  TerminalFacts::Emulation emulation = TerminalFacts::Emulation::kUnknown;
  // MM-DD-YY as the file gives it (two-digit years from 70 are 19xx to
  // the BBS); empty when the file gives none or says there is none.
  std::string expiry;
  // The line end of the file's first line, for a file written beside it.
  std::string line_end = "\r\n";
};

// The kind a drop file's name says (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF,
// CHAIN.TXT, DOORFILE.SR or SFDOORS.DAT, in any case, with or without a
// directory); nullopt for any other name.
std::optional<DropFileKind> DropFileKindOfName(std::string_view path);

// The kind a --format value names: a drop file's name as above, or
// "DORINFO" (any case); nullopt for anything else.
std::optional<DropFileKind> DropFileKindOfFormat(std::string_view format);

// The node a DORINFOn.DEF's name gives; 0 for any other name.
int DropFileNodeOfName(std::string_view path);

// The kind's name as the sysop knows it ("DOOR32.SYS", "DORINFOn.DEF").
const char* DropFileKindName(DropFileKind kind);

// Reads a drop file of the given kind as `package` writes it, its caller
// named as `choice` says. False with *error saying which line is wrong
// ("line 8: ...") when the file is empty, short or garbled.
bool ParseDropFile(DropFileKind kind, std::string_view contents,
                   NameChoice choice, BbsPackage package, DropFile* out,
                   std::string* error);
// The same for BbsPackage::kGeneric.
bool ParseDropFile(DropFileKind kind, std::string_view contents,
                   NameChoice choice, DropFile* out, std::string* error);
// The same with NameChoice::kAlias.
bool ParseDropFile(DropFileKind kind, std::string_view contents, DropFile* out,
                   std::string* error);

// The DOOR.SYS `contents` with line 15 replaced by `level` and line 25 by
// `expiry` (given as MM-DD-YY, written in the file's own form MM/DD/YY),
// each only when given; every other byte as it was, line ends included.
// REQUIRES: `contents` parsed as a DOOR.SYS.
std::string RewriteDoorSys(std::string_view contents, std::optional<int> level,
                           std::optional<std::string> expiry);

// The MODUSER.DAT to leave beside a drop file: `existing` (an earlier
// MODUSER.DAT, or empty) made at least 8 lines long, with line 2 replaced
// by `level` and line 8 by `expiry_unix` as hexadecimal digits and a
// blank, each only when given. The BBS reads that line as hexadecimal up
// to a blank or the end of the text, so the line end would be read as
// more digits; lines 1 and 3 to 7 it reads as numbers or flag letters,
// which an empty line leaves as they were. New lines end in `line_end`;
// the existing ones keep theirs.
std::string ModUserDat(std::string_view existing, std::optional<int> level,
                       std::optional<int64_t> expiry_unix,
                       std::string_view line_end);

// Day, month and year of a user record's expiry MM-DD-YY (years from
// `first_19xx` are 19xx, the others 20xx; from 81 as the door reads them);
// nullopt when it is not a date.
struct ExpiryDate {
  int year;
  int month;
  int day;
};
constexpr int kDoorFirst19xx = 81;
constexpr int kBbsFirst19xx = 70;
std::optional<ExpiryDate> ParseExpiry(std::string_view mm_dd_yy,
                                      int first_19xx = kDoorFirst19xx);

// An expiry as a number that orders dates (YYYYMMDD, the years read as
// ParseExpiry does); 0 for none or a text that is no date.
int ExpiryDayOrder(std::string_view mm_dd_yy, int first_19xx);

// The expiry a door visit starts the caller from: `mm_dd_yy` when it is a
// date from `today` on; blank for none and for one already past, from
// which the door's rule counts an item's days from today.
std::string ExpiryFromToday(std::string_view mm_dd_yy, int first_19xx,
                            const ExpiryDate& today);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_DROPFILE_DROPFILE_H_
