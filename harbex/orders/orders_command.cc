// harbex orders: the sysop's order processing. Lists the store's orders,
// exports those not yet processed for the bank (CSV, or an ACH file), and
// marks the exported orders processed once the bank has them.
#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bank/routing_scramble.h"
#include "harbex/commands.h"
#include "harbex/common/console.h"
#include "harbex/orders/ach_file.h"
#include "harbex/orders/byte_sink.h"
#include "harbex/orders/order_book.h"
#include "harbex/orders/order_export.h"
#include "harbex/purchase/order_completion.h"
#include "harbex/store_tool/store_setup.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "platform/private_file.h"
#include "platform/terminal.h"
#include "store/record_file.h"
#include "store/records.h"
#include "store/text.h"

namespace harbex {
namespace {

namespace order = store::order;

// The orders of the last export, beside the store's files, for
// --mark-processed.
constexpr char kLastExportFileName[] = "last-export.txt";
// Its line that names the export's file, written before the file is put
// in place: "# file: N bytes, check HEX, PATH"; and the line added once
// the file is in place.
constexpr char kBankFileLine[] = "# file: ";
constexpr char kInPlaceLine[] = "# the file is in place";

// A sink that passes its bytes on and counts and checks them (64-bit
// FNV-1a), so that an export's file can be known again.
class CheckedSink final : public ByteSink {
 public:
  explicit CheckedSink(ByteSink& out) : out_(out) {}
  bool Write(std::string_view bytes) override {
    Add(bytes);
    return out_.Write(bytes);
  }
  void Add(std::string_view bytes) {
    for (char c : bytes) {
      check_ = (check_ ^ static_cast<uint8_t>(c)) * 0x100000001b3ULL;
    }
    size_ += static_cast<int64_t>(bytes.size());
  }
  int64_t size() const { return size_; }
  std::string CheckText() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(check_));
    return text;
  }

 private:
  ByteSink& out_;
  uint64_t check_ = 0xcbf29ce484222325ULL;
  int64_t size_ = 0;
};

// A sink that takes everything and keeps nothing.
class NullSink final : public ByteSink {
 public:
  bool Write(std::string_view) override { return true; }
};

// `path` from the root, so that a later run from another directory finds
// it: its directory resolved, its name as given.
std::string FullPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string real = platform::RealPath(dir);
  if (real.empty()) return path;
  return (real == "/" ? "" : real) + "/" + name;
}

// True when the file a kBankFileLine names ("N bytes, check HEX, PATH")
// is there with those bytes.
bool IsExportedFile(const std::string& line) {
  const size_t bytes_end = line.find(" bytes, check ");
  const size_t check_at = bytes_end + std::strlen(" bytes, check ");
  if (bytes_end == std::string::npos || line.size() < check_at + 18 ||
      line.compare(check_at + 16, 2, ", ") != 0) {
    return false;
  }
  const std::string path = line.substr(check_at + 18);
  std::string bytes;
  if (!platform::ReadWholeFile(path, &bytes, nullptr)) return false;
  NullSink none;
  CheckedSink check(none);
  check.Add(bytes);
  return line.compare(0, bytes_end, std::to_string(check.size())) == 0 &&
         line.compare(check_at, 16, check.CheckText()) == 0;
}

struct OrdersOptions {
  std::string store;
  std::vector<std::string> indexes;
  bool show_bank = false;
  int mends = 0;
  std::vector<std::string> export_to;  // format and file
  bool all = false;
  bool force = false;
  bool mark = false;
  std::string from;
  std::string effective_date;
  std::string file_id = "A";
  // [ach] values given as options, by key.
  std::vector<std::pair<std::string, std::string>> ach_values;
};

std::optional<int64_t> ParseIndex(const std::string& s) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() ||
      value < 0) {
    return std::nullopt;
  }
  return value;
}

// The terminal as a sink, written a buffer at a time.
class StdoutSink final : public ByteSink {
 public:
  ~StdoutSink() override { Flush(); }
  bool Write(std::string_view bytes) override {
    buffer_.append(bytes);
    return buffer_.size() < kFlushAt || Flush();
  }
  bool Flush() {
    const bool ok = platform::WriteAll(1, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }

 private:
  static constexpr size_t kFlushAt = 64 * 1024;
  std::string buffer_;
};

struct Store {
  std::string dir;
  std::vector<std::string> item_names;
};

// Finds the store, reads its catalogue, and opens its orders file in
// `orders`.
bool OpenStore(const OrdersOptions& a, Store* s,
               std::optional<OrdersFileReader>* orders, std::string* error) {
  if (!FindStore(a.store, &s->dir, error)) return false;
  bool key_invalid = false;
  const bank::RoutingKey key = bank::ActiveRoutingKey(&key_invalid);
  if (key_invalid) {
    *error = std::string("the setting ") + bank::kRoutingKeySetting +
             " is not a valid routing key (ten map digits, \":\", nine "
             "position digits)";
    return false;
  }
  const std::string path = s->dir + "/" + store::kOrdersFileName;
  orders->emplace(key, a.mends);
  if (!(*orders)->Open(path)) {
    *error = "cannot read " + path;
    return false;
  }
  if ((*orders)->tail() != 0) {
    std::fprintf(stderr,
                 "harbex: the orders file ends in a partial record of %zu "
                 "bytes, left out\n",
                 (*orders)->tail());
  }
  for (const store::KeptTail& kept : store::KeptTornTails(path)) {
    std::fprintf(stderr,
                 "harbex: a partial record that ended the orders file is kept "
                 "in %s (%lld bytes); it is no order\n",
                 kept.path.c_str(), static_cast<long long>(kept.length));
  }
  std::string catalog;
  platform::ReadWholeFile(s->dir + "/" + store::kCatalogFileName, &catalog,
                          nullptr);
  s->item_names = CatalogNames(catalog);
  return true;
}

void Note(const std::string& what) {
  std::fprintf(stderr, "harbex: %s\n", what.c_str());
}

bool Originator(const OrdersOptions& a, AchOriginator* o, std::string* error) {
  std::string dir;
  if (!FindStore(a.store, &dir, error) ||
      !StoreOriginator(dir, a.from, o, error)) {
    return false;
  }
  for (const auto& [key, value] : a.ach_values) {
    if (!SetAchValue(key, value, o, error)) return false;
  }
  const std::string problem = AchOriginatorProblem(*o);
  if (!problem.empty()) {
    *error = problem +
             ": give them in the [ach] section of the store text file "
             "(harbex store build keeps it in the store, or give --from) or "
             "as options";
    return false;
  }
  return true;
}

int RunList(const OrdersOptions& a) {
  Store s;
  std::optional<OrdersFileReader> orders;
  std::string error;
  if (!OpenStore(a, &s, &orders, &error)) return Fail(error);
  StdoutSink out;
  ListingWriter listing(s.item_names, a.show_bank, out);
  StoredOrder o;
  // A terminal or pipe that takes no more ends the listing early.
  while (orders->Next(&o) && listing.Add(o)) {
  }
  if (orders->failed()) {
    out.Flush();
    return Fail("cannot read " + s.dir + "/" + store::kOrdersFileName);
  }
  listing.Finish();
  return 0;
}

int RunExport(const OrdersOptions& a) {
  const std::string& format = a.export_to[0];
  const std::string& path = a.export_to[1];
  if (format != "csv" && format != "ach") {
    return UsageError("--export takes csv or ach, then the file");
  }
  ExportRequest request;
  request.format = format == "ach" ? ExportFormat::kAch : ExportFormat::kCsv;
  request.all = a.all;
  std::string error;
  if (request.format == ExportFormat::kAch &&
      (!Originator(a, &request.originator, &error) ||
       !AchDatesNow(a.effective_date, a.file_id, &request.dates, &error))) {
    return Fail(error);
  }
  Store s;
  std::optional<OrdersFileReader> orders;
  if (!OpenStore(a, &s, &orders, &error)) return Fail(error);
  // Replacing the orders file by its own export would lose every order.
  const std::string orders_path = s.dir + "/" + store::kOrdersFileName;
  if (platform::SameExistingFile(path, orders_path)) {
    return Fail(path + " is the store's orders file; export to another file");
  }

  // What goes out is kept for --mark-processed, as it goes.
  const platform::LocalTime now = platform::Now();
  char when[32];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", now.year,
                now.month, now.day, now.hour, now.minute);
  const std::string record_path = s.dir + "/" + kLastExportFileName;
  PrivateFileSink record(record_path, true);
  record.Write(
      "# harbex orders: the orders of the last export, which\n"
      "# harbex orders STORE --mark-processed marks processed.\n# " +
      std::string(when) + " " + format + " " + path + "\n");
  PrivateFileSink bank_file(path, a.force);
  CheckedSink file(bank_file);
  ExportNotes notes;
  notes.exported_index = [&](int64_t index) {
    char line[24];
    char* end = std::to_chars(line, line + sizeof line - 1, index).ptr;
    *end++ = '\n';
    record.Write(std::string_view(line, static_cast<size_t>(end - line)));
  };
  notes.left_out = [](const StoredOrder& o, const std::string& why) {
    Note("order " + std::to_string(o.index) + ": " + why + "; not exported");
  };
  ExportTally tally;
  const bool exported =
      ExportOrders(*orders, s.item_names, request, file, notes, &tally, &error);
  if (bank_file.open_error() == platform::PlatformError::kExists) {
    return Fail(path + " already exists; give --force to replace it");
  }
  if (bank_file.open_error() != platform::PlatformError::kNone) {
    return Fail("cannot write " + path);
  }
  if (orders->failed()) {
    return Fail("cannot read " + s.dir + "/" + store::kOrdersFileName);
  }
  if (bank_file.failed()) return Fail("cannot write " + path);
  if (!exported) return Fail(error);
  if (tally.orders == 0) {
    Out("no orders to export; no file written\n");
    return 0;
  }
  // The list goes on the disk first, naming the file it is for, then the
  // file, then the list's word that the file is in place: whatever a crash
  // leaves, a whole export file has its list, and a list whose file never
  // came is known by the file's size and check (--mark-processed refuses
  // it).
  const std::string full_path = FullPath(path);
  record.Write(std::string(kBankFileLine) + std::to_string(file.size()) +
               " bytes, check " + file.CheckText() + ", " + full_path + "\n");
  if (record.Commit() != platform::PlatformError::kNone) {
    return Fail("cannot keep the list of the orders to export in " +
                record_path + "; nothing exported");
  }
  const platform::PlatformError written = bank_file.Commit();
  if (written == platform::PlatformError::kExists) {
    return Fail(path + " already exists; give --force to replace it");
  }
  if (written != platform::PlatformError::kNone) {
    return Fail("cannot write " + path);
  }
  if (!platform::AppendDurably(record_path, std::string(kInPlaceLine) + "\n")) {
    return Fail("wrote " + path + " but cannot say so in " + record_path +
                "; --mark-processed checks the file instead");
  }
  Out("exported " + std::to_string(tally.orders) +
      (tally.orders == 1 ? " order (" : " orders (") +
      store::DollarText(tally.total) + ") to " + path + "\n" +
      "Once the bank has the file: harbex orders " + a.store +
      " --mark-processed\n");
  return 0;
}

// Reads the indexes of the last export's record. An export cut short
// between its list and its file (a crash) is refused: the list names
// orders that no file holds.
bool LastExport(const std::string& path, std::vector<int64_t>* indexes,
                std::string* error) {
  std::string text;
  if (!platform::ReadWholeFile(path, &text, nullptr)) {
    *error = "no export to mark (" + path +
             " is missing): export first, or name the orders";
    return false;
  }
  std::string bank_file;  // the kBankFileLine's text, when there is one
  bool in_place = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind(kBankFileLine, 0) == 0) {
      bank_file = line.substr(std::strlen(kBankFileLine));
    } else if (line == kInPlaceLine) {
      in_place = true;
    }
    if (line.empty() || line[0] == '#') continue;
    std::optional<int64_t> index = ParseIndex(line);
    if (!index.has_value()) {
      *error = path + " holds a line that is no order number";
      return false;
    }
    indexes->push_back(*index);
  }
  // A list of before the bank file line came holds no such line, and is
  // taken as it is.
  if (!bank_file.empty() && !in_place && !IsExportedFile(bank_file)) {
    *error = "the last export did not finish (" + path +
             " names a file that is missing or not the one exported: " +
             bank_file + "); export again, or name the orders";
    return false;
  }
  return true;
}

int RunMark(const OrdersOptions& a) {
  std::string dir;
  std::string error;
  if (!FindStore(a.store, &dir, &error)) return Fail(error);
  const std::string record_path = dir + "/" + kLastExportFileName;
  std::vector<int64_t> indexes;
  const bool from_export = a.indexes.empty();
  if (from_export) {
    if (!LastExport(record_path, &indexes, &error)) return Fail(error);
  } else {
    for (const std::string& text : a.indexes) {
      std::optional<int64_t> index = ParseIndex(text);
      if (!index.has_value()) {
        return UsageError("'" + text + "' is not an order number");
      }
      indexes.push_back(*index);
    }
  }
  const platform::Date today = platform::Today();
  const store::PackedDate date =
      store::PackDate(today.month, today.day, today.year);
  std::string marked;
  int64_t marked_count = 0;
  MarkNotes notes;
  notes.marked = [&](int64_t index) {
    if (!marked.empty()) marked += ", ";
    marked += std::to_string(index);
    ++marked_count;
  };
  notes.already = [](int64_t index, store::PackedDate on) {
    Note("order " + std::to_string(index) + " was processed on " +
         store::PackedDateSlashText(on) + " already; left as it is");
  };
  const bool ok = MarkOrdersProcessed(dir + "/" + store::kOrdersFileName,
                                      indexes, date, notes, &error);
  if (marked_count > 0) {
    Out("marked " + std::to_string(marked_count) +
        (marked_count == 1 ? " order" : " orders") + " processed on " +
        store::PackedDateSlashText(date) + ": " + marked + "\n");
  }
  if (!ok) return Fail(error);
  if (marked_count == 0) Out("no order marked\n");
  // The export is done with: a second --mark-processed does not mark its
  // orders again. The marks are on the disk already (MarkOrdersProcessed
  // syncs them), so a list that a power cut brings back only finds them
  // marked.
  if (from_export) {
    platform::RemoveFile(record_path);
    platform::SyncDirectory(dir);
  }
  return 0;
}

// A start on the store: what visits cut off left is completed, and the
// orders that could not be are named on the console. A store without a
// host database has nothing to complete.
void CompleteCutOffOrders(const std::string& store_dir) {
  std::string dir, error;
  if (!FindStore(store_dir, &dir, &error)) return;
  const std::string path = dir + "/" + kDbFileName;
  if (!platform::FileExists(path)) return;
  HostDb db;
  if (!OpenHostDb(db, path, /*create=*/false, &error)) {
    Note(error);
    return;
  }
  const std::string notice = AttachStoreSpool(db, dir);
  if (!notice.empty()) Note(notice);
  for (const std::string& line : OrderProblemLines(db)) Note(line);
  CloseHostDb(db);
}

int RunOrders(const OrdersOptions& a) {
  if (!a.indexes.empty() && !a.mark) {
    return UsageError("order numbers are given only with --mark-processed");
  }
  CompleteCutOffOrders(a.store);
  if (a.mark) return RunMark(a);
  if (!a.export_to.empty()) return RunExport(a);
  return RunList(a);
}

}  // namespace

void AddOrdersCommands(CLI::App& app, int* status) {
  auto o = std::make_shared<OrdersOptions>();
  CLI::App* c = app.add_subcommand(
      "orders",
      "list the store's orders, export them for the bank, mark them "
      "processed");
  c->add_option("STORE", o->store, "the store directory")->required();
  c->add_option("INDEX", o->indexes,
                "with --mark-processed: the orders to mark (default: those "
                "of the last export)");
  c->add_flag("--show-bank", o->show_bank,
              "show routing and account numbers in full");
  c->add_option("--mended", o->mends,
                "how many times ordmend has rewritten the orders file")
      ->check(CLI::NonNegativeNumber);
  CLI::Option* export_option =
      c->add_option("--export", o->export_to,
                    "write the orders not yet processed: csv FILE or ach FILE")
          ->expected(2)
          ->type_name("csv|ach FILE");
  c->add_flag("--all", o->all, "export processed orders too")
      ->needs(export_option);
  c->add_flag("--force", o->force, "replace an existing export file")
      ->needs(export_option);
  c->add_flag("--mark-processed", o->mark,
              "mark the orders of the last export (or those named) processed "
              "today")
      ->excludes(export_option);
  c->add_option("--from", o->from,
                "a store text file whose [ach] section names the originator");
  c->add_option("--effective-date", o->effective_date,
                "ach: the day the bank is to collect, YYMMDD (default: the "
                "next weekday)");
  c->add_option("--file-id", o->file_id,
                "ach: the file's letter, A for the day's first file, B for "
                "the next, ...")
      ->capture_default_str();
  for (const char* key :
       {"company_name", "company_id", "immediate_origin",
        "immediate_destination", "origin_name", "destination_name"}) {
    std::string option = std::string("--") + key;
    for (char& ch : option) {
      if (ch == '_') ch = '-';
    }
    c->add_option_function<std::string>(
        option,
        [o, key](const std::string& value) {
          o->ach_values.emplace_back(key, value);
        },
        std::string("ach: ") + key + ", over the [ach] section");
  }
  c->callback([o, status] { *status = RunOrders(*o); });
}

}  // namespace harbex
