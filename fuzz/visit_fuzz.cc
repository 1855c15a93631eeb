// A whole text visit (HARBEX_MAIN) whose host replies come from the input.
//
// Input: lines. The first line is the terminal mode reply (its first
// byte; an empty line leaves the reply area untouched). The second is the
// caller's user record: "-" for none, else its expiry text (8 bytes) and
// then the security level as a decimal number. Every further line is the
// answer to the next command that asks for one (a key, a yes/no answer or
// a key: the line's first byte, an empty line leaving the buffer
// untouched; a typed line or a macro expansion: the whole line, longer
// than the buffer included). The caller stays until the lines run out, or
// until a gone check meets a line that is one byte 0x04. Examples:
// corpus/visit/. FUZZ_TRACE=1 prints each command and its reply.
//
// Beside the guide's promises on every command, the target checks that the
// visit ends soon after the caller has gone, that display files are those
// configured, in the terminal's form, and that a visit stores at most one
// order, as one whole record in the layout's form.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_host.h"
#include "platform/platform.h"
#include "store/records.h"
#include "store/text.h"

namespace {

using fuzzsupport::Door;
using fuzzsupport::Shown;
namespace order = store::order;

// Commands a visit may send in all, and after the caller was seen gone.
constexpr size_t kMaxCommands = 50000;
constexpr int kMaxAfterGone = 40;

struct Item {
  const char* name;
  float price;
  int16_t level;
  int16_t days;
};
const Item kCatalog[] = {
    {"Gold Membership", 25.0f, 50, 90},  {"Silver", 9.95f, 30, 0},
    {"Download Credits", 0.5f, 0, 30},   {"Zine", 3.0f, 0, 0},
    {"Bronze", 1.25f, 10, 7},            {"Sticker", 0.99f, 0, 0},
    {"Lifetime Member With A Long Name", 199.99f, 255, 32767},
};

const char* const kMacroOrder[] = {"@1@", "@7@", "@9@", "@2@",
                                   "@4@", "@5@", "@10@", "@3@"};

struct Script {
  std::vector<std::string> lines;
  size_t next = 0;
  bool gone = false;
  bool trace = false;
  std::optional<std::string> terminal;  // nullopt: untouched
  bool has_record = false;
};

Door& Setup() {
  static Door* door = nullptr;
  if (door != nullptr) return *door;
  door = &fuzzsupport::LoadDoor();
  store::StoreConfig config{};
  store::SetText(config, store::config::kPayeeName, "Vendoria Demo Store");
  store::SetText(config, store::config::kOpeningScreen, "VNDOPEN");
  store::SetText(config, store::config::kClosingScreen, "VNDCLOSE");
  door->WriteFile(store::kConfigFileName,
                  std::string(config.begin(), config.end()));
  std::string catalog;
  for (const Item& item : kCatalog) {
    store::ItemRecord r{};
    store::SetText(r, store::item::kName, item.name);
    store::SetFloat(r, store::item::kPrice, item.price);
    store::SetI16(r, store::item::kLevel, item.level);
    store::SetI16(r, store::item::kExpiryDays, item.days);
    catalog.append(r.begin(), r.end());
  }
  door->WriteFile(store::kCatalogFileName, catalog);
  return *door;
}

std::optional<std::string> Answer(Script& s, uint16_t number,
                                  const std::string& request) {
  std::optional<std::string> reply;
  switch (number) {
    case 10013:
      if (!s.gone && (s.next >= s.lines.size() || s.lines[s.next] == "\x04")) {
        s.gone = true;
      }
      reply = std::string(s.gone ? "Y" : "N");
      break;
    case 10028:
      reply = s.terminal;
      break;
    case 10030:
      reply = std::string(s.has_record ? "1" : "");
      break;
    default: {
      // A key, a yes/no answer, a line or a macro: the next line.
      if (s.next >= s.lines.size()) break;  // untouched: the default
      std::string line = s.lines[s.next++];
      if (number == 10009 || number == 10008) {
        if (!line.empty()) reply = line.substr(0, 1);
      } else {
        reply = line;
      }
      break;
    }
  }
  if (s.trace) {
    std::fprintf(stderr, "%u %s -> %s\n", number, Shown(request).c_str(),
                 reply ? Shown(*reply).c_str() : "(untouched)");
  }
  return reply;
}

// A text field holds its zero inside the field.
void CheckTextField(const std::string& r, store::Field f, const char* name,
                    bool upper) {
  const std::string field = r.substr(f.offset, f.width);
  const size_t zero = field.find('\0');
  FUZZ_CHECK(zero != std::string::npos,
             std::string(name) + " has no zero: " + Shown(field));
  for (size_t i = zero; i < field.size(); ++i) {
    FUZZ_CHECK(field[i] == 0, std::string(name) + " not zero-filled");
  }
  if (upper) {
    for (size_t i = 0; i < zero; ++i) {
      FUZZ_CHECK(field[i] < 'a' || field[i] > 'z',
                 std::string(name) + " not in capitals: " + Shown(field));
    }
  }
}

void CheckStoredOrder(const std::string& r) {
  FUZZ_CHECK(r[0] == 0 && r[5] == 0, "reserved byte or processed mark set");
  for (size_t i = 6; i < 10; ++i) FUZZ_CHECK(r[i] == 0, "processed date set");
  for (size_t i = order::kReserved2.offset; i < order::kSize; ++i) {
    FUZZ_CHECK(r[i] == 0, "reserved byte " + std::to_string(i) + " set");
  }
  const platform::Date today = platform::Today();
  const int32_t date = store::PackDate(today.month, today.day, today.year);
  int32_t stored_date = 0;
  for (int i = 0; i < 4; ++i) {
    stored_date |= static_cast<int32_t>(static_cast<uint8_t>(r[1 + i]))
                   << (8 * i);
  }
  FUZZ_CHECK(stored_date == date, "order date " + std::to_string(stored_date));
  struct Text {
    store::Field field;
    const char* name;
    bool upper;
  };
  const Text texts[] = {
      {order::kCompany, "Company", true},
      {order::kFirstName, "FirstName", true},
      {order::kLastName, "LastName", true},
      {order::kJointFirstName, "JointFirstName", true},
      {order::kJointLastName, "JointLastName", true},
      {order::kStreet, "Street", true},
      {order::kCity, "City", true},
      {order::kState, "State", true},
      {order::kZip, "Zip", false},
      {order::kAccountNumber, "AccountNumber", false},
      {order::kRoutingNumber, "RoutingNumber", false},
      {order::kCheckNumber, "CheckNumber", false},
      {order::kPhone, "Phone", false},
      {order::kSocialSecurityNumber, "SocialSecurityNumber", false},
      {order::kLicenceNumber, "LicenceNumber", true},
  };
  for (const Text& t : texts) CheckTextField(r, t.field, t.name, t.upper);
  const std::string routing = r.substr(order::kRoutingNumber.offset, 10);
  for (size_t i = 0; i < 9; ++i) {
    FUZZ_CHECK(routing[i] >= '0' && routing[i] <= '9',
               "stored routing number " + Shown(routing));
  }
  // The total is that of the items bought.
  double total = 0;
  int bought = 0;
  for (int j = 1; j <= order::kMaxItems; ++j) {
    const uint8_t flag = static_cast<uint8_t>(r[order::kItemBought.offset + j - 1]);
    FUZZ_CHECK(flag <= 1, "item flag " + std::to_string(flag));
    const int count = static_cast<int>(sizeof kCatalog / sizeof kCatalog[0]);
    FUZZ_CHECK(flag == 0 || j <= count, "an item past the catalogue bought");
    if (flag) {
      total += kCatalog[j - 1].price;
      ++bought;
    }
  }
  FUZZ_CHECK(bought > 0, "an order without items");
  float amount;
  std::memcpy(&amount, r.data() + order::kAmount.offset, 4);
  FUZZ_CHECK(std::fabs(amount - total) < 0.01,
             "amount " + std::to_string(amount) + " for items of " +
                 std::to_string(total));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Door& door = Setup();
  door.RemoveFile(store::kOrdersFileName);

  Script s;
  s.trace = std::getenv("FUZZ_TRACE") != nullptr;
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  size_t start = 0;
  while (start <= input.size() && s.lines.size() < 4000) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    s.lines.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  const std::string mode = s.lines.size() > 0 ? s.lines[0] : "";
  if (!mode.empty()) s.terminal = mode.substr(0, 1);
  const std::string user = s.lines.size() > 1 ? s.lines[1] : "-";
  s.next = std::min<size_t>(2, s.lines.size());

  fuzzsupport::CheckingHost host(
      [&s](uint16_t number, const std::string& request) {
        return Answer(s, number, request);
      });
  uint8_t* record = host.user_record();
  if (user != "-") {
    s.has_record = true;
    for (size_t i = 0; i < fuzzsupport::kExpiryWidth; ++i) {
      record[fuzzsupport::kExpiryOffset + i] =
          i < user.size() ? static_cast<uint8_t>(user[i]) : 0;
    }
    record[fuzzsupport::kLevelOffset] = static_cast<uint8_t>(
        user.size() > 8 ? std::atoi(user.c_str() + 8) : 0);
    for (size_t i = 0; i < 100; ++i) record[200 + i] = static_cast<uint8_t>(i);
  }
  host.SnapshotUserRecord();
  host.SetCommandLimit(kMaxCommands);
  door.main(host.window());
  host.CheckIdle();
  host.CheckUserRecord();

  const auto& commands = host.commands();
  FUZZ_CHECK(host.commands_since_gone() <= kMaxAfterGone,
             std::to_string(host.commands_since_gone()) +
                 " commands after the caller was gone");
  // The colour codes first, in their order.
  for (size_t i = 0; i < 8; ++i) {
    FUZZ_CHECK(i < commands.size() && commands[i].number == 10020 &&
                   commands[i].request == kMacroOrder[i],
               "colour macro " + std::to_string(i));
  }
  // Display files: the configured names, with "C" on an ANSI terminal
  // (any mode letter but "M", an untouched reply area included).
  const std::string suffix = s.terminal && (*s.terminal)[0] == 'M' ? "" : "C";
  int begins = 0;
  for (const auto& c : commands) {
    begins += c.number == 10050;
    if (c.number == 10010) {
      FUZZ_CHECK(c.request == "VNDOPEN" + suffix ||
                     c.request == "VNDCLOSE" + suffix,
                 "display file " + Shown(c.request));
    }
  }

  const std::string orders = door.ReadFile(store::kOrdersFileName);
  FUZZ_CHECK(orders.size() == 0 || orders.size() == order::kSize,
             "a visit stored " + std::to_string(orders.size()) + " bytes");
  if (!orders.empty()) CheckStoredOrder(orders);
  FUZZ_CHECK(begins == (orders.empty() ? 0 : 1),
             std::to_string(begins) + " sysop messages for " +
                 std::to_string(orders.size() / order::kSize) + " orders");
  return 0;
}
