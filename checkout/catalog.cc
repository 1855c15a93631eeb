#include "checkout/catalog.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "checkout/screens.h"
#include "checkout/visit_state.h"
#include "host/host_commands.h"
#include "store/records.h"
#include "store/text.h"

namespace checkout {
namespace {

constexpr int kRowsPerPage = 6;
constexpr char kSelectionKeys[] = "CNPE123456";
constexpr char kCheckMark = '\xFB';  // code page 437 character 251

// The slot numbered `number`, or nullptr outside 1 to 18.
CatalogSlot* Slot(int number) {
  if (number < 1 || number > kCatalogSlots) return nullptr;
  return &State().catalog[number];
}

bool IsEmpty(const CatalogSlot* slot) {
  return slot == nullptr || slot->name[0] == '\0';
}

std::string RowLine(int row, const CatalogSlot& slot) {
  std::string line = "  ";
  if (slot.selected) {
    line += C(kC4) + kCheckMark + C(kC9);
  } else {
    line += ' ';
  }
  line += ' ';
  line += std::to_string(row);
  line +=
      C(kC2) + store::RightJustify(store::DollarText(slot.price), 10) + C(kC9);
  line += "    ";
  line += slot.name;
  return line;
}

// Asks whether the selected total is right; true when the caller says yes.
bool ConfirmTotal(HostWindow w, float total) {
  CreditHeader(w);
  host::HostPrintLine(w, " ");
  host::HostPrintLine(w, "You have selected " + C(kC2) +
                             store::DollarText(total) + C(kC9) +
                             " worth of services and/or products!");
  host::HostPrintLine(w, " ");
  return host::HostAskYesNo(w, "Is that correct?", /*default_yes=*/false);
}

std::string KeyLine() {
  auto key = [](char letter, const char* rest) {
    return C(kC7) + letter + C(kC9) + ")" + C(kC3) + rest;
  };
  return key('C', "ontinue ") + key('N', "ext ") + key('P', "rev ") +
         key('E', "xit ") + C(kC9);
}

}  // namespace

void LoadCatalog(store::RecordFile& file) {
  VisitState& s = State();
  std::memset(s.catalog, 0, sizeof s.catalog);
  s.item_count = 0;
  // The first 18 records in one read. A short last record shows zero bytes
  // where it ends, never the tail of the record before it.
  static_assert(sizeof(store::ItemRecord) == store::item::kSize,
                "the records lie side by side as in the file");
  std::array<store::ItemRecord, kCatalogSlots> records{};
  const uint32_t bytes = store::ReadNext(file, records.data(), sizeof records);
  const uint32_t count =
      (bytes + store::item::kSize - 1) / store::item::kSize;
  for (uint32_t i = 0; i < count; ++i) {
    const store::ItemRecord& record = records[i];
    CatalogSlot& slot = s.catalog[s.item_count + 1];
    const std::string name = store::GetText(record, store::item::kName);
    const size_t length = std::min(name.size(), sizeof slot.name - 1);
    std::memcpy(slot.name, name.data(), length);
    slot.name[length] = '\0';
    slot.price = store::GetFloat(record, store::item::kPrice);
    slot.selected = 0;
    ++s.item_count;
  }
}

void ShowCatalogPage(HostWindow w, int16_t page_start) {
  CreditHeader(w);
  host::HostPrintLine(w, " ");
  for (int row = 1; row <= kRowsPerPage; ++row) {
    const CatalogSlot* slot = Slot(page_start + row - 1);
    if (IsEmpty(slot)) {
      host::HostPrintLine(w, " ");
    } else {
      host::HostPrintLine(w, RowLine(row, *slot));
    }
    host::HostPrintLine(w, " ");
  }
  // Every slot counts, not only the six on this page; the load leaves the
  // slots past the catalogue empty and unselected.
  float total = 0;
  for (int n = 1; n <= kCatalogSlots; ++n) {
    if (State().catalog[n].selected) total += State().catalog[n].price;
  }
  State().selection_total = total;
  host::HostPrintLine(
      w, "   Total Amount : " + C(kC2) + store::DollarText(total) + C(kC9));
  host::HostPrintLine(w, " ");
}

int16_t NextPageStart(int16_t page_start, int16_t item_count) {
  if (item_count - kRowsPerPage >= page_start) {
    return static_cast<int16_t>(page_start + kRowsPerPage);
  }
  return 1;
}

int16_t PrevPageStart(int16_t page_start, int16_t item_count) {
  if (page_start - kRowsPerPage > 0) {
    return static_cast<int16_t>(page_start - kRowsPerPage);
  }
  if (item_count >= 13) return 13;
  if (item_count >= 7) return 7;
  return 1;
}

SelectionEnd RunSelectionLoop(HostWindow w) {
  VisitState& s = State();
  for (;;) {
    ShowCatalogPage(w, s.page_start);
    host::HostPrintLine(
        w, C(kC9) + "Select the number(s) of the item(s) you wish to purchase");
    host::HostPrint(w, KeyLine());
    // The host's answer is not trusted: a byte outside the allowed keys
    // changes nothing and the turn ends as for any other key.
    const char key = host::HostGetKey(w, kSelectionKeys);
    switch (key) {
      case 'E':
        AbortNotice(w);
        return SelectionEnd::kExit;
      case 'C': {
        const float total = s.selection_total;
        if (total > 0 && ConfirmTotal(w, total)) {
          s.confirmed = true;
          store::SetFloat(s.current_order, store::order::kAmount, total);
        }
        break;
      }
      case 'N':
        s.page_start = NextPageStart(s.page_start, s.item_count);
        break;
      case 'P':
        s.page_start = PrevPageStart(s.page_start, s.item_count);
        break;
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6': {
        // A digit whose row is empty changes nothing: an empty slot never
        // becomes selected.
        CatalogSlot* slot = Slot(s.page_start + (key - '1'));
        if (!IsEmpty(slot)) slot->selected = slot->selected ? 0 : 1;
        break;
      }
      default:
        break;
    }
    if (host::HostCallerGone(w)) return SelectionEnd::kCallerGone;
    if (s.confirmed) return SelectionEnd::kConfirmed;
  }
}

}  // namespace checkout
