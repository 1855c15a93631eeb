#include "harbex/hostlog/host_log.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "harbex/testing/harbex_test_support.h"

namespace harbex {
namespace {

namespace fs = std::filesystem;
using harbex_test::ReadAll;

TEST(HostLog, EveryLineHasTheTimeTheSourceAndShownText) {
  struct Case {
    std::string source;
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"", "visit by Kim ended", "2026-01-02 03:04:05 visit by Kim ended\n"},
      {"server", "node 2 started",
       "2026-01-02 03:04:05 server: node 2 started\n"},
      // A caller's name cannot drive the sysop's terminal, nor end the line.
      {"node 3", "Eve\x1b[2J\nX logged in",
       "2026-01-02 03:04:05 node 3: Eve?[2J?X logged in\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostLog("unused", c.source).Line("2026-01-02 03:04:05", c.text),
              c.line);
  }
}

TEST(HostLog, AppendsOwnerOnlyAndSurvivesRotation) {
  const std::string dir = harbex_test::MakeTempDir("harbex_log");
  ASSERT_FALSE(dir.empty());
  const HostLog log = HostLog::OfStore(dir);
  EXPECT_EQ(log.path(), dir + "/harbex.log");
  ASSERT_TRUE(log.Write("first"));
  ASSERT_TRUE(log.As("server").Write("second"));
  struct stat st {};
  ASSERT_EQ(stat(log.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // logrotate renames the file; the next line starts a new one.
  fs::rename(log.path(), log.path() + ".1");
  ASSERT_TRUE(log.Write("third"));
  const std::string old_log = ReadAll(log.path() + ".1");
  EXPECT_NE(old_log.find(" first\n"), std::string::npos) << old_log;
  EXPECT_NE(old_log.find(" server: second\n"), std::string::npos) << old_log;
  EXPECT_EQ(old_log.find("third"), std::string::npos) << old_log;
  const std::string new_log = ReadAll(log.path());
  EXPECT_EQ(new_log.size(), std::string("2026-01-02 03:04:05 third\n").size())
      << new_log;
  EXPECT_TRUE(HostLog().Write("nowhere"));  // no log: nothing written
  fs::remove_all(dir);
}

}  // namespace
}  // namespace harbex
