#include "harbex/orders/order_export.h"

#include <optional>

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

}  // namespace harbex
