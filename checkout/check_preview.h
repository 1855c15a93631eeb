// The check preview and the correction loop.
#ifndef VENDORIA_CHECKOUT_CHECK_PREVIEW_H_
#define VENDORIA_CHECKOUT_CHECK_PREVIEW_H_

#include <string>
#include <string_view>

#include "platform/winmsg.h"

namespace checkout {

void ShowCheckPreview(HostWindow w);
// True: the caller pressed X and is still there. False: the visit ends.
bool RunCheckCorrections(HostWindow w);
// `text` padded with spaces or cut to exactly `width` characters.
std::string PadOrCut(std::string_view text, int width);

}  // namespace checkout

#endif  // VENDORIA_CHECKOUT_CHECK_PREVIEW_H_
