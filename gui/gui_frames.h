// Handling of the frames the graphical client submits: bank data checks,
// item details and the information text are answered at once; the order
// frames fill GuiOrder (checkout::State().gui_order), and the amount frame
// stores it and completes the purchase; the closing frame posts
// HostGuiClose.
//
// The client runs on the caller's side, so nothing in a frame is trusted:
// every field is cut to the width of its target and never read or copied
// past the frame's zero byte.
#ifndef VENDORIA_GUI_GUI_FRAMES_H_
#define VENDORIA_GUI_GUI_FRAMES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/winmsg.h"

namespace gui {

// Work texts (bank check fields, item flags, the amount) keep at most this
// many characters of a field.
constexpr size_t kWorkTextSize = 21;
// Item flags a FrameItems may carry (items 17 and 18 keep their 0).
constexpr int kGuiItemFlags = 16;

// The next field of a separated text, split in place. `position` is kept by
// the caller and set to nullptr before the first call. With a `text`, the
// field starts at its beginning; with `text` null, at `position`. The
// separator that ends the field is overwritten with a zero byte and
// `position` moves past it; when no separator follows, the field runs to
// the text's zero byte and `position` becomes nullptr. With `text` null and
// `position` null the field is empty. The result is cut to 255 characters.
std::string NextField(char*& position, char* text, char separator);

// The digits '0' to '9' of `text`, in order, read as a number; 0 when there
// are none or when they do not fit in a signed 32-bit number.
int32_t DigitsValue(std::string_view text);

// The whole of `text` read as a real number: leading blanks, an optional
// sign, digits with an optional point and fraction (at least one digit),
// an optional exponent ("E" or "e" and a whole number). nullopt for
// anything else, trailing blanks included, and for a value too large for a
// 32-bit float.
std::optional<float> ReadDecimal(std::string_view text);

// Appends GuiOrder to VNDRAU.DAT and, only when the record was stored,
// completes the purchase with its index. GuiOrder is left as it is.
// Returns whether the record was stored.
bool SaveGuiOrder(HostWindow w);

// One submitted frame. `data` is the frame's zero-terminated text (null
// reads as empty); its ";" separators are overwritten while it is read.
// Ids outside the frame table do nothing.
void HandleFrame(HostWindow w, int32_t frame_id, char* data,
                 uint16_t close_value);

}  // namespace gui

#endif  // VENDORIA_GUI_GUI_FRAMES_H_
