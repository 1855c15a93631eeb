#include "harbex/purchase/order_completion.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harbex/common/console.h"
#include "harbex/testing/harbex_test_support.h"
#include "harbex/text/charset.h"
#include "platform/platform.h"
#include "store/completion.h"
#include "store/records.h"
#include "store/text.h"

namespace harbex {
namespace {

using harbex_test::DatePlusDays;
using harbex_test::ReadAll;

// A process that has ended and been reaped: its pid names no visit.
int64_t EndedPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

class RecoveryTest : public harbex_test::DemoStoreTest {
 protected:
  RecoveryTest() : DemoStoreTest("recovery", 20) {}
  void SetUp() override {
    DemoStoreTest::SetUp();
    std::string error;
    ASSERT_TRUE(OpenHostDb(db_, store_ + "/harbex.db", true, &error)) << error;
    // An order from before the store kept completions counts as completed.
    AppendOrder("EARLY", {1});
    EXPECT_EQ(RecoverStore(db_, store_), "");
  }
  void TearDown() override {
    CloseHostDb(db_);
    DemoStoreTest::TearDown();
  }

  // Appends an order of `first_name` for the demo's items `items`, paid in
  // full, placed `days_ago`; its index.
  int64_t AppendOrder(const std::string& first_name,
                      const std::vector<int>& items, int days_ago = 0) {
    store::OrderRecord order{};
    const std::string placed = DatePlusDays(-days_ago, "%m %d %Y");
    store::SetI32(order, store::order::kOrderDate,
                  store::PackDate(std::stoi(placed.substr(0, 2)),
                                  std::stoi(placed.substr(3, 2)),
                                  std::stoi(placed.substr(6))));
    store::SetText(order, store::order::kFirstName, first_name);
    store::SetText(order, store::order::kLastName, "BUYER");
    const std::vector<store::ItemRecord> catalog =
        store::ReadCatalog(store_ + "/VNDRAD.DAT");
    float amount = 0;
    for (int j : items) {
      store::SetItemBought(order, j, 1);
      amount += store::GetFloat(catalog[j - 1], store::item::kPrice);
    }
    store::SetFloat(order, store::order::kAmount, amount);
    const std::string path = store_ + "/VNDRAU.DAT";
    harbex_test::WriteAll(
        path, ReadAll(path) + std::string(order.begin(), order.end()));
    return OrdersOnFile(store_) - 1;
  }

  // A visit of `caller` (made a user at level 10) by process `pid`, begun
  // when the orders file held `orders_at_start` records.
  VisitRow Visit(const std::string& caller, int64_t pid,
                 int64_t orders_at_start, const std::string& pending = "",
                 uint64_t salt = 0) {
    UserRow user;
    std::string error;
    EXPECT_TRUE(LoadOrCreateUser(db_, caller, &user, &error)) << error;
    VisitRow row;
    row.user_id = user.id;
    row.caller = caller;
    row.way = "local";
    row.pid = pid;
    row.orders_at_start = orders_at_start;
    row.level = user.level;
    row.expiry = user.expiry;
    row.pending = pending;
    row.since = DbTimeText();
    row.salt = salt;
    EXPECT_TRUE(BeginVisit(db_, &row, &error)) << error;
    return row;
  }

  // From here the database takes no writes, as on a full disk.
  void RefuseWrites(bool refuse) {
    ASSERT_EQ(sqlite3_exec(db_.db,
                           refuse ? "PRAGMA query_only = 1"
                                  : "PRAGMA query_only = 0",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  // The number of the database's rows that `sql` counts.
  int64_t Count(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db_.db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    return n;
  }

  std::vector<MessageRow> Messages() {
    std::vector<MessageRow> out;
    std::string error;
    EXPECT_TRUE(ListMessages(db_, &out, &error)) << error;
    return out;
  }
  std::vector<VisitRow> Visits() {
    std::vector<VisitRow> out;
    std::string error;
    EXPECT_TRUE(ListVisits(db_, &out, &error)) << error;
    return out;
  }

  HostDb db_;
};

// The door's message for `order` on the day `date`, as the session
// stores it.
std::vector<std::string> DoorLines(const std::string& store, int64_t index,
                                   int level, const std::string& expiry,
                                   platform::Date date = platform::Today()) {
  const std::string bytes = ReadAll(store + "/VNDRAU.DAT")
                                .substr(index * store::order::kSize,
                                        store::order::kSize);
  store::OrderRecord order{};
  std::copy(bytes.begin(), bytes.end(), order.begin());
  store::Standing standing;
  standing.level = static_cast<uint8_t>(level);
  standing.expiry = expiry;
  standing.expiry.resize(8, ' ');
  std::vector<std::string> lines;
  for (const std::string& line :
       store::CompleteOrder(order, store::ReadCatalog(store + "/VNDRAD.DAT"),
                            standing, date)
           .lines) {
    lines.push_back(Cp437ToUtf8(line));
  }
  return lines;
}

TEST_F(RecoveryTest, OneDeadVisitsOrderIsCompletedOnceByTheDoorsRule) {
  // Placed three days before the start that completes it: the door's rule
  // on the day of the purchase.
  Visit("Ann", EndedPid(), OrdersOnFile(store_));
  const int64_t index = AppendOrder("ANN", {1, 2}, /*days_ago=*/3);
  const std::string placed = DatePlusDays(-3, "%m %d %Y");
  const platform::Date day{std::stoi(placed.substr(6)),
                           std::stoi(placed.substr(0, 2)),
                           std::stoi(placed.substr(3, 2))};

  const std::string notice = RecoverStore(db_, store_);
  EXPECT_NE(notice.find("order " + std::to_string(index) + " of Ann"),
            std::string::npos)
      << notice;
  std::vector<MessageRow> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  std::vector<std::string> expected = DoorLines(store_, index, 10, "", day);
  expected.push_back(
      "(completed by the host at a later start: the visit was cut off "
      "before it stored this purchase)");
  EXPECT_EQ(messages[0].lines, expected);
  EXPECT_EQ(messages[0].caller, "Ann");
  EXPECT_EQ(messages[0].subject, "PURCHASE");
  // Gold and Silver: the higher level, 90 and 30 days from the purchase.
  EXPECT_EQ(User("Ann").level, 50);
  EXPECT_EQ(User("Ann").expiry, DatePlusDays(117));
  EXPECT_TRUE(Visits().empty());
  EXPECT_NE(ReadAll(store_ + "/harbex.log").find("is completed now"),
            std::string::npos);

  // Every later start finds it completed.
  EXPECT_EQ(RecoverStore(db_, store_), "");
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_EQ(User("Ann").expiry, DatePlusDays(117));
}

TEST_F(RecoveryTest, AnOrderARunningVisitCouldOwnIsLeftAndTwoDeadOwnersAreReported) {
  // Bo's visit runs (this process), Cy's was cut off: either may have
  // placed the order; Bo may still complete it.
  const VisitRow bo = Visit("Bo", getpid(), OrdersOnFile(store_));
  Visit("Cy", EndedPid(), OrdersOnFile(store_));
  const int64_t index = AppendOrder("BO", {2});
  EXPECT_EQ(RecoverStore(db_, store_), "");
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Visits().size(), 2u);
  EXPECT_TRUE(OrderProblemLines(db_).empty());

  // Bo's process turns out to be gone too: two visits cut off could have
  // placed it, and the host cannot tell whose upgrade it is.
  std::string error;
  ASSERT_TRUE(EndVisit(db_, bo.id, &error));
  VisitRow bo_again = bo;
  bo_again.pid = EndedPid();
  ASSERT_TRUE(BeginVisit(db_, &bo_again, &error));
  const std::string notice = RecoverStore(db_, store_);
  EXPECT_NE(notice.find("order " + std::to_string(index) +
                        " has no upgrade and no message"),
            std::string::npos)
      << notice;
  EXPECT_NE(notice.find("2 visits that were cut off"), std::string::npos);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(User("Bo").level, kNewUserLevel);
  EXPECT_EQ(User("Cy").level, kNewUserLevel);
  const std::vector<std::string> lines = OrderProblemLines(db_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("give them by hand"), std::string::npos);
  // Told once; it stays on the list for the sysop.
  EXPECT_EQ(RecoverStore(db_, store_), "");
  EXPECT_EQ(OrderProblemLines(db_).size(), 1u);
}

TEST_F(RecoveryTest, SeveralVisitsCutOffAtOnceAreToldApartByTheNamesTheirCallersTyped) {
  // Each caller typed their check's names (and a street, which no order
  // compares); a visit's digests are salted with its own salt.
  struct Buyer {
    std::string caller;
    std::vector<std::string> typed;
    std::string first_name;  // on the order; the last name is BUYER
  };
  const std::vector<std::vector<Buyer>> cases = {
      {{"Ann", {"ANN", "BUYER", "ELM STREET"}, "ANN"},
       {"Bea", {"BEA", "BUYER"}, "BEA"}},
      {{"Cy", {"CY", "BUYER"}, "CY"},
       {"Di", {"DI", "BUYER"}, "DI"},
       {"Ed", {"ED", "BUYER", "OAK LANE"}, "ED"}},
  };
  for (const std::vector<Buyer>& buyers : cases) {
    SCOPED_TRACE(buyers[0].caller);
    std::vector<int64_t> orders;
    const int64_t start = OrdersOnFile(store_);
    for (size_t b = 0; b < buyers.size(); ++b) {
      const uint64_t salt = 7919 * (b + 1);
      const VisitRow row = Visit(buyers[b].caller, EndedPid(), start, "", salt);
      std::vector<uint64_t> digests;
      for (const std::string& name : buyers[b].typed) {
        digests.push_back(NameDigest(salt, name));
      }
      std::string error;
      ASSERT_TRUE(SetVisitNames(db_, row.id, digests, &error)) << error;
    }
    // The orders come in another order than the visits began.
    for (size_t b = buyers.size(); b-- > 0;) {
      orders.push_back(AppendOrder(buyers[b].first_name, {1}));
    }
    const std::string notice = RecoverStore(db_, store_);
    for (size_t b = 0; b < buyers.size(); ++b) {
      const int64_t index = orders[buyers.size() - 1 - b];
      EXPECT_NE(notice.find("order " + std::to_string(index) + " of " +
                            buyers[b].caller),
                std::string::npos)
          << notice;
      EXPECT_NE(User(buyers[b].caller).level, kNewUserLevel);
    }
    EXPECT_EQ(notice.find("cannot be completed"), std::string::npos) << notice;
    EXPECT_TRUE(Visits().empty());
  }
  EXPECT_TRUE(OrderProblemLines(db_).empty());

  // Two callers who typed the same check names: the host cannot tell whose
  // order it is, and tells the sysop.
  const int64_t start = OrdersOnFile(store_);
  for (const std::string caller : {"Flo", "Gus"}) {
    const VisitRow row = Visit(caller, EndedPid(), start);
    std::string error;
    ASSERT_TRUE(SetVisitNames(
        db_, row.id, {NameDigest(0, "JO"), NameDigest(0, "BUYER")}, &error));
  }
  const int64_t index = AppendOrder("JO", {1});
  const std::string notice = RecoverStore(db_, store_);
  EXPECT_NE(notice.find("order " + std::to_string(index) +
                        " has no upgrade and no message"),
            std::string::npos)
      << notice;
  EXPECT_NE(notice.find("2 visits that were cut off"), std::string::npos);
  EXPECT_EQ(User("Flo").level, kNewUserLevel);
  EXPECT_EQ(User("Gus").level, kNewUserLevel);
}

TEST_F(RecoveryTest, ARecoveryKilledHalfWayIsDoneWholeByTheNextStart) {
  // Two visits cut off, each with its order: Di's began before Ed's.
  Visit("Di", EndedPid(), OrdersOnFile(store_));
  AppendOrder("DI", {1});
  Visit("Ed", EndedPid(), OrdersOnFile(store_));
  AppendOrder("ED", {2});

  // A start killed while it completes the second: nothing of the first
  // stays either.
  const pid_t child = fork();
  if (child == 0) {
    HostDb db;
    std::string error;
    if (!OpenHostDb(db, store_ + "/harbex.db", false, &error)) _exit(1);
    OrdersOnDisk orders;
    orders.count = OrdersOnFile(store_);
    orders.fingerprint = [](int64_t index, int64_t* fingerprint) {
      *fingerprint = index;
      return true;
    };
    orders.complete = [](int64_t index, int, const std::string&,
                         std::vector<std::string>* lines, int* level,
                         std::string* expiry) {
      if (index == 2) raise(SIGKILL);
      *lines = {"line"};
      *level = 50;
      *expiry = "";
      return true;
    };
    orders.alive = [this](const VisitRow& visit, int64_t* owns_from) {
      return VisitAlive(visit, store_, owns_from);
    };
    RecoveryReport report;
    RecoverOrders(db, orders, &report, &error);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(User("Di").level, kNewUserLevel);

  RecoverStore(db_, store_);
  const std::vector<MessageRow> messages = Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].caller, "Di");
  EXPECT_EQ(messages[1].caller, "Ed");
  EXPECT_EQ(User("Di").level, 50);
  EXPECT_EQ(User("Ed").level, 30);
  RecoverStore(db_, store_);
  EXPECT_EQ(Messages().size(), 2u);
}

// The storefront runs for long and buys for many callers: it holds back
// the completion of another visit's order only while it has an order of
// its own in hand.
TEST_F(RecoveryTest, TheStorefrontHoldsBackOnlyWhileItHasAnOrderInHand) {
  WebOrdersInHand in_hand;
  ASSERT_TRUE(in_hand.Open(store_));
  VisitRow web;
  web.way = "web";
  web.pid = getpid();
  web.orders_at_start = OrdersOnFile(store_);
  web.one_order = false;
  web.since = DbTimeText();
  std::string error;
  ASSERT_TRUE(BeginVisit(db_, &web, &error)) << error;
  Visit("Gus", EndedPid(), OrdersOnFile(store_));
  in_hand.Begin(OrdersOnFile(store_));
  AppendOrder("GUS", {2});
  EXPECT_EQ(RecoverStore(db_, store_), "");
  EXPECT_TRUE(Messages().empty());

  in_hand.Done();
  EXPECT_NE(RecoverStore(db_, store_).find("of Gus"), std::string::npos);
  EXPECT_EQ(User("Gus").level, 30);
  // The storefront's row stays while it runs.
  ASSERT_EQ(Visits().size(), 1u);
  EXPECT_EQ(Visits()[0].way, "web");
}

// A message the door sent names the order it completes: a start finds
// that order completed, and the same message stored again (a write
// retried) is not stored twice.
TEST_F(RecoveryTest, AMessageNamingItsOrderCompletesItOnce) {
  const VisitRow fay = Visit("Fay", EndedPid(), OrdersOnFile(store_));
  AppendOrder("ZED", {1});
  const int64_t index = AppendOrder("FAY", {1});
  MessageRow m;
  m.sender = "VENDORIA";
  m.recipient = "SYSOP";
  m.subject = "PURCHASE";
  m.sent_at = DbTimeText();
  m.caller = "Fay";
  m.lines = DoorLines(store_, index, 10, "");
  m.orders = OrdersOfMessage(store_, fay.orders_at_start,
                             OrdersOnFile(store_), m.lines);
  ASSERT_EQ(m.orders.size(), 1u);
  EXPECT_EQ(m.orders[0].index, index);
  m.visit = fay.id;
  std::string error;
  ASSERT_TRUE(AddMessage(db_, m, &error)) << error;
  ASSERT_TRUE(AddMessage(db_, m, &error)) << error;
  EXPECT_EQ(Messages().size(), 1u);
  // Zed's order has no visit that can own it but Fay's, which completed
  // its own: the sysop is told.
  const std::string notice = RecoverStore(db_, store_);
  EXPECT_NE(notice.find("order " + std::to_string(index - 1) +
                        " has no upgrade"),
            std::string::npos)
      << notice;
  EXPECT_EQ(Messages().size(), 1u);
}

}  // namespace
}  // namespace harbex

namespace harbex {
namespace {

// A start on a full disk: the completion goes into the spool, once, and
// the start that can write stores it and records the order as completed.
TEST_F(RecoveryTest, ARecoveryTheDatabaseCannotTakeIsSpooledAndStoredOnce) {
  Visit("Gil", EndedPid(), OrdersOnFile(store_), "DOOR.SYS");
  const int64_t index = AppendOrder("GIL", {1});

  RefuseWrites(true);
  std::string notice = AttachStoreSpool(db_, store_);
  EXPECT_NE(notice.find("order " + std::to_string(index) + " of Gil"),
            std::string::npos)
      << notice;
  EXPECT_NE(notice.find("kept in " + store_ + "/harbex.spool"),
            std::string::npos)
      << notice;
  EXPECT_TRUE(Messages().empty());
  // A start while the disk is still full finds the spool waiting and
  // completes nothing again.
  notice = AttachStoreSpool(db_, store_);
  EXPECT_NE(notice.find("2 writes kept"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("of Gil"), std::string::npos) << notice;

  RefuseWrites(false);
  notice = AttachStoreSpool(db_, store_);
  EXPECT_NE(notice.find("are now stored"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("of Gil"), std::string::npos) << notice;
  const std::vector<MessageRow> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].lines.back(),
            "(completed by the host at a later start: the visit was cut off "
            "before it stored this purchase)");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages WHERE recovered = 1"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM completions WHERE recovered = 1 "
                  "AND order_index = " + std::to_string(index)),
            1);
  EXPECT_EQ(User("Gil").level, 50);
  EXPECT_EQ(User("Gil").pending, "DOOR.SYS");
  EXPECT_TRUE(Visits().empty());

  EXPECT_EQ(RecoverStore(db_, store_), "");
  EXPECT_EQ(Messages().size(), 1u);
}

// A visit begun on a full disk and killed after its order was appended:
// its row came through the spool, and the start that applies the spool
// completes the order by it.
TEST_F(RecoveryTest, AVisitWhoseRowWasSpooledHasItsOrderCompleted) {
  AttachStoreSpool(db_, store_);
  UserRow user;
  std::string error;
  ASSERT_TRUE(LoadOrCreateUser(db_, "Ivy", &user, &error)) << error;
  RefuseWrites(true);
  VisitRow row;
  row.user_id = user.id;
  row.caller = "Ivy";
  row.way = "local";
  row.pid = EndedPid();
  row.orders_at_start = OrdersOnFile(store_);
  row.level = user.level;
  row.since = DbTimeText();
  Stored stored = Stored::kInDatabase;
  ASSERT_TRUE(BeginVisit(db_, &row, &error, &stored)) << error;
  ASSERT_EQ(stored, Stored::kInSpool);
  const int64_t index = AppendOrder("IVY", {2});

  RefuseWrites(false);
  const std::string notice = AttachStoreSpool(db_, store_);
  EXPECT_NE(notice.find("order " + std::to_string(index) + " of Ivy"),
            std::string::npos)
      << notice;
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_EQ(User("Ivy").level, 30);
  EXPECT_TRUE(Visits().empty());
}

// Neither the database nor the spool can take it: the visit and its order
// stay for the next start, which completes them; the log says so.
TEST_F(RecoveryTest, ARecoveryNothingCanTakeIsLeftForTheNextStart) {
  Visit("Hal", EndedPid(), OrdersOnFile(store_));
  AppendOrder("HAL", {1});

  RefuseWrites(true);
  db_.spool_path = store_ + "/no-such-folder/harbex.spool";
  const std::string notice = RecoverStore(db_, store_);
  EXPECT_NE(notice.find("left for the next start"), std::string::npos)
      << notice;
  EXPECT_NE(ReadAll(store_ + "/harbex.log").find("left for the next start"),
            std::string::npos);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Visits().size(), 1u);

  RefuseWrites(false);
  EXPECT_NE(RecoverStore(db_, store_).find("of Hal"), std::string::npos);
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_EQ(User("Hal").level, 50);
  EXPECT_TRUE(Visits().empty());
}

}  // namespace
}  // namespace harbex
