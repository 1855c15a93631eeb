// The board's server: listens for telnet and SSH callers, hands each
// accepted connection to a node process of its own (harbex node, started
// afresh so every caller gets a freshly loaded door), keeps the caps per
// address and in total, reaps the nodes, and stops them all on SIGTERM.
#ifndef VENDORIA_HARBEX_SERVE_SERVER_H_
#define VENDORIA_HARBEX_SERVE_SERVER_H_

#include <functional>
#include <string>

#include "harbex/connection/address.h"
#include "harbex/node/node_run.h"

namespace harbex {

struct ServeOptions {
  std::string store;
  std::string telnet = "127.0.0.1:2323";
  std::string ssh = "127.0.0.1:2222";
  bool no_ssh = false;
  int nodes = 8;
  int per_address = 3;
  int login_wait_seconds = 60;  // an address waits this long after 5 fails
  // An account waits this long after 5 fails from any address, twice as
  // long after each further one, up to 15 minutes.
  int account_wait_seconds = 2;
  int stop_wait_seconds = 10;   // nodes get this long to end at a stop
  NodeLimitOptions limits;
};

// harbex-node, the board's program: beside harbex in a build, in the
// library folder when installed; empty when neither holds it (or this is
// it).
std::string BoardProgram();

// Runs until SIGTERM or SIGINT; `announce` gets the text that tells where
// the server listens, once it does. False with *error on a fault.
[[nodiscard]] bool RunServer(
    const ServeOptions& options,
    const std::function<void(const std::string&)>& announce,
    std::string* error);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_SERVE_SERVER_H_
