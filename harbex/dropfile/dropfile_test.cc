#include "harbex/dropfile/dropfile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace harbex {
namespace {

using Emulation = TerminalFacts::Emulation;

std::string Join(const std::vector<std::string>& lines,
                 const std::string& end = "\r\n") {
  std::string out;
  for (const std::string& l : lines) out += l + end;
  return out;
}

std::vector<std::string> Door32Lines() {
  return {"2",          "7",
          "38400",      "Example BBS 1.0",
          "12",         "Ada Lovelace",
          "Ada Caller", "30",
          "45",         "1",
          "3"};
}

// The 31 lines of a DOOR.SYS.
std::vector<std::string> DoorSysLines() {
  return {"COM0:",
          "38400",
          "8",
          "4",
          "38400",
          "Y",
          "N",
          "Y",
          "Y",
          "Ada Caller",
          "Springfield, IL",
          "217 555-0100",
          "217 555-0101",
          "SECRET",
          "30",
          "12",
          "12/01/26",
          "2700",
          "45",
          "GR",
          "24",
          "N",
          "1,2,3",
          "1",
          "01/31/27",
          "12",
          "Z",
          "5",
          "10",
          "0",
          "9999"};
}

// A DORINFO1.DEF of a local caller with ANSI.
std::vector<std::string> DorInfoLines() {
  return {"Example BBS", "Sam",    "Sysop", "COM0",   "0 BAUD,N,8,1",
          "0",           "Ada",    "Caller", "Springfield, IL", "1",
          "30",          "45",     "-1"};
}

// A CHAIN.TXT: alias, real name, level 30, ANSI, 2700 seconds left.
std::vector<std::string> ChainTxtLines() {
  return {"12",        "ada",          "Ada Caller", "",
          "36",        "F",            "0",          "12/01/26",
          "80",        "25",           "30",         "0",
          "0",         "1",            "0",          "2700",
          "/bbs/gfiles/", "/bbs/data/", "261201.log", "bbs.log",
          "KB",        "0",            "Example BBS", "Sam Sysop",
          "64000",     "0",            "0",          "0",
          "0",         "0",            "8N1"};
}

// A DOORFILE.SR: name (or alias), ANSI, IBM characters, page length, baud,
// port, minutes, real name.
std::vector<std::string> DoorFileSrLines() {
  return {"ada", "1", "1", "25", "38400", "0", "45", "Ada Caller"};
}

// An SFDOORS.DAT of 32 lines; node 3.
std::vector<std::string> SfDoorsLines() {
  return {"12",          "Ada Caller", "SECRET", "Ada",   "38400", "1",
          "45",          "64000",      "C:\\SF\\", "TRUE",  "30", "0",
          "0",           "60",         "63000",  "0",     "FALSE", "FALSE",
          "FALSE",       "38400",      "TRUE",   "1",     "1",     "3",
          "10",          "0",          "100000", "0",     "0",     "0",
          "217 555-0100", "Springfield, IL"};
}

std::vector<std::string> LinesOf(DropFileKind kind) {
  switch (kind) {
    case DropFileKind::kDoor32Sys:
      return Door32Lines();
    case DropFileKind::kDoorSys:
      return DoorSysLines();
    case DropFileKind::kDorInfo:
      return DorInfoLines();
    case DropFileKind::kChainTxt:
      return ChainTxtLines();
    case DropFileKind::kDoorFileSr:
      return DoorFileSrLines();
    case DropFileKind::kSfDoorsDat:
      return SfDoorsLines();
  }
  return {};
}

DropFile Parsed(DropFileKind kind, const std::string& contents,
                NameChoice choice = NameChoice::kAlias) {
  DropFile f;
  std::string error;
  EXPECT_TRUE(ParseDropFile(kind, contents, choice, &f, &error)) << error;
  return f;
}

TEST(DropFile, Door32SysGivesCallerAndConnection) {
  const DropFile f = Parsed(DropFileKind::kDoor32Sys, Join(Door32Lines()));
  EXPECT_EQ(f.kind, DropFileKind::kDoor32Sys);
  EXPECT_EQ(f.comm_type, CommType::kTelnet);
  EXPECT_EQ(f.comm_handle, 7);
  EXPECT_EQ(f.name, "Ada Caller");  // the alias, not the real name
  EXPECT_EQ(f.level, 30);
  EXPECT_EQ(f.minutes_left, 45);
  EXPECT_EQ(f.emulation, Emulation::kAnsi);
  EXPECT_EQ(f.node, 3);
  EXPECT_EQ(f.expiry, "");
  EXPECT_EQ(f.line_end, "\r\n");

  // Stdio doors of today's BBS software: comm type 2, handle -1; a blank
  // alias leaves the real name; LF line ends, surrounding blanks.
  std::vector<std::string> lines = Door32Lines();
  lines[1] = "-1";
  lines[6] = "  ";
  lines[7] = " 255 ";
  const DropFile g = Parsed(DropFileKind::kDoor32Sys, Join(lines, "\n"));
  EXPECT_EQ(g.comm_handle, -1);
  EXPECT_EQ(g.name, "Ada Lovelace");
  EXPECT_EQ(g.level, 255);
  EXPECT_EQ(g.line_end, "\n");
}

TEST(DropFile, DoorSysInBothFormsAndBothLineEnds) {
  // The 52-line form with a blank alias line: the name is line 10's.
  std::vector<std::string> long_form = DoorSysLines();
  for (int i = 32; i <= 52; ++i) long_form.push_back("x" + std::to_string(i));
  long_form[35] = " ";
  for (const std::string& contents :
       {Join(DoorSysLines()), Join(DoorSysLines(), "\n"), Join(long_form),
        // A last line without its line end.
        Join(DoorSysLines()).substr(0, Join(DoorSysLines()).size() - 2)}) {
    SCOPED_TRACE(contents.size());
    const DropFile f = Parsed(DropFileKind::kDoorSys, contents);
    EXPECT_EQ(f.comm_type, CommType::kLocal);
    EXPECT_EQ(f.comm_handle, -1);
    EXPECT_EQ(f.node, 4);
    EXPECT_EQ(f.name, "Ada Caller");
    EXPECT_EQ(f.level, 30);
    EXPECT_EQ(f.minutes_left, 45);
    EXPECT_EQ(f.emulation, Emulation::kAnsi);
    EXPECT_EQ(f.expiry, "01-31-27");
  }
  std::vector<std::string> serial = DoorSysLines();
  serial[0] = "COM2:";
  serial[24] = "00/00/00";  // no expiry
  const DropFile s = Parsed(DropFileKind::kDoorSys, Join(serial));
  EXPECT_EQ(s.comm_type, CommType::kSerial);
  EXPECT_EQ(s.expiry, "");
}

TEST(DropFile, EmulationDecidesPlainOrAnsiOrAsks) {
  struct Case {
    DropFileKind kind;
    std::string value;
    Emulation expected;
  };
  const Case cases[] = {
      {DropFileKind::kDoor32Sys, "0", Emulation::kPlain},
      {DropFileKind::kDoor32Sys, "1", Emulation::kAnsi},
      {DropFileKind::kDoor32Sys, "2", Emulation::kAnsi},  // Avatar
      {DropFileKind::kDoor32Sys, "4", Emulation::kAnsi},  // MaxGraphics
      {DropFileKind::kDoor32Sys, "7", Emulation::kUnknown},
      {DropFileKind::kDoorSys, "GR", Emulation::kAnsi},
      {DropFileKind::kDoorSys, "rip", Emulation::kAnsi},
      {DropFileKind::kDoorSys, "NG", Emulation::kPlain},
      {DropFileKind::kDoorSys, "7E", Emulation::kPlain},
      {DropFileKind::kDoorSys, "", Emulation::kUnknown},
      {DropFileKind::kDorInfo, "0", Emulation::kPlain},
      {DropFileKind::kDorInfo, "1", Emulation::kAnsi},
      {DropFileKind::kDorInfo, "2", Emulation::kAnsi},  // ANSI or Avatar
      {DropFileKind::kDorInfo, "3", Emulation::kAnsi},
      {DropFileKind::kDorInfo, "9", Emulation::kUnknown},
      {DropFileKind::kChainTxt, "0", Emulation::kPlain},
      {DropFileKind::kDoorFileSr, "0", Emulation::kPlain},
      {DropFileKind::kSfDoorsDat, "false", Emulation::kPlain},
      {DropFileKind::kSfDoorsDat, "YES", Emulation::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(DropFileKindName(c.kind)) + " " + c.value);
    std::vector<std::string> lines = LinesOf(c.kind);
    const int line = c.kind == DropFileKind::kDoor32Sys   ? 10
                     : c.kind == DropFileKind::kDoorSys   ? 20
                     : c.kind == DropFileKind::kChainTxt  ? 14
                     : c.kind == DropFileKind::kDoorFileSr ? 2
                                                           : 10;
    lines[static_cast<size_t>(line - 1)] = c.value;
    EXPECT_EQ(Parsed(c.kind, Join(lines)).emulation, c.expected);
  }
}

TEST(DropFile, BadFilesNameTheirLine) {
  struct Case {
    DropFileKind kind;
    int line;  // from 1; 0: the file is `text` itself
    std::string text;
    std::string error;
  };
  const std::string name36(36, 'n');
  const Case cases[] = {
      {DropFileKind::kDoor32Sys, 0, "", "line 1: missing (the file is empty)"},
      {DropFileKind::kDoor32Sys, 0,
       Join({"2", "7", "38400", "BBS", "1", "A", "A", "30", "45", "1"}),
       "line 11: missing (a DOOR32.SYS has 11 lines)"},
      {DropFileKind::kDoorSys, 0, Join({"COM0:", "38400"}),
       "line 3: missing (a DOOR.SYS has 31 lines)"},
      {DropFileKind::kDoor32Sys, 1, "telnet",
       "line 1: comm type 'telnet' is not a number"},
      {DropFileKind::kDoor32Sys, 1, "3", "line 1: comm type 3 is over 2"},
      {DropFileKind::kDoor32Sys, 2, "-2", "line 2: comm handle -2 is under -1"},
      {DropFileKind::kDoor32Sys, 7, "",  // real name on line 6 still there
       ""},
      {DropFileKind::kDoor32Sys, 7, "Ada\x1b[2J",
       "line 7: a control character in the caller's name"},
      {DropFileKind::kDoor32Sys, 7, name36,
       "line 7: the caller's name has more than 35 characters"},
      {DropFileKind::kDoor32Sys, 8, "high",
       "line 8: security level 'high' is not a number"},
      {DropFileKind::kDoor32Sys, 8, "256",
       "line 8: security level 256 is over 255"},
      {DropFileKind::kDoor32Sys, 8, "99999999999",
       "line 8: security level 99999999999 is over 255"},
      {DropFileKind::kDoor32Sys, 8, "-1",
       "line 8: security level '-1' is not a number"},
      {DropFileKind::kDoor32Sys, 9, "",
       "line 9: minutes left '' is not a number"},
      {DropFileKind::kDoor32Sys, 11, "3a",
       "line 11: node number '3a' is not a number"},
      {DropFileKind::kDoorSys, 1, "/dev/ttyS0",
       "line 1: the port '/dev/ttyS0' is not COM0: or a COM port"},
      // What the sysop's terminal is shown of a line drives it nowhere.
      {DropFileKind::kDoorSys, 1, "\x1b]0;x\x07",
       "line 1: the port '?]0;x?' is not COM0: or a COM port"},
      {DropFileKind::kDoorSys, 10, " ", "line 10: the caller's name is blank"},
      {DropFileKind::kDoorSys, 15, "3O",
       "line 15: security level '3O' is not a number"},
      {DropFileKind::kDoorSys, 15, "300",
       "line 15: security level 300 is over 255"},
      {DropFileKind::kDoorSys, 25, "02/30/27",
       "line 25: the expiry date '02/30/27' is not a date MM/DD/YY"},
      {DropFileKind::kDoorSys, 25, "2027-01-31",
       "line 25: the expiry date '2027-01-31' is not a date MM/DD/YY"},
      {DropFileKind::kDorInfo, 0, Join({"BBS", "Sam", "Sysop", "COM0"}),
       "line 5: missing (a DORINFOn.DEF has 13 lines)"},
      {DropFileKind::kDorInfo, 4, "/dev/ttyS0",
       "line 4: the port '/dev/ttyS0' is not COM0 or a COM port"},
      {DropFileKind::kDorInfo, 8, "Cal\x1bler",
       "line 8: a control character in the caller's name"},
      // First and last name together are too long for the user record.
      {DropFileKind::kDorInfo, 8, std::string(32, 'n'),
       "line 7: the caller's name has more than 35 characters"},
      {DropFileKind::kDorInfo, 10, "ANSI",
       "line 10: graphics 'ANSI' is not a number"},
      {DropFileKind::kDorInfo, 11, "256",
       "line 11: security level 256 is over 255"},
      {DropFileKind::kDorInfo, 12, "",
       "line 12: minutes left '' is not a number"},
      {DropFileKind::kChainTxt, 0, Join({"12", "ada", "Ada Caller"}),
       "line 4: missing (a CHAIN.TXT has 31 lines)"},
      {DropFileKind::kChainTxt, 11, "SYSOP",
       "line 11: security level 'SYSOP' is not a number"},
      {DropFileKind::kChainTxt, 14, "2", "line 14: ANSI 2 is over 1"},
      {DropFileKind::kChainTxt, 16, "2700.x",
       "line 16: seconds left '2700.x' is not a number"},
      {DropFileKind::kDoorFileSr, 0, Join({"ada", "1", "1", "25", "38400"}),
       "line 6: missing (a DOORFILE.SR has 7 or 8 lines)"},
      {DropFileKind::kDoorFileSr, 0,
       Join({" ", "1", "1", "25", "38400", "0", "45"}),
       "line 1: the caller's name is blank"},
      {DropFileKind::kDoorFileSr, 2, "-2", "line 2: ANSI -2 is under -1"},
      {DropFileKind::kDoorFileSr, 6, "COM1",
       "line 6: port 'COM1' is not a number"},
      {DropFileKind::kDoorFileSr, 7, "-5",
       "line 7: minutes left -5 is under -1"},
      {DropFileKind::kSfDoorsDat, 0, Join(std::vector<std::string>(23, "1")),
       "line 24: missing (an SFDOORS.DAT has 24 lines or more)"},
      {DropFileKind::kSfDoorsDat, 2, "", "line 2: the caller's name is blank"},
      {DropFileKind::kSfDoorsDat, 7, "lots",
       "line 7: minutes left 'lots' is not a number"},
      {DropFileKind::kSfDoorsDat, 11, "999",
       "line 11: security level 999 is over 255"},
      {DropFileKind::kSfDoorsDat, 24, "", "line 24: node number '' is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string contents = c.text;
    if (c.line > 0) {
      std::vector<std::string> lines = LinesOf(c.kind);
      lines[static_cast<size_t>(c.line - 1)] = c.text;
      contents = Join(lines);
    }
    DropFile f;
    std::string error;
    EXPECT_EQ(ParseDropFile(c.kind, contents, &f, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
  // Both names blank: the alias's line is the one named.
  std::vector<std::string> nameless = Door32Lines();
  nameless[5] = nameless[6] = "";
  DropFile f;
  std::string error;
  EXPECT_FALSE(
      ParseDropFile(DropFileKind::kDoor32Sys, Join(nameless), &f, &error));
  EXPECT_EQ(error, "line 7: the caller's name is blank");
  // A huge file is no drop file: the line that runs past the limit is
  // named.
  EXPECT_FALSE(ParseDropFile(DropFileKind::kDoor32Sys,
                             Join(Door32Lines()) + std::string(70000, 'x'), &f,
                             &error));
  EXPECT_EQ(error, "line 12: past 64 KiB, longer than any drop file");
}

TEST(DropFile, KindComesFromTheFileNameOrTheFormat) {
  struct Case {
    std::string path;
    std::optional<DropFileKind> kind;
    int node;
  };
  const Case cases[] = {
      {"/bbs/node3/DOOR32.SYS", DropFileKind::kDoor32Sys, 0},
      {"door32.sys", DropFileKind::kDoor32Sys, 0},
      {"/bbs/node3/Door.Sys", DropFileKind::kDoorSys, 0},
      {"/bbs/node3/DORINFO1.DEF", DropFileKind::kDorInfo, 1},
      {"dorinfo9.def", DropFileKind::kDorInfo, 9},
      {"DORINFO0.DEF", DropFileKind::kDorInfo, 10},
      {"/x/dorinfoa.def", DropFileKind::kDorInfo, 11},
      {"DORINFOZ.DEF", DropFileKind::kDorInfo, 36},
      {"chain.txt", DropFileKind::kChainTxt, 0},
      {"/bbs/DOOR.SYS/DOORFILE.SR", DropFileKind::kDoorFileSr, 0},
      {"SFDoors.Dat", DropFileKind::kSfDoorsDat, 0},
      {"DOOR32.SYS.bak", std::nullopt, 0},
      {"DORINFO.DEF", std::nullopt, 0},
      {"DORINFO#.DEF", std::nullopt, 0},
      {"DORINFO10.DEF", std::nullopt, 0},
      {"/bbs/DOOR.SYS/", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DropFileKindOfName(c.path), c.kind);
    EXPECT_EQ(DropFileNodeOfName(c.path), c.node);
  }
  EXPECT_EQ(DropFileKindOfFormat("door32.sys"), DropFileKind::kDoor32Sys);
  EXPECT_EQ(DropFileKindOfFormat("DorInfo"), DropFileKind::kDorInfo);
  EXPECT_EQ(DropFileKindOfFormat("DORINFO3.DEF"), DropFileKind::kDorInfo);
  EXPECT_EQ(DropFileKindOfFormat("chain.txt"), DropFileKind::kChainTxt);
  EXPECT_EQ(DropFileKindOfFormat("/x/DOOR.SYS"), std::nullopt);
  EXPECT_EQ(DropFileKindOfFormat("telnet"), std::nullopt);
}

TEST(DropFile, EachFormGivesNameLevelMinutesAndTerminal) {
  struct Case {
    DropFileKind kind;
    std::string name;
    int level;  // -1: not given
    int minutes;  // -1: not given
    Emulation emulation;
    int node;
    CommType comm;
  };
  const Case cases[] = {
      {DropFileKind::kDorInfo, "Ada Caller", 30, 45, Emulation::kAnsi, 0,
       CommType::kLocal},
      {DropFileKind::kChainTxt, "ada", 30, 45, Emulation::kAnsi, 0,
       CommType::kLocal},
      {DropFileKind::kDoorFileSr, "ada", -1, 45, Emulation::kAnsi, 0,
       CommType::kLocal},
      {DropFileKind::kSfDoorsDat, "Ada Caller", 30, 45, Emulation::kAnsi, 3,
       CommType::kSerial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DropFileKindName(c.kind));
    for (const std::string end : {"\r\n", "\n"}) {
      const DropFile f = Parsed(c.kind, Join(LinesOf(c.kind), end));
      EXPECT_EQ(f.kind, c.kind);
      EXPECT_EQ(f.name, c.name);
      EXPECT_EQ(f.level_given, c.level >= 0);
      if (c.level >= 0) {
        EXPECT_EQ(f.level, c.level);
      }
      EXPECT_EQ(f.minutes_given, c.minutes >= 0);
      EXPECT_EQ(f.minutes_left, std::max(c.minutes, 0));
      EXPECT_EQ(f.emulation, c.emulation);
      EXPECT_EQ(f.node, c.node);
      EXPECT_EQ(f.comm_type, c.comm);
      EXPECT_EQ(f.expiry, "");
      EXPECT_EQ(f.line_end, end);
    }
  }
  // CHAIN.TXT counts seconds: whole minutes, never more than the BBS gave.
  std::vector<std::string> chain = ChainTxtLines();
  chain[15] = "119";
  chain[20] = "38400";
  const DropFile c = Parsed(DropFileKind::kChainTxt, Join(chain));
  EXPECT_EQ(c.minutes_left, 1);
  EXPECT_EQ(c.comm_type, CommType::kSerial);
  // DOORFILE.SR's "don't know": -1 minutes and -1 ANSI; the real name
  // line may be missing (older boards write 7 lines).
  std::vector<std::string> sr = DoorFileSrLines();
  sr[1] = "-1";
  sr[6] = "-1";
  sr.pop_back();
  const DropFile d = Parsed(DropFileKind::kDoorFileSr, Join(sr));
  EXPECT_FALSE(d.minutes_given);
  EXPECT_EQ(d.emulation, Emulation::kUnknown);
  EXPECT_EQ(d.name, "ada");
  EXPECT_EQ(d.real_name, "");
  // A DORINFO of a board of aliases: the last name blank.
  std::vector<std::string> dor = DorInfoLines();
  dor[6] = "Zed";
  dor[7] = "";
  dor[3] = "COM2";
  const DropFile e = Parsed(DropFileKind::kDorInfo, Join(dor));
  EXPECT_EQ(e.name, "Zed");
  EXPECT_EQ(e.comm_type, CommType::kSerial);
}

TEST(DropFile, OneNameRuleForEveryForm) {
  // The alias where the file has one, else the real name; --name real the
  // other way round. Each case changes the lines given (from 1).
  struct Case {
    DropFileKind kind;
    std::vector<std::pair<int, std::string>> lines;
    std::string alias_choice;
    std::string real_choice;
  };
  std::vector<std::pair<int, std::string>> long_door_sys;
  for (int i = 32; i <= 52; ++i) long_door_sys.push_back({i, ""});
  long_door_sys[36 - 32].second = "carl";
  long_door_sys.push_back({10, "Carl Caller"});
  std::vector<std::pair<int, std::string>> long_blank_alias = long_door_sys;
  long_blank_alias[36 - 32].second = "";
  const Case cases[] = {
      {DropFileKind::kDoor32Sys, {{6, "Carl Caller"}, {7, "carl"}}, "carl",
       "Carl Caller"},
      {DropFileKind::kDoor32Sys, {{6, "Carl Caller"}, {7, ""}}, "Carl Caller",
       "Carl Caller"},
      {DropFileKind::kDoor32Sys, {{6, ""}, {7, "carl"}}, "carl", "carl"},
      // The 31-line DOOR.SYS has only the name.
      {DropFileKind::kDoorSys, {{10, "Carl Caller"}}, "Carl Caller",
       "Carl Caller"},
      {DropFileKind::kDoorSys, long_door_sys, "carl", "Carl Caller"},
      {DropFileKind::kDoorSys, long_blank_alias, "Carl Caller",
       "Carl Caller"},
      {DropFileKind::kChainTxt, {{2, "carl"}, {3, "Carl Caller"}}, "carl",
       "Carl Caller"},
      {DropFileKind::kDoorFileSr, {{1, "carl"}, {8, "Carl Caller"}}, "carl",
       "Carl Caller"},
      {DropFileKind::kDorInfo, {{7, "Carl"}, {8, "Caller"}}, "Carl Caller",
       "Carl Caller"},
      {DropFileKind::kSfDoorsDat, {{2, "Carl Caller"}}, "Carl Caller",
       "Carl Caller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(DropFileKindName(c.kind)) + " " + c.alias_choice);
    std::vector<std::string> lines = LinesOf(c.kind);
    for (const auto& [number, text] : c.lines) {
      if (lines.size() < static_cast<size_t>(number)) lines.resize(number);
      lines[static_cast<size_t>(number - 1)] = text;
    }
    const std::string contents = Join(lines);
    EXPECT_EQ(Parsed(c.kind, contents, NameChoice::kAlias).name,
              c.alias_choice);
    EXPECT_EQ(Parsed(c.kind, contents, NameChoice::kReal).name,
              c.real_choice);
  }
}

TEST(DropFile, RewriteChangesOnlyLevelAndExpiryLines) {
  for (const std::string end : {"\r\n", "\n"}) {
    SCOPED_TRACE(end.size());
    std::vector<std::string> lines = DoorSysLines();
    lines[0] = "COM0:  ";  // trailing blanks elsewhere stay
    const std::string before = Join(lines, end);
    const std::string after = RewriteDoorSys(before, 50, "04-30-27");
    lines[14] = "50";
    lines[24] = "04/30/27";
    EXPECT_EQ(after, Join(lines, end));
    // What was rewritten reads back.
    const DropFile f = Parsed(DropFileKind::kDoorSys, after);
    EXPECT_EQ(f.level, 50);
    EXPECT_EQ(f.expiry, "04-30-27");
  }
  // Only what is given is replaced; dashes in the file stay dashes; a last
  // line without its line end stays so.
  std::vector<std::string> lines = DoorSysLines();
  lines[24] = "01-31-27";
  std::string before = Join(lines);
  before.resize(before.size() - 2);
  EXPECT_EQ(RewriteDoorSys(before, std::nullopt, std::nullopt), before);
  std::string level_only = RewriteDoorSys(before, 100, std::nullopt);
  lines[14] = "100";
  std::string expected = Join(lines);
  expected.resize(expected.size() - 2);
  EXPECT_EQ(level_only, expected);
  lines[24] = "02-01-28";
  expected = Join(lines);
  expected.resize(expected.size() - 2);
  EXPECT_EQ(RewriteDoorSys(level_only, std::nullopt, "02-01-28"), expected);
}

// Reads one MODUSER.DAT line the way the BBS that reads the file back
// does: lines cut at 80 bytes; the expiry's hexadecimal digits taken up to
// a blank or the end of the text, every other byte read as a digit too
// (its low four bits, nine more for a letter), the sum cut to 32 bits.
uint32_t BbsReadsHex(const std::string& line) {
  uint32_t value = 0;
  for (char c : line.substr(0, 80)) {
    const unsigned l = static_cast<unsigned char>(c) | 0x20u;
    if (l == 0x20u) break;
    value = value * 16 + (l & 0xfu) + ((l >> 6) & 1u) * 9;
  }
  return value;
}

// The lines of `file` as the BBS's line reader hands them over (each with
// its line end).
std::vector<std::string> BbsLines(const std::string& file) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < file.size()) {
    const size_t nl = file.find('\n', at);
    const size_t end = nl == std::string::npos ? file.size() : nl + 1;
    lines.push_back(file.substr(at, end - at));
    at = end;
  }
  return lines;
}

TEST(DropFile, ModUserDatHoldsLevelAndHexadecimalExpiry) {
  // A new file: eight lines, only the changed values filled in.
  EXPECT_EQ(ModUserDat("", 50, 0x6A1B2C00, "\r\n"),
            "\r\n50\r\n\r\n\r\n\r\n\r\n\r\n6A1B2C00 \r\n");
  EXPECT_EQ(ModUserDat("", 50, std::nullopt, "\n"), "\n50\n\n\n\n\n\n\n");
  EXPECT_EQ(ModUserDat("", std::nullopt, 0, "\n"), "\n\n\n\n\n\n\n0 \n");
  // An earlier one keeps its other lines and their ends; a short one is
  // filled up; one without a last line end gets it.
  EXPECT_EQ(ModUserDat("a\r\n10\r\nc\r\nd\r\ne\r\nf\r\ng\r\n0\r\ni\r\n", 20,
                       255, "\n"),
            "a\r\n20\r\nc\r\nd\r\ne\r\nf\r\ng\r\nFF \r\ni\r\n");
  EXPECT_EQ(ModUserDat("a\r\nb", 20, std::nullopt, "\r\n"),
            "a\r\n20\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
  // The BBS's reader takes the expiry the door set, with either line end,
  // and the level; lines 1 and 3 to 7 stay empty (no credits, no flags).
  for (const std::string end : {"\r\n", "\n"}) {
    SCOPED_TRACE(end.size());
    const std::vector<std::string> lines =
        BbsLines(ModUserDat("", 50, 0x6BB03680, end));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(BbsReadsHex(lines[7]), 0x6BB03680u);
    EXPECT_EQ(std::atoi(lines[1].c_str()), 50);
    for (int i : {0, 2, 3, 4, 5, 6}) EXPECT_EQ(lines[i], end) << i;
  }
}

TEST(DropFile, EachPackageReadsItsOwnLines) {
  // A DOOR.SYS as Synchronet writes it: the name on line 10, the chat
  // handle (cut to 8 characters) on line 36, 01/01/70 for no expiry.
  std::vector<std::string> sbbs = DoorSysLines();
  sbbs[9] = "Dana Door";
  sbbs[24] = "01/01/70";
  sbbs[25] = "5";
  for (int i = 32; i <= 52; ++i) sbbs.push_back("");
  sbbs[35] = "Dana Doo";
  std::vector<std::string> wwiv32 = Door32Lines();
  wwiv32[0] = "0";
  wwiv32[8] = "2700";  // seconds
  std::vector<std::string> wwiv_chain = ChainTxtLines();
  wwiv_chain[15] = "     477.00";
  std::vector<std::string> enigma_dorinfo = DorInfoLines();
  enigma_dorinfo[6] = enigma_dorinfo[7] = "carl";
  std::vector<std::string> enigma_doorsys = DoorSysLines();
  enigma_doorsys[24] = "01/01/99";
  struct Case {
    std::string what;
    DropFileKind kind;
    std::vector<std::string> lines;
    BbsPackage package;
    std::string name;
    std::string expiry;
    int minutes;
  };
  const Case cases[] = {
      {"synchronet door.sys", DropFileKind::kDoorSys, sbbs,
       BbsPackage::kSynchronet, "Dana Door", "", 45},
      {"the same as generic", DropFileKind::kDoorSys, sbbs,
       BbsPackage::kGeneric, "Dana Doo", "01-01-70", 45},
      {"wwiv door32.sys", DropFileKind::kDoor32Sys, wwiv32, BbsPackage::kWwiv,
       "Ada Caller", "", 45},
      {"the same as generic", DropFileKind::kDoor32Sys, wwiv32,
       BbsPackage::kGeneric, "Ada Caller", "", 2700},
      {"wwiv chain.txt", DropFileKind::kChainTxt, wwiv_chain,
       BbsPackage::kWwiv, "ada", "", 7},
      {"enigma dorinfo1.def", DropFileKind::kDorInfo, enigma_dorinfo,
       BbsPackage::kEnigma, "carl", "", 45},
      {"the same as generic", DropFileKind::kDorInfo, enigma_dorinfo,
       BbsPackage::kGeneric, "carl carl", "", 45},
      {"enigma door.sys", DropFileKind::kDoorSys, enigma_doorsys,
       BbsPackage::kEnigma, "Ada Caller", "", 45},
      {"mystic door.sys", DropFileKind::kDoorSys, DoorSysLines(),
       BbsPackage::kMystic, "Ada Caller", "01-31-27", 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DropFile f;
    std::string error;
    ASSERT_TRUE(ParseDropFile(c.kind, Join(c.lines), NameChoice::kAlias,
                              c.package, &f, &error))
        << error;
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.expiry, c.expiry);
    EXPECT_EQ(f.minutes_left, c.minutes);
  }
}

TEST(DropFile, UserNumberWhereTheFormGivesOne) {
  std::vector<std::string> blank = Door32Lines();
  blank[4] = "";
  std::vector<std::string> zero = ChainTxtLines();
  zero[0] = "0";
  struct Case {
    DropFileKind kind;
    std::vector<std::string> lines;
    int number;
  };
  const Case cases[] = {
      {DropFileKind::kDoor32Sys, Door32Lines(), 12},
      {DropFileKind::kDoorSys, DoorSysLines(), 12},
      {DropFileKind::kChainTxt, ChainTxtLines(), 12},
      {DropFileKind::kSfDoorsDat, SfDoorsLines(), 12},
      {DropFileKind::kDorInfo, DorInfoLines(), 0},
      {DropFileKind::kDoorFileSr, DoorFileSrLines(), 0},
      // No number: the caller is known by name.
      {DropFileKind::kDoor32Sys, blank, 0},
      {DropFileKind::kChainTxt, zero, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DropFileKindName(c.kind));
    EXPECT_EQ(Parsed(c.kind, Join(c.lines)).user_number, c.number);
  }
}

TEST(DropFile, WhatEachPackageReadsBack) {
  using K = DropFileKind;
  EXPECT_EQ(DropFileReadBack(BbsPackage::kGeneric, K::kDoorSys),
            ReadBack::kDoorSys);
  EXPECT_EQ(DropFileReadBack(BbsPackage::kGeneric, K::kDoor32Sys),
            ReadBack::kModUserDat);
  // A generic BBS reads only those two back.
  for (K kind : {K::kDorInfo, K::kChainTxt, K::kDoorFileSr, K::kSfDoorsDat}) {
    EXPECT_EQ(DropFileReadBack(BbsPackage::kGeneric, kind), ReadBack::kNone)
        << DropFileKindName(kind);
  }
  EXPECT_EQ(DropFileReadBack(BbsPackage::kSynchronet, K::kDoorSys),
            ReadBack::kDoorSys);
  for (K kind : {K::kDoor32Sys, K::kChainTxt, K::kSfDoorsDat}) {
    EXPECT_EQ(DropFileReadBack(BbsPackage::kSynchronet, kind),
              ReadBack::kModUserDat);
  }
  // Its EXITINFO.BBS is not written; a DOORFILE.SR has no level to keep.
  for (K kind : {K::kDorInfo, K::kDoorFileSr}) {
    EXPECT_EQ(DropFileReadBack(BbsPackage::kSynchronet, kind),
              ReadBack::kNone);
  }
  for (BbsPackage p :
       {BbsPackage::kEnigma, BbsPackage::kWwiv, BbsPackage::kMystic}) {
    for (K kind : {K::kDoorSys, K::kDoor32Sys}) {
      EXPECT_EQ(DropFileReadBack(p, kind), ReadBack::kNone);
    }
  }
  EXPECT_EQ(BbsPackageOfName("Synchronet"), BbsPackage::kSynchronet);
  EXPECT_EQ(BbsPackageOfName("sbbs"), std::nullopt);
}

TEST(DropFile, ExpiryFromTodayIsBlankForNoneAndPast) {
  const ExpiryDate today{2027, 1, 3};
  struct Case {
    std::string expiry;
    int first_19xx;
    std::string from;
  };
  const Case cases[] = {
      {"01-03-27", kBbsFirst19xx, "01-03-27"},
      {"06-30-27", kDoorFirst19xx, "06-30-27"},
      {"01-02-27", kBbsFirst19xx, ""},
      {"01-01-70", kBbsFirst19xx, ""},   // 1970 to a BBS
      {"12-31-99", kBbsFirst19xx, ""},
      {"03-01-75", kDoorFirst19xx, "03-01-75"},  // 2075 in the store
      {"", kBbsFirst19xx, ""},
      {"00-00-00", kDoorFirst19xx, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiry);
    EXPECT_EQ(ExpiryFromToday(c.expiry, c.first_19xx, today), c.from);
  }
}

TEST(DropFile, ExpiryDatesAsTheDoorReadsThem) {
  struct Case {
    std::string text;
    int year;  // 0: not a date
    int month;
    int day;
  };
  const Case cases[] = {
      {"01-31-27", 2027, 1, 31}, {"12-31-80", 2080, 12, 31},
      {"01-01-81", 1981, 1, 1},  {"02-29-24", 2024, 2, 29},
      {"02-29-25", 0, 0, 0},     {"13-01-25", 0, 0, 0},
      {"00-10-25", 0, 0, 0},     {"04-31-25", 0, 0, 0},
      {"1-31-27", 0, 0, 0},      {"01/31/27", 0, 0, 0},
      {"        ", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<ExpiryDate> d = ParseExpiry(c.text);
    ASSERT_EQ(d.has_value(), c.year != 0);
    if (!d.has_value()) continue;
    EXPECT_EQ(d->year, c.year);
    EXPECT_EQ(d->month, c.month);
    EXPECT_EQ(d->day, c.day);
  }
}

}  // namespace
}  // namespace harbex
