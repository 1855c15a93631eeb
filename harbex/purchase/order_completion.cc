#include "harbex/purchase/order_completion.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "harbex/hostlog/host_log.h"
#include "harbex/text/charset.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "store/completion.h"
#include "store/record_file.h"
#include "store/records.h"
#include "store/text.h"

namespace harbex {
namespace {

std::string OrdersPath(const std::string& store) {
  return store + "/" + store::kOrdersFileName;
}

std::string CatalogPath(const std::string& store) {
  return store + "/" + store::kCatalogFileName;
}

// The orders file, open for reading while the object lives.
class OrdersFile {
 public:
  explicit OrdersFile(const std::string& store) {
    store::Open(file_, OrdersPath(store), store::OpenMode::kReadOnly);
    if (file_.IsOpen()) {
      count_ = store::FileSize(file_) /
               static_cast<int64_t>(store::order::kSize);
    }
  }
  ~OrdersFile() { store::Close(file_); }
  OrdersFile(const OrdersFile&) = delete;
  OrdersFile& operator=(const OrdersFile&) = delete;

  int64_t count() const { return count_; }
  bool Read(int64_t index, store::OrderRecord* out) {
    *out = {};
    return index >= 0 && index < count_ &&
           store::ReadAt(file_, out->data(), index, store::order::kSize) ==
               store::order::kSize;
  }

 private:
  store::RecordFile file_;
  int64_t count_ = 0;
};

// The rule's message as the session stores it: each line in UTF-8.
std::vector<std::string> StoredLines(const std::vector<std::string>& cp437) {
  std::vector<std::string> lines;
  lines.reserve(cp437.size());
  for (const std::string& line : cp437) lines.push_back(Cp437ToUtf8(line));
  return lines;
}

// The caller's standing in the user record's form: the level byte and the
// expiry's eight characters, blank-padded as the session fills them.
store::Standing StandingOf(int level, const std::string& expiry) {
  store::Standing s;
  s.level = static_cast<uint8_t>(std::clamp(level, 0, 255));
  s.expiry = expiry.substr(0, 8);
  s.expiry.resize(8, ' ');
  return s;
}

// An expiry as the session reads it back from the user record: printable
// characters, blanks at both ends trimmed.
std::string ExpiryOfRecord(const std::string& field) {
  std::string expiry;
  for (char c : field) {
    const auto u = static_cast<unsigned char>(c);
    expiry += u >= 32 && u < 127 ? c : ' ';
  }
  while (!expiry.empty() && expiry.back() == ' ') expiry.pop_back();
  while (!expiry.empty() && expiry.front() == ' ') expiry.erase(0, 1);
  return expiry;
}

// The day the order was placed, from its record; today when the record
// holds no date. A start that completes the order later gives what the
// door would have given on that day.
platform::Date PurchaseDay(const store::OrderRecord& order) {
  const store::PackedDate packed =
      store::GetI32(order, store::order::kOrderDate);
  const int yy = packed / 1000;
  const int day_of_year = packed % 1000;
  if (packed <= 0 || yy > 99 || day_of_year < 1 || day_of_year > 366) {
    return platform::Today();
  }
  using namespace std::chrono;
  const year_month_day d(sys_days(year(yy > 80 ? 1900 + yy : 2000 + yy) /
                                  January / 1) +
                         days(day_of_year - 1));
  return platform::Date{static_cast<int>(d.year()),
                        static_cast<int>(static_cast<unsigned>(d.month())),
                        static_cast<int>(static_cast<unsigned>(d.day()))};
}

// Removes receipts/<pid> (and its spares <pid>-1 to -9) of every process
// that no longer runs: a visit killed during its transfer leaves them.
void RemoveStaleReceipts(const std::string& store, HostLog& log) {
  const std::string receipts = store + "/receipts";
  const std::optional<std::vector<std::string>> names =
      platform::ListDirectory(receipts);
  if (!names.has_value()) return;
  for (const std::string& name : *names) {
    const size_t dash = name.find('-');
    const std::string digits = name.substr(0, dash);
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const int64_t pid = std::stoll(digits);
    if (pid == platform::ProcessId() || platform::ProcessAlive(pid)) continue;
    const std::string dir = receipts + "/" + name;
    if (platform::RemoveOwnDirectoryTree(dir)) {
      log.Write("removed the receipt folder " + dir +
                " of a visit that no longer runs");
    }
  }
}

// The buyer's names of order `index` as a visit's digests hold them: the
// first and last name, and the company and joint names where given; a
// name with a digit is one no visit digests, so it is left out.
bool OrderNames(OrdersFile& file, int64_t index,
                std::vector<std::string>* names) {
  names->clear();
  store::OrderRecord order;
  if (!file.Read(index, &order)) return false;
  namespace o = store::order;
  for (const store::Field field :
       {o::kFirstName, o::kLastName, o::kCompany, o::kJointFirstName,
        o::kJointLastName}) {
    const std::string name = store::GetText(order, field);
    if (!name.empty() && name.find_first_of("0123456789") == std::string::npos) {
      names->push_back(store::UpperCase(name));
    }
  }
  return true;
}

}  // namespace

int64_t OrdersOnFile(const std::string& store) {
  return OrdersFile(store).count();
}

std::vector<OrderRef> OrdersOfMessage(const std::string& store, int64_t from,
                                      int64_t to,
                                      const std::vector<std::string>& lines) {
  std::vector<OrderRef> found;
  if (lines.size() < 14) return found;
  OrdersFile orders(store);
  const std::vector<store::ItemRecord> catalog =
      store::ReadCatalog(CatalogPath(store));
  const size_t upgrade_line = lines.size() - store::kUpgradeLineFromEnd;
  store::OrderRecord order;
  const int64_t end = std::min(to, orders.count());
  for (int64_t index = std::max<int64_t>(from, 0); index < end; ++index) {
    if (!orders.Read(index, &order)) continue;
    const std::vector<std::string> rule = StoredLines(
        store::CompleteOrder(order, catalog, std::nullopt, platform::Today())
            .lines);
    if (rule.size() != lines.size()) continue;
    bool same = true;
    for (size_t i = 0; i < rule.size() && same; ++i) {
      same = i == upgrade_line || rule[i] == lines[i];
    }
    if (same) {
      found.push_back(
          {index, static_cast<int64_t>(store::OrderFingerprint(order))});
    }
  }
  return found;
}

namespace {

constexpr char kWebWay[] = "web";

std::string InHandPath(const std::string& store, int64_t pid) {
  return store + "/.harbex-web-" + std::to_string(pid) + ".orders";
}

}  // namespace

bool VisitAlive(const VisitRow& visit, const std::string& store,
                int64_t* owns_from) {
  const bool alive =
      visit.pid == platform::ProcessId() ||
      (visit.pid_start == 0
           ? platform::ProcessAlive(visit.pid)
           : platform::ProcessStartTime(visit.pid) == visit.pid_start);
  if (owns_from == nullptr) return alive;
  *owns_from = visit.orders_at_start;
  // The storefront's process row and the rows of its orders in hand
  // alike: what the process has in hand is what they may still complete.
  if (!alive || visit.way.compare(0, 3, kWebWay) != 0) return alive;
  std::string text;
  int64_t from = 0;
  if (!platform::ReadWholeFile(InHandPath(store, visit.pid), &text,
                               nullptr)) {
    return alive;  // no file: every order since it began may be its own
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) {
    text.pop_back();
  }
  if (text.empty()) {
    *owns_from = INT64_MAX;  // none in hand
  } else if (text.size() <= 18 &&
             text.find_first_not_of("0123456789") == std::string::npos) {
    from = std::stoll(text);
    *owns_from = std::max(visit.orders_at_start, from);
  }
  return alive;
}

WebOrdersInHand::~WebOrdersInHand() { Close(); }

bool WebOrdersInHand::Open(const std::string& store) {
  Close();
  path_ = InHandPath(store, platform::ProcessId());
  file_ = platform::OpenOwnReadWrite(path_);
  if (file_ == platform::kNoFile) return false;
  in_hand_ = true;  // so that Done writes
  Done();
  return true;
}

void WebOrdersInHand::Begin(int64_t from) {
  if (in_hand_) return;
  Write(std::to_string(from));
  in_hand_ = true;
}

void WebOrdersInHand::Done() {
  if (!in_hand_) return;
  Write("");
  in_hand_ = false;
}

void WebOrdersInHand::Close() {
  if (file_ == platform::kNoFile) return;
  platform::CloseFile(file_);
  file_ = platform::kNoFile;
  platform::RemoveFile(path_);
}

void WebOrdersInHand::Write(const std::string& text) {
  if (file_ == platform::kNoFile) return;
  // One write of a fixed width at the start: a reader sees the old text or
  // the new, padded with blanks.
  std::string padded = text;
  padded.resize(20, ' ');
  padded += '\n';
  if (platform::SeekFile(file_, 0, platform::SeekOrigin::kStart) == 0) {
    platform::WriteFile(file_, padded.data(), padded.size());
  }
}

namespace {

// Removes the order files (WebOrdersInHand) of storefronts that no longer
// run: one killed leaves its file.
void RemoveStaleInHandFiles(const std::string& store) {
  const std::optional<std::vector<std::string>> names =
      platform::ListDirectory(store);
  if (!names.has_value()) return;
  const std::string prefix = ".harbex-web-";
  const std::string suffix = ".orders";
  for (const std::string& name : *names) {
    if (name.size() <= prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) !=
            0) {
      continue;
    }
    const std::string digits = name.substr(
        prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const int64_t pid = std::stoll(digits);
    if (pid != platform::ProcessId() && !platform::ProcessAlive(pid)) {
      platform::RemoveFile(store + "/" + name);
    }
  }
}

}  // namespace

std::string RecoverStore(HostDb& db, const std::string& store) {
  HostLog log = HostLog::OfStore(store);
  RemoveStaleReceipts(store, log);
  RemoveStaleInHandFiles(store);
  OrdersFile file(store);
  const std::vector<store::ItemRecord> catalog =
      store::ReadCatalog(CatalogPath(store));
  OrdersOnDisk orders;
  orders.count = file.count();
  orders.fingerprint = [&file](int64_t index, int64_t* fingerprint) {
    store::OrderRecord order;
    if (!file.Read(index, &order)) return false;
    *fingerprint = static_cast<int64_t>(store::OrderFingerprint(order));
    return true;
  };
  orders.complete = [&file, &catalog](int64_t index, int level,
                                      const std::string& expiry,
                                      std::vector<std::string>* lines,
                                      int* new_level,
                                      std::string* new_expiry) {
    store::OrderRecord order;
    if (!file.Read(index, &order)) return false;
    const store::Completion c = store::CompleteOrder(
        order, catalog, StandingOf(level, expiry), PurchaseDay(order));
    *lines = StoredLines(c.lines);
    *new_level = c.standing.level;
    *new_expiry = ExpiryOfRecord(c.standing.expiry);
    return true;
  };
  orders.names = [&file](int64_t index, std::vector<std::string>* names) {
    return OrderNames(file, index, names);
  };
  orders.alive = [&store](const VisitRow& visit, int64_t* owns_from) {
    return VisitAlive(visit, store, owns_from);
  };
  RecoveryReport report;
  std::string error;
  if (!RecoverOrders(db, orders, &report, &error)) {
    const std::string line =
        "the orders of visits that were cut off cannot be completed now (" +
        error + "): they and their visits are left for the next start";
    log.Write(line);
    return line;
  }
  std::string notice;
  for (const auto& [index, caller] : report.completed) {
    const std::string line = "order " + std::to_string(index) + " of " +
                             caller +
                             ", whose visit was cut off before it was "
                             "completed, is completed now (upgrade and "
                             "message" +
                             (report.in_spool
                                  ? ", kept in " + db.spool_path +
                                        " until a start can store them)"
                                  : ")");
    log.Write(line);
    notice += (notice.empty() ? "" : "\n") + line;
  }
  for (const OrderProblem& p : report.new_problems) {
    const std::string line = "order " + std::to_string(p.index) +
                             " has no upgrade and no message, and cannot be "
                             "completed by the host: " +
                             p.reason + "; see harbex orders";
    log.Write(line);
    notice += (notice.empty() ? "" : "\n") + line;
  }
  return notice;
}

std::vector<std::string> OrderProblemLines(HostDb& db) {
  std::vector<OrderProblem> problems;
  std::vector<std::string> lines;
  std::string error;
  if (!ListOrderProblems(db, &problems, &error)) {
    lines.push_back("the orders a start could not complete cannot be read: " +
                    error);
    return lines;
  }
  for (const OrderProblem& p : problems) {
    lines.push_back("order " + std::to_string(p.index) +
                    ": no upgrade and no message (" + p.reason +
                    "; noted " + p.noted_at + "): give them by hand");
  }
  return lines;
}

}  // namespace harbex
