#include "harbex/db/host_db.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "gtest/gtest.h"

namespace harbex {
namespace {

namespace fs = std::filesystem;

class HostDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/harbex_hostdb_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::string error;
    ASSERT_TRUE(OpenHostDb(db_, dir_ + "/h.db", true, &error)) << error;
  }
  void TearDown() override {
    CloseHostDb(db_);
    fs::remove_all(dir_);
  }
  UserRow Stored(const std::string& name) {
    UserRow row;
    bool found = false;
    std::string error;
    EXPECT_TRUE(FindUser(db_, name, &row, &found, &error)) << error;
    EXPECT_TRUE(found);
    return row;
  }
  size_t MessageCount() {
    std::vector<MessageRow> messages;
    std::string error;
    EXPECT_TRUE(ListMessages(db_, &messages, &error)) << error;
    return messages.size();
  }

  std::string dir_;
  HostDb db_;
};

TEST(ExpiryOrderTest, OrdersDatesAcrossTheCentury) {
  EXPECT_LT(ExpiryOrder("12-31-99"), ExpiryOrder("01-01-00"));
  EXPECT_LT(ExpiryOrder("01-01-81"), ExpiryOrder("12-31-80"));
  EXPECT_LT(ExpiryOrder("03-01-27"), ExpiryOrder("02-01-28"));
  EXPECT_EQ(ExpiryOrder("05-06-27"), 20270506);
  EXPECT_EQ(ExpiryOrder("02-29-28"), 20280229);
  for (const char* none : {"", "  -  -  ", "13-01-27", "1-1-27", "ab-cd-ef",
                           "02-29-27", "04-31-27", "00-10-27"}) {
    EXPECT_EQ(ExpiryOrder(none), 0) << none;
  }
}

// Two visits of one caller at once: each loaded the row before the other
// saved. Whatever order they save in, the higher level and the later
// expiry stay.
TEST_F(HostDbTest, TwoVisitsOfOneCallerKeepTheHigherUpgrade) {
  UserRow first, second;
  std::string error;
  ASSERT_TRUE(LoadOrCreateUser(db_, "Ada", &first, &error)) << error;
  ASSERT_TRUE(LoadOrCreateUser(db_, "ada", &second, &error)) << error;
  first.level = 50;
  first.expiry = "03-01-27";
  second.level = 30;
  second.expiry = "06-01-27";
  ASSERT_TRUE(SaveUser(db_, &first, &error)) << error;
  ASSERT_TRUE(SaveUser(db_, &second, &error)) << error;
  EXPECT_EQ(second.level, 50);  // the caller gets back what is stored
  EXPECT_EQ(second.expiry, "06-01-27");
  UserRow stored = Stored("Ada");
  EXPECT_EQ(stored.level, 50);
  EXPECT_EQ(stored.expiry, "06-01-27");
  // A visit that never bought anything changes nothing on its last save.
  UserRow idle;
  ASSERT_TRUE(LoadOrCreateUser(db_, "Bob", &idle, &error)) << error;
  UserRow stale = idle;
  idle.level = 70;
  idle.expiry = "01-01-00";
  ASSERT_TRUE(SaveUser(db_, &idle, &error)) << error;
  ASSERT_TRUE(SaveUser(db_, &stale, &error)) << error;
  EXPECT_EQ(Stored("Bob").level, 70);
  EXPECT_EQ(Stored("Bob").expiry, "01-01-00");
}

TEST_F(HostDbTest, MessageAndUpgradeAreStoredTogetherOrNotAtAll) {
  UserRow user;
  std::string error;
  ASSERT_TRUE(LoadOrCreateUser(db_, "Ada", &user, &error)) << error;
  MessageRow message;
  message.sender = "VENDORIA";
  message.recipient = "SYSOP";
  message.subject = "PURCHASE";
  message.sent_at = DbTimeText();
  message.lines = {"one line"};
  message.node = 3;
  user.level = 50;
  ASSERT_TRUE(AddMessageAndSaveUser(db_, message, &user, &error)) << error;
  EXPECT_EQ(Stored("Ada").level, 50);
  std::vector<MessageRow> messages;
  ASSERT_TRUE(ListMessages(db_, &messages, &error)) << error;
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].node, 3);

  // With many writers the database has a write-ahead log beside it, which
  // holds the same data: owner-only too. Back to one writer, it goes.
  ASSERT_TRUE(SetManyWriters(db_, true, &error)) << error;
  ASSERT_TRUE(AddMessageAndSaveUser(db_, message, &user, &error)) << error;
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string side = dir_ + "/h.db" + suffix;
    ASSERT_TRUE(fs::exists(side)) << side;
    EXPECT_EQ(fs::status(side).permissions() &
                  (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none)
        << side;
  }
  ASSERT_TRUE(SetManyWriters(db_, false, &error)) << error;
  EXPECT_FALSE(fs::exists(dir_ + "/h.db-wal"));
  EXPECT_EQ(MessageCount(), 2u);

  // The user is gone: the message is not stored either.
  UserRow missing = user;
  missing.id = 9999;
  EXPECT_FALSE(AddMessageAndSaveUser(db_, message, &missing, &error));
  EXPECT_EQ(MessageCount(), 2u);
}

// A commit that has returned is on the disk: with the rollback journal
// the connection commits at EXTRA (the journal's folder synced after the
// journal goes), and it is back at it after every write that needs less
// (a new caller's row, a last visit, the node table) and after the many
// writers' time; with the write-ahead log the hook syncs (NORMAL).
TEST_F(HostDbTest, EveryWayOfWritingLeavesTheConnectionDurable) {
  auto level = [&] {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_.db, "PRAGMA synchronous", -1, &s, nullptr),
              SQLITE_OK);
    const int value = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0)
                                                   : -1;
    sqlite3_finalize(s);
    return value;
  };
  constexpr int kNormal = 1, kExtra = 3;
  std::string error;
  EXPECT_EQ(level(), kExtra);
  UserRow ada;
  ASSERT_TRUE(LoadOrCreateUser(db_, "Ada", &ada, &error)) << error;
  EXPECT_EQ(level(), kExtra);
  ASSERT_TRUE(SetLastVisit(db_, "Ada", DbTimeText(), &error)) << error;
  EXPECT_EQ(level(), kExtra);
  UserRow bo;
  for (const DoorCaller& caller :
       {DoorCaller{"synchronet", 7, "Bo"}, DoorCaller{"mystic", 0, "Bo"}}) {
    ASSERT_TRUE(LoadOrCreateDoorUser(db_, caller, &bo, &error)) << error;
    EXPECT_EQ(level(), kExtra);
  }
  ASSERT_TRUE(SetLastVisitOf(db_, bo.id, DbTimeText(), &error)) << error;
  EXPECT_EQ(level(), kExtra);
  bool busy = false;
  NodeRow node{1, getpid(), "Ada", "127.0.0.1", DbTimeText(), ""};
  for (const bool many : {false, true, false}) {
    SCOPED_TRACE(many);
    ASSERT_TRUE(SetManyWriters(db_, many, &error)) << error;
    const int durable = many ? kNormal : kExtra;
    EXPECT_EQ(level(), durable);
    ASSERT_TRUE(ClaimNode(db_, node, &busy, &error)) << error;
    ASSERT_TRUE(SetNodeActivity(db_, 1, "Buying", &error)) << error;
    ASSERT_TRUE(ReleaseNode(db_, 1, node.pid, &error)) << error;
    EXPECT_EQ(level(), durable);
  }
  HostDb again;
  ASSERT_TRUE(OpenHostDb(again, dir_ + "/h.db", false, &error)) << error;
  std::swap(again, db_);
  EXPECT_EQ(level(), kExtra);
  std::swap(again, db_);
  CloseHostDb(again);
}

MessageRow PurchaseMessage(const std::string& caller) {
  MessageRow message;
  message.sender = "VENDORIA";
  message.recipient = "SYSOP";
  message.subject = "PURCHASE";
  message.sent_at = DbTimeText();
  message.lines = {"Gold Membership\t$25.00", "paid by check \\ 1001"};
  message.node = 2;
  message.caller = caller;
  return message;
}

// A write crosses to the server as one line: every byte of every field
// comes back, and a line that is no write is refused.
TEST(WriteTextTest, AWriteComesBackWholeAndOtherLinesAreRefused) {
  MessageRow message = PurchaseMessage("Ada\\Lovelace");
  message.lines.push_back(std::string("zero \0 byte\r", 12));
  message.subject = "tab\there";
  message.orders = {{3, -12}, {5, 99}};
  message.visit = 4;
  UserRow user;
  user.id = 7;
  user.level = 50;
  user.expiry = "03-25-27";
  struct Case {
    const MessageRow* message;
    const UserRow* user;
  };
  for (const Case& c : {Case{&message, &user}, Case{&message, nullptr},
                        Case{nullptr, &user}}) {
    const std::string text = WriteText(c.message, c.user);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    PendingWrite w;
    ASSERT_TRUE(ParseWriteText(text, &w)) << text;
    EXPECT_EQ(w.with_message, c.message != nullptr);
    EXPECT_EQ(w.with_user, c.user != nullptr);
    if (c.message != nullptr) {
      EXPECT_EQ(w.message.subject, message.subject);
      EXPECT_EQ(w.message.lines, message.lines);
      EXPECT_EQ(w.message.caller, message.caller);
      EXPECT_EQ(w.message.node, 2);
      EXPECT_EQ(w.message.sent_at, message.sent_at);
      EXPECT_EQ(w.message.orders, message.orders);
      EXPECT_EQ(w.message.visit, 4);
    }
    if (c.user != nullptr) {
      EXPECT_EQ(w.user.id, 7);
      EXPECT_EQ(w.user.level, 50);
      EXPECT_EQ(w.user.expiry, "03-25-27");
    }
  }
  // A node of the build before names no orders: its line still reads.
  const std::string with_orders = WriteText(&message, &user);
  PendingWrite older;
  ASSERT_TRUE(ParseWriteText(
      with_orders.substr(0, with_orders.rfind('\t')), &older));
  EXPECT_TRUE(older.message.orders.empty());
  EXPECT_EQ(older.message.lines, message.lines);
  for (const char* orders : {"x;1:2", "4;1", "4;1:2,", "4;-1:2", "4"}) {
    PendingWrite w;
    EXPECT_FALSE(ParseWriteText(
        with_orders.substr(0, with_orders.rfind('\t') + 1) + orders, &w))
        << orders;
  }
  const std::string good = WriteText(nullptr, &user);
  for (const std::string& bad :
       {std::string(), std::string("W"), WriteText(nullptr, nullptr),
        "X" + good.substr(1), good + "\textra",
        good.substr(0, good.rfind('\t', good.size() - 10)),
        std::string("W\t0\t\t\t\t\t\t0\t\t1\tseven\t50\t"),
        std::string("W\t0\t\t\t\t\t\t0\t\t1\t7\t-5\t"),
        std::string("W\t2\t\t\t\t\t\t0\t\t1\t7\t50\t")}) {
    PendingWrite w;
    EXPECT_FALSE(ParseWriteText(bad, &w)) << bad;
  }
  // Damaged values of a write that is otherwise whole: each refused with
  // its reason.
  struct Damage {
    const char* what;
    MessageRow message;
    UserRow user;
    const char* reason;
  };
  UserRow beyond = user, wide = user, undated = user, no_id = user;
  beyond.level = 1215752152;
  wide.level = 256;
  undated.expiry = "02-30-27";
  no_id.id = 0;
  MessageRow untimed = message, far_node = message, long_subject = message;
  untimed.sent_at = "2026-13-01 10:00:00";
  far_node.node = -1;
  long_subject.subject.assign(2000, 'x');
  for (const Damage& d :
       {Damage{"level", message, beyond, "the level 1215752152"},
        Damage{"level byte", message, wide, "the level 256"},
        Damage{"expiry", message, undated, "the expiry"},
        Damage{"user id", message, no_id, "the user id"},
        Damage{"time", untimed, user, "the time"},
        Damage{"node", far_node, user, "the node -1"},
        Damage{"subject", long_subject, user, "a name or subject"}}) {
    SCOPED_TRACE(d.what);
    PendingWrite w;
    std::string why;
    EXPECT_FALSE(ParseWriteText(WriteText(&d.message, &d.user), &w, &why));
    EXPECT_EQ(why.rfind(d.reason, 0), 0u) << why;
  }
  std::string activity;
  ASSERT_TRUE(ParseActivityText(ActivityText("Buying\tnow\n"), &activity));
  EXPECT_EQ(activity, "Buying\tnow\n");
  EXPECT_FALSE(ParseActivityText("Buying", &activity));
  UserRow answered;
  PendingWrite upgrade;
  upgrade.with_user = true;
  upgrade.user = user;
  ASSERT_TRUE(ParseStoredAnswer(StoredAnswer(upgrade), &answered));
  EXPECT_EQ(answered.level, 50);
  EXPECT_EQ(answered.expiry, "03-25-27");
  EXPECT_FALSE(ParseStoredAnswer("refused", &answered));
  for (const char* bad : {"stored\t256\t03-25-27", "stored\t-1\t",
                          "stored\t50\t03-32-27", "stored\t50\tsoon"}) {
    EXPECT_FALSE(ParseStoredAnswer(bad, &answered)) << bad;
  }
  EXPECT_FALSE(ParseActivityText(ActivityText(std::string(2000, 'a')),
                                 &activity));
}

// A visit's name digests cross to the server as one line: every digest
// comes back in its order, and a line that is no such list is refused.
TEST(WriteTextTest, NamesComeBackWholeAndDamagedListsAreRefused) {
  const std::vector<uint64_t> some = {0, 0xffffffffffffffffull,
                                      0x0123456789abcdefull};
  std::vector<uint64_t> most(kMaxVisitNames);
  for (size_t i = 0; i < most.size(); ++i) {
    most[i] = NameDigest(7, "N" + std::to_string(i));
  }
  for (const auto& names : {some, most, std::vector<uint64_t>{}}) {
    const std::string text = VisitNamesText(42, names);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    PendingWrite w;
    ASSERT_TRUE(ParseVisitNamesText(text, &w)) << text;
    EXPECT_TRUE(w.with_names);
    EXPECT_FALSE(w.with_message || w.with_user);
    EXPECT_EQ(w.visit, 42);
    EXPECT_EQ(w.names, names);
    EXPECT_EQ(w.pid, 0);  // the server names the sender, never the line
    EXPECT_FALSE(ParseWriteText(text, &w));
  }
  std::vector<uint64_t> too_many = most;
  too_many.push_back(1);
  const std::string digest = "0123456789abcdef";
  struct Damage {
    std::string line;
    const char* reason;
  };
  for (const Damage& d : {
           Damage{"", "not a write of names"},
           Damage{"N", "not a write of names"},
           Damage{"N\t42", "not a write of names"},
           Damage{"N\t42\t" + digest + "\textra", "not a write of names"},
           Damage{"W\t42\t" + digest, "not a write of names"},
           Damage{"N\tforty\t" + digest, "not a write of names"},
           Damage{"N\t0\t" + digest, "the visit id"},
           Damage{"N\t-3\t" + digest, "the visit id"},
           Damage{"N\t42\t0123", "the names"},
           Damage{"N\t42\t0123456789ABCDEF", "the names"},
           Damage{"N\t42\t" + digest + "00", "the names"},
           Damage{"N\t42\t" + digest + "  " + digest, "the names"},
           Damage{"N\t42\t" + digest + " ", "the names"},
           Damage{"N\t42\t" + digest + " 0123456789abcdeg", "the names"},
           Damage{VisitNamesText(42, too_many), "the names"},
       }) {
    SCOPED_TRACE(d.line.substr(0, 60));
    PendingWrite w;
    std::string why;
    EXPECT_FALSE(ParseVisitNamesText(d.line, &w, &why));
    EXPECT_EQ(why.rfind(d.reason, 0), 0u) << why;
  }
}

// Writes of many nodes stored together: each user merged as SaveUser
// merges, an activity line only for the process that holds the node, and
// one bad write keeps all of them out.
TEST_F(HostDbTest, WritesStoredTogetherAreMergedAndAllOrNothing) {
  std::string error;
  UserRow ada, bob;
  ASSERT_TRUE(LoadOrCreateUser(db_, "Ada", &ada, &error)) << error;
  ASSERT_TRUE(LoadOrCreateUser(db_, "Bob", &bob, &error)) << error;
  bob.level = 100;
  bob.expiry = "12-31-27";
  ASSERT_TRUE(SaveUser(db_, &bob, &error)) << error;
  bool busy = false;
  ASSERT_TRUE(ClaimNode(db_, {1, getpid(), "Ada", "a", DbTimeText(), ""},
                        &busy, &error)) << error;
  ASSERT_TRUE(ClaimNode(db_, {2, 0x7ffffff0, "Bob", "b", DbTimeText(), ""},
                        &busy, &error)) << error;

  std::vector<PendingWrite> writes(2);
  writes[0].with_message = true;
  writes[0].message = PurchaseMessage("Ada");
  writes[0].with_user = true;
  writes[0].user = ada;
  writes[1].with_user = true;
  writes[1].user = bob;
  for (PendingWrite& w : writes) {
    w.user.level = 50;
    w.user.expiry = "03-25-27";
  }
  ASSERT_TRUE(StoreWrites(db_, &writes,
                          {{1, getpid(), "Buying"}, {2, 12345, "stale"}},
                          2000, &error)) << error;
  EXPECT_EQ(Stored("Ada").level, 50);
  EXPECT_EQ(Stored("Bob").level, 100);
  EXPECT_EQ(writes[1].user.level, 100);  // what Bob's node is answered
  EXPECT_EQ(writes[1].user.expiry, "12-31-27");
  EXPECT_EQ(MessageCount(), 1u);
  bool found = false;
  ASSERT_TRUE(MessageStored(db_, writes[0].message, &found, &error)) << error;
  EXPECT_TRUE(found);
  MessageRow other = writes[0].message;
  other.lines.back() += ".";
  ASSERT_TRUE(MessageStored(db_, other, &found, &error)) << error;
  EXPECT_FALSE(found);
  std::vector<NodeRow> nodes;
  ASSERT_TRUE(ListNodes(db_, &nodes, &error)) << error;
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].activity, "Buying");
  EXPECT_EQ(nodes[1].activity, "");

  writes[1].user.id = 9999;  // gone
  EXPECT_FALSE(StoreWrites(db_, &writes, {}, 2000, &error));
  EXPECT_EQ(MessageCount(), 1u);
}

// A visit's names stored with the other writes reach only a visit row of
// the process that sent them: names for another process's row change
// nothing and come back marked, so that the sender is refused.
TEST_F(HostDbTest, NamesStoredTogetherSetOnlyTheSendersVisitRow) {
  std::string error;
  VisitRow own, other;
  own.way = other.way = "node 1";
  own.since = other.since = DbTimeText();
  own.pid = getpid();
  other.pid = 0x7ffffff0;
  ASSERT_TRUE(BeginVisit(db_, &own, &error)) << error;
  ASSERT_TRUE(BeginVisit(db_, &other, &error)) << error;
  std::vector<PendingWrite> writes(3);
  writes[0].with_message = true;
  writes[0].message = PurchaseMessage("Ada");
  for (PendingWrite* w : {&writes[1], &writes[2]}) {
    ASSERT_TRUE(ParseVisitNamesText(
        VisitNamesText(w == &writes[1] ? own.id : other.id, {5, 6}), w));
    w->pid = getpid();
  }
  ASSERT_TRUE(StoreWrites(db_, &writes, {}, 2000, &error)) << error;
  EXPECT_EQ(MessageCount(), 1u);
  EXPECT_TRUE(writes[1].with_names);
  EXPECT_FALSE(writes[2].with_names);
  std::vector<VisitRow> rows;
  ASSERT_TRUE(ListVisits(db_, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  for (const VisitRow& row : rows) {
    const std::vector<uint64_t> expected =
        row.id == own.id ? std::vector<uint64_t>{5, 6}
                         : std::vector<uint64_t>{};
    EXPECT_EQ(row.names, expected) << row.id;
  }
}

// A delegate that stores through a connection of its own, as the board's
// server does, and then answers as told.
class ScriptedDelegate : public WriteDelegate {
 public:
  ScriptedDelegate(HostDb& server, Outcome outcome, bool stores)
      : server_(server), outcome_(outcome), stores_(stores) {}
  Outcome Store(const std::string& text, std::string* answer) override {
    ++asked;
    std::vector<PendingWrite> writes(1);
    if (stores_) {
      std::string error;
      EXPECT_TRUE(ParseWriteText(text, &writes[0])) << text;
      EXPECT_TRUE(StoreWrites(server_, &writes, {}, 2000, &error)) << error;
    }
    *answer = outcome_ == Outcome::kRefused ? "refused"
                                             : StoredAnswer(writes[0]);
    return outcome_;
  }
  Outcome StoreNames(const std::string& text, std::string* answer) override {
    ++asked;
    std::vector<PendingWrite> writes(1);
    if (stores_) {
      std::string error;
      EXPECT_TRUE(ParseVisitNamesText(text, &writes[0])) << text;
      EXPECT_TRUE(StoreWrites(server_, &writes, {}, 2000, &error)) << error;
    }
    *answer = outcome_ == Outcome::kRefused ? "refused"
                                             : StoredAnswer(writes[0]);
    return outcome_;
  }
  void SetActivity(const std::string& activity) override {
    activities.push_back(activity);
  }
  int asked = 0;
  std::vector<std::string> activities;

 private:
  HostDb& server_;
  const Outcome outcome_;
  const bool stores_;
};

// Whatever the delegate does, the message is stored once and the upgrade
// is kept; after a delegate that went away the connection writes alone.
TEST_F(HostDbTest, WritesHandedToADelegateAreStoredOnceWhateverItAnswers) {
  using Outcome = WriteDelegate::Outcome;
  struct Case {
    Outcome outcome;
    bool delegate_stores;
    bool delegate_kept;
  } cases[] = {
      {Outcome::kStored, true, true},
      {Outcome::kRefused, false, true},
      {Outcome::kUnknown, true, false},  // stored, then the server went
      {Outcome::kUnknown, false, false},
  };
  HostDb server;
  std::string error;
  ASSERT_TRUE(OpenHostDb(server, dir_ + "/h.db", false, &error)) << error;
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "Caller " + std::to_string(++n);
    SCOPED_TRACE(name);
    UserRow user;
    ASSERT_TRUE(LoadOrCreateUser(db_, name, &user, &error)) << error;
    ScriptedDelegate delegate(server, c.outcome, c.delegate_stores);
    db_.delegate = &delegate;
    const size_t before = MessageCount();
    user.level = 50;
    ASSERT_TRUE(AddMessageAndSaveUser(db_, PurchaseMessage(name), &user,
                                      &error)) << error;
    EXPECT_EQ(delegate.asked, 1);
    EXPECT_EQ(MessageCount(), before + 1);
    EXPECT_EQ(Stored(name).level, 50);
    EXPECT_EQ(user.level, 50);
    EXPECT_EQ(db_.delegate == &delegate, c.delegate_kept);
    ASSERT_TRUE(SetNodeActivity(db_, 1, "Leaving", &error)) << error;
    EXPECT_EQ(delegate.activities.size(), c.delegate_kept ? 1u : 0u);
    db_.delegate = nullptr;
  }
  CloseHostDb(server);
}

// A visit's names handed to a delegate end in the row whatever it
// answers; the connection writes them itself where the delegate refused
// or went away, and keeps no delegate that went away.
TEST_F(HostDbTest, NamesHandedToADelegateReachTheRowWhateverItAnswers) {
  using Outcome = WriteDelegate::Outcome;
  struct Case {
    Outcome outcome;
    bool delegate_stores;
    bool delegate_kept;
  } cases[] = {
      {Outcome::kStored, true, true},
      {Outcome::kRefused, false, true},
      {Outcome::kUnknown, true, false},
      {Outcome::kUnknown, false, false},
  };
  HostDb server;
  std::string error;
  ASSERT_TRUE(OpenHostDb(server, dir_ + "/h.db", false, &error)) << error;
  uint64_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(++n);
    VisitRow row;
    row.way = "node 1";
    row.since = DbTimeText();
    ASSERT_TRUE(BeginVisit(db_, &row, &error)) << error;
    ScriptedDelegate delegate(server, c.outcome, c.delegate_stores);
    db_.delegate = &delegate;
    ASSERT_TRUE(SetVisitNames(db_, row.id, {n, n + 100}, &error)) << error;
    EXPECT_EQ(delegate.asked, 1);
    EXPECT_EQ(db_.delegate == &delegate, c.delegate_kept);
    db_.delegate = nullptr;
    std::vector<VisitRow> rows;
    ASSERT_TRUE(ListVisits(db_, &rows, &error)) << error;
    const std::vector<uint64_t> expected = {n, n + 100};
    for (const VisitRow& r : rows) {
      if (r.id == row.id) {
        EXPECT_EQ(r.names, expected);
      }
    }
  }
  CloseHostDb(server);
}

// With the write-ahead log (as under harbex serve) the commits sync the
// log themselves and checkpoint it as SQLite would: many commits leave a
// log of about a thousand pages at most, and every one of them is in the
// database for another connection.
TEST_F(HostDbTest, ManyCommitsWithTheWriteAheadLogKeepItsSizeBounded) {
  std::string error;
  ASSERT_TRUE(SetManyWriters(db_, true, &error)) << error;
  HostDb other;
  ASSERT_TRUE(OpenHostDb(other, dir_ + "/h.db", false, &error)) << error;
  EXPECT_TRUE(other.sync_after_commit);
  UserRow user;
  ASSERT_TRUE(LoadOrCreateUser(db_, "Wal Caller", &user, &error)) << error;
  MessageRow m;
  m.sender = "VENDORIA";
  m.recipient = "SYSOP";
  m.subject = "PURCHASE";
  m.sent_at = "2026-12-25 12:00:00";
  m.lines = {std::string(3000, 'x')};  // a page or more each
  constexpr int kCommits = 2500;
  for (int i = 0; i < kCommits; ++i) {
    HostDb& db = i % 2 == 0 ? db_ : other;
    ASSERT_TRUE(AddMessage(db, m, &error)) << error;
  }
  EXPECT_LT(fs::file_size(dir_ + "/h.db-wal"), 1100u * 4096u + 4096u);
  EXPECT_EQ(MessageCount(), static_cast<size_t>(kCommits));
  CloseHostDb(other);
}

// With the write-ahead log a writer waits its turn in a queue (a lock on
// the log file) before it takes SQLite's lock. Each way a write ends, a
// commit, a failed write rolled back or a write of nothing, gives the
// turn up: another connection's write (in another thread, as another
// node) then goes through at once, where a kept turn would leave it
// waiting for ever.
TEST_F(HostDbTest, EveryEndOfAWriteGivesTheWritersTurnUp) {
  std::string error;
  ASSERT_TRUE(SetManyWriters(db_, true, &error)) << error;
  HostDb other;
  ASSERT_TRUE(OpenHostDb(other, dir_ + "/h.db", false, &error)) << error;
  UserRow user;
  ASSERT_TRUE(LoadOrCreateUser(db_, "Queued Caller", &user, &error)) << error;
  ASSERT_TRUE(AddMessage(db_, MessageRow{}, &error)) << error;
  EXPECT_NE(db_.writer_queue, platform::kNoFile);
  MessageRow m;
  m.sender = "VENDORIA";
  m.recipient = "SYSOP";
  m.subject = "PURCHASE";
  m.sent_at = "2026-12-25 12:00:00";
  m.lines = {"one line"};
  UserRow missing = user;
  missing.id = 9999;
  const MessageRow nothing;
  const struct {
    const char* what;
    const MessageRow* message;
    UserRow* user;
    bool ok;
  } ends[] = {{"a commit", &m, &user, true},
              {"a failed write", &m, &missing, false},
              {"a write of nothing", &nothing, nullptr, true}};
  for (const auto& end : ends) {
    EXPECT_EQ(AddMessageAndSaveUser(db_, *end.message, end.user, &error),
              end.ok)
        << end.what;
    auto next = std::async(std::launch::async, [&] {
      std::string e;
      return AddMessage(other, m, &e);
    });
    const bool through =
        next.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!through) CloseHostDb(db_);  // lets the waiting write go
    EXPECT_TRUE(through) << "the turn was kept after " << end.what;
    EXPECT_TRUE(next.get()) << end.what;
  }
  EXPECT_NE(other.writer_queue, platform::kNoFile);
  EXPECT_EQ(MessageCount(), 4u);  // the commit's and the three of `other`
  CloseHostDb(other);
}

// The board's server waits only briefly for a writer that does not move
// (a node stopped in the middle of its write, holding its turn and
// SQLite's lock): its batch is refused, every node then writes its own.
TEST_F(HostDbTest, WritesStoredTogetherWaitOnlyBrieflyForAStuckWriter) {
  std::string error;
  ASSERT_TRUE(SetManyWriters(db_, true, &error)) << error;
  UserRow user;
  ASSERT_TRUE(LoadOrCreateUser(db_, "Stuck Caller", &user, &error)) << error;
  HostDb stuck;
  ASSERT_TRUE(OpenHostDb(stuck, dir_ + "/h.db", false, &error)) << error;
  platform::PlatformError ignored;
  const platform::FileHandle turn = platform::OpenFile(
      dir_ + "/h.db-wal", platform::OpenAccess::kReadOnly, &ignored);
  ASSERT_NE(turn, platform::kNoFile);
  ASSERT_TRUE(platform::LockFile(turn));
  ASSERT_EQ(sqlite3_exec(stuck.db, "BEGIN IMMEDIATE", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  std::vector<PendingWrite> writes(1);
  writes[0].with_user = true;
  writes[0].user = user;
  writes[0].user.level = 50;
  auto batch = std::async(std::launch::async, [&] {
    std::string e;
    return StoreWrites(db_, &writes, {}, 300, &e);
  });
  const bool back =
      batch.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  sqlite3_exec(stuck.db, "ROLLBACK", nullptr, nullptr, nullptr);
  platform::UnlockFile(turn);
  ASSERT_TRUE(back) << "the batch waited as long as the stuck writer";
  EXPECT_FALSE(batch.get());
  EXPECT_EQ(Stored("Stuck Caller").level, kNewUserLevel);
  ASSERT_TRUE(StoreWrites(db_, &writes, {}, 300, &error)) << error;
  EXPECT_EQ(Stored("Stuck Caller").level, 50);
  platform::CloseFile(turn);
  CloseHostDb(stuck);
}

TEST_F(HostDbTest, AUserHoldsOneNodeAtATime) {
  std::string error;
  bool busy = false;
  NodeRow ada{1, getpid(), "Ada", "127.0.0.1:5000", DbTimeText(), ""};
  ASSERT_TRUE(ClaimNode(db_, ada, &busy, &error)) << error;
  EXPECT_FALSE(busy);
  NodeRow again{2, getpid(), "ADA", "127.0.0.1:5001", DbTimeText(), ""};
  ASSERT_TRUE(ClaimNode(db_, again, &busy, &error)) << error;
  EXPECT_TRUE(busy);
  ASSERT_TRUE(SetNodeActivity(db_, 1, "Browsing", &error)) << error;
  std::vector<NodeRow> nodes;
  ASSERT_TRUE(ListNodes(db_, &nodes, &error)) << error;
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].activity, "Browsing");
  EXPECT_EQ(nodes[0].address, "127.0.0.1:5000");

  // A row whose process is gone (a killed node) does not keep the caller
  // out; another process's release does not free a node it does not hold.
  ASSERT_TRUE(ReleaseNode(db_, 1, getpid() + 100000, &error)) << error;
  ASSERT_TRUE(ListNodes(db_, &nodes, &error)) << error;
  EXPECT_EQ(nodes.size(), 1u);
  ASSERT_TRUE(ClearNodes(db_, &error)) << error;
  NodeRow dead{1, 0x7ffffff0, "Ada", "x", DbTimeText(), ""};
  ASSERT_TRUE(ClaimNode(db_, dead, &busy, &error)) << error;
  ASSERT_TRUE(ClaimNode(db_, again, &busy, &error)) << error;
  EXPECT_FALSE(busy);
  ASSERT_TRUE(ListNodes(db_, &nodes, &error)) << error;
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].node, 2);
}

TEST_F(HostDbTest, SysopsAreAccountsApartFromCallers) {
  std::string error;
  UserRow caller;
  bool taken = false;
  ASSERT_TRUE(RegisterUser(db_, "Pat", "$y$caller", &caller, &taken, &error));
  bool added = false;
  ASSERT_TRUE(SetSysop(db_, "Boss", "$y$first", &added, &error)) << error;
  EXPECT_TRUE(added);
  ASSERT_TRUE(SetSysop(db_, "BOSS", "$y$second", &added, &error)) << error;
  EXPECT_FALSE(added);  // the same sysop, a new password
  int64_t sysops = 0;
  ASSERT_TRUE(CountSysops(db_, &sysops, &error)) << error;
  EXPECT_EQ(sysops, 1);
  SysopRow row;
  bool found = false;
  ASSERT_TRUE(FindSysop(db_, "boss", &row, &found, &error)) << error;
  ASSERT_TRUE(found);
  EXPECT_EQ(row.name, "Boss");
  EXPECT_EQ(row.password_hash, "$y$second");
  // A caller is no sysop, and a sysop no caller.
  ASSERT_TRUE(FindSysop(db_, "Pat", &row, &found, &error));
  EXPECT_FALSE(found);
  UserRow user;
  ASSERT_TRUE(FindUser(db_, "Boss", &user, &found, &error));
  EXPECT_FALSE(found);
  ASSERT_TRUE(RemoveSysop(db_, "bOSS", &found, &error)) << error;
  EXPECT_TRUE(found);
  ASSERT_TRUE(RemoveSysop(db_, "Boss", &found, &error)) << error;
  EXPECT_FALSE(found);
  ASSERT_TRUE(FindSysop(db_, "Boss", &row, &found, &error));
  EXPECT_FALSE(found);
  int64_t count = -1;
  ASSERT_TRUE(CountSysops(db_, &count, &error)) << error;
  EXPECT_EQ(count, 0);
}

TEST_F(HostDbTest, ACallersLastVisitIsKeptByName) {
  std::string error;
  UserRow row;
  ASSERT_TRUE(LoadOrCreateUser(db_, "Ada", &row, &error)) << error;
  ASSERT_TRUE(LoadOrCreateUser(db_, "Bea", &row, &error)) << error;
  ASSERT_TRUE(SetLastVisit(db_, "ADA", "2026-12-25 18:00:00", &error)) << error;
  ASSERT_TRUE(SetLastVisit(db_, "Nobody", "2026-12-25 18:00:00", &error));
  std::vector<UserRow> users;
  ASSERT_TRUE(ListUsers(db_, &users, &error)) << error;
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].last_visit, "2026-12-25 18:00:00");
  EXPECT_EQ(users[1].last_visit, "");
}

TEST_F(HostDbTest, ADoorCallerIsTheirBbsUserNumber) {
  std::string error;
  UserRow row;
  // Rows from before user numbers: a caller known by name, a login.
  ASSERT_TRUE(LoadOrCreateUser(db_, "Dana Doo", &row, &error)) << error;
  row.level = 50;
  row.expiry = "04-01-27";
  ASSERT_TRUE(SaveUser(db_, &row, &error)) << error;
  ASSERT_TRUE(SetUserPending(db_, row.id, "CHAIN.TXT", &error)) << error;
  const int64_t dana_doo = row.id;
  ASSERT_TRUE(LoadOrCreateUser(db_, "Dana Door", &row, &error)) << error;
  const int64_t dana_door = row.id;
  bool taken = false;
  ASSERT_TRUE(RegisterUser(db_, "Eve", "$y$hash", &row, &taken, &error));

  // The first visit by number takes the row of that name over.
  UserRow dana;
  ASSERT_TRUE(LoadOrCreateDoorUser(db_, {"", 7, "Dana Door"}, &dana, &error))
      << error;
  EXPECT_EQ(dana.id, dana_door);
  EXPECT_EQ(dana.bbs_user, 7);
  // A later one under the other name finds the number, and folds that
  // name's row in: the higher level, the later expiry, the mark.
  ASSERT_TRUE(LoadOrCreateDoorUser(db_, {"", 7, "Dana Doo"}, &dana, &error))
      << error;
  EXPECT_EQ(dana.id, dana_door);
  EXPECT_EQ(dana.name, "Dana Door");
  EXPECT_EQ(dana.level, 50);
  EXPECT_EQ(dana.expiry, "04-01-27");
  EXPECT_EQ(dana.pending, "CHAIN.TXT");
  std::vector<UserRow> users;
  ASSERT_TRUE(ListUsers(db_, &users, &error)) << error;
  for (const UserRow& u : users) EXPECT_NE(u.id, dana_doo);

  // A login is another account; another BBS's number 7 another caller;
  // a file without a number finds the caller by name on their BBS.
  UserRow eve, other, by_name;
  ASSERT_TRUE(LoadOrCreateDoorUser(db_, {"", 9, "Eve"}, &eve, &error));
  EXPECT_NE(eve.id, row.id);
  EXPECT_EQ(eve.level, kNewUserLevel);
  ASSERT_TRUE(
      LoadOrCreateDoorUser(db_, {"wwiv", 7, "Dana Door"}, &other, &error));
  EXPECT_NE(other.id, dana.id);
  ASSERT_TRUE(
      LoadOrCreateDoorUser(db_, {"wwiv", 0, "DANA DOOR"}, &by_name, &error));
  EXPECT_EQ(by_name.id, other.id);
  // The host's own callers are still found by name, the door's not.
  bool found = false;
  ASSERT_TRUE(FindUser(db_, "Eve", &row, &found, &error));
  EXPECT_TRUE(found);
  EXPECT_EQ(row.password_hash, "$y$hash");
  ASSERT_TRUE(FindUser(db_, "Dana Door", &row, &found, &error));
  EXPECT_FALSE(found);
}

TEST(HostDbUpgradeTest, FirstUsersTableIsKeyedPerBbsWithEveryRowKept) {
  char pattern[] = "/tmp/harbex_hostdb_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string path = dir + "/h.db";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE users (id INTEGER PRIMARY KEY, name "
                         "TEXT NOT NULL UNIQUE COLLATE NOCASE, level INTEGER "
                         "NOT NULL, expiry TEXT NOT NULL DEFAULT '', "
                         "password_hash TEXT);"
                         "INSERT INTO users VALUES (4, 'Carl', 50, "
                         "'04-01-27', NULL), (9, 'Eve', 10, '', '$y$h');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    HostDb db;
    std::string error;
    ASSERT_TRUE(OpenHostDb(db, path, false, &error)) << error;
    std::vector<UserRow> users;
    ASSERT_TRUE(ListUsers(db, &users, &error)) << error;
    ASSERT_EQ(users.size(), 2u + open);  // and the caller of the first open
    EXPECT_EQ(users[0].id, 4);
    EXPECT_EQ(users[0].level, 50);
    EXPECT_EQ(users[0].expiry, "04-01-27");
    EXPECT_EQ(users[1].name, "Eve");
    // Names stay unique among the host's own; a BBS's caller may share one.
    bool taken = false;
    UserRow row;
    ASSERT_TRUE(RegisterUser(db, "CARL", "$y$x", &row, &taken, &error));
    EXPECT_TRUE(taken);
    if (open == 0) {
      ASSERT_TRUE(LoadOrCreateDoorUser(db, {"synchronet", 3, "Eve"}, &row,
                                       &error))
          << error;
    }
    CloseHostDb(db);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace harbex
