#include "harbex/orders/ach_file.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace harbex {
namespace {

AchOriginator Originator() {
  AchOriginator o;
  o.company_name = "Vendoria Demo";
  o.company_id = "1234567890";
  o.immediate_origin = "123456789";
  o.immediate_destination = "011000015";
  o.destination_name = "Demo Bank";
  return o;
}

AchDates Dates() {
  AchDates d;
  d.year = 2026;
  d.month = 12;
  d.day = 22;
  d.hour = 9;
  d.minute = 5;
  d.effective_year = 2026;
  d.effective_month = 12;
  d.effective_day = 23;
  return d;
}

AchDraft Draft(const std::string& routing, int64_t cents, int64_t index) {
  AchDraft d;
  d.routing = routing;
  d.account = "987654321";
  d.cents = cents;
  d.name = "john smith";
  d.order_index = index;
  return d;
}

// The whole file of `drafts` through the writer.
bool BuildAchFile(const AchOriginator& originator, const AchDates& dates,
                  const std::vector<AchDraft>& drafts, std::string* file,
                  std::string* error) {
  StringSink out;
  AchWriter writer(originator, dates, out);
  for (const AchDraft& d : drafts) {
    if (!writer.Add(d, error)) return false;
  }
  if (!writer.Finish(error)) return false;
  *file = out.text;
  return true;
}

std::vector<std::string> Records(const std::string& file) {
  std::vector<std::string> records;
  size_t at = 0;
  while (at < file.size()) {
    size_t end = file.find('\n', at);
    if (end == std::string::npos) end = file.size();
    records.push_back(file.substr(at, end - at));
    at = end + 1;
  }
  return records;
}

// Every field at its place: the layout is the bank's, so the bytes are
// pinned, not only read back by our own reader.
TEST(AchFile, RecordsHoldEveryFieldAtItsPlace) {
  std::string file, error;
  ASSERT_TRUE(
      BuildAchFile(Originator(), Dates(),
                   {Draft("011000015", 3000, 0), Draft("121000248", 1250, 41)},
                   &file, &error))
      << error;
  ASSERT_EQ(file.back(), '\n');
  const std::vector<std::string> r = Records(file);
  ASSERT_EQ(r.size(), 10u);
  // clang-format off
  const std::vector<std::string> expected = {
      // type, priority, destination, origin, date, time, modifier, size,
      // blocking, format, destination name, origin name, reference
      "1" "01" " 011000015" " 123456789" "261222" "0905" "A" "094" "10" "1"
      "DEMO BANK              " "VENDORIA DEMO          " "        ",
      // type, debits only, company, discretionary, id, WEB, description,
      // descriptive date, effective date, settlement, status, ODFI, batch
      "5" "225" "VENDORIA DEMO   " "                    " "1234567890" "WEB"
      "PURCHASE  " "      " "261223" "   " "1" "01100001" "0000001",
      // type, checking debit, bank and check digit, account, cents, id,
      // name, single payment, no addenda, trace (ODFI, index + 1)
      "6" "27" "011000015" "987654321        " "0000003000"
      "0              " "JOHN SMITH            " "S " "0" "01100001" "0000001",
      "6" "27" "121000248" "987654321        " "0000001250"
      "41             " "JOHN SMITH            " "S " "0" "01100001" "0000042",
      // type, class, entries, hash (01100001 + 12100024), debits, credits,
      // company id, authentication code, reserved, ODFI, batch
      "8" "225" "000002" "0013200025" "000000004250" "000000000000"
      "1234567890" "                   " "      " "01100001" "0000001",
      // type, batches, blocks, entries, hash, debits, credits, reserved
      "9" "000001" "000001" "00000002" "0013200025" "000000004250"
      "000000000000" "                                       ",
  };
  // clang-format on
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].size(), kAchRecordSize);
    EXPECT_EQ(r[i], expected[i]);
  }
  for (size_t i = expected.size(); i < r.size(); ++i) {
    EXPECT_EQ(r[i], std::string(94, '9'));
  }
}

TEST(AchFile, BlocksOfTenAndTheHashsLowDigits) {
  struct Case {
    int drafts;
    size_t records;  // 4 + drafts, then filled to a multiple of ten
  } cases[] = {{1, 10}, {6, 10}, {7, 20}, {16, 20}, {17, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drafts);
    std::vector<AchDraft> drafts;
    for (int i = 0; i < c.drafts; ++i)
      drafts.push_back(Draft("011000015", 1, i));
    std::string file, error;
    ASSERT_TRUE(BuildAchFile(Originator(), Dates(), drafts, &file, &error));
    const std::vector<std::string> r = Records(file);
    EXPECT_EQ(r.size(), c.records);
    const std::string control = r[4 + c.drafts - 1];
    ASSERT_EQ(control[0], '9');
    EXPECT_EQ(std::stoul(control.substr(7, 6)), c.records / 10);
    EXPECT_EQ(std::stoul(control.substr(13, 8)),
              static_cast<unsigned long>(c.drafts));
  }
  // 150 banks of 99999999 add up to 14999999850: the hash keeps its low ten
  // digits.
  std::vector<AchDraft> many(150, Draft("999999990", 100, 0));
  for (size_t i = 0; i < many.size(); ++i) many[i].order_index = i;
  std::string file, error;
  ASSERT_TRUE(BuildAchFile(Originator(), Dates(), many, &file, &error));
  const std::vector<std::string> r = Records(file);
  const std::string& batch_control = r[2 + many.size()];
  ASSERT_EQ(batch_control[0], '8');
  EXPECT_EQ(batch_control.substr(10, 10), "4999999850");
  EXPECT_EQ(batch_control.substr(20, 12), "000000015000");
}

TEST(AchFile, TextsAreUpperCaseAsciiCutToTheirFields) {
  EXPECT_EQ(AchText("Caf\x82 \x1b[2J", 10), "CAF   [2J ");
  EXPECT_EQ(AchText("a long company name", 8), "A LONG C");
  EXPECT_EQ(AchText("", 3), "   ");
}

TEST(AchFile, RefusesDraftsAndOriginatorsItCannotCarry) {
  struct Case {
    AchDraft draft;
    bool ok;
  };
  AchDraft long_account = Draft("011000015", 100, 1);
  long_account.account = std::string(18, '1');
  AchDraft blank_account = long_account;
  blank_account.account = "   ";
  AchDraft odd_account = long_account;
  odd_account.account = "1234\x01";
  const Case cases[] = {
      {Draft("011000015", 1, 0), true},
      {Draft("011000015", 9999999999, 9999998), true},
      {Draft("011000015", 0, 0), false},
      {Draft("011000015", -5, 0), false},
      {Draft("011000015", 10000000000, 0), false},
      {Draft("011000015", 1, 9999999), false},
      {long_account, false},
      {blank_account, false},
      {odd_account, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.draft.account + " " + std::to_string(c.draft.cents));
    EXPECT_EQ(AchDraftProblem(c.draft).empty(), c.ok);
  }

  EXPECT_EQ(AchOriginatorProblem(Originator()), "");
  AchOriginator partial;
  partial.company_name = "SHOP";
  partial.immediate_origin = "123456789";
  EXPECT_EQ(AchOriginatorProblem(partial),
            "the ACH file needs company_id, immediate_destination");

  // A total beyond the control records' twelve digits is refused whole.
  std::vector<AchDraft> huge(101, Draft("011000015", 9999999999, 0));
  std::string file, error;
  EXPECT_FALSE(BuildAchFile(Originator(), Dates(), huge, &file, &error));
  EXPECT_NE(error, "");

  // A routing number short of nine digits makes no entry.
  EXPECT_FALSE(BuildAchFile(Originator(), Dates(), {Draft("01100001", 1, 0)},
                            &file, &error));
  EXPECT_EQ(error, "internal fault: a record of 93 characters");
}

// Amounts, identification and trace numbers of every length fill their
// fields with leading zeros (the identification number with blanks after).
TEST(AchFile, NumbersFillTheirFields) {
  struct Case {
    int64_t cents, index;
    const char *amount, *id, *trace;
  } cases[] = {
      {1, 0, "0000000001", "0              ", "0000001"},
      {99, 9, "0000000099", "9              ", "0000010"},
      {123456789, 123456, "0123456789", "123456         ", "0123457"},
      {4294967295, 999999, "4294967295", "999999         ", "1000000"},
      {4294967296, 1000000, "4294967296", "1000000        ", "1000001"},
      {9999999999, 9999998, "9999999999", "9999998        ", "9999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    std::string file, error;
    ASSERT_TRUE(BuildAchFile(Originator(), Dates(),
                             {Draft("011000015", c.cents, c.index)}, &file,
                             &error));
    const std::string entry = Records(file)[2];
    EXPECT_EQ(entry.substr(29, 10), c.amount);
    EXPECT_EQ(entry.substr(39, 15), c.id);
    EXPECT_EQ(entry.substr(87, 7), c.trace);
    const std::string control = Records(file)[3];
    EXPECT_EQ(control.substr(20, 12), std::string("00") + c.amount);
  }
}

// Takes `room` bytes, then refuses every write.
class FillingSink final : public ByteSink {
 public:
  explicit FillingSink(size_t room) : room_(room) {}
  bool Write(std::string_view bytes) override {
    if (bytes.size() > room_) return false;
    room_ -= bytes.size();
    text.append(bytes);
    return true;
  }
  std::string text;

 private:
  size_t room_;
};

std::string Padded(int64_t value, size_t width) {
  std::string text = std::to_string(value);
  return std::string(width - text.size(), '0') + text;
}

// A file of many pieces: every record whole and in its order when the
// sink takes them all, and a sink that stops taking them, early or only
// at the last piece, fails the file.
TEST(AchFile, ABigFileGoesOutWholeOrFails) {
  constexpr int kDrafts = 3000;  // about 285 KB
  std::vector<AchDraft> drafts;
  for (int i = 0; i < kDrafts; ++i) {
    drafts.push_back(Draft("011000015", 100 + i, i));
  }
  std::string whole;
  std::string error;
  ASSERT_TRUE(BuildAchFile(Originator(), Dates(), drafts, &whole, &error));
  const std::vector<std::string> r = Records(whole);
  ASSERT_EQ(r.size(), 3010u);
  for (int i = 0; i < kDrafts; ++i) {
    const std::string& entry = r[2 + static_cast<size_t>(i)];
    ASSERT_EQ(entry.size(), kAchRecordSize);
    ASSERT_EQ(entry.substr(29, 10), Padded(100 + i, 10)) << i;
    ASSERT_EQ(entry.substr(87, 7), Padded(i + 1, 7)) << i;
  }
  for (size_t room : {size_t{0}, size_t{100000}, whole.size() - 1}) {
    SCOPED_TRACE(room);
    FillingSink out(room);
    AchWriter writer(Originator(), Dates(), out);
    bool ok = true;
    error.clear();
    for (const AchDraft& d : drafts) {
      ok = writer.Add(d, &error);
      if (!ok) break;
    }
    if (ok) ok = writer.Finish(&error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "the bank file could not be written");
    EXPECT_LT(out.text.size(), whole.size());
    EXPECT_EQ(whole.compare(0, out.text.size(), out.text), 0);
  }
}

// Keeps the records that are not entries, and counts the entries.
class HeadersSink final : public ByteSink {
 public:
  bool Write(std::string_view bytes) override {
    for (size_t at = 0; at < bytes.size();) {
      size_t end = bytes.find('\n', at);
      if (end == std::string_view::npos) end = bytes.size();
      line_.append(bytes.substr(at, end - at));
      if (end < bytes.size()) {
        if (line_[0] == '6') {
          ++entries;
        } else {
          records.push_back(line_);
        }
        line_.clear();
      }
      at = end + 1;
    }
    return true;
  }
  std::vector<std::string> records;
  int64_t entries = 0;

 private:
  std::string line_;
};

// Past the 999999 entries a batch holds, the next batch takes the rest:
// one file for any number of orders.
TEST(AchFile, AMillionDraftsGoIntoBatchesOfOneFile) {
  constexpr int64_t kDrafts = 1000001;
  HeadersSink out;
  AchWriter writer(Originator(), Dates(), out);
  std::string error;
  for (int64_t i = 0; i < kDrafts; ++i) {
    ASSERT_TRUE(writer.Add(Draft("011000015", 100, i), &error)) << error;
  }
  ASSERT_TRUE(writer.Finish(&error)) << error;
  EXPECT_EQ(out.entries, kDrafts);
  const std::vector<std::string>& r = out.records;
  ASSERT_GE(r.size(), 6u);
  EXPECT_EQ(r[0][0], '1');
  // Batch 1: its header, then its control after 999999 entries (each
  // entry hashes the routing number's first eight digits, 01100001).
  EXPECT_EQ(r[1][0], '5');
  EXPECT_EQ(r[1].substr(87, 7), "0000001");
  EXPECT_EQ(r[2].substr(0, 10), "8225999999");
  EXPECT_EQ(r[2].substr(10, 10), Padded(999999LL * 1100001 % 10000000000, 10));
  EXPECT_EQ(r[2].substr(20, 12), Padded(99999900, 12));
  EXPECT_EQ(r[2].substr(87, 7), "0000001");
  // Batch 2: the two entries left.
  EXPECT_EQ(r[3][0], '5');
  EXPECT_EQ(r[3].substr(87, 7), "0000002");
  EXPECT_EQ(r[4].substr(0, 10), "8225000002");
  EXPECT_EQ(r[4].substr(10, 10), Padded(2 * 1100001, 10));
  EXPECT_EQ(r[4].substr(87, 7), "0000002");
  // The file: two batches, every entry, the hash and total of them all.
  const int64_t records = 2 + 2 * 2 + kDrafts;  // with the file control
  EXPECT_EQ(r[5].substr(0, 7), "9000002");
  EXPECT_EQ(r[5].substr(7, 6), Padded((records + 9) / 10, 6));
  EXPECT_EQ(r[5].substr(13, 8), Padded(kDrafts, 8));
  EXPECT_EQ(r[5].substr(21, 10), Padded(kDrafts * 1100001 % 10000000000, 10));
  EXPECT_EQ(r[5].substr(31, 12), Padded(kDrafts * 100, 12));
}

}  // namespace
}  // namespace harbex
