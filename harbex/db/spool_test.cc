#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "harbex/db/host_db.h"
#include "harbex/testing/harbex_test_support.h"

namespace harbex {
namespace {

namespace fs = std::filesystem;

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = harbex_test::MakeTempDir("harbex_spool");
    ASSERT_FALSE(dir_.empty());
    db_path_ = dir_ + "/harbex.db";
    spool_ = dir_ + "/harbex.spool";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_, db_path_, spool_;
};

TEST_F(SpoolTest, WritesTheDatabaseRefusesWaitInTheSpoolUntilTheNextOpen) {
  HostDb db;
  std::string error, notice;
  ASSERT_TRUE(OpenHostDb(db, db_path_, true, &error)) << error;
  UserRow user;
  ASSERT_TRUE(LoadOrCreateUser(db, "Ann\tLee", &user, &error));
  AttachSpool(db, spool_, &notice);
  EXPECT_EQ(notice, "");
  Stored stored = Stored::kInSpool;
  EXPECT_TRUE(SaveUser(db, &user, &error, &stored)) << error;
  EXPECT_EQ(stored, Stored::kInDatabase);
  // From here the database takes no writes, as on a full disk.
  ASSERT_EQ(sqlite3_exec(db.db, "PRAGMA query_only = 1", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  MessageRow m;
  m.sender = "VENDORIA";
  m.recipient = "SYSOP";
  m.subject = "PURCHASE";
  m.sent_at = "2026-12-22 10:00:00";
  m.lines = {"JOHN\\SMITH", "tab\there", "", "last"};
  EXPECT_TRUE(AddMessage(db, m, &error, &stored)) << error;
  EXPECT_EQ(stored, Stored::kInSpool);
  user.level = 50;
  user.expiry = "03-22-27";
  stored = Stored::kInDatabase;
  EXPECT_TRUE(SaveUser(db, &user, &error, &stored)) << error;
  EXPECT_EQ(stored, Stored::kInSpool);
  EXPECT_EQ(db.spooled, 2);
  // One message and one user line each; the upgrade merges on the way in.
  struct stat st;
  ASSERT_EQ(stat(spool_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A line cut short by a crash is not an entry.
  std::ofstream(spool_, std::ios::app) << "U\tAnn";
  CloseHostDb(db);

  ASSERT_TRUE(OpenHostDb(db, db_path_, false, &error)) << error;
  AttachSpool(db, spool_, &notice);
  EXPECT_NE(notice.find("2 writes kept"), std::string::npos) << notice;
  EXPECT_FALSE(fs::exists(spool_));
  std::vector<MessageRow> messages;
  ASSERT_TRUE(ListMessages(db, &messages, &error));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].lines, m.lines);
  EXPECT_EQ(messages[0].sent_at, m.sent_at);
  bool found = false;
  ASSERT_TRUE(FindUser(db, "ann\tlee", &user, &found, &error));
  ASSERT_TRUE(found);
  EXPECT_EQ(user.level, 50);
  EXPECT_EQ(user.expiry, "03-22-27");
  // Applied once only.
  AttachSpool(db, spool_, &notice);
  EXPECT_EQ(notice, "");
  CloseHostDb(db);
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

TEST_F(SpoolTest, WithoutASpoolAFailedWriteIsAFailure) {
  HostDb db;
  std::string error;
  ASSERT_TRUE(OpenHostDb(db, db_path_, true, &error)) << error;
  ASSERT_EQ(sqlite3_exec(db.db, "PRAGMA query_only = 1", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  MessageRow m;
  EXPECT_FALSE(AddMessage(db, m, &error));
  EXPECT_FALSE(error.empty());
  CloseHostDb(db);
}

}  // namespace
}  // namespace harbex
