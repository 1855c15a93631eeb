// The door's module-wide state. It exists once per loaded door, starts as
// zero bytes when the host loads the door, and is rebuilt at the start of
// every text visit (GuiOrder lives from one frame call to the next).
#ifndef VENDORIA_CHECKOUT_VISIT_STATE_H_
#define VENDORIA_CHECKOUT_VISIT_STATE_H_

#include <array>
#include <cstdint>
#include <string>

#include "store/records.h"

namespace checkout {

// The eight colour macros, in slot order.
enum ColourSlot { kC1, kC2, kC3, kC4, kC5, kC7, kC9, kC10, kColourSlots };

struct CatalogSlot {
  char name[61];  // zero-terminated; empty marks an empty slot
  float price;
  uint8_t selected;
};

constexpr int kCatalogSlots = 18;

struct VisitState {
  std::array<std::string, kColourSlots> colour;  // ColourCodes
  store::StoreConfig config;
  CatalogSlot catalog[kCatalogSlots + 1];  // slots 1 to 18; [0] unused
  int16_t item_count;
  float selection_total;
  int16_t page_start;
  bool confirmed;
  store::OrderRecord current_order;  // CurrentOrder
  bool business_check;
  bool joint_account;
  store::OrderRecord gui_order;  // GuiOrder
};

// The one instance.
VisitState& State();

// The colour text of a slot.
inline const std::string& C(ColourSlot slot) { return State().colour[slot]; }

}  // namespace checkout

#endif  // VENDORIA_CHECKOUT_VISIT_STATE_H_
