// Drop files: what BBS software writes for a door it starts (the caller,
// their level and time, the connection) and reads back when the door ends.
// Two forms are read:
//
//   DOOR32.SYS, 11 lines: comm type (0 local, 1 serial, 2 telnet), comm
//   handle, baud, BBS name and version, user record number, real name,
//   alias, security level, minutes left, emulation (0 ASCII, 1 ANSI,
//   2 Avatar, 3 RIP, 4 MaxGraphics), node number.
//
//   DOOR.SYS, 31 or 52 lines; those read: 1 the port ("COM0:" is local),
//   4 the node, 10 the caller's name, 15 the security level, 19 minutes
//   left, 20 the graphics mode ("GR" ANSI, "NG" plain, "RIP", "7E"), 25 the
//   expiry date MM/DD/YY.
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

enum class DropFileKind { kDoorSys, kDoor32Sys };

enum class CommType { kLocal, kSerial, kTelnet };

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
  int node = 0;
  // The caller as the BBS knows them, in code page 437: the alias of a
  // DOOR32.SYS (its real name when the alias line is blank), the name of a
  // DOOR.SYS.
  std::string name;
  int level = 0;  // 0 to 255
  int minutes_left = 0;
  TerminalFacts::Emulation emulation = TerminalFacts::Emulation::kUnknown;
  std::string expiry;  // MM-DD-YY; empty when the file gives none
  // The line end of the file's first line, for a file written beside it.
  std::string line_end = "\r\n";
};

// The kind a drop file's name says ("DOOR32.SYS" or "DOOR.SYS" in any
// case, with or without a directory); nullopt for any other name.
std::optional<DropFileKind> DropFileKindOfName(std::string_view path);

// Reads a drop file of the given kind. False with *error saying which line
// is wrong ("line 8: ...") when the file is empty, short or garbled.
bool ParseDropFile(DropFileKind kind, std::string_view contents, DropFile* out,
                   std::string* error);

// The DOOR.SYS `contents` with line 15 replaced by `level` and line 25 by
// `expiry` (given as MM-DD-YY, written in the file's own form MM/DD/YY),
// each only when given; every other byte as it was, line ends included.
// REQUIRES: `contents` parsed as a DOOR.SYS.
std::string RewriteDoorSys(std::string_view contents, std::optional<int> level,
                           std::optional<std::string> expiry);

// The MODUSER.DAT to leave beside a DOOR32.SYS: `existing` (an earlier
// MODUSER.DAT, or empty) made at least 8 lines long, with line 2 replaced
// by `level` and line 8 by `expiry_unix` as hexadecimal digits, each only
// when given. New lines end in `line_end`; the existing ones keep theirs.
std::string ModUserDat(std::string_view existing, std::optional<int> level,
                       std::optional<int64_t> expiry_unix,
                       std::string_view line_end);

// Day, month and year of a user record's expiry MM-DD-YY (years from 81
// are 1981 to 1999, the others 2000 to 2080, as the door reads them);
// nullopt when it is not a date.
struct ExpiryDate {
  int year;
  int month;
  int day;
};
std::optional<ExpiryDate> ParseExpiry(std::string_view mm_dd_yy);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_DROPFILE_DROPFILE_H_
