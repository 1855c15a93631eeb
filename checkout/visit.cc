// The text visit behind HARBEX_MAIN: the visit start, the catalogue
// selection, then the checkout sequence.
#include "checkout/visit.h"

#include <string_view>

#include "checkout/catalog.h"
#include "checkout/checkout_sequence.h"
#include "checkout/screens.h"
#include "checkout/visit_state.h"
#include "host/host_commands.h"
#include "store/record_file.h"
#include "store/records.h"

namespace checkout {
namespace {

// The colour macros in the order they are fetched, with their slots.
struct Macro {
  std::string_view name;
  ColourSlot slot;
};
constexpr Macro kMacros[] = {
    {"@1@", kC1}, {"@7@", kC7}, {"@9@", kC9},   {"@2@", kC2},
    {"@4@", kC4}, {"@5@", kC5}, {"@10@", kC10}, {"@3@", kC3},
};

void FetchColourCodes(HostWindow w) {
  for (const Macro& macro : kMacros) {
    State().colour[macro.slot] = host::HostExpandMacro(w, macro.name);
  }
}

// Reads the configuration (created empty when missing; a short or missing
// record leaves the bytes it lacks as they were) and loads the catalogue.
void LoadStoreData() {
  store::RecordFile config;
  store::Open(config, store::DataFilePath(store::kConfigFileName),
              store::OpenMode::kReadWrite);
  store::ReadAt(config, State().config.data(), 0, store::config::kSize);
  store::Close(config);

  store::RecordFile catalog;
  store::Open(catalog, store::DataFilePath(store::kCatalogFileName),
              store::OpenMode::kReadOnly);
  LoadCatalog(catalog);
  store::Close(catalog);
}

// The start of a visit. False when the caller declines to continue (the
// abort notice has been shown).
bool StartVisit(HostWindow w) {
  VisitState& s = State();
  s.current_order.fill(0);
  FetchColourCodes(w);
  LoadStoreData();
  s.page_start = 1;
  s.confirmed = false;
  host::HostClearScreen(w);
  host::HostSetActivity(w, "Vendoria for Harbex");
  CreditHeader(w);
  Banner(w);
  if (!host::HostAskYesNo(w, "Would you like to continue?",
                          /*default_yes=*/true)) {
    AbortNotice(w);
    return false;
  }
  ShowDisplayFile(w, DisplayFile::kOpening);
  return true;
}

}  // namespace

void RunTextVisit(HostWindow w) {
  if (!StartVisit(w)) return;
  if (RunSelectionLoop(w) == SelectionEnd::kExit) return;
  // Confirmed or caller gone: the checkout sequence takes it from here.
  RunCheckoutSequence(w);
}

}  // namespace checkout
