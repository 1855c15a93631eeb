/* vndra: the Vendoria door module (libvndra.so; vndra.dll on Windows).
 *
 * The exports a BBS host calls. Every export answers through host commands
 * sent to `hostWindow` with the winmsg library (platform/winmsg.h), on
 * Windows as WM_COMMAND messages to the host's window; see
 * docs/host-api.md for the commands, their buffers and the replies the door
 * expects. The door keeps its data files beside its own file: a store
 * directory holds the door (or a copy of it) and VNDRAC.DAT, VNDRAD.DAT and
 * VNDRAU.DAT.
 *
 * On Windows every export is __stdcall (WINAPI) and exported by its plain
 * name and by its ordinal: HARBEX_MAIN 1, HARBEX_DLLGUI 10, HARBEX_END 11,
 * HARBEX_FRAME 12, ERRORCHECK 13, ENCRYPTROUTING 14.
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

#if defined(_WIN32)
/* The export table comes from door/vndra.def. */
#define VNDRA_API
#if defined(__GNUC__)
#define VNDRA_CALL __attribute__((__stdcall__))
#else
#define VNDRA_CALL __stdcall
#endif
#else
#if defined(__GNUC__)
#define VNDRA_API __attribute__((visibility("default")))
#else
#define VNDRA_API
#endif
#define VNDRA_CALL
#endif

/* A whole text visit; returns when the caller leaves the store. */
VNDRA_API void VNDRA_CALL HARBEX_MAIN(HostWindow hostWindow);

/* Start of a graphical-client visit: stores the first and the closing frame
 * ids, sets the client's title and sends the start-up data. */
VNDRA_API void VNDRA_CALL HARBEX_DLLGUI(HostWindow hostWindow,
                                        int32_t* startFrameId,
                                        int32_t* closeFrameId, uint16_t unused);
/* End of a graphical-client visit. */
VNDRA_API void VNDRA_CALL HARBEX_END(uint16_t unused1, uint16_t unused2);
/* One submitted frame; `frameData` is ";"-separated and is changed while
 * it is read. */
VNDRA_API void VNDRA_CALL HARBEX_FRAME(HostWindow hostWindow, int32_t frameId,
                                       char* frameData, uint16_t closeValue);

/* Judges a check number, routing number and account number: 0 when all
 * pass, else a small code (see docs/host-api.md). */
VNDRA_API int16_t VNDRA_CALL ERRORCHECK(const char* checkNumber,
                                        const char* routingNumber,
                                        const char* accountNumber);
/* Scrambles a routing number: result[0] is the length, then the
 * characters. */
VNDRA_API void VNDRA_CALL ENCRYPTROUTING(unsigned char result[256],
                                         const char* routingNumber);

#ifdef __cplusplus
}
#endif

#endif /* VENDORIA_DOOR_VNDRA_H_ */
