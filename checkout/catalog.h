// The catalogue of a text visit: loading CatalogTable from the catalogue
// file, the catalogue pages with their running total, and the selection
// loop in which the caller marks items and confirms the total.
#ifndef VENDORIA_CHECKOUT_CATALOG_H_
#define VENDORIA_CHECKOUT_CATALOG_H_

#include <cstdint>

#include "platform/winmsg.h"
#include "store/record_file.h"

namespace checkout {

// Fills State().catalog and State().item_count from `file`, the catalogue
// open for reading (a file that is not open gives an empty catalogue).
// All 18 slots are cleared first, so nothing of an earlier visit survives;
// then record j (from 0) goes into slot j + 1 with its name, its price and
// no selection. Only the first 18 records are read. A final partial record
// counts as an item; the bytes it lacks read as zero.
void LoadCatalog(store::RecordFile& file);

// Shows the credit header, six rows from slot `page_start` and the total
// line, and sets State().selection_total to the sum of all selected slots.
void ShowCatalogPage(HostWindow w, int16_t page_start);

// The page start after N)ext and P)rev, for a catalogue of `item_count`
// items: pages start at slots 1, 7 and 13 and wrap around.
int16_t NextPageStart(int16_t page_start, int16_t item_count);
int16_t PrevPageStart(int16_t page_start, int16_t item_count);

enum class SelectionEnd {
  kConfirmed,   // the caller confirmed the total; CurrentOrder holds it
  kExit,        // the caller pressed E; the abort notice has been shown
  kCallerGone,  // the host reported that the caller has dropped
};

// The selection loop from State().page_start: a page, the key line and one
// key per turn, until the caller confirms the total, exits or has gone.
SelectionEnd RunSelectionLoop(HostWindow w);

}  // namespace checkout

#endif  // VENDORIA_CHECKOUT_CATALOG_H_
