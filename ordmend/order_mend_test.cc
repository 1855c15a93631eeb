#include "ordmend/order_mend.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "store/records.h"
#include "store/text.h"

namespace ordmend {
namespace {

namespace order = store::order;

// A file that cannot be opened reads as an empty string, so a caller must check the size before it
// indexes the result.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A write that fails part-way through a block: the records before the
// failed one are mended and reported whole, the failed one gets its
// summary but no "Fixed", and the records after it stay as they were.
TEST(MendRecordsTest, WriteErrorNamesTheRecordAndStops) {
  const struct {
    const char* why;
    bool read_only;
    int64_t size_limit;  // bytes a write may reach; 0 for none
    int64_t failed;      // the record the error names
  } cases[] = {
      {"every write refused", true, 0, 0},
      {"a size limit inside record 3", false, 3 * 375 + 100, 3},
      {"a size limit inside the second block", false, 300 * 375 + 1, 300},
  };
  constexpr int kCount = 320;
  char tmpl[] = "/tmp/order_mend_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const std::string path = (dir / "VNDRAU.DAT").string();
  std::string bytes;
  for (int i = 0; i < kCount; ++i) {
    store::OrderRecord r{};
    store::SetU8(r, order::kProcessed, 1);
    store::SetText(r, order::kFirstName, "N");
    store::SetText(r, order::kLastName, std::to_string(i));
    store::SetText(r, order::kRoutingNumber, "123456789");
    bytes.append(r.begin(), r.end());
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::ofstream(path, std::ios::binary) << bytes;
    // The summaries, as the listing prints them.
    store::RecordFile file;
    store::Open(file, path, store::OpenMode::kReadOnly);
    ASSERT_TRUE(file.IsOpen());
    std::ostringstream listed;
    std::ostringstream ignored;
    MendOptions list;
    list.list_only = true;
    ASSERT_EQ(MendRecords(file, list, listed, ignored), MendResult::kDone);
    store::Close(file);

    store::Open(
        file, path,
        c.read_only ? store::OpenMode::kReadOnly : store::OpenMode::kReadWrite);
    ASSERT_TRUE(file.IsOpen());
    std::ostringstream out;
    std::ostringstream err;
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    if (c.size_limit > 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
      rlimit limited = saved;
      limited.rlim_cur = static_cast<rlim_t>(c.size_limit);
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    const MendResult result = MendRecords(file, MendOptions(), out, err);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    store::Close(file);

    EXPECT_EQ(result, MendResult::kFailed);
    EXPECT_EQ(err.str(),
              "Cannot write record " + std::to_string(c.failed) + "\n");
    // A listing's records end in an empty line, a mend's in "Fixed" and
    // the empty line.
    std::string report;
    for (char c : listed.str()) {
      report += c;
      if (report.size() >= 2 && report.compare(report.size() - 2, 2, "\n\n") == 0) {
        report.insert(report.size() - 1, "***** Fixed *****\n");
      }
    }
    const size_t summary =
        report.find("Record Number : " + std::to_string(c.failed) + "\n");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_EQ(out.str(), report.substr(0, report.find("*****", summary)));

    const std::string after = ReadAll(path);
    ASSERT_EQ(after.size(), bytes.size());
    for (int i = 0; i < kCount; ++i) {
      if (i == c.failed) continue;  // may be written in part
      const bool mended = i < c.failed;
      const uint8_t processed = static_cast<uint8_t>(after[i * 375 + 5]);
      const bool same = after.compare(i * 375, 375, bytes, i * 375, 375) == 0;
      if (mended ? (processed != 0 || same) : !same) {
        ADD_FAILURE() << "record " << i;
        break;
      }
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(AppendShownTest, ControlCharactersBecomeQuestionMarks) {
  const struct {
    // A std::string, because one case holds a zero byte that would end a C string.
    std::string text;
    std::string shown;
    const char* why;
  } cases[] = {
      {"Ann Lee", "Ann Lee", "plain text"},
      {"A\x1b[2J", "A?[2J", "ESC, a C0 control"},
      {std::string("\0\t\r\x1f", 4), "????", "other C0 controls"},
      {"x\x7f", "x?", "DEL"},
      {"\x9b"
       "1m\x80\x9f",
       "?1m??", "C1 controls as single bytes"},
      {"\xc2\x9b"
       "1m\xc2\x80",
       "?1m?", "C1 controls in UTF-8: one each"},
      {"\xc2\xa0\xc3\xa9\xa0", "\xc2\xa0\xc3\xa9\xa0", "other high bytes stay"},
      {"\xc2", "\xc2", "a lone lead byte at the end stays"},
      {"\xc2\xc2\x9b", "\xc2?", "a lead byte before a C1 pair stays"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Text already present shows that the function appends and does not replace.
    std::string out = "Name ";
    AppendShown(c.text, out);
    EXPECT_EQ(out, "Name " + c.shown);
  }
}

// The report's amounts are AmountText's to the byte: halfway cases,
// the largest and smallest floats, infinities, NaNs and random bit
// patterns.
TEST(AppendAmountTest, SameTextAsAmountText) {
  // 0.125 and 0.375 are exact in binary, so they are true ties at two decimals and test the
  // rounding rule itself.
  std::vector<float> amounts = {0.0f,     -0.0f,     12.5f,   0.125f,
                                0.375f,   1.005f,    2.675f,  0.005f,
                                -0.005f,  99999.99f, 1e7f,    123456.78f,
                                FLT_MAX,  -FLT_MAX,  FLT_MIN, FLT_TRUE_MIN,
                                INFINITY, -INFINITY, NAN,     -NAN};
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 random(17);
  for (int i = 0; i < 100000; ++i) {
    const uint32_t bits = static_cast<uint32_t>(random());
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    amounts.push_back(f);
    // Amounts of cents, as prices add up to.
    amounts.push_back(static_cast<float>(random() % 10000000) / 100.0f);
  }
  int wrong = 0;
  for (float amount : amounts) {
    std::string out;
    AppendAmount(amount, out);
    // Every mismatch is counted, but only the first five are printed.
    if (out != store::AmountText(amount) && ++wrong <= 5) {
      ADD_FAILURE() << out << " for " << store::AmountText(amount);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(NamedLikeOrdersFileTest, TheLastComponentInAnyCase) {
  const struct {
    // Only the text after the last slash counts, so a directory with the orders file's name does
    // not make its contents match.
    const char* path;
    bool orders;
  } cases[] = {
      {"VNDRAU.DAT", true},
      {"/srv/store/vndrau.dat", true},
      {"store/VndRau.Dat", true},
      {"/srv/VNDRAU.DAT/VNDRAC.DAT", false},
      {"VNDRAU.DAT.bak", false},
      {"xVNDRAU.DAT", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamedLikeOrdersFile(c.path), c.orders) << c.path;
  }
}

}  // namespace
}  // namespace ordmend
