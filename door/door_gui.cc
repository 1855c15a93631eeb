// The graphical client's exports.
#include "door/vndra.h"

extern "C" void HARBEX_DLLGUI(HostWindow hostWindow, int32_t* startFrameId,
                              int32_t* closeFrameId, uint16_t unused) {
  (void)hostWindow; (void)startFrameId; (void)closeFrameId; (void)unused;
}
extern "C" void HARBEX_END(uint16_t unused1, uint16_t unused2) {
  (void)unused1; (void)unused2;
}
extern "C" void HARBEX_FRAME(HostWindow hostWindow, int32_t frameId,
                             char* frameData, uint16_t closeValue) {
  (void)hostWindow; (void)frameId; (void)frameData; (void)closeValue;
}
