#include "harbex/db/spool.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "gtest/gtest.h"
#include "harbex/db/host_db.h"
#include "harbex/testing/harbex_test_support.h"

namespace harbex {
namespace {

namespace fs = std::filesystem;
using harbex_test::ReadAll;

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = harbex_test::MakeTempDir("harbex_spool");
    ASSERT_FALSE(dir_.empty());
    db_path_ = dir_ + "/harbex.db";
    spool_ = dir_ + "/harbex.spool";
    std::string error;
    ASSERT_TRUE(OpenHostDb(db_, db_path_, true, &error)) << error;
    ASSERT_TRUE(LoadOrCreateUser(db_, "Ann\tLee", &user_, &error)) << error;
  }
  void TearDown() override {
    CloseHostDb(db_);
    fs::remove_all(dir_);
  }

  // From here the database takes no writes, as on a full disk.
  void RefuseWrites(bool refuse) {
    ASSERT_EQ(sqlite3_exec(db_.db,
                           refuse ? "PRAGMA query_only = 1"
                                  : "PRAGMA query_only = 0",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }

  static MessageRow Message(const std::string& last_line) {
    MessageRow m;
    m.sender = "VENDORIA";
    m.recipient = "SYSOP";
    m.subject = "PURCHASE";
    m.sent_at = "2026-12-22 10:00:00";
    m.lines = {"JOHN\\SMITH", "tab\there", "", last_line};
    return m;
  }

  // Opens the database afresh, as the next start does: the notice.
  std::string Reopen() {
    CloseHostDb(db_);
    db_ = HostDb();
    std::string error, notice;
    EXPECT_TRUE(OpenHostDb(db_, db_path_, false, &error)) << error;
    AttachSpool(db_, spool_, &notice);
    return notice;
  }

  std::vector<MessageRow> Messages() {
    std::vector<MessageRow> messages;
    std::string error;
    EXPECT_TRUE(ListMessages(db_, &messages, &error)) << error;
    return messages;
  }

  UserRow StoredUser() {
    UserRow row;
    bool found = false;
    std::string error;
    EXPECT_TRUE(FindUser(db_, "ann\tlee", &row, &found, &error));
    EXPECT_TRUE(found);
    return row;
  }

  std::string dir_, db_path_, spool_;
  HostDb db_;
  UserRow user_;
};

TEST_F(SpoolTest, WritesTheDatabaseRefusesFillTheReservedRoomUntilTheNextOpen) {
  std::string error, notice;
  AttachSpool(db_, spool_, &notice);
  EXPECT_EQ(notice, "");
  Stored stored = Stored::kInSpool;
  EXPECT_TRUE(SaveUser(db_, &user_, &error, &stored)) << error;
  EXPECT_EQ(stored, Stored::kInDatabase);
  // The room is taken on the disk when the store opens, owner-only.
  struct stat st;
  ASSERT_EQ(stat(spool_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, kSpoolReserve);
  EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, kSpoolReserve);

  RefuseWrites(true);
  MessageRow m = Message("last");
  EXPECT_TRUE(AddMessage(db_, m, &error, &stored)) << error;
  EXPECT_EQ(stored, Stored::kInSpool);
  // A zero byte in a text is escaped: the spool's own zeros mark its room.
  m.lines.back() = std::string("zero\0byte", 9);
  EXPECT_TRUE(AddMessage(db_, m, &error)) << error;
  const std::string bytes = ReadAll(spool_);
  const size_t used = bytes.find('\0');
  EXPECT_NE(bytes.substr(0, used).find("zero\\0byte\t"), std::string::npos);
  EXPECT_EQ(bytes.find_first_not_of('\0', used), std::string::npos);
  user_.level = 50;
  user_.expiry = "03-22-27";
  EXPECT_TRUE(SaveUser(db_, &user_, &error)) << error;
  EXPECT_EQ(db_.spooled, 3);
  EXPECT_TRUE(db_.held.empty());
  // Written into the room, not after it.
  EXPECT_EQ(fs::file_size(spool_), static_cast<uintmax_t>(kSpoolReserve));

  notice = Reopen();
  EXPECT_NE(notice.find("3 writes kept"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("could not be read"), std::string::npos) << notice;
  const std::vector<MessageRow> messages = Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].lines, Message("last").lines);
  EXPECT_EQ(messages[0].sent_at, m.sent_at);
  // The database keeps a text up to its zero byte.
  EXPECT_EQ(messages[1].lines.back(), "zero");
  EXPECT_EQ(StoredUser().level, 50);
  EXPECT_EQ(StoredUser().expiry, "03-22-27");
  // Emptied in place, its room kept; applied once only.
  EXPECT_EQ(ReadAll(spool_), std::string(kSpoolReserve, '\0'));
  EXPECT_EQ(Reopen(), "");
  EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(SpoolTest, AMessageKeepsItsCallerThroughTheSpoolAndOlderEntriesApply) {
  // An entry of a spool written before messages named their caller.
  harbex_test::WriteAll(
      spool_, "M\tVENDORIA\tSYSOP\tOLD\t2026-01-02 03:04:05\tline\t3\n");
  std::string error, notice;
  AttachSpool(db_, spool_, &notice);
  RefuseWrites(true);
  MessageRow m = Message("new");
  m.caller = "Pat\tWeb";
  // The order it completes goes through the spool with it.
  m.orders = {{0, 77}};
  m.visit = 2;
  EXPECT_TRUE(AddMessage(db_, m, &error)) << error;
  EXPECT_EQ(db_.spooled, 1);
  Reopen();
  const std::vector<MessageRow> messages = Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].subject, "OLD");
  EXPECT_EQ(messages[0].node, 3);
  EXPECT_EQ(messages[0].caller, "");
  EXPECT_EQ(messages[1].lines, m.lines);
  EXPECT_EQ(messages[1].caller, "Pat\tWeb");
  // Stored again by its visit (a write retried): once is enough.
  EXPECT_TRUE(AddMessage(db_, m, &error)) << error;
  EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(SpoolTest, ALineACrashCutShortIsNoEntryAndTheNextWriteStaysWhole) {
  std::string error, notice;
  AttachSpool(db_, spool_, &notice);
  RefuseWrites(true);
  EXPECT_TRUE(AddMessage(db_, Message("first"), &error)) << error;
  // A writer that died in the middle of its line: a user line whose level
  // was cut from 50 to 5, with no line feed.
  std::string bytes = ReadAll(spool_);
  const size_t end = bytes.find('\0');
  bytes.replace(end, 7, "U\tAnn\t5");
  harbex_test::WriteAll(spool_, bytes);
  EXPECT_TRUE(AddMessage(db_, Message("second"), &error)) << error;

  notice = Reopen();
  EXPECT_NE(notice.find("2 writes kept"), std::string::npos) << notice;
  EXPECT_NE(notice.find("1 could not be read"), std::string::npos) << notice;
  const std::vector<MessageRow> messages = Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].lines.back(), "first");
  EXPECT_EQ(messages[1].lines.back(), "second");
  EXPECT_EQ(StoredUser().level, kNewUserLevel);
}

TEST_F(SpoolTest, AWriteNeitherCanTakeIsHeldAndRetriedInOrder) {
  // The spool's folder is gone: no room can be had for it.
  const std::string folder = dir_ + "/gone";
  spool_ = folder + "/harbex.spool";
  std::string error, notice;
  AttachSpool(db_, spool_, &notice);
  EXPECT_NE(notice.find("held in memory"), std::string::npos) << notice;

  RefuseWrites(true);
  user_.level = 50;
  user_.expiry = "03-22-27";
  error.clear();
  Stored stored = Stored::kInDatabase;
  EXPECT_TRUE(
      AddMessageAndSaveUser(db_, Message("first"), &user_, &error, &stored));
  EXPECT_EQ(stored, Stored::kInMemory);
  EXPECT_NE(error.find("cannot be"), std::string::npos) << error;
  EXPECT_TRUE(AddMessage(db_, Message("second"), &error, &stored));
  EXPECT_EQ(stored, Stored::kInMemory);
  EXPECT_EQ(db_.held.size(), 2u);
  EXPECT_FALSE(RetryHeld(db_, &notice));

  struct Case {
    const char* name;
    bool database_back;  // else the spool's folder is back
    const char* where;
  };
  for (const Case& c : {Case{"into the spool", false, "are now kept in"},
                        Case{"into the database", true, "are now stored"}}) {
    SCOPED_TRACE(c.name);
    if (c.database_back) {
      RefuseWrites(false);
    } else {
      fs::create_directory(folder);
    }
    ASSERT_TRUE(RetryHeld(db_, &notice));
    EXPECT_EQ(notice, std::string("2 writes held in memory ") + c.where +
                          (c.database_back ? "" : " " + spool_ +
                                                      " until the next start"));
    EXPECT_TRUE(db_.held.empty());
    EXPECT_TRUE(RetryHeld(db_, &notice));
    EXPECT_EQ(notice, "");
    notice = Reopen();
    const std::vector<MessageRow> messages = Messages();
    ASSERT_EQ(messages.size(), c.database_back ? 4u : 2u) << notice;
    EXPECT_EQ(messages[messages.size() - 2].lines.back(), "first");
    EXPECT_EQ(messages.back().lines.back(), "second");
    EXPECT_EQ(StoredUser().level, 50);
    // Held once more for the next case.
    RefuseWrites(true);
    fs::remove_all(folder);
    if (!c.database_back) {
      EXPECT_TRUE(
          AddMessageAndSaveUser(db_, Message("first"), &user_, &error));
      EXPECT_TRUE(AddMessage(db_, Message("second"), &error));
      EXPECT_EQ(db_.held.size(), 2u);
    }
  }
}

// The last write a crash cut short (here a user line that lost the end of
// its expiry and its line feed, "U Zed 50 12-3") is thrown away; the
// lines before it are applied.
TEST_F(SpoolTest, ALastLineACrashCutShortIsThrownAwayAndTheRestApplied) {
  HostDb db;
  std::string error, notice;
  ASSERT_TRUE(OpenHostDb(db, db_path_, true, &error)) << error;
  UserRow ann, zed;
  ASSERT_TRUE(LoadOrCreateUser(db, "Ann", &ann, &error)) << error;
  ASSERT_TRUE(LoadOrCreateUser(db, "Zed", &zed, &error)) << error;
  AttachSpool(db, spool_, &notice);
  ASSERT_EQ(sqlite3_exec(db.db, "PRAGMA query_only = 1", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  ann.level = 50;
  ann.expiry = "03-22-27";
  ASSERT_TRUE(SaveUser(db, &ann, &error)) << error;
  zed.level = 50;
  zed.expiry = "12-31-27";
  ASSERT_TRUE(SaveUser(db, &zed, &error)) << error;
  CloseHostDb(db);
  // The last five bytes of the last write ("1-27" and the line feed)
  // never reached the disk: the file ends before them, or holds zeros
  // where they were to go.
  std::string bytes = harbex_test::ReadAll(spool_);
  const size_t end = bytes.rfind('\n') + 1;
  ASSERT_GE(end, 5u);
  ASSERT_EQ(bytes.substr(end - 5, 5), "1-27\n");
  if (end == bytes.size()) {
    bytes.resize(end - 5);
  } else {
    bytes.replace(end - 5, 5, std::string(5, '\0'));
  }
  harbex_test::WriteAll(spool_, bytes);

  ASSERT_TRUE(OpenHostDb(db, db_path_, false, &error)) << error;
  AttachSpool(db, spool_, &notice);
  bool found = false;
  UserRow stored;
  ASSERT_TRUE(FindUser(db, "Ann", &stored, &found, &error));
  ASSERT_TRUE(found);
  EXPECT_EQ(stored.level, 50) << notice;
  EXPECT_EQ(stored.expiry, "03-22-27");
  ASSERT_TRUE(FindUser(db, "Zed", &stored, &found, &error));
  ASSERT_TRUE(found);
  EXPECT_EQ(stored.level, kNewUserLevel) << notice;
  EXPECT_EQ(stored.expiry, "");
  CloseHostDb(db);
}

// A start killed after it stored the spool's writes but before it emptied
// the spool, or a power cut that undid the emptying, leaves the spool as
// it was: the next start finds each entry stored already and stores none
// twice. So does a held write retried into the database while its lines
// were left in the spool too. The ids kept are only those the spool
// still holds.
TEST_F(SpoolTest, EachSpooledWriteIsStoredOnceWhateverTheStartLeft) {
  std::string error, notice;
  AttachSpool(db_, spool_, &notice);
  RefuseWrites(true);
  user_.level = 50;
  user_.expiry = "03-22-27";
  ASSERT_TRUE(AddMessageAndSaveUser(db_, Message("first"), &user_, &error));
  ASSERT_TRUE(AddMessage(db_, Message("second"), &error));
  ASSERT_EQ(db_.spooled, 2);
  const std::string spooled = ReadAll(spool_);
  auto applied_ids = [&] {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_.db, "SELECT count(*) FROM spool_applied", -1, &s,
                       nullptr);
    const int count = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0)
                                                   : -1;
    sqlite3_finalize(s);
    return count;
  };

  notice = Reopen();
  EXPECT_NE(notice.find("3 writes kept while"), std::string::npos) << notice;
  ASSERT_EQ(Messages().size(), 2u);
  harbex_test::WriteAll(spool_, spooled);  // the emptying never happened
  notice = Reopen();
  EXPECT_EQ(notice, "3 writes kept in " + spool_ +
                        " were stored already and are not stored again");
  EXPECT_EQ(Messages().size(), 2u);
  EXPECT_EQ(applied_ids(), 3);

  // A write held in memory whose lines are in the spool as well.
  RefuseWrites(true);
  ASSERT_TRUE(AddMessage(db_, Message("third"), &error));
  const std::string bytes = ReadAll(spool_);
  db_.held.push_back(bytes.substr(0, bytes.find('\0')));
  RefuseWrites(false);
  ASSERT_TRUE(RetryHeld(db_, &notice));
  EXPECT_EQ(notice, "1 writes held in memory are now stored");
  notice = Reopen();
  EXPECT_NE(notice.find("1 writes kept in"), std::string::npos) << notice;
  EXPECT_NE(notice.find("stored already"), std::string::npos) << notice;
  const std::vector<MessageRow> messages = Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2].lines.back(), "third");
  EXPECT_EQ(StoredUser().level, 50);
  // Only the last spool's id is kept: the first three are gone from it.
  EXPECT_EQ(applied_ids(), 1);
}

// A door caller is known by their BBS's user number, and another caller
// of another BBS has the same name: a spooled upgrade reaches the row of
// the visit that bought it, and no other.
TEST_F(SpoolTest, ASpooledUpgradeReachesTheRowOfItsVisit) {
  std::string error, notice;
  UserRow numbered, named;
  ASSERT_TRUE(LoadOrCreateDoorUser(db_, {"synchronet", 7, "Bo"}, &numbered,
                                   &error))
      << error;
  ASSERT_TRUE(LoadOrCreateDoorUser(db_, {"mystic", 0, "Bo"}, &named, &error))
      << error;
  ASSERT_NE(numbered.id, named.id);
  AttachSpool(db_, spool_, &notice);
  RefuseWrites(true);
  numbered.level = 50;
  numbered.expiry = "03-22-27";
  Stored stored = Stored::kInDatabase;
  ASSERT_TRUE(
      AddMessageAndSaveUser(db_, Message("bo"), &numbered, &error, &stored));
  ASSERT_EQ(stored, Stored::kInSpool);
  notice = Reopen();
  EXPECT_NE(notice.find("2 writes kept while"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("could not be read"), std::string::npos) << notice;
  std::vector<UserRow> users;
  ASSERT_TRUE(ListUsers(db_, &users, &error)) << error;
  for (const UserRow& u : users) {
    SCOPED_TRACE(u.bbs);
    if (u.id == numbered.id) {
      EXPECT_EQ(u.level, 50);
      EXPECT_EQ(u.expiry, "03-22-27");
    } else if (u.id == named.id) {
      EXPECT_EQ(u.level, kNewUserLevel);
    }
  }
  // A line whose row has another name (a spool of another store's
  // database) is refused.
  harbex_test::WriteAll(spool_, "U2\t" + std::to_string(named.id) +
                                    "\tZed\t90\t\n");
  notice = Reopen();
  EXPECT_NE(notice.find("no user of that id and name"), std::string::npos)
      << notice;
  ASSERT_TRUE(ListUsers(db_, &users, &error)) << error;
  for (const UserRow& u : users) EXPECT_NE(u.level, 90) << u.name;
}

// A visit that begins while the database takes no writes: its row waits
// in the spool (a start that finds the visit gone completes its order by
// it), and the next start writes it once, with the caller's last visit.
TEST_F(SpoolTest, AVisitsRowTheDatabaseRefusesIsWrittenByTheNextStart) {
  std::string error, notice;
  AttachSpool(db_, spool_, &notice);
  RefuseWrites(true);
  VisitRow row;
  row.user_id = user_.id;
  row.caller = user_.name;
  row.way = "door DOOR.SYS";
  row.pid = 4242;
  row.pid_start = 77;
  row.orders_at_start = 3;
  row.level = 10;
  row.expiry = "03-22-27";
  row.pending = "DOOR.SYS";
  row.since = "2026-12-22 10:00:00";
  Stored stored = Stored::kInDatabase;
  ASSERT_TRUE(BeginVisit(db_, &row, &error, &stored)) << error;
  EXPECT_EQ(stored, Stored::kInSpool);
  EXPECT_EQ(row.id, 0);

  notice = Reopen();
  EXPECT_NE(notice.find("1 writes kept"), std::string::npos) << notice;
  std::vector<VisitRow> visits;
  ASSERT_TRUE(ListVisits(db_, &visits, &error)) << error;
  ASSERT_EQ(visits.size(), 1u);
  const VisitRow& v = visits[0];
  EXPECT_EQ(std::tie(v.user_id, v.caller, v.way, v.pid, v.pid_start,
                     v.orders_at_start, v.level, v.expiry, v.pending,
                     v.one_order, v.since),
            std::tie(row.user_id, row.caller, row.way, row.pid, row.pid_start,
                     row.orders_at_start, row.level, row.expiry, row.pending,
                     row.one_order, row.since));
  std::vector<UserRow> users;
  ASSERT_TRUE(ListUsers(db_, &users, &error)) << error;
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].last_visit, row.since);
  EXPECT_EQ(Reopen(), "");

  // Rows no visit of this host has, or of a caller this database does not
  // know, are refused.
  harbex_test::WriteAll(
      spool_,
      "V\t0\t\tweb\t0\t0\t0\t10\t\t\t0\t2026-12-22 10:00:00\n"
      "V\t0\t\tweb\t7\t0\t0\t10\t\t\t2\t2026-12-22 10:00:00\n"
      "V\t0\t\tweb\t7\t0\t0\t10\t\t\t0\tyesterday\n"
      "V\t0\t\tweb\t7\t0\t0\t300\t\t\t0\t2026-12-22 10:00:00\n"
      "V\t" + std::to_string(user_.id) +
          "\tZed\tlocal\t7\t0\t0\t10\t\t\t1\t2026-12-22 10:00:00\n");
  notice = Reopen();
  EXPECT_NE(notice.find("5 could not be read"), std::string::npos) << notice;
  for (const char* reason :
       {"the visit's numbers are no numbers", "the visit's time is no time",
        "the level 300", "no user of the visit's id and name"}) {
    EXPECT_NE(notice.find(reason), std::string::npos) << reason;
  }
  ASSERT_TRUE(ListVisits(db_, &visits, &error)) << error;
  EXPECT_EQ(visits.size(), 1u);
}

// A damaged spool: each line that carries a value no write of this host
// has is refused with its reason and never applied; the whole ones around
// it are.
TEST_F(SpoolTest, DamagedEntriesAreRefusedAndTheWholeOnesApplied) {
  harbex_test::WriteAll(
      spool_,
      // Once cast to an int unchecked, this gave the level 1215752152.
      "U\tAnn\\tLee\t5510719448\t03-22-27\n"
      "U\tAnn\\tLee\t256\t03-22-27\n"
      "U\tAnn\\tLee\t-1\t03-22-27\n"
      "U\tAnn\\tLee\t60\t02-30-27\n"
      "U\tAnn\\tLee\t99999999999999999999\t\n"
      "M\tV\tS\tBAD TIME\t2026-12-22 25:00:00\tline\t3\t\n"
      "M\tV\tS\tBAD NODE\t2026-12-22 10:00:00\tline\t-4\t\n"
      "X\twhat\n"
      "I\tnot-an-id\tU\tAnn\\tLee\t70\t03-22-27\n"
      "U2\t0\tAnn\\tLee\t70\t03-22-27\n"
      "M\tV\tS\tGOOD\t2026-12-22 10:00:00\tline\t3\t\n"
      "U\tAnn\\tLee\t40\t03-22-27\n");
  const std::string notice = Reopen();
  EXPECT_NE(notice.find("2 writes kept"), std::string::npos) << notice;
  EXPECT_NE(notice.find("10 could not be read and are not applied"),
            std::string::npos)
      << notice;
  for (const char* reason :
       {"the level 5510719448 is not 0 to 255", "the level 256",
        "the level -1", "the expiry is not a date",
        "the level is no number", "the time is not", "the node -4",
        "not an entry", "the entry's id is no id", "the user id is no id"}) {
    EXPECT_NE(notice.find(reason), std::string::npos) << reason;
  }
  const std::vector<MessageRow> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].subject, "GOOD");
  EXPECT_EQ(StoredUser().level, 40);
  EXPECT_EQ(StoredUser().expiry, "03-22-27");
}

// Another program holds the database while a start applies the spool: a
// reader (the commit cannot be made) or a writer (the transaction cannot
// begin). The writes stay in the spool, the sysop reads SQLite's reason,
// and the next start stores them, once.
TEST_F(SpoolTest, AStartTheDatabaseCannotTakeKeepsTheSpoolForTheNext) {
  std::string error, notice;
  AttachSpool(db_, spool_, &notice);
  RefuseWrites(true);
  user_.level = 50;
  user_.expiry = "03-22-27";
  ASSERT_TRUE(AddMessageAndSaveUser(db_, Message("kept"), &user_, &error));
  ASSERT_EQ(db_.spooled, 1);
  CloseHostDb(db_);
  const std::string spooled = ReadAll(spool_);

  struct Case {
    const char* holder;
    const char* sql;
  };
  for (const Case& c : {Case{"a reader", "BEGIN; SELECT count(*) FROM users;"},
                        Case{"a writer", "BEGIN IMMEDIATE;"}}) {
    SCOPED_TRACE(c.holder);
    HostDb other;
    ASSERT_TRUE(OpenHostDb(other, db_path_, false, &error)) << error;
    ASSERT_EQ(sqlite3_exec(other.db, c.sql, nullptr, nullptr, nullptr),
              SQLITE_OK);
    db_ = HostDb();
    ASSERT_TRUE(OpenHostDb(db_, db_path_, false, &error)) << error;
    sqlite3_busy_timeout(db_.db, 20);  // not the start's 15 s
    AttachSpool(db_, spool_, &notice);
    EXPECT_EQ(notice, "2 writes kept in " + spool_ +
                          " still wait: the host database cannot take them "
                          "(database is locked)");
    EXPECT_TRUE(ReadAll(spool_) == spooled) << "the spool changed";
    CloseHostDb(db_);
    sqlite3_exec(other.db, "ROLLBACK", nullptr, nullptr, nullptr);
    CloseHostDb(other);
  }
  notice = Reopen();
  EXPECT_NE(notice.find("2 writes kept while"), std::string::npos) << notice;
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(StoredUser().level, 50);
}

// A spool write of which the disk took only a part (here a file size
// limit cuts it within its first line, or after its whole first line) is
// undone and held in memory like a write that failed whole, never counted
// as spooled; retried, it is kept once.
TEST_F(SpoolTest, ASpoolWriteCutShortIsHeldAndRetriedNeverKept) {
  std::string error, notice;
  user_.level = 50;
  user_.expiry = "03-22-27";
  // The write's first line, as the spool takes it whole.
  AttachSpool(db_, spool_, &notice);
  RefuseWrites(true);
  ASSERT_TRUE(AddMessageAndSaveUser(db_, Message("cut"), &user_, &error));
  const size_t first_line = ReadAll(spool_).find('\n') + 1;
  harbex_test::WriteAll(spool_, "");
  RefuseWrites(false);
  db_.spooled = 0;
  for (const size_t cut_at : {first_line / 2, first_line + 5}) {
    SCOPED_TRACE(cut_at);
    AttachSpool(db_, spool_, &notice);
    // No room left: the write has to grow the file, past the limit.
    harbex_test::WriteAll(spool_, "");
    RefuseWrites(true);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(cut_at);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Stored stored = Stored::kInDatabase;
    const bool kept =
        AddMessageAndSaveUser(db_, Message("cut"), &user_, &error, &stored);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_TRUE(kept);
    EXPECT_EQ(stored, Stored::kInMemory);
    EXPECT_EQ(db_.spooled, 0);
    EXPECT_EQ(db_.held.size(), 1u);
    EXPECT_EQ(ReadAll(spool_).find_first_not_of('\0'), std::string::npos);

    ASSERT_TRUE(RetryHeld(db_, &notice));
    EXPECT_NE(notice.find("are now kept in"), std::string::npos) << notice;
    notice = Reopen();
    EXPECT_NE(notice.find("2 writes kept while"), std::string::npos)
        << notice;
    const std::vector<MessageRow> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].lines.back(), "cut");
    EXPECT_EQ(StoredUser().level, 50);
    ASSERT_EQ(sqlite3_exec(db_.db, "DELETE FROM messages", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
  }
}

TEST_F(SpoolTest, WithoutASpoolAFailedWriteIsAFailure) {
  RefuseWrites(true);
  MessageRow m;
  std::string error;
  EXPECT_FALSE(AddMessage(db_, m, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(db_.held.empty());
}

MessageRow Purchase(const std::string& line) {
  MessageRow m;
  m.sender = "VENDORIA";
  m.recipient = "SYSOP";
  m.subject = "PURCHASE";
  m.sent_at = "2026-12-22 10:00:00";
  m.lines = {line};
  return m;
}

TEST_F(SpoolTest, AGroupIsStoredByItsCommitOrWhollySpooledWhenTheCommitFails) {
  HostDb db;
  std::string error, notice;
  ASSERT_TRUE(OpenHostDb(db, db_path_, true, &error)) << error;
  AttachSpool(db, spool_, &notice);
  UserRow ann, bob;
  ASSERT_TRUE(LoadOrCreateUser(db, "Ann", &ann, &error));
  ASSERT_TRUE(LoadOrCreateUser(db, "Bob", &bob, &error));

  // Two callers' writes, one commit: nothing is there before it.
  ASSERT_TRUE(BeginGroup(db, &error)) << error;
  ann.level = 50;
  bob.level = 30;
  ASSERT_TRUE(AddMessageAndSaveUser(db, Purchase("ann 1"), &ann, &error));
  ASSERT_TRUE(AddMessageAndSaveUser(db, Purchase("bob 1"), &bob, &error));
  {
    HostDb reader;
    ASSERT_TRUE(OpenHostDb(reader, db_path_, false, &error)) << error;
    std::vector<MessageRow> seen;
    ASSERT_TRUE(ListMessages(reader, &seen, &error));
    EXPECT_TRUE(seen.empty());
    CloseHostDb(reader);
  }
  Stored stored = Stored::kInSpool;
  ASSERT_TRUE(CommitGroup(db, &error, &stored)) << error;
  EXPECT_EQ(stored, Stored::kInDatabase);
  std::vector<MessageRow> messages;
  ASSERT_TRUE(ListMessages(db, &messages, &error));
  EXPECT_EQ(messages.size(), 2u);

  // A reader holds the file while the next group commits (as another
  // process might while the disk fails): the commit cannot be made, and
  // every write of the group goes to the spool.
  HostDb reader;
  ASSERT_TRUE(OpenHostDb(reader, db_path_, false, &error)) << error;
  ASSERT_EQ(sqlite3_exec(reader.db, "BEGIN; SELECT count(*) FROM users;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_busy_timeout(db.db, 20);
  ASSERT_TRUE(BeginGroup(db, &error)) << error;
  ann.level = 60;
  bob.level = 40;
  ASSERT_TRUE(AddMessageAndSaveUser(db, Purchase("ann 2"), &ann, &error));
  ASSERT_TRUE(AddMessageAndSaveUser(db, Purchase("bob 2"), &bob, &error));
  EXPECT_TRUE(CommitGroup(db, &error, &stored));
  EXPECT_EQ(stored, Stored::kInSpool);
  EXPECT_EQ(db.spooled, 2);
  sqlite3_exec(reader.db, "COMMIT", nullptr, nullptr, nullptr);
  CloseHostDb(reader);
  CloseHostDb(db);

  ASSERT_TRUE(OpenHostDb(db, db_path_, false, &error)) << error;
  AttachSpool(db, spool_, &notice);
  EXPECT_NE(notice.find("kept"), std::string::npos) << notice;
  ASSERT_TRUE(ListMessages(db, &messages, &error));
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[3].lines, std::vector<std::string>{"bob 2"});
  bool found = false;
  ASSERT_TRUE(FindUser(db, "Ann", &ann, &found, &error));
  EXPECT_EQ(ann.level, 60);
  ASSERT_TRUE(FindUser(db, "Bob", &bob, &found, &error));
  EXPECT_EQ(bob.level, 40);
  CloseHostDb(db);
}

}  // namespace
}  // namespace harbex
