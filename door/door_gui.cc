// The graphical client's exports.
#include "door/vndra.h"
#include "gui/gui_frames.h"
#include "gui/gui_start.h"
#include "host/host_commands.h"

namespace {
constexpr char kGuiTitle[] = "Vendoria for Windows";
}  // namespace

extern "C" void VNDRA_CALL HARBEX_DLLGUI(HostWindow hostWindow,
                                         int32_t* startFrameId,
                                         int32_t* closeFrameId,
                                         uint16_t unused) {
  (void)unused;
  if (startFrameId != nullptr) *startFrameId = gui::kFrameStart;
  if (closeFrameId != nullptr) *closeFrameId = gui::kFrameClose;
  host::HostGuiTitle(hostWindow, kGuiTitle);
  host::HostSetActivity(hostWindow, kGuiTitle);
  gui::SendStartData(hostWindow);
}

// Nothing of a graphical visit needs releasing.
extern "C" void VNDRA_CALL HARBEX_END(uint16_t unused1, uint16_t unused2) {
  (void)unused1;
  (void)unused2;
}

extern "C" void VNDRA_CALL HARBEX_FRAME(HostWindow hostWindow, int32_t frameId,
                                        char* frameData, uint16_t closeValue) {
  gui::HandleFrame(hostWindow, frameId, frameData, closeValue);
}
