// How a command runs one of the host's web servers: until the sysop stops
// it (SIGTERM, SIGINT) or it stops by itself.
#ifndef VENDORIA_HARBEX_WEB_SERVE_UNTIL_STOP_H_
#define VENDORIA_HARBEX_WEB_SERVE_UNTIL_STOP_H_

#include <thread>

#include "platform/terminal.h"

namespace harbex::web {

// Serves `server` (started after platform::BlockStopSignals, so that every
// thread leaves the stop signals to this one) on a thread of its own until
// a stop signal comes or Run returns; true when Run reported no fault.
template <class Server>
bool ServeUntilStop(Server& server) {
  bool served = true;
  std::thread serving([&] {
    served = server.Run();
    platform::RequestStop();
  });
  platform::WaitForStopSignal();
  server.Stop();
  serving.join();
  return served;
}

}  // namespace harbex::web

#endif  // VENDORIA_HARBEX_WEB_SERVE_UNTIL_STOP_H_
