// The graphical client's frame ids and the three feeds that answer it with
// store data: the start-up data, one catalogue item's details and the
// information text. Each feed reads its data files afresh, into records
// cleared to zero bytes, and ends with one HostGuiData.
#ifndef VENDORIA_GUI_GUI_START_H_
#define VENDORIA_GUI_GUI_START_H_

#include <cstdint>
#include <string>

#include "door/vndra_frames.h"
#include "platform/winmsg.h"
#include "store/records.h"

namespace gui {

// Frame ids, by the names of the public header (door/vndra_frames.h).
constexpr int32_t kFrameStart = VNDRA_FRAME_START;
constexpr int32_t kFrameItemDetail = VNDRA_FRAME_ITEM_DETAIL;
constexpr int32_t kFrameBankCheck = VNDRA_FRAME_BANK_CHECK;
constexpr int32_t kFrameInfo = VNDRA_FRAME_INFO;
constexpr int32_t kFrameOrderNames = VNDRA_FRAME_ORDER_NAMES;
constexpr int32_t kFrameAddress = VNDRA_FRAME_ADDRESS;
constexpr int32_t kFrameBank = VNDRA_FRAME_BANK;
constexpr int32_t kFrameItems = VNDRA_FRAME_ITEMS;
constexpr int32_t kFrameAmount = VNDRA_FRAME_AMOUNT;
constexpr int32_t kFrameIdentity = VNDRA_FRAME_IDENTITY;
constexpr int32_t kFrameClose = VNDRA_FRAME_CLOSE;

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
