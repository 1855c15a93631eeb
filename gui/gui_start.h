// The graphical client's frame ids and the three feeds that answer it with
// store data: the start-up data, one catalogue item's details and the
// information text. Each feed reads its data files afresh, into records
// cleared to zero bytes, and ends with one HostGuiData.
#ifndef VENDORIA_GUI_GUI_START_H_
#define VENDORIA_GUI_GUI_START_H_

#include <cstdint>
#include <string>

#include "platform/winmsg.h"
#include "store/records.h"

namespace gui {

// Frame ids. The door's frames lie in 635000 to 635020; the ids of that
// range not listed here are never sent and never acted on.
constexpr int32_t kFrameStart = 635000;       // door to client: start-up data
constexpr int32_t kFrameItemDetail = 635005;  // asks for one item; answered
constexpr int32_t kFrameBankCheck = 635006;   // bank data check; answered
constexpr int32_t kFrameInfo = 635007;        // asks for the info text
constexpr int32_t kFrameOrderNames = 635011;  // starts a new order
constexpr int32_t kFrameAddress = 635012;
constexpr int32_t kFrameBank = 635013;
constexpr int32_t kFrameItems = 635014;
constexpr int32_t kFrameAmount = 635015;  // the order is stored
constexpr int32_t kFrameIdentity = 635016;
constexpr int32_t kFrameClose = 635020;  // client closes

// The start-up text: both start texts with a to z made capitals, the
// number of whole catalogue records in `catalog_bytes`, the start number
// and the payee, joined by ";" and cut to 255 characters.
std::string StartDataText(const store::StoreConfig& config,
                          int64_t catalog_bytes);
// The item detail text: the name, ";" and the price as AmountText (eight
// characters, not trimmed).
std::string ItemDetailText(const store::ItemRecord& item);

// Sends the start-up data as kFrameStart. Opens VNDRAC.DAT for reading and
// writing, so a missing configuration is left behind as an empty file;
// VNDRAD.DAT is only opened read-only for its size.
void SendStartData(HostWindow w);
// Sends item `number` (1-based) as kFrameItemDetail. A number of 0 or
// below, or past the last record, reads nothing and answers an empty name
// and a price of 0.00.
void SendItemDetail(HostWindow w, int16_t number);
// Sends the configuration's information text, whole, as kFrameInfo.
void SendInfoText(HostWindow w);

}  // namespace gui

#endif  // VENDORIA_GUI_GUI_START_H_
