// Frame sequences into HARBEX_FRAME after HARBEX_DLLGUI, through the door's
// exports.
//
// Input: one frame per line. The line's first byte picks the frame: 'a' to
// 'u' are the ids 635000 to 635020, any other byte an id outside the
// range. The rest of the line is the frame's data (up to a zero byte, as a
// host's text ends there); for the closing frame its first two bytes are
// also the close value. Examples: corpus/frame/.
//
// Beside the guide's promises on every command, the target keeps its own
// model of the order the frames build and checks each stored order against
// it byte for byte, so a field written one byte too far is found even when
// it stays inside the record.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_host.h"
#include "platform/platform.h"
#include "store/records.h"
#include "store/text.h"

namespace {

using fuzzsupport::Door;
using fuzzsupport::Shown;
namespace order = store::order;

constexpr int32_t kFirstFrame = 635000;
constexpr int32_t kItemDetail = 635005, kBankCheck = 635006, kInfo = 635007,
                  kNames = 635011, kAddress = 635012, kBank = 635013,
                  kItems = 635014, kAmount = 635015, kIdentity = 635016,
                  kClose = 635020;
constexpr size_t kMaxFrames = 64;

// The store every input runs against.
struct Item {
  std::string name;
  float price;
  const char* amount_text;
};
const Item kCatalog[] = {
    {"Gold Membership", 25.0f, "   25.00"},
    {std::string(60, 'N'), 0.99f, "    0.99"},
    {"Caf\x82;Bar", 1500.0f, " 1500.00"},
};
constexpr int kItemCount = 3;
const std::string kStartText1 = "main street \x84shop";
const std::string kStartText2 = "Pat Doe";
const std::string kInfoText = std::string(100, 'i') + ";" + std::string(149, 'j');
const std::string kPayee = std::string(150, 'P');

std::string Cut(std::string_view text, size_t max) {
  return std::string(text.substr(0, std::min(text.size(), max)));
}

// The model's own field writer: at most width - 1 bytes, zero-filled.
void Put(store::OrderRecord& r, store::Field f, std::string_view text) {
  const size_t n = std::min(text.size(), f.width - 1);
  std::memset(r.data() + f.offset, 0, f.width);
  std::memcpy(r.data() + f.offset, text.data(), n);
}

void PutI32(store::OrderRecord& r, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) r[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A frame's fields as the guide describes them: the data up to its zero,
// split at ';', each field cut to 255; fields past the data are empty.
struct Fields {
  std::vector<std::string> all;
  std::string operator[](size_t i) const { return i < all.size() ? all[i] : ""; }
};
Fields Split(const std::string& data) {
  Fields f;
  size_t start = 0;
  for (;;) {
    const size_t at = data.find(';', start);
    f.all.push_back(Cut(data.substr(start, at - start), 255));
    if (at == std::string::npos) return f;
    start = at + 1;
  }
}

// The amount reader of the guide: blanks, sign, digits with a point and
// fraction (one digit at least), an optional exponent, nothing else.
float ModelAmount(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return 0;
  }
  if (i != text.size()) return 0;
  const double value = std::strtod(text.c_str() + start, nullptr);
  if (!std::isfinite(value) ||
      std::fabs(value) > std::numeric_limits<float>::max()) {
    return 0;
  }
  return static_cast<float>(value);
}

struct Target {
  Door* door = nullptr;
  fuzzsupport::CheckingHost* host = nullptr;
  store::OrderRecord model{};
};

Target& Setup() {
  static Target* target = nullptr;
  if (target != nullptr) return *target;
  target = new Target;
  target->door = &fuzzsupport::LoadDoor();
  Door& door = *target->door;
  store::StoreConfig config{};
  config[store::config::kStartNumber.offset] = 2;
  store::SetText(config, store::config::kStartText1, kStartText1);
  store::SetText(config, store::config::kStartText2, kStartText2);
  store::SetText(config, store::config::kInfoText, kInfoText);
  store::SetText(config, store::config::kPayeeName, kPayee);
  door.WriteFile(store::kConfigFileName,
                 std::string(config.begin(), config.end()));
  std::string catalog;
  for (const Item& item : kCatalog) {
    store::ItemRecord r{};
    store::SetText(r, store::item::kName, item.name);
    store::SetFloat(r, store::item::kPrice, item.price);
    store::SetI16(r, store::item::kLevel, 20);
    store::SetI16(r, store::item::kExpiryDays, 30);
    catalog.append(r.begin(), r.end());
  }
  door.WriteFile(store::kCatalogFileName, catalog);
  target->host = new fuzzsupport::CheckingHost(
      [](uint16_t, const std::string&) -> std::optional<std::string> {
        return std::string("1");  // the user record: the only question here
      });

  // The start: ids, title, activity, start-up data, nothing else.
  fuzzsupport::CheckingHost& host = *target->host;
  int32_t start = 0, close = 0;
  door.dll_gui(host.window(), &start, &close, 0xBEEF);
  FUZZ_CHECK(start == kFirstFrame && close == kClose, "DLLGUI frame ids");
  const auto& c = host.commands();
  FUZZ_CHECK(c.size() == 3 && c[0].number == 10053 && c[1].number == 10019 &&
                 c[2].number == 10080,
             "DLLGUI commands");
  const std::string expected = Cut(
      "635000;" + store::UpperCase(kStartText1) + ";" +
          store::UpperCase(kStartText2) + ";3;2;" + kPayee,
      255);
  FUZZ_CHECK(c[2].request == expected, "start-up data " + Shown(c[2].request));
  host.ClearCommands();
  door.end(1, 2);
  FUZZ_CHECK(host.commands().empty(), "HARBEX_END sent a command");
  return *target;
}

// What the door must answer to an item-detail frame, when the guide fixes
// it (an item number of 0, a negative one or one past int32 is the door's
// choice, so only the form is checked then).
std::optional<std::string> ExpectedItemDetail(const std::string& data) {
  int64_t value = 0;
  for (char c : Cut(data, 255)) {
    if (c < '0' || c > '9') continue;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  const int16_t n = static_cast<int16_t>(static_cast<uint16_t>(value));
  if (n <= 0) return std::nullopt;
  if (n > kItemCount) return std::string("635005;;    0.00");
  const Item& item = kCatalog[n - 1];
  return "635005;" + item.name + ";" + item.amount_text;
}

std::string Scrambled(Door& door, const std::string& routing) {
  unsigned char result[256];
  std::memset(result, 0xAA, sizeof result);
  door.encrypt_routing(result, Cut(routing, 9).c_str());
  FUZZ_CHECK(result[0] == 9, "ENCRYPTROUTING length");
  return std::string(reinterpret_cast<char*>(result + 1), 9);
}

// Applies one frame to the model of the order.
void ModelFrame(Target& t, int32_t id, const std::string& data) {
  store::OrderRecord& m = t.model;
  const Fields f = Split(data);
  switch (id) {
    case kNames: {
      m = {};
      const platform::Date today = platform::Today();
      PutI32(m, order::kOrderDate.offset,
             static_cast<uint32_t>(store::PackDate(today.month, today.day,
                                                   today.year)));
      Put(m, order::kCompany, f[0]);
      Put(m, order::kFirstName, f[1]);
      Put(m, order::kLastName, f[2]);
      Put(m, order::kJointFirstName, f[3]);
      Put(m, order::kJointLastName, f[4]);
      break;
    }
    case kAddress:
      Put(m, order::kStreet, f[0]);
      Put(m, order::kCity, f[1]);
      Put(m, order::kState, f[2]);
      Put(m, order::kZip, f[3]);
      break;
    case kBank:
      Put(m, order::kCheckNumber, f[0]);
      Put(m, order::kRoutingNumber, Scrambled(*t.door, f[1]));
      Put(m, order::kAccountNumber, f[2]);
      break;
    case kIdentity:
      Put(m, order::kLicenceNumber, f[0]);
      Put(m, order::kSocialSecurityNumber, f[1]);
      Put(m, order::kPhone, Cut(f[2], 10));
      break;
    case kItems:
      for (size_t k = 1; k <= 16 && k <= f.all.size(); ++k) {
        const std::string flag = f[k - 1];
        m[order::kItemBought.offset + k - 1] =
            !flag.empty() && flag[0] == '1' ? 1 : 0;
      }
      break;
    case kAmount: {
      const float amount = ModelAmount(Cut(f[0], 21));
      uint32_t bits;
      std::memcpy(&bits, &amount, 4);
      PutI32(m, order::kAmount.offset, bits);
      break;
    }
    default:
      break;
  }
}

// Runs one frame through the door and checks everything it did.
void RunFrame(Target& t, int32_t id, const std::string& line_data,
              uint16_t close_value) {
  Door& door = *t.door;
  fuzzsupport::CheckingHost& host = *t.host;
  // The host's text, in writable memory of exactly its size.
  const std::string data = line_data.substr(0, line_data.find('\0'));
  std::vector<char> owned(data.begin(), data.end());
  owned.push_back(0);
  char* buffer = new char[owned.size()];
  std::memcpy(buffer, owned.data(), owned.size());

  const std::string orders_before = door.ReadFile(store::kOrdersFileName);
  host.ClearCommands();
  host.SnapshotUserRecord();
  door.frame(host.window(), id, buffer, close_value);
  host.CheckIdle();
  host.CheckUserRecord();

  // Only separators were overwritten, with zero bytes.
  for (size_t i = 0; i < owned.size(); ++i) {
    FUZZ_CHECK(buffer[i] == owned[i] || (owned[i] == ';' && buffer[i] == 0),
               "frame data byte " + std::to_string(i) + " changed");
  }
  delete[] buffer;

  ModelFrame(t, id, data);
  const auto& commands = host.commands();
  const std::vector<intptr_t> posted = host.TakePosted();
  FUZZ_CHECK(posted.size() == (id == kClose ? 1u : 0u), "posted commands");
  if (id == kClose) {
    FUZZ_CHECK(posted[0] == static_cast<int16_t>(close_value),
               "close value " + std::to_string(posted[0]));
  }
  const std::string orders = door.ReadFile(store::kOrdersFileName);
  if (id != kAmount) {
    FUZZ_CHECK(orders == orders_before, "a frame other than the amount "
                                        "changed the orders file");
  }

  switch (id) {
    case kItemDetail: {
      FUZZ_CHECK(commands.size() == 1, "item detail: one command");
      const std::optional<std::string> expected = ExpectedItemDetail(data);
      FUZZ_CHECK(!expected || commands[0].request == *expected,
                 "item detail " + Shown(commands[0].request));
      FUZZ_CHECK(commands[0].request.rfind("635005;", 0) == 0,
                 "item detail id");
      break;
    }
    case kBankCheck: {
      FUZZ_CHECK(commands.size() == 1, "bank check: one command");
      const Fields f = Split(data);
      const int16_t code = door.error_check(
          Cut(f[0], 21).c_str(), Cut(f[1], 21).c_str(), Cut(f[2], 21).c_str());
      FUZZ_CHECK(code == 0 || code == 4 || code == 7,
                 "ERRORCHECK code " + std::to_string(code));
      FUZZ_CHECK(commands[0].request == "635006;" + std::to_string(code),
                 "bank check " + Shown(commands[0].request));
      break;
    }
    case kInfo:
      FUZZ_CHECK(commands.size() == 1 &&
                     commands[0].request == Cut("635007;" + kInfoText, 255),
                 "info text");
      break;
    case kAmount: {
      // One whole record more, equal to the model, and a completed
      // purchase: the user record, one message, the activity line.
      FUZZ_CHECK(orders.size() == orders_before.size() + order::kSize,
                 "the amount frame stored " +
                     std::to_string(orders.size() - orders_before.size()) +
                     " bytes");
      const std::string stored = orders.substr(orders_before.size());
      for (size_t i = 0; i < order::kSize; ++i) {
        FUZZ_CHECK(static_cast<uint8_t>(stored[i]) == t.model[i],
                   "stored order byte " + std::to_string(i) + " is " +
                       Shown(stored.substr(i, 1)) + ", the frames gave " +
                       Shown(std::string(1, static_cast<char>(t.model[i]))));
      }
      int begins = 0;
      for (const auto& c : commands) begins += c.number == 10050;
      FUZZ_CHECK(begins == 1, "one sysop message per stored order");
      break;
    }
    default:
      FUZZ_CHECK(commands.empty(), "frame " + std::to_string(id) +
                                       " sent " +
                                       std::to_string(commands.size()) +
                                       " commands");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Target& t = Setup();
  t.door->RemoveFile(store::kOrdersFileName);
  // A known order to start from: a names frame clears it.
  RunFrame(t, kNames, "", 0);
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  size_t start = 0;
  for (size_t n = 0; n < kMaxFrames && start < input.size(); ++n) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const unsigned char pick = static_cast<unsigned char>(line[0]);
    const int32_t id = pick >= 'a' && pick <= 'u'
                           ? kFirstFrame + (pick - 'a')
                           : kFirstFrame - 1 - pick * 7919;
    const std::string data = line.substr(1);
    uint16_t close_value = 0;
    if (data.size() >= 2) {
      close_value = static_cast<uint16_t>(static_cast<uint8_t>(data[0]) |
                                          static_cast<uint8_t>(data[1]) << 8);
    }
    RunFrame(t, id, data, close_value);
  }
  return 0;
}

// The door is loaded before libFuzzer counts the modules, so its code
// counts for coverage from the first input on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup();
  return 0;
}
