/* vndra: the Vendoria door module (libvndra.so).
 *
 * The exports a BBS host calls. Every export answers through host commands
 * sent to `hostWindow` with the winmsg library (platform/winmsg.h); see
 * docs/host-api.md for the commands, their buffers and the replies the door
 * expects. The door keeps its data files beside its own file: a store
 * directory holds libvndra.so (or a copy of it) and VNDRAC.DAT, VNDRAD.DAT
 * and VNDRAU.DAT.
 *
 * One text visit and one graphical order at a time per loaded door.
 */
#ifndef VENDORIA_DOOR_VNDRA_H_
#define VENDORIA_DOOR_VNDRA_H_

#include <stdint.h>

#include "platform/winmsg.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VNDRA_API __attribute__((visibility("default")))
#else
#define VNDRA_API
#endif

/* A whole text visit; returns when the caller leaves the store. */
VNDRA_API void HARBEX_MAIN(HostWindow hostWindow);

/* Start of a graphical-client visit: stores the first and the closing frame
 * ids, sets the client's title and sends the start-up data. */
VNDRA_API void HARBEX_DLLGUI(HostWindow hostWindow, int32_t* startFrameId,
                             int32_t* closeFrameId, uint16_t unused);
/* End of a graphical-client visit. */
VNDRA_API void HARBEX_END(uint16_t unused1, uint16_t unused2);
/* One submitted frame; `frameData` is ";"-separated and is changed while
 * it is read. */
VNDRA_API void HARBEX_FRAME(HostWindow hostWindow, int32_t frameId,
                            char* frameData, uint16_t closeValue);

/* Judges a check number, routing number and account number: 0 when all
 * pass, else a small code (see docs/host-api.md). */
VNDRA_API int16_t ERRORCHECK(const char* checkNumber, const char* routingNumber,
                             const char* accountNumber);
/* Scrambles a routing number: result[0] is the length, then the
 * characters. */
VNDRA_API void ENCRYPTROUTING(unsigned char result[256],
                              const char* routingNumber);

#ifdef __cplusplus
}
#endif

#endif /* VENDORIA_DOOR_VNDRA_H_ */
