// The door's exports in process, each beside its floor:
// - a whole text purchase through HARBEX_MAIN and the scripted test host,
//   against the same host commands sent straight to the same host plus one
//   plain append of an order and its sync to the disk;
// - a whole graphical order (HARBEX_DLLGUI, the order frames, HARBEX_END)
//   against its host commands plus one append and its sync;
// - that sync alone (an order's append and fdatasync), the part of a
//   purchase the disk decides;
// - ERRORCHECK and ENCRYPTROUTING (with and without the routing key
//   setting) against plain implementations of the same rules.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/floor_report.h"
#include "platform/winmsg.h"
#include "tests/support/scripted_host.h"

namespace {

using testsupport::DoorCopy;
using testsupport::RecordedCommand;
using testsupport::ScriptedHost;

constexpr char kKeySetting[] = "VENDORIA_ROUTING_KEY";
constexpr char kOtherKey[] = "9876543210:876543210";

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// One door copy for the whole run, with a store of five items.
DoorCopy& Door() {
  static DoorCopy* door = [] {
    auto* d = new DoorCopy();
    d->WriteFile("VNDRAC.DAT",
                 testsupport::MakeConfig("OPEN", "CLOSE", "MAIN STREET SHOP"));
    d->WriteFile(
        "VNDRAD.DAT",
        Concat({testsupport::MakeItem("Sticker", 1.50f),
                testsupport::MakeItem("Mug", 4.00f),
                testsupport::MakeItem("Gold Access", 7.25f, 20, 30),
                testsupport::MakeItem("Hat", 3.00f),
                testsupport::MakeItem("Silver Access", 5.00f, 10, 30)}));
    return d;
  }();
  return *door;
}

// --- Text purchase ---

// Continue, items 1 and 3, C and yes, payment method 1, a personal check,
// not joint, every field, X at the preview, a licence, yes, a receipt by
// Zmodem.
void ScriptPurchase(ScriptedHost& host) {
  host.SetUser("01-01-99", 10);
  host.Answers("YYYN");
  host.Keys("13C1P");
  for (const char* line :
       {"John", "Smith", "12 Main St", "Springfield", "il", "62701",
        "2175550100", "1234", "011000015", "987654321"}) {
    host.Line(line);
  }
  host.Keys("XDY");
  host.Line("il1234567");
  host.Answers("Y");
  host.Keys("Z");
}

// The commands of one scripted purchase, as the host received them.
const std::vector<RecordedCommand>& PurchaseCommands() {
  static const std::vector<RecordedCommand> commands = [] {
    ScriptedHost host;
    ScriptPurchase(host);
    Door().Main(host.window());
    if (host.ran_dry() || host.CommandsOf(10026).size() != 1) {
      std::fprintf(stderr, "the scripted purchase did not complete\n");
      std::exit(1);
    }
    return host.commands();
  }();
  return commands;
}

// Sends `commands` to `w` as the door would: each request in a 256-byte
// buffer, reply areas zero-filled.
void SendCommands(const std::vector<RecordedCommand>& commands, HostWindow w) {
  char buffer[256];
  for (const RecordedCommand& c : commands) {
    if (c.posted) continue;
    if (!c.has_buffer) {
      WinMsgSendMessage(w, WINMSG_COMMAND, c.number, 0);
      continue;
    }
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, c.request.data(), c.request.size());
    WinMsgSendMessage(w, WINMSG_COMMAND, c.number,
                      reinterpret_cast<intptr_t>(buffer));
  }
}

// The least a purchase writes: one order at the end of a file, on the
// disk before the purchase goes on.
void AppendOneOrder() {
  static const std::string path = Door().Path("FLOOR.DAT");
  static const std::vector<uint8_t> order(375, 1);
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, order.data(), order.size()) != 375 ||
      ::fdatasync(fd) != 0) {
    std::fprintf(stderr, "cannot append to %s\n", path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// The sync of one purchase alone: an order appended to an open file and
// waited for until it is on the disk. A purchase makes one (a store's
// first order two: its folder's too).
void BM_OrderSync(benchmark::State& state) {
  const std::string path = Door().Path("SYNC.DAT");
  const std::vector<uint8_t> order(375, 1);
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  for (auto _ : state) {
    if (fd < 0 || ::write(fd, order.data(), order.size()) != 375 ||
        ::fdatasync(fd) != 0) {
      state.SkipWithError("cannot append and sync");
      break;
    }
  }
  state.counters["syncs"] = 1;
  if (fd >= 0) ::close(fd);
}
BENCHMARK(BM_OrderSync)->Unit(benchmark::kMicrosecond);

void BM_TextPurchase(benchmark::State& state) {
  PurchaseCommands();  // the door's first visit is not measured
  for (auto _ : state) {
    ScriptedHost host;
    ScriptPurchase(host);
    Door().Main(host.window());
    benchmark::DoNotOptimize(host.commands().size());
  }
}
BENCHMARK(BM_TextPurchase)->Unit(benchmark::kMicrosecond);

void BM_TextPurchaseFloor(benchmark::State& state) {
  const std::vector<RecordedCommand>& commands = PurchaseCommands();
  for (auto _ : state) {
    ScriptedHost host;
    ScriptPurchase(host);
    SendCommands(commands, host.window());
    AppendOneOrder();
    benchmark::DoNotOptimize(host.commands().size());
  }
  state.counters["commands"] = static_cast<double>(commands.size());
}
BENCHMARK(BM_TextPurchaseFloor)->Unit(benchmark::kMicrosecond);

// --- Graphical order ---

struct FrameStep {
  int32_t id;
  const char* data;
};

// Both items of the first two, the customer, address, bank and identity
// frames, then the amount, which stores and completes the order.
constexpr FrameStep kOrderFrames[] = {
    {635011, "Acme Corp;Pat;Doe;Lee;Roe"},
    {635012, "1 Main St;Springfield;IL;62701"},
    {635013, "123;011000015;55550001"},
    {635016, "D1234;123456789;5551234567"},
    {635014, "1;0;1"},
    {635015, "8.75"},
};

void RunGuiOrder(HostWindow w) {
  int32_t start = 0;
  int32_t close = 0;
  DoorCopy& door = Door();
  door.DllGui(w, &start, &close, 0);
  char data[256];
  for (const FrameStep& step : kOrderFrames) {
    std::snprintf(data, sizeof data, "%s", step.data);
    door.Frame(w, step.id, data, 0);
  }
  door.End(0, 0);
}

const std::vector<RecordedCommand>& GuiCommands() {
  static const std::vector<RecordedCommand> commands = [] {
    ScriptedHost host;
    host.SetUser("01-01-99", 10);
    RunGuiOrder(host.window());
    if (host.CommandsOf(10052).size() != 1) {
      std::fprintf(stderr, "the graphical order was not completed\n");
      std::exit(1);
    }
    return host.commands();
  }();
  return commands;
}

void BM_GuiOrder(benchmark::State& state) {
  GuiCommands();
  for (auto _ : state) {
    ScriptedHost host;
    host.SetUser("01-01-99", 10);
    RunGuiOrder(host.window());
    benchmark::DoNotOptimize(host.commands().size());
  }
}
BENCHMARK(BM_GuiOrder)->Unit(benchmark::kMicrosecond);

void BM_GuiOrderFloor(benchmark::State& state) {
  const std::vector<RecordedCommand>& commands = GuiCommands();
  for (auto _ : state) {
    ScriptedHost host;
    host.SetUser("01-01-99", 10);
    SendCommands(commands, host.window());
    AppendOneOrder();
    benchmark::DoNotOptimize(host.commands().size());
  }
  state.counters["commands"] = static_cast<double>(commands.size());
}
BENCHMARK(BM_GuiOrderFloor)->Unit(benchmark::kMicrosecond);

// --- ERRORCHECK ---

struct BankCase {
  const char* check;
  const char* routing;
  const char* account;
};

// A passing draft, a failing routing number, a check number at the end and
// at the start of the account number, in turn.
constexpr BankCase kBankCases[] = {
    {"1234", "011000015", "987654321"},
    {"1234", "123456789", "987654321"},
    {"0012", "021000021", "5550012"},
    {"77", "011000015", "0077123456"},
};

using ErrorCheckFn = int16_t (*)(const char*, const char*, const char*);
using EncryptFn = void (*)(unsigned char*, const char*);

// All the routing rules on a text of nine digits, then the check number
// against both ends of the account number. The cases above are all digits.
int16_t PlainErrorCheck(const char* check, const char* routing,
                        const char* account) {
  int d[9];
  for (int i = 0; i < 9; ++i) {
    if (routing[i] < '0' || routing[i] > '9') return 4;
    d[i] = routing[i] - '0';
  }
  static constexpr int kWeights[9] = {3, 7, 1, 3, 7, 1, 3, 7, 1};
  int sum = 0;
  for (int i = 0; i < 9; ++i) sum += d[i] * kWeights[i];
  const int prefix = d[0] * 10 + d[1];
  bool bad = d[0] > 3 || d[2] == 0 || d[4] == 5 || d[4] == 6 || prefix == 0 ||
             (prefix >= 13 && prefix <= 20) || (prefix >= 33 && prefix <= 39) ||
             d[2] * 10 + d[3] == 0 || std::memcmp(routing, "12312", 5) == 0;
  for (int start = 0; start < 5; ++start) {
    bool zeros = true;
    for (int i = start; i < start + 5; ++i) zeros = zeros && d[i] == 0;
    bad = bad || zeros;
  }
  if (sum == 0 || sum % 10 != 0 || bad) return 4;
  while (*check == '0' || *check == ' ') ++check;
  while (*account == '0' || *account == ' ') ++account;
  const size_t c = std::strlen(check);
  const size_t a = std::strlen(account);
  if (c == 0) return 7;
  if (c <= a && (std::memcmp(account, check, c) == 0 ||
                 std::memcmp(account + a - c, check, c) == 0)) {
    return 7;
  }
  return 0;
}

void RunErrorCheck(benchmark::State& state, ErrorCheckFn check) {
  size_t i = 0;
  for (auto _ : state) {
    const BankCase& c = kBankCases[i++ & 3];
    benchmark::DoNotOptimize(check(c.check, c.routing, c.account));
  }
}

void BM_ErrorCheck(benchmark::State& state) {
  RunErrorCheck(state, reinterpret_cast<ErrorCheckFn>(
                           Door().Symbol("ERRORCHECK")));
}
BENCHMARK(BM_ErrorCheck);

void BM_ErrorCheckFloor(benchmark::State& state) {
  RunErrorCheck(state, &PlainErrorCheck);
}
BENCHMARK(BM_ErrorCheckFloor);

// --- ENCRYPTROUTING ---

constexpr const char* kRoutings[] = {"011000015", "021000021", "123456780",
                                     "322271627"};

// The built-in digit map and positions, straight from two tables.
void PlainEncrypt(unsigned char* result, const char* routing) {
  static constexpr char kMap[10] = {'7', '4', '9', '0', '6',
                                    '2', '8', '1', '3', '5'};
  static constexpr int kOrder[9] = {6, 3, 8, 1, 5, 0, 7, 2, 4};
  char mapped[9];
  for (int i = 0; i < 9; ++i) {
    const char c = routing[i];
    mapped[i] = kMap[c >= '0' && c <= '9' ? c - '0' : 0];
  }
  result[0] = 9;
  for (int i = 0; i < 9; ++i) result[1 + i] = mapped[kOrder[i]];
}

void RunEncrypt(benchmark::State& state, EncryptFn encrypt) {
  unsigned char result[256];
  size_t i = 0;
  for (auto _ : state) {
    encrypt(result, kRoutings[i++ & 3]);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
}

void BM_EncryptRouting(benchmark::State& state) {
  ::unsetenv(kKeySetting);
  RunEncrypt(state, reinterpret_cast<EncryptFn>(
                        Door().Symbol("ENCRYPTROUTING")));
}
BENCHMARK(BM_EncryptRouting);

void BM_EncryptRoutingKeySet(benchmark::State& state) {
  ::setenv(kKeySetting, kOtherKey, 1);
  RunEncrypt(state, reinterpret_cast<EncryptFn>(
                        Door().Symbol("ENCRYPTROUTING")));
  ::unsetenv(kKeySetting);
}
BENCHMARK(BM_EncryptRoutingKeySet);

void BM_EncryptRoutingFloor(benchmark::State& state) {
  RunEncrypt(state, &PlainEncrypt);
}
BENCHMARK(BM_EncryptRoutingFloor);

}  // namespace

int main(int argc, char** argv) {
  // The door copies are made from the build's own door.
  ::setenv("VENDORIA_BUILD_DIR", VENDORIA_BUILD_DIR, 0);
  ::unsetenv(kKeySetting);
  return bench::RunWithFloors(
      argc, argv,
      {
          {"text purchase", "BM_TextPurchase", "BM_TextPurchaseFloor", 0, 6},
          {"graphical order", "BM_GuiOrder", "BM_GuiOrderFloor", 0},
          {"an order's sync", "BM_OrderSync", "", 0},
          {"ERRORCHECK", "BM_ErrorCheck", "BM_ErrorCheckFloor", 60},
          {"ENCRYPTROUTING, no key setting", "BM_EncryptRouting",
           "BM_EncryptRoutingFloor", 30},
          {"ENCRYPTROUTING, key setting set", "BM_EncryptRoutingKeySet",
           "BM_EncryptRoutingFloor", 30},
      });
}
