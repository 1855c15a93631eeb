#include "harbex/orders/order_book.h"

#include <cmath>
#include <cstdio>

#include "bank/bank_checks.h"
#include "harbex/common/console.h"
#include "harbex/text/charset.h"

namespace harbex {
namespace {

namespace order = store::order;

std::string Text(const StoredOrder& o, store::Field field) {
  return store::GetText(o.record, field);
}

// A stored text for the terminal.
std::string ShownText(const std::string& cp437) {
  return Shown(Cp437ToUtf8(cp437));
}

std::string JoinNames(const std::string& first, const std::string& last) {
  if (first.empty()) return last;
  if (last.empty()) return first;
  return first + " " + last;
}

std::vector<std::string> BoughtItems(const StoredOrder& o,
                                     const std::vector<std::string>& names) {
  std::vector<std::string> items;
  for (int j = 1; j <= order::kMaxItems; ++j) {
    if (store::GetItemBought(o.record, j) == 0) continue;
    const size_t at = static_cast<size_t>(j - 1);
    items.push_back(at < names.size() && !names[at].empty()
                        ? names[at]
                        : "item " + std::to_string(j) +
                              " (not in the catalogue)");
  }
  return items;
}

std::string CsvField(const std::string& utf8) {
  if (utf8.find_first_of(",\"\r\n") == std::string::npos) return utf8;
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string AmountDecimal(float amount) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(amount));
  return text;
}

std::string DateOrEmpty(int32_t packed) {
  return packed == 0 ? "" : store::PackedDateSlashText(packed);
}

}  // namespace

std::vector<StoredOrder> ReadOrders(std::string_view bytes,
                                    const bank::RoutingKey& key, int mends,
                                    size_t* tail) {
  std::vector<StoredOrder> orders;
  const size_t count = bytes.size() / order::kSize;
  if (tail != nullptr) *tail = bytes.size() % order::kSize;
  orders.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    StoredOrder o;
    o.index = static_cast<int64_t>(i);
    for (size_t b = 0; b < order::kSize; ++b) {
      o.record[b] = static_cast<uint8_t>(bytes[i * order::kSize + b]);
    }
    // The field is nine digits and a zero byte; anything else in it is no
    // scrambled number.
    std::optional<std::string> routing = bank::DecryptRouting(
        store::GetText(o.record, order::kRoutingNumber), key, mends);
    if (routing.has_value() && bank::IsValidRoutingNumber(*routing)) {
      o.routing = routing;
    }
    orders.push_back(o);
  }
  return orders;
}

std::vector<std::string> CatalogNames(std::string_view bytes) {
  std::vector<std::string> names;
  for (size_t at = 0; at + store::item::kSize <= bytes.size();
       at += store::item::kSize) {
    store::ItemRecord r{};
    for (size_t i = 0; i < r.size(); ++i) {
      r[i] = static_cast<uint8_t>(bytes[at + i]);
    }
    names.push_back(store::GetText(r, store::item::kName));
  }
  return names;
}

bool IsProcessed(const StoredOrder& o) {
  return store::GetU8(o.record, order::kProcessed) != 0;
}

std::string MaskedNumber(std::string_view number) {
  if (number.size() <= 4) return std::string(number.size(), '*');
  return std::string(number.size() - 4, '*') +
         std::string(number.substr(number.size() - 4));
}

std::string FormatListing(const std::vector<StoredOrder>& orders,
                          const std::vector<std::string>& item_names,
                          bool show_bank) {
  std::string out;
  int open = 0, unreadable = 0;
  double open_total = 0;
  for (const StoredOrder& o : orders) {
    const float amount = store::GetFloat(o.record, order::kAmount);
    const bool processed = IsProcessed(o);
    out +=
        "Order " + std::to_string(o.index) + "  " +
        store::PackedDateSlashText(store::GetI32(o.record, order::kOrderDate)) +
        "  " + store::DollarText(amount) + "  " +
        (processed ? "processed " + store::PackedDateSlashText(store::GetI32(
                                        o.record, order::kProcessedDate))
                   : std::string("not processed")) +
        "\n";
    out += "  Name     " + ShownText(JoinNames(Text(o, order::kFirstName),
                                               Text(o, order::kLastName)));
    const std::string joint = JoinNames(Text(o, order::kJointFirstName),
                                        Text(o, order::kJointLastName));
    if (!joint.empty()) out += " and " + ShownText(joint);
    out += "\n";
    const std::string company = Text(o, order::kCompany);
    if (!company.empty()) out += "  Company  " + ShownText(company) + "\n";
    const std::string account = Text(o, order::kAccountNumber);
    std::string routing = "unreadable (never exported)";
    if (o.routing.has_value()) {
      routing = show_bank ? *o.routing : MaskedNumber(*o.routing);
    }
    out += "  Bank     routing " + routing + "  account " +
           ShownText(show_bank ? account : MaskedNumber(account)) + "  check " +
           ShownText(Text(o, order::kCheckNumber)) + "\n";
    std::string items;
    for (const std::string& name : BoughtItems(o, item_names)) {
      items += (items.empty() ? "" : ", ") + ShownText(name);
    }
    out += "  Items    " + (items.empty() ? std::string("none") : items) + "\n";
    if (!o.routing.has_value()) {
      ++unreadable;
    } else if (!processed) {
      ++open;
      open_total += amount;
    }
  }
  out += std::to_string(orders.size()) +
         (orders.size() == 1 ? " order" : " orders") + ", " +
         std::to_string(open) + " to process (" +
         store::DollarText(open_total) + ")";
  if (unreadable > 0) {
    out += ", " + std::to_string(unreadable) +
           " with an unreadable routing "
           "number";
  }
  return out + "\n";
}

std::string FormatCsv(const std::vector<StoredOrder>& orders,
                      const std::vector<std::string>& item_names) {
  static const struct {
    const char* name;
    store::Field field;
  } kTexts[] = {
      {"company", order::kCompany},
      {"first_name", order::kFirstName},
      {"last_name", order::kLastName},
      {"joint_first_name", order::kJointFirstName},
      {"joint_last_name", order::kJointLastName},
      {"street", order::kStreet},
      {"city", order::kCity},
      {"state", order::kState},
      {"zip", order::kZip},
      {"account_number", order::kAccountNumber},
      {"routing_number", order::kRoutingNumber},
      {"check_number", order::kCheckNumber},
      {"phone", order::kPhone},
      {"social_security_number", order::kSocialSecurityNumber},
      {"licence_number", order::kLicenceNumber},
  };
  std::string out = "index,order_date,processed,processed_date";
  for (const auto& t : kTexts) out += std::string(",") + t.name;
  out += ",amount,items\r\n";
  for (const StoredOrder& o : orders) {
    out += std::to_string(o.index) + "," +
           DateOrEmpty(store::GetI32(o.record, order::kOrderDate)) + "," +
           (IsProcessed(o) ? "yes" : "no") + "," +
           DateOrEmpty(store::GetI32(o.record, order::kProcessedDate));
    for (const auto& t : kTexts) {
      const std::string value = t.field.offset == order::kRoutingNumber.offset
                                    ? o.routing.value_or("")
                                    : Cp437ToUtf8(Text(o, t.field));
      out += "," + CsvField(value);
    }
    std::string items;
    for (const std::string& name : BoughtItems(o, item_names)) {
      items += (items.empty() ? "" : "; ") + name;
    }
    out += "," + AmountDecimal(store::GetFloat(o.record, order::kAmount)) +
           "," + CsvField(Cp437ToUtf8(items)) + "\r\n";
  }
  return out;
}

AchDraft DraftOf(const StoredOrder& o) {
  AchDraft d;
  d.routing = o.routing.value_or("");
  d.account = Text(o, order::kAccountNumber);
  const double amount = store::GetFloat(o.record, order::kAmount);
  // Rounded to the cent; NaN, infinities and huge values become an amount
  // that AchDraftProblem refuses.
  d.cents = std::isfinite(amount) && amount > 0 && amount < 1e11
                ? static_cast<int64_t>(std::llround(amount * 100))
                : 0;
  // A business check is drawn on the company's account.
  const std::string company = Text(o, order::kCompany);
  d.name = !company.empty() ? company
                            : JoinNames(Text(o, order::kFirstName),
                                        Text(o, order::kLastName));
  d.order_index = o.index;
  return d;
}

void MarkProcessed(store::OrderRecord& record, store::PackedDate date) {
  store::SetU8(record, order::kProcessed, 1);
  store::SetI32(record, order::kProcessedDate, date);
}

}  // namespace harbex
