// The sysop's text form of a store's configuration ("VNDRAC.DAT") and
// catalogue ("VNDRAD.DAT"), and the conversion between it and the records.
//
// The text form is UTF-8, one `key = value` per line, in sections:
//
//   # a comment (whole lines only, so texts may hold '#')
//   [store]
//   start_number = 1
//   start_text_1 = Welcome to the store
//   start_text_2 = ...
//   info_text = ...
//   payee = Vendoria Demo Store
//   opening_screen = VNDOPEN
//   closing_screen = VNDCLOSE
//
//   [item]              (one section per catalogue item, in order)
//   name = Gold Membership
//   price = 25.00
//   level = 50          (optional: the level buying the item grants)
//   expiry_days = 90    (optional: days added to the caller's expiry)
//
//   [ach]               (optional: the originator of the bank files that
//                        `harbex orders --export ach` writes)
//   company_name = VENDORIA DEMO        (at most 16 characters)
//   company_id = 1234567890             (at most 10, as the bank gave it)
//   immediate_origin = 1234567890       (9 digits, or 10 letters and digits)
//   immediate_destination = 011000015   (the bank's routing number)
//   destination_name = FIRST BANK       (optional, at most 23)
//   origin_name = VENDORIA DEMO STORE   (optional, at most 23)
//
// A value runs to the end of its line with the blanks around it removed;
// "quotes" around a value keep its blanks. Texts are stored in code page
// 437, so every character must exist there.
#ifndef VENDORIA_HARBEX_STORE_SETUP_H_
#define VENDORIA_HARBEX_STORE_SETUP_H_

#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "harbex/store_tool/ach_originator.h"
#include "store/records.h"

namespace harbex {

// Texts below are code page 437 bytes.
struct StoreItem {
  std::string name;
  float price = 0;
  int level = 0;        // 0: no level upgrade
  int expiry_days = 0;  // 0: no expiry extension
};

// Checks `value` for the [ach] key `key` and sets it in *ach. On a fault
// returns false and sets *error ("company_name is over 16 characters").
bool SetAchValue(std::string_view key, std::string_view value,
                 AchOriginator* ach, std::string* error);

struct StoreSetup {
  int start_number = 0;
  std::string start_text_1;
  std::string start_text_2;
  std::string info_text;
  std::string payee;
  std::string opening_screen;
  std::string closing_screen;
  std::vector<StoreItem> items;
  AchOriginator ach;
};

// Parses and checks the text form. On a fault returns false and sets
// *error to one line: "line N: what is wrong" (the first fault).
bool ParseStoreText(std::string_view text, StoreSetup* out, std::string* error);

// Every fault of a text form, not just the first.
struct StoreCheck {
  std::vector<std::string> errors;  // "line N: what is wrong", in order
  std::vector<int> item_lines;      // where each item's section starts
  bool store_seen = false;          // the text has a [store] section
};

// Parses the whole text form, gathering every fault into *check; true when
// there is none. What parsed is in *out either way.
bool CheckStoreText(std::string_view text, StoreSetup* out, StoreCheck* check);

// What would keep a store that has no faults from selling (each a line):
// no [store] section or payee, no items, an item priced 0 (which nothing
// can buy alone), expiry_days without a level, a payee longer than the
// check shows, prices whose sum a 32-bit float cannot hold to the cent,
// display files that `display_names` (the listing of the store's display
// folder, empty when there is none) lacks; nullopt leaves the display files
// unjudged.
std::vector<std::string> StoreWarnings(
    const StoreSetup& setup, const StoreCheck& check,
    const std::optional<std::vector<std::string>>& display_names);

// The text form of `setup`; ParseStoreText gives `setup` back from it.
std::string FormatStoreText(const StoreSetup& setup);

// The [ach] section alone, as FormatStoreText writes it; ParseStoreText
// reads it as a store text file of its own.
std::string FormatAchSection(const AchOriginator& ach);

// The file in a store directory that keeps the [ach] section of the text
// the store was built from, for the bank files made later.
constexpr char kAchFileName[] = "ach.txt";

// The records. Reserved ranges are zero bytes.
store::StoreConfig BuildConfig(const StoreSetup& setup);
// The whole catalogue file: one 269-byte record per item.
std::string BuildCatalog(const StoreSetup& setup);

// A setup read back from the bytes of existing files. A configuration
// shorter than its record reads as zero bytes where it ends; a trailing
// partial catalogue record is left out.
StoreSetup ReadStoreFiles(std::string_view config_bytes,
                          std::string_view catalog_bytes);


}  // namespace harbex

#endif  // VENDORIA_HARBEX_STORE_SETUP_H_
