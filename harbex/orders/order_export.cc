#include "harbex/orders/order_export.h"

#include <chrono>
#include <cstring>
#include <optional>

#include "platform/block_io.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "store/records.h"

namespace harbex {

bool ExportOrders(OrdersFileReader& orders,
                  const std::vector<std::string>& item_names,
                  const ExportRequest& request, ByteSink& out,
                  const ExportNotes& notes, ExportTally* tally,
                  std::string* error) {
  *tally = ExportTally();
  const bool ach = request.format == ExportFormat::kAch;
  CsvWriter csv(item_names, out);
  AchWriter bank_file(request.originator, request.dates, out);
  namespace order = store::order;
  AchDraft draft;
  // The order as a whole, made only for a note that takes one or for a
  // CSV row: most orders of a bank file need no copy.
  StoredOrder whole;
  int64_t index = 0;
  const uint8_t* record;
  char routing[9];
  auto whole_order = [&](bool readable) -> const StoredOrder& {
    whole.index = index;
    std::memcpy(whole.record.data(), record, order::kSize);
    if (readable) {
      whole.routing.emplace(routing, sizeof routing);
    } else {
      whole.routing.reset();
    }
    return whole;
  };
  while ((record = orders.NextRecord(&index)) != nullptr) {
    if (!request.all && record[order::kProcessed.offset] != 0) continue;
    if (!orders.routing().Read(record, routing)) {
      if (notes.left_out) {
        notes.left_out(whole_order(false), "the routing number is unreadable");
      }
      continue;
    }
    bool made_whole = false;
    if (ach) {
      DraftOf(record, index, std::string_view(routing, sizeof routing),
              &draft);
      const std::string problem = AchDraftProblem(draft);
      if (!problem.empty()) {
        if (notes.left_out) notes.left_out(whole_order(true), problem);
        continue;
      }
      if (!bank_file.Add(draft, error)) return false;
    } else {
      made_whole = true;
      if (!csv.Add(whole_order(true))) {
        *error = "the CSV file could not be written";
        return false;
      }
    }
    ++tally->orders;
    tally->total += store::GetFloat(record, order::kSize, order::kAmount);
    if (notes.exported) {
      notes.exported(made_whole ? whole : whole_order(true));
    }
    if (notes.exported_index) notes.exported_index(index);
  }
  if (orders.failed()) {
    *error = "the orders file could not be read";
    return false;
  }
  if (ach && tally->orders > 0 && !bank_file.Finish(error)) return false;
  return true;
}

bool AchDatesNow(const std::string& effective_date, const std::string& file_id,
                 AchDates* dates, std::string* error) {
  using namespace std::chrono;
  const platform::LocalTime now = platform::Now();
  dates->year = now.year;
  dates->month = now.month;
  dates->day = now.day;
  dates->hour = now.hour;
  dates->minute = now.minute;
  const std::string& id = file_id;
  if (id.size() != 1 ||
      !((id[0] >= 'A' && id[0] <= 'Z') || (id[0] >= '0' && id[0] <= '9'))) {
    *error = "--file-id must be one capital letter or digit";
    return false;
  }
  dates->file_id_modifier = id[0];
  year_month_day effective;
  if (!effective_date.empty()) {
    const std::string& e = effective_date;
    if (e.size() != 6 ||
        e.find_first_not_of("0123456789") != std::string::npos) {
      *error = "--effective-date must be YYMMDD";
      return false;
    }
    effective = year_month_day(year(2000 + std::stoi(e.substr(0, 2))),
                               month(std::stoi(e.substr(2, 2))),
                               day(std::stoi(e.substr(4, 2))));
    if (!effective.ok()) {
      *error = "--effective-date " + e + " is no date";
      return false;
    }
  } else {
    sys_days next = sys_days(year_month_day(year(now.year), month(now.month),
                                            day(now.day))) +
                    days(1);
    while (weekday(next) == Saturday || weekday(next) == Sunday) {
      next += days(1);
    }
    effective = year_month_day(next);
  }
  dates->effective_year = static_cast<int>(effective.year());
  dates->effective_month = static_cast<int>(unsigned(effective.month()));
  dates->effective_day = static_cast<int>(unsigned(effective.day()));
  return true;
}

bool StoreOriginator(const std::string& store_dir, const std::string& from,
                     AchOriginator* originator, std::string* error) {
  const std::string path =
      from.empty() ? store_dir + "/" + kAchFileName : from;
  if (from.empty() && !platform::FileExists(path)) return true;
  std::string text;
  if (!platform::ReadWholeFile(path, &text, nullptr)) {
    *error = "cannot read store file " + path;
    return false;
  }
  StoreSetup setup;
  if (!ParseStoreText(text, &setup, error)) {
    *error = path + ": " + *error;
    return false;
  }
  *originator = setup.ach;
  return true;
}

bool MarkOrdersProcessed(const std::string& path,
                         const std::vector<int64_t>& indexes,
                         store::PackedDate date, const MarkNotes& notes,
                         std::string* error) {
  namespace order = store::order;
  platform::FileHandle file = platform::kNoFile;
  if (platform::FileExists(path)) {
    file = platform::OpenFile(path, platform::OpenAccess::kReadWrite, nullptr);
  }
  if (file == platform::kNoFile) {
    *error = "cannot open " + path;
    return false;
  }
  if (!platform::LockFile(file)) {
    platform::CloseFile(file);
    *error = "cannot lock " + path;
    return false;
  }
  const int64_t count = platform::FileLength(file) / order::kSize;
  bool ok = true;
  for (int64_t index : indexes) {
    if (index < 0 || index >= count) {
      *error = "there is no order " + std::to_string(index);
      ok = false;
      break;
    }
  }
  // A bit an order of the file, not a node an index given.
  std::vector<bool> seen(ok ? static_cast<size_t>(count) : 0);
  bool wrote = false;
  for (size_t i = 0; ok && i < indexes.size(); ++i) {
    const int64_t index = indexes[i];
    if (seen[static_cast<size_t>(index)]) continue;
    seen[static_cast<size_t>(index)] = true;
    store::OrderRecord record{};
    const int64_t at = index * static_cast<int64_t>(order::kSize);
    if (platform::ReadFileAt(file, record.data(), record.size(), at) !=
        static_cast<int64_t>(record.size())) {
      *error = "cannot read order " + std::to_string(index);
      ok = false;
      break;
    }
    if (store::GetU8(record, order::kProcessed) != 0) {
      if (notes.already) {
        notes.already(index, store::GetI32(record, order::kProcessedDate));
      }
      continue;
    }
    MarkProcessed(record, date);
    const size_t mark_size =
        order::kProcessedDate.end() - order::kProcessed.offset;
    if (platform::WriteFileAt(
            file, record.data() + order::kProcessed.offset, mark_size,
            at + static_cast<int64_t>(order::kProcessed.offset)) !=
        static_cast<int64_t>(mark_size)) {
      *error = "cannot write order " + std::to_string(index);
      ok = false;
      break;
    }
    if (notes.marked) notes.marked(index);
    wrote = true;
  }
  // The marks are on the disk before anyone is told they are made (and
  // before the list of the export they mark is given up).
  if (wrote && !platform::SyncFileData(file) && ok) {
    *error = "cannot get the marks onto the disk of " + path;
    ok = false;
  }
  platform::UnlockFile(file);
  platform::CloseFile(file);
  return ok;
}

}  // namespace harbex
