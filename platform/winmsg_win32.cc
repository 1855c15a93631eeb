// The host command channel's two calls on Windows: the host's window is a
// real window, so these are SendMessage and PostMessage themselves.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/winmsg.h"

static_assert(WINMSG_COMMAND == WM_COMMAND);

// The door waits while the host's window procedure handles the command: the
// host calls the door from the thread that owns the window, so the
// procedure runs nested inside this call.
intptr_t WinMsgSendMessage(HostWindow window, uint32_t message,
                           uintptr_t wparam, intptr_t lparam) {
  return SendMessageA(window, message, static_cast<WPARAM>(wparam),
                      static_cast<LPARAM>(lparam));
}

int WinMsgPostMessage(HostWindow window, uint32_t message, uintptr_t wparam,
                      intptr_t lparam) {
  return PostMessageA(window, message, static_cast<WPARAM>(wparam),
                      static_cast<LPARAM>(lparam))
             ? 1
             : 0;
}
