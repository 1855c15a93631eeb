// winmsg: a window table with a queue of posted messages.
#include "platform/winmsg.h"

#include <cstdlib>
#include <deque>
#include <mutex>

namespace {

struct Window {
  WinMsgProc proc = nullptr;
  void* context = nullptr;
};

// Handles are indices into this table; slot 0 is never used so that 0 can
// mean "no window".
constexpr unsigned kMaxWindows = 65536;

struct Table {
  std::mutex mu;
  // Zeroed pages straight from the system (calloc does not write them), so
  // only the slots in use ever take memory: a process with a window or two
  // does not hold the table's whole megabyte.
  Window* windows =
      static_cast<Window*>(std::calloc(kMaxWindows, sizeof(Window)));
  std::deque<WinMsgPosted> posted;
  unsigned next = 1;  // where the search for a free handle starts
};

Table& table() {
  static Table* t = new Table();  // never destroyed: hosts may call at exit
  return *t;
}

bool LookUp(HostWindow w, Window* out) {
  if (w == 0) return false;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.windows == nullptr) return false;
  if (t.windows[w].proc == nullptr) return false;
  *out = t.windows[w];
  return true;
}

}  // namespace

extern "C" {

HostWindow WinMsgCreateWindow(WinMsgProc proc, void* context) {
  if (proc == nullptr) return 0;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.windows == nullptr) return 0;
  for (unsigned i = 0; i < kMaxWindows - 1; ++i) {
    unsigned h = t.next;
    t.next = t.next + 1 >= kMaxWindows ? 1 : t.next + 1;
    if (t.windows[h].proc == nullptr) {
      t.windows[h].proc = proc;
      t.windows[h].context = context;
      return static_cast<HostWindow>(h);
    }
  }
  return 0;
}

int WinMsgDestroyWindow(HostWindow window) {
  if (window == 0) return 0;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.windows == nullptr || t.windows[window].proc == nullptr) return 0;
  t.windows[window] = Window{};
  for (auto it = t.posted.begin(); it != t.posted.end();) {
    it = it->window == window ? t.posted.erase(it) : it + 1;
  }
  return 1;
}

int WinMsgIsWindow(HostWindow window) {
  Window w;
  return LookUp(window, &w) ? 1 : 0;
}

intptr_t WinMsgSendMessage(HostWindow window, uint32_t message,
                           uintptr_t wparam, intptr_t lparam) {
  Window w;
  if (!LookUp(window, &w)) return 0;
  return w.proc(w.context, window, message, wparam, lparam);
}

int WinMsgPostMessage(HostWindow window, uint32_t message, uintptr_t wparam,
                      intptr_t lparam) {
  if (window == 0) return 0;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.windows == nullptr || t.windows[window].proc == nullptr) return 0;
  t.posted.push_back(WinMsgPosted{window, message, wparam, lparam});
  return 1;
}

int WinMsgTakePosted(HostWindow window, WinMsgPosted* out) {
  if (out == nullptr) return 0;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  for (auto it = t.posted.begin(); it != t.posted.end(); ++it) {
    if (window == 0 || it->window == window) {
      *out = *it;
      t.posted.erase(it);
      return 1;
    }
  }
  return 0;
}

intptr_t WinMsgDispatch(const WinMsgPosted* posted) {
  if (posted == nullptr) return 0;
  return WinMsgSendMessage(posted->window, posted->message, posted->wparam,
                           posted->lparam);
}

}  // extern "C"
