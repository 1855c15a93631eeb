#include "harbex/orders/order_export.h"

#include <optional>

#include "platform/block_io.h"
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
  StoredOrder o;
  AchDraft draft;
  while (orders.Next(&o)) {
    if (!request.all && IsProcessed(o)) continue;
    if (!o.routing.has_value()) {
      if (notes.left_out) {
        notes.left_out(o, "the routing number is unreadable");
      }
      continue;
    }
    if (ach) {
      DraftOf(o, &draft);
      const std::string problem = AchDraftProblem(draft);
      if (!problem.empty()) {
        if (notes.left_out) notes.left_out(o, problem);
        continue;
      }
      if (!bank_file.Add(draft, error)) return false;
    } else if (!csv.Add(o)) {
      *error = "the CSV file could not be written";
      return false;
    }
    ++tally->orders;
    tally->total += store::GetFloat(o.record, store::order::kAmount);
    if (notes.exported) notes.exported(o);
  }
  if (orders.failed()) {
    *error = "the orders file could not be read";
    return false;
  }
  if (ach && tally->orders > 0 && !bank_file.Finish(error)) return false;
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
  }
  platform::UnlockFile(file);
  platform::CloseFile(file);
  return ok;
}

}  // namespace harbex
