// The three data files, configuration, catalogue and orders, with any
// content and size, through the door's exports: a graphical start with
// every item's details and the information text, a graphical order, and a
// text visit that buys the first item.
//
// Input (read with FuzzedDataProvider): the bytes of each file (a flag
// per file leaves it missing). Examples: corpus/data_files/.
//
// Checked beyond the guide's promises on every command: the start-up data
// and the information text are the configuration's fields as the layout
// gives them (zero bytes where the file ends), the item count is the number
// of whole catalogue records; the text visit asks for the display files the
// configuration names; and each stored order goes to the whole-record
// boundary after the orders file's last whole record, the records before
// it left as they were, and a partial record there kept, byte for byte, in
// its own file beside the orders file.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_host.h"
#include "store/record_file.h"
#include "store/records.h"
#include "store/text.h"

namespace {

using fuzzsupport::Door;
using fuzzsupport::Shown;
namespace config = store::config;

// The replies of a caller who buys the first item and pays by a personal
// check; once they run out the caller is gone.
const char* const kVisitReplies[] = {
    "", "", "", "", "", "", "", "",  // colour macros
    "Y", "1", "C", "Y", "1", "Y", "P", "N", "Pat", "Doe", "12 Main Street",
    "Springfield", "IL", "62701", "2175550100", "1234", "011000015",
    "9876543210", "X", "D", "IL12345678", "Y", "N"};

// A text field of the configuration as the door reads it: up to its zero
// byte or the field's end; bytes past the file's end are zero.
std::string ConfigText(const std::string& file, store::Field f) {
  std::string field = f.offset < file.size() ? file.substr(f.offset, f.width)
                                             : std::string();
  return field.substr(0, field.find('\0'));
}

std::string Cut(const std::string& s, size_t n) { return s.substr(0, n); }

void CheckAppended(const Door& door, const std::string& before,
                   const std::string& after, const char* what) {
  const size_t size = store::order::kSize;
  const size_t boundary = before.size() / size * size;
  FUZZ_CHECK(after.size() == boundary + size,
             std::string(what) + ": orders file of " +
                 std::to_string(before.size()) + " bytes became " +
                 std::to_string(after.size()));
  FUZZ_CHECK(after.compare(0, boundary, before, 0, boundary) == 0,
             std::string(what) + ": earlier orders changed");
  if (boundary == before.size()) return;
  const std::string kept = std::string(store::kOrdersFileName) +
                           store::kTornTailMark + std::to_string(boundary);
  FUZZ_CHECK(door.ReadFile(kept) == before.substr(boundary),
             std::string(what) + ": the partial record was not kept in " +
                 kept);
  door.RemoveFile(kept);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::LoadDoor();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Door& door = fuzzsupport::LoadDoor();
  FuzzedDataProvider in(bytes, size);
  const bool has_config = in.ConsumeBool();
  const bool has_catalog = in.ConsumeBool();
  const bool has_orders = in.ConsumeBool();
  const std::string config_bytes = in.ConsumeRandomLengthString(1000);
  const std::string catalog_bytes = in.ConsumeRandomLengthString(6000);
  const std::string orders_bytes = in.ConsumeRemainingBytesAsString();

  size_t next_reply = 0;
  bool reset_visit = false;
  fuzzsupport::CheckingHost host(
      [&](uint16_t number, const std::string&) -> std::optional<std::string> {
        if (number == 10030) return std::string("1");
        if (number == 10028) return std::nullopt;  // ANSI
        const size_t count = sizeof kVisitReplies / sizeof kVisitReplies[0];
        if (reset_visit) {
          // Declines at once: the macros, then "N" to the first question.
          if (number == 10020) return std::string();
          if (number == 10013) return std::string("Y");
          return std::string("N");
        }
        if (number == 10013) {
          return std::string(next_reply < count ? "N" : "Y");
        }
        if (next_reply >= count) return std::nullopt;
        return std::string(kVisitReplies[next_reply++]);
      });

  // A text visit keeps the configuration bytes a short file does not
  // cover from the visit before: a visit over a full, empty configuration
  // first makes every input start alike.
  door.WriteFile(store::kConfigFileName, std::string(config::kSize, '\0'));
  door.RemoveFile(store::kCatalogFileName);
  reset_visit = true;
  door.main(host.window());
  reset_visit = false;

  for (const char* name : {store::kConfigFileName, store::kCatalogFileName,
                           store::kOrdersFileName}) {
    door.RemoveFile(name);
  }
  if (has_config) door.WriteFile(store::kConfigFileName, config_bytes);
  if (has_catalog) door.WriteFile(store::kCatalogFileName, catalog_bytes);
  if (has_orders) door.WriteFile(store::kOrdersFileName, orders_bytes);
  const std::string cfg = has_config ? config_bytes : std::string();
  const size_t items = has_catalog ? catalog_bytes.size() / 269 : 0;

  // The graphical start.
  host.ClearCommands();
  int32_t start = 0, close = 0;
  door.dll_gui(host.window(), &start, &close, 0);
  FUZZ_CHECK(host.commands().size() == 3, "DLLGUI commands");
  const unsigned start_number =
      config::kStartNumber.offset < cfg.size()
          ? static_cast<uint8_t>(cfg[config::kStartNumber.offset])
          : 0;
  const std::string expected_start = Cut(
      "635000;" + store::UpperCase(ConfigText(cfg, config::kStartText1)) +
          ";" + store::UpperCase(ConfigText(cfg, config::kStartText2)) + ";" +
          std::to_string(items) + ";" + std::to_string(start_number) + ";" +
          ConfigText(cfg, config::kPayeeName),
      255);
  FUZZ_CHECK(host.commands()[2].request == expected_start,
             "start-up data " + Shown(host.commands()[2].request) + ", not " +
                 Shown(expected_start));
  FUZZ_CHECK(door.ReadFile(store::kConfigFileName) == cfg,
             "the graphical start changed the configuration");

  // The information text and every item's details.
  char info[] = "";
  host.ClearCommands();
  door.frame(host.window(), 635007, info, 0);
  FUZZ_CHECK(host.commands().size() == 1 &&
                 host.commands()[0].request ==
                     Cut("635007;" + ConfigText(cfg, config::kInfoText), 255),
             "information text");
  for (size_t n = 1; n <= items + 1 && n <= 24; ++n) {
    std::string number = std::to_string(n);
    host.ClearCommands();
    door.frame(host.window(), 635005, number.data(), 0);
    // Record n - 1 as far as the file holds it: a partial record past the
    // counted ones is read too.
    std::string name;
    if (has_catalog && (n - 1) * 269 < catalog_bytes.size()) {
      const std::string record = catalog_bytes.substr((n - 1) * 269, 61);
      name = record.substr(0, record.find('\0'));
    }
    FUZZ_CHECK(host.commands().size() == 1 &&
                   host.commands()[0].request.rfind(
                       Cut("635005;" + name + ";", 255), 0) == 0,
               "item " + number + ": " + Shown(host.commands()[0].request));
  }

  // A graphical order goes to the next whole-record boundary.
  std::string before = door.ReadFile(store::kOrdersFileName);
  char names[] = "ACME;PAT;DOE;;";
  char amount[] = "25.00";
  door.frame(host.window(), 635011, names, 0);
  host.SnapshotUserRecord();
  door.frame(host.window(), 635015, amount, 0);
  host.CheckIdle();
  host.CheckUserRecord();
  std::string after = door.ReadFile(store::kOrdersFileName);
  CheckAppended(door, before, after, "graphical order");

  // A text visit.
  before = after;
  host.ClearCommands();
  host.SnapshotUserRecord();
  host.SetCommandLimit(20000);
  door.main(host.window());
  host.CheckIdle();
  host.CheckUserRecord();
  after = door.ReadFile(store::kOrdersFileName);
  if (after != before) CheckAppended(door, before, after, "text order");
  const std::string opening = ConfigText(cfg, config::kOpeningScreen);
  const std::string closing = ConfigText(cfg, config::kClosingScreen);
  for (const auto& c : host.commands()) {
    if (c.number != 10010) continue;
    FUZZ_CHECK(c.request == opening + "C" || c.request == closing + "C",
               "display file " + Shown(c.request));
  }
  return 0;
}
