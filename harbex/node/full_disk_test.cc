// A purchase while the host database lies on a full file system: the
// order is the door's, the sysop's message and the caller's upgrade wait
// in the store's spool and reach the database at the next start, once
// there is room again. The full file system is a small tmpfs in a mount
// namespace of the test's own, so the test needs root and unshare(1).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "harbex/testing/harbex_test_support.h"

namespace {

namespace fs = std::filesystem;

using harbex_test::ReadAll;

TEST(FullDisk, MessageAndUpgradeReachTheDatabaseAfterSpaceIsFreed) {
  if (geteuid() != 0 ||
      std::system("unshare -m true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and a mount namespace (unshare -m)";
  }
  const std::string dir = harbex_test::MakeTempDir("harbex_full");
  ASSERT_FALSE(dir.empty());
  const std::string harbex = harbex_test::HarbexPath();
  const std::string store = dir + "/store";
  const std::string disk = dir + "/disk";
  fs::create_directories(disk);
  // The keys of a whole purchase of item 1 (level 50, 90 days), piped in.
  const std::string keys =
      "\\r\\r1cy1\\rpnJOHN\\rSMITH\\r12 MAIN ST\\rSPRINGFIELD\\rIL\\r62701\\r"
      "2175550100\\r1001\\r011000015\\r987654321\\rxdIL1234567\\ry\\rn\\r\\r\\r\\r";
  std::ofstream(dir + "/run.sh") << R"(set -u
harbex="$1"; store="$2"; disk="$3"; keys="$4"; out="$5"
"$harbex" store install "$store" --from ")" VENDORIA_SOURCE_DIR R"(/demo/store.txt" \
    --door "$(dirname "$harbex")/../door/libvndra.so" >/dev/null || exit 10
mount -t tmpfs -o size=256k tmpfs "$disk" || exit 11
# The caller is known before the disk fills (a first visit that buys nothing).
printf '\r\r\rE\r\r\r\r' | "$harbex" local "$store" --db "$disk/harbex.db" \
    --plain --user BUYER >/dev/null || exit 12
# What the spool holds: its bytes that are not zero (its room is zeros).
held() { n=$(tr -d '\000' < "$store/harbex.spool" | wc -c); [ "$n" -gt 0 ]; }
dd if=/dev/zero of="$disk/fill" bs=4k 2>/dev/null
printf '%b' "$keys" | "$harbex" local "$store" --db "$disk/harbex.db" \
    --plain --user BUYER > "$out/visit.txt" 2>&1
echo "visit $?" > "$out/status.txt"
held && echo spooled >> "$out/status.txt"
rm -f "$disk/fill"
"$harbex" users "$store" --db "$disk/harbex.db" > "$out/users.txt" 2> "$out/notice.txt"
"$harbex" messages "$store" --db "$disk/harbex.db" > "$out/messages.txt"
held && echo "still spooled" >> "$out/status.txt"
exit 0
)";
  const std::string command = "unshare -m bash '" + dir + "/run.sh' '" +
                              harbex + "' '" + store + "' '" + disk + "' '" +
                              keys + "' '" + dir + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadAll(dir + "/visit.txt");
  EXPECT_EQ(ReadAll(dir + "/status.txt"), "visit 0\nspooled\n")
      << ReadAll(dir + "/visit.txt") << ReadAll(store + "/harbex.log");
  // The door stored the order; the caller was thanked.
  EXPECT_EQ(fs::file_size(store + "/VNDRAU.DAT"), 375u);
  EXPECT_NE(ReadAll(dir + "/visit.txt").find("Thank you"), std::string::npos);
  // The next start stored what waited, and said so.
  EXPECT_NE(ReadAll(dir + "/notice.txt").find("writes kept while the host database could not be written"),
            std::string::npos)
      << ReadAll(dir + "/notice.txt");
  EXPECT_NE(ReadAll(dir + "/users.txt").find("BUYER"), std::string::npos);
  EXPECT_NE(ReadAll(dir + "/users.txt").find("   50  "), std::string::npos)
      << ReadAll(dir + "/users.txt");
  EXPECT_NE(ReadAll(dir + "/messages.txt").find("User Level Upgraded to : 50"),
            std::string::npos)
      << ReadAll(dir + "/messages.txt");
  const std::string log = ReadAll(store + "/harbex.log");
  EXPECT_NE(log.find("is kept in " + store + "/harbex.spool"),
            std::string::npos)
      << log;
  fs::remove_all(dir);
}

}  // namespace
