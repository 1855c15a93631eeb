// harbex serve: the board on the network.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harbex/commands.h"
#include "harbex/common/console.h"
#include "harbex/serve/server.h"

namespace harbex {
namespace {

int RunServe(const ServeOptions& o) {
  std::vector<std::pair<std::string, std::string>> wanted = {
      {"telnet", o.telnet}};
  if (!o.no_ssh) wanted.push_back({"ssh", o.ssh});
  for (const auto& [kind, text] : wanted) {
    std::string address;
    int port = 0;
    if (!SplitAddress(text, &address, &port)) {
      return UsageError("--" + kind + " '" + text + "' is not ADDRESS:PORT");
    }
  }
  std::string error;
  if (!RunServer(o, Out, &error)) return Fail(error);
  return 0;
}

}  // namespace

void AddServeCommands(CLI::App& app, int* status) {
  auto o = std::make_shared<ServeOptions>();
  CLI::App* serve = app.add_subcommand(
      "serve",
      "serve callers over telnet and SSH, each on a node of its own, until "
      "SIGTERM");
  serve->add_option("STORE", o->store, "the store directory")->required();
  serve->add_option("--telnet", o->telnet,
                    "where telnet callers connect, ADDRESS:PORT (port 0: any "
                    "free port)")
      ->capture_default_str();
  serve->add_option("--ssh", o->ssh, "where SSH callers connect, ADDRESS:PORT")
      ->capture_default_str();
  serve->add_flag("--no-ssh", o->no_ssh, "no SSH");
  serve->add_option("--nodes", o->nodes, "callers on at once")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  serve->add_option("--per-address", o->per_address,
                    "callers on at once from one address")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  serve->add_option("--login-wait", o->login_wait_seconds,
                    "seconds an address waits after five failed logins")
      ->check(CLI::Range(0, 86400))
      ->capture_default_str();
  serve->add_option("--account-wait", o->account_wait_seconds,
                    "seconds a caller's account waits after five failed "
                    "logins from any addresses, doubled after each further "
                    "one up to 15 minutes")
      ->check(CLI::Range(1, 900))
      ->capture_default_str();
  AddLimitOptions(serve, &o->limits);
  serve->callback([o, status] { *status = RunServe(*o); });
}

}  // namespace harbex
