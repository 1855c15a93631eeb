/* winmsg: window messaging between a BBS host and the doors it loads.
 *
 * A stand-in, on POSIX, for the window manager calls that a host and its
 * doors use to talk: a host creates a window with a window procedure, a door
 * sends commands to it (handled at once, nested inside the sender's call) or
 * posts them (queued until the host takes them). A window is named by a 16-bit
 * handle; 0 is never a valid handle.
 *
 * The library is thread-safe: the window table is guarded, and a window
 * procedure is never called with the guard held, so a procedure may itself
 * send, post, create or destroy. Sending runs the procedure on the sender's
 * thread.
 *
 * This header is plain C so that hosts in any language can use it (see
 * docs/host-api.md).
 *
 * On Windows the window manager is the real one: HostWindow is the host's
 * HWND, and only WinMsgSendMessage and WinMsgPostMessage exist, as
 * SendMessage and PostMessage of the Windows API, inside the door itself.
 */
#ifndef VENDORIA_PLATFORM_WINMSG_H_
#define VENDORIA_PLATFORM_WINMSG_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The message a door sends for every host command: wparam carries the
 * command number, lparam the address of the command's buffer (or 0). It is
 * the Windows WM_COMMAND. */
#define WINMSG_COMMAND 0x0111u

#if defined(_WIN32)

/* The host's window: the same type as windows.h's HWND. 0 means "no
 * window". */
typedef struct HWND__* HostWindow;

/* SendMessage: the window's procedure handles the message before the call
 * returns, and its result comes back. */
intptr_t WinMsgSendMessage(HostWindow window, uint32_t message,
                           uintptr_t wparam, intptr_t lparam);

/* PostMessage: queues the message for the window's thread and returns at
 * once; 1 when queued, else 0. */
int WinMsgPostMessage(HostWindow window, uint32_t message, uintptr_t wparam,
                      intptr_t lparam);

#else /* !_WIN32 */

#if defined(__GNUC__)
#define WINMSG_API __attribute__((visibility("default")))
#else
#define WINMSG_API
#endif

/* A window's handle. 0 means "no window". */
typedef uint16_t HostWindow;

/* A window procedure. `context` is the pointer given at creation. The
 * result is handed back to the sender of a message. */
typedef intptr_t (*WinMsgProc)(void* context, HostWindow window,
                               uint32_t message, uintptr_t wparam,
                               intptr_t lparam);

/* One posted message, as WinMsgTakePosted hands it out. */
typedef struct WinMsgPosted {
  HostWindow window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
} WinMsgPosted;

/* Creates a window served by `proc`. Returns its handle, or 0 when `proc`
 * is null or no handle is free. */
WINMSG_API HostWindow WinMsgCreateWindow(WinMsgProc proc, void* context);

/* Destroys a window; messages still queued for it are dropped. Returns 1
 * when the window existed, else 0. */
WINMSG_API int WinMsgDestroyWindow(HostWindow window);

/* 1 when `window` names a live window, else 0. */
WINMSG_API int WinMsgIsWindow(HostWindow window);

/* Calls the window's procedure at once, on this thread, and returns its
 * result; 0 when the window does not exist. */
WINMSG_API intptr_t WinMsgSendMessage(HostWindow window, uint32_t message,
                                      uintptr_t wparam, intptr_t lparam);

/* Queues a message for the window and returns at once. Returns 1 when
 * queued, 0 when the window does not exist. */
WINMSG_API int WinMsgPostMessage(HostWindow window, uint32_t message,
                                 uintptr_t wparam, intptr_t lparam);

/* Takes the oldest posted message for `window` (or for any window when
 * `window` is 0) into *out without waiting. Returns 1 when a message was
 * taken, 0 when none is queued. */
WINMSG_API int WinMsgTakePosted(HostWindow window, WinMsgPosted* out);

/* Hands a taken message to its window's procedure and returns the result
 * (0 when the window is gone). */
WINMSG_API intptr_t WinMsgDispatch(const WinMsgPosted* posted);

#endif /* _WIN32 */

#ifdef __cplusplus
}
#endif

#endif /* VENDORIA_PLATFORM_WINMSG_H_ */
