#include "harbex/store_tool/store_setup.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>

#include "harbex/text/charset.h"
#include "harbex/text/display_file.h"

namespace harbex {
namespace {

namespace config = store::config;
namespace item = store::item;

constexpr size_t kMaxItems = store::order::kMaxItems;
constexpr double kMaxPrice = 99999.99;  // the widest AmountText keeps
// The payee's width on the check picture.
constexpr size_t kShownPayeeWidth = 40;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<int> ParseInt(std::string_view s) {
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
    return std::nullopt;
  }
  return value;
}

// A text field of the configuration: where it goes and its key.
struct TextKey {
  const char* key;
  std::string StoreSetup::*member;
  store::Field field;
  bool display_name;
};
const TextKey kTextKeys[] = {
    {"start_text_1", &StoreSetup::start_text_1, config::kStartText1, false},
    {"start_text_2", &StoreSetup::start_text_2, config::kStartText2, false},
    {"info_text", &StoreSetup::info_text, config::kInfoText, false},
    {"payee", &StoreSetup::payee, config::kPayeeName, false},
    {"opening_screen", &StoreSetup::opening_screen, config::kOpeningScreen,
     true},
    {"closing_screen", &StoreSetup::closing_screen, config::kClosingScreen,
     true},
};

// The keys of [ach]: the member, the widest value, and whether the value
// must be a routing number (nine digits with a good check digit) or a
// file origin (nine digits, or ten letters and digits).
enum class AchKind { kText, kRouting, kOrigin };
struct AchKey {
  const char* key;
  std::string AchOriginator::*member;
  size_t max;
  AchKind kind;
};
const AchKey kAchKeys[] = {
    {"company_name", &AchOriginator::company_name, 16, AchKind::kText},
    {"company_id", &AchOriginator::company_id, 10, AchKind::kText},
    {"immediate_origin", &AchOriginator::immediate_origin, 10,
     AchKind::kOrigin},
    {"immediate_destination", &AchOriginator::immediate_destination, 9,
     AchKind::kRouting},
    {"destination_name", &AchOriginator::destination_name, 23, AchKind::kText},
    {"origin_name", &AchOriginator::origin_name, 23, AchKind::kText},
};

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The check digit of the banks' routing numbers: the digits weighted 3, 7,
// 1 in turn add up to a multiple of ten.
bool RoutingCheckDigitHolds(std::string_view digits) {
  static const int kWeights[] = {3, 7, 1, 3, 7, 1, 3, 7, 1};
  int sum = 0;
  for (size_t i = 0; i < 9; ++i) sum += (digits[i] - '0') * kWeights[i];
  return sum % 10 == 0;
}

class Parser {
 public:
  explicit Parser(StoreSetup* out) : out_(out) {}

  bool Line(std::string_view raw) {
    ++line_;
    std::string_view s = Trim(raw);
    if (s.empty() || s.front() == '#') return true;
    if (s.front() == '[') return Section(s);
    // The keys of a section that was refused are not judged one by one.
    if (skipping_) return true;
    size_t eq = s.find('=');
    if (eq == std::string_view::npos) {
      return Fail("expected 'key = value' or a [section]");
    }
    std::string key(Trim(s.substr(0, eq)));
    std::string_view value = Trim(s.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (section_.empty()) return Fail("'" + key + "' comes before any section");
    if (!seen_.insert(key).second) {
      return Fail("'" + key + "' is given twice in this section");
    }
    if (section_ == "ach") {
      std::string error;
      if (!SetAchValue(key, value, &out_->ach, &error)) return Fail(error);
      return true;
    }
    return section_ == "store" ? StoreKey(key, value) : ItemKey(key, value);
  }

  bool Finish() { return FinishItem(); }
  const std::vector<std::string>& errors() const { return errors_; }
  const std::vector<int>& item_lines() const { return item_lines_; }
  bool store_seen() const { return store_seen_; }

 private:
  bool Fail(const std::string& what) { return FailAt(line_, what); }
  bool FailAt(int line, const std::string& what) {
    errors_.push_back("line " + std::to_string(line) + ": " + what);
    return false;
  }

  bool Section(std::string_view s) {
    if (s.back() != ']') return Fail("a section name must end with ']'");
    std::string name(Trim(s.substr(1, s.size() - 2)));
    FinishItem();
    seen_.clear();
    section_.clear();
    skipping_ = true;
    if (name == "store") {
      if (store_seen_) return Fail("[store] is given twice");
      store_seen_ = true;
    } else if (name == "item") {
      if (out_->items.size() == kMaxItems) {
        // Said once; the items after the 18th are not judged.
        if (too_many_) return false;
        too_many_ = true;
        return Fail("more than 18 items: the catalogue holds at most 18");
      }
      out_->items.emplace_back();
      item_line_ = line_;
      item_lines_.push_back(line_);
    } else if (name == "ach") {
      if (ach_seen_) return Fail("[ach] is given twice");
      ach_seen_ = true;
    } else {
      return Fail("unknown section [" + name +
                  "] (expected [store], [item] or [ach])");
    }
    section_ = name;
    skipping_ = false;
    return true;
  }

  // Text in code page 437, at most width - 1 characters.
  bool Text(const std::string& key, std::string_view value, size_t width,
            std::string* out) {
    std::optional<std::string> cp437 = Utf8ToCp437(value);
    if (!cp437.has_value()) {
      return Fail(key + " holds a character that code page 437 does not have");
    }
    if (cp437->size() > width - 1) {
      return Fail(key + " is over " + std::to_string(width - 1) +
                  " characters (" + std::to_string(cp437->size()) + ")");
    }
    for (unsigned char c : *cp437) {
      if (c < 32 || c == 127) return Fail(key + " holds a control character");
    }
    *out = *cp437;
    return true;
  }

  bool StoreKey(const std::string& key, std::string_view value) {
    if (key == "start_number") {
      std::optional<int> n = ParseInt(value);
      if (!n.has_value() || *n < 0 || *n > 255) {
        return Fail("start_number '" + std::string(value) +
                    "' is not a number from 0 to 255");
      }
      out_->start_number = *n;
      return true;
    }
    for (const TextKey& t : kTextKeys) {
      if (key != t.key) continue;
      if (!Text(key, value, t.field.width, &(out_->*t.member))) return false;
      if (t.display_name && !value.empty() && !IsDisplayBaseName(value)) {
        return Fail(key + " '" + std::string(value) +
                    "' may hold only letters, digits, '_' and '-'");
      }
      return true;
    }
    return Fail("unknown key '" + key + "' in [store]");
  }

  bool ItemKey(const std::string& key, std::string_view value) {
    StoreItem& it = out_->items.back();
    const std::string v(value);
    if (key == "name") {
      // A name given but refused is not also missing.
      name_given_ = !value.empty();
      return Text(key, value, item::kName.width, &it.name);
    }
    if (key == "price") {
      has_price_ = true;  // given, though perhaps wrong
      double price = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), price,
                                       std::chars_format::fixed);
      if (v.empty() || ec != std::errc() || end != v.data() + v.size() ||
          !std::isfinite(price)) {
        return Fail("price '" + v + "' is not a number");
      }
      if (price < 0) return Fail("price " + v + " is below zero");
      if (price > kMaxPrice) return Fail("price " + v + " is over 99999.99");
      if (std::fabs(price * 100 - std::round(price * 100)) > 1e-6) {
        return Fail("price " + v + " has more than two decimals");
      }
      it.price = static_cast<float>(price);
      return true;
    }
    if (key == "level") {
      std::optional<int> n = ParseInt(value);
      if (!n.has_value() || *n < 1 || *n > 255) {
        return Fail("level '" + v + "' is outside 1 to 255");
      }
      it.level = *n;
      return true;
    }
    if (key == "expiry_days") {
      std::optional<int> n = ParseInt(value);
      if (!n.has_value() || *n < 1 || *n > 32767) {
        return Fail("expiry_days '" + v + "' is outside 1 to 32767");
      }
      it.expiry_days = *n;
      return true;
    }
    return Fail("unknown key '" + key + "' in [item]");
  }

  // Every item needs a name (an empty name marks an empty catalogue slot)
  // and a price.
  bool FinishItem() {
    if (section_ != "item") return true;
    section_.clear();
    const StoreItem& it = out_->items.back();
    const std::string number = std::to_string(out_->items.size());
    bool ok = true;
    if (it.name.empty() && !name_given_) {
      ok = FailAt(item_line_, "item " + number + " has no name");
    }
    if (!has_price_) ok = FailAt(item_line_, "item " + number + " has no price");
    has_price_ = false;
    name_given_ = false;
    return ok;
  }

  StoreSetup* out_;
  int line_ = 0;
  int item_line_ = 0;
  std::string section_;
  std::set<std::string> seen_;
  bool store_seen_ = false;
  bool ach_seen_ = false;
  bool has_price_ = false;
  bool name_given_ = false;
  bool skipping_ = false;
  bool too_many_ = false;
  std::vector<int> item_lines_;
  std::vector<std::string> errors_;
};

std::string FormatValue(const std::string& cp437) {
  std::string v = Cp437ToUtf8(cp437);
  const bool keep_blanks =
      !v.empty() && (v.front() == ' ' || v.back() == ' ' ||
                     (v.size() >= 2 && v.front() == '"' && v.back() == '"'));
  return keep_blanks ? "\"" + v + "\"" : v;
}

std::string PriceText(float price) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(price));
  return text;
}

}  // namespace

bool SetAchValue(std::string_view key, std::string_view value,
                 AchOriginator* ach, std::string* error) {
  for (const AchKey& k : kAchKeys) {
    if (key != k.key) continue;
    const std::string name(key);
    const std::string v(value);
    for (char c : value) {
      if (c < 32 || c > 126) {
        *error = name + " may hold only printable ASCII characters";
        return false;
      }
    }
    if (value.size() > k.max) {
      *error = name + " is over " + std::to_string(k.max) + " characters (" +
               std::to_string(value.size()) + ")";
      return false;
    }
    if (k.kind == AchKind::kRouting &&
        (value.size() != 9 || !AllDigits(value) ||
         !RoutingCheckDigitHolds(value))) {
      *error = name + " '" + v +
               "' is not a routing number (nine digits, check digit last)";
      return false;
    }
    if (k.kind == AchKind::kOrigin) {
      bool ok = value.size() == 9 ? AllDigits(value) : value.size() == 10;
      for (char c : value) {
        ok = ok && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                    (c >= 'a' && c <= 'z'));
      }
      if (!ok) {
        *error = name + " '" + v +
                 "' is neither nine digits nor ten letters and digits";
        return false;
      }
    }
    ach->*k.member = v;
    return true;
  }
  *error = "unknown key '" + std::string(key) + "' in [ach]";
  return false;
}


bool CheckStoreText(std::string_view text, StoreSetup* out,
                    StoreCheck* check) {
  *out = StoreSetup();
  *check = StoreCheck();
  Parser parser(out);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    parser.Line(text.substr(at, end - at));
    at = end + 1;
  }
  parser.Finish();
  check->errors = parser.errors();
  check->item_lines = parser.item_lines();
  check->store_seen = parser.store_seen();
  return check->errors.empty();
}

bool ParseStoreText(std::string_view text, StoreSetup* out,
                    std::string* error) {
  StoreCheck check;
  if (CheckStoreText(text, out, &check)) return true;
  *error = check.errors.front();
  return false;
}

std::vector<std::string> StoreWarnings(
    const StoreSetup& setup, const StoreCheck& check,
    const std::optional<std::vector<std::string>>& display_names) {
  std::vector<std::string> warnings;
  auto at = [&](size_t item) {
    const std::string where =
        item < check.item_lines.size()
            ? "line " + std::to_string(check.item_lines[item]) + ": "
            : "";
    return where + "item " + std::to_string(item + 1);
  };
  if (!check.store_seen) {
    warnings.push_back("no [store] section: the store has no payee, texts or "
                       "display files");
  } else if (setup.payee.empty()) {
    warnings.push_back("no payee: the checks would be made out to nobody");
  }
  if (setup.payee.size() > kShownPayeeWidth) {
    warnings.push_back("the payee is over " + std::to_string(kShownPayeeWidth) +
                       " characters: the check shows only \"" +
                       Cp437ToUtf8(setup.payee.substr(0, kShownPayeeWidth)) +
                       "\"");
  }
  if (setup.items.empty()) {
    warnings.push_back("the catalogue has no items: nothing can be bought");
  }
  int64_t cents = 0;
  float total = 0;
  for (size_t i = 0; i < setup.items.size(); ++i) {
    const StoreItem& it = setup.items[i];
    if (it.price == 0) {
      warnings.push_back(at(i) + " is priced 0.00: it cannot be bought alone");
    }
    if (it.expiry_days > 0 && it.level == 0) {
      warnings.push_back(at(i) +
                         " has expiry_days but no level: buying it extends "
                         "nothing");
    }
    cents += std::llround(static_cast<double>(it.price) * 100);
    total += it.price;
  }
  if (std::llround(static_cast<double>(total) * 100) != cents) {
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%02lld",
                  static_cast<long long>(cents / 100),
                  static_cast<long long>(cents % 100));
    warnings.push_back(std::string("the prices add up to ") + text +
                       ", more than an order total holds to the cent");
  }
  const struct {
    const char* key;
    const std::string& name;
  } screens[] = {{"opening_screen", setup.opening_screen},
                 {"closing_screen", setup.closing_screen}};
  for (const auto& screen : screens) {
    if (screen.name.empty() || !display_names.has_value()) continue;
    const std::vector<std::string>& names = *display_names;
    if (FindDisplayFile(names, screen.name, /*plain=*/true).empty()) {
      warnings.push_back(std::string(screen.key) + " " + screen.name +
                         ": the store has no display file " + screen.name +
                         ".ASC for plain terminals");
    }
    if (FindDisplayFile(names, screen.name + "C", /*plain=*/false).empty()) {
      warnings.push_back(std::string(screen.key) + " " + screen.name +
                         ": the store has no display file " + screen.name +
                         "C.ANS for ANSI terminals");
    }
  }
  return warnings;
}

std::string FormatStoreText(const StoreSetup& setup) {
  std::string out;
  out += "[store]\n";
  out += "start_number = " + std::to_string(setup.start_number) + "\n";
  for (const TextKey& t : kTextKeys) {
    out += std::string(t.key) + " = " + FormatValue(setup.*t.member) + "\n";
  }
  for (const StoreItem& it : setup.items) {
    out += "\n[item]\n";
    out += "name = " + FormatValue(it.name) + "\n";
    out += "price = " + PriceText(it.price) + "\n";
    if (it.level > 0) out += "level = " + std::to_string(it.level) + "\n";
    if (it.expiry_days > 0) {
      out += "expiry_days = " + std::to_string(it.expiry_days) + "\n";
    }
  }
  if (!setup.ach.empty()) out += "\n" + FormatAchSection(setup.ach);
  return out;
}

std::string FormatAchSection(const AchOriginator& ach) {
  std::string out = "[ach]\n";
  for (const AchKey& k : kAchKeys) {
    const std::string& v = ach.*k.member;
    if (!v.empty()) out += std::string(k.key) + " = " + FormatValue(v) + "\n";
  }
  return out;
}

store::StoreConfig BuildConfig(const StoreSetup& setup) {
  store::StoreConfig c{};
  store::SetU8(c, config::kStartNumber,
               static_cast<uint8_t>(setup.start_number));
  for (const TextKey& t : kTextKeys)
    store::SetText(c, t.field, setup.*t.member);
  return c;
}

std::string BuildCatalog(const StoreSetup& setup) {
  std::string out;
  for (const StoreItem& it : setup.items) {
    store::ItemRecord r{};
    store::SetText(r, item::kName, it.name);
    store::SetFloat(r, item::kPrice, it.price);
    store::SetI16(r, item::kLevel, static_cast<int16_t>(it.level));
    store::SetI16(r, item::kExpiryDays, static_cast<int16_t>(it.expiry_days));
    out.append(reinterpret_cast<const char*>(r.data()), r.size());
  }
  return out;
}

StoreSetup ReadStoreFiles(std::string_view config_bytes,
                          std::string_view catalog_bytes) {
  StoreSetup setup;
  store::StoreConfig c{};
  for (size_t i = 0; i < c.size() && i < config_bytes.size(); ++i) {
    c[i] = static_cast<uint8_t>(config_bytes[i]);
  }
  setup.start_number = store::GetU8(c, config::kStartNumber);
  for (const TextKey& t : kTextKeys)
    setup.*t.member = store::GetText(c, t.field);

  for (size_t at = 0; at + item::kSize <= catalog_bytes.size();
       at += item::kSize) {
    store::ItemRecord r{};
    for (size_t i = 0; i < r.size(); ++i) {
      r[i] = static_cast<uint8_t>(catalog_bytes[at + i]);
    }
    StoreItem it;
    it.name = store::GetText(r, item::kName);
    it.price = store::GetFloat(r, item::kPrice);
    it.level = store::GetI16(r, item::kLevel);
    it.expiry_days = store::GetI16(r, item::kExpiryDays);
    setup.items.push_back(it);
  }
  return setup;
}

}  // namespace harbex
