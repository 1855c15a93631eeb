// How a command runs one of the host's web servers: until the sysop stops
// it (SIGTERM, SIGINT) or it stops by itself; SIGHUP (a reload) has it load
// its certificate and key anew.
#ifndef VENDORIA_HARBEX_WEB_SERVE_UNTIL_STOP_H_
#define VENDORIA_HARBEX_WEB_SERVE_UNTIL_STOP_H_

#include <string>
#include <thread>

#include "harbex/common/console.h"
#include "platform/terminal.h"

namespace harbex::web {

// Serves `server` (started after platform::BlockStopSignals, so that every
// thread leaves the signals to this one) on a thread of its own until a
// stop signal comes or Run returns; true when Run reported no fault. On
// each reload signal server.Reload(&error) is called, and what it did is
// said (`name`: "web", "console"): on standard output as the start is, a
// failure on standard error.
template <class Server>
bool ServeUntilStop(Server& server, const std::string& name) {
  bool served = true;
  std::thread serving([&] {
    served = server.Run();
    platform::RequestStop();
  });
  while (platform::WaitForServerSignal() == platform::ServerSignal::kReload) {
    std::string error;
    if (server.Reload(&error)) {
      Out("harbex " + name + ": took the certificate and key anew\n");
    } else {
      Note(name + ": kept the certificate in use: " + error);
    }
  }
  server.Stop();
  serving.join();
  return served;
}

}  // namespace harbex::web

#endif  // VENDORIA_HARBEX_WEB_SERVE_UNTIL_STOP_H_
