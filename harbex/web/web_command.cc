// harbex web: serves a store's storefront to web browsers.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "bank/routing_scramble.h"
#include "harbex/commands.h"
#include "harbex/common/console.h"
#include "harbex/web/web_server.h"
#include "harbex/web/serve_until_stop.h"
#include "platform/terminal.h"

namespace harbex {
namespace {

// The command line's values, filled in while CLI11 parses and read by RunWeb afterwards.
struct WebCommandOptions {
  web::WebOptions web;
};

// Returns the process's exit status. The routing key is checked first, so a bad setting ends the
// command before signals are blocked or a server exists.
int RunWeb(WebCommandOptions& a) {
  // The door would scramble routing numbers with its built-in key instead
  // of the one the sysop chose.
  bool key_invalid = false;
  bank::ActiveRoutingKey(&key_invalid);
  if (key_invalid) {
    return Fail(std::string("the setting ") + bank::kRoutingKeySetting +
                " is not a valid routing key");
  }
  // Before any thread starts, so that every thread leaves the stop
  // signals to the waiting main thread.
  platform::BlockStopSignals();
  web::WebServer server;
  std::string error;
  // The addresses are printed only after a successful start, so a failed one reports just its
  // error.
  if (!server.Start(a.web, &error)) return Fail(error);
  Out("harbex web: the storefront of " + a.web.store + " is at " +
      server.url() + "\n");
  if (!server.redirect_url().empty()) {
    Out("harbex web: " + server.redirect_url() + " redirects to HTTPS\n");
  }
  // Blocks here for as long as the storefront is served; the server is a local, so it lives until
  // this call has returned.
  return web::ServeUntilStop(server, "web") ? 0 : Fail("the web server stopped on a fault");
}

}  // namespace

// Only declares the subcommand; nothing is served until its callback runs. `status` is kept by the
// callback, so it must outlive the parsing.
void AddWebCommands(CLI::App& app, int* status) {
  auto o = std::make_shared<WebCommandOptions>();
  CLI::App* web =
      app.add_subcommand("web", "serve the store's storefront to web browsers");
  web->add_option("STORE", o->web.store, "the store directory")->required();
  web::AddFrontOptions(web, &o->web.front);
  web->add_option("--db", o->web.db_path,
                  "the host database (default: STORE/harbex.db)");
  // The default shown in the help is read from the bound field at this point, so the field must
  // hold it already. A value outside the range fails the parse, and RunWeb is not reached.
  web->add_option("--requests-per-minute", o->web.limits.requests_per_minute,
                  "requests one address may make a minute")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  web->add_option("--logins-per-minute", o->web.limits.logins_per_minute,
                  "log-in and sign-up attempts one address may make a minute")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  // The upper bound of 900 seconds is the 15 minutes at which the doubling ends.
  web->add_option("--account-wait", o->web.limits.account_wait_seconds,
                  "seconds a caller's account waits after five failed "
                  "log-ins from any addresses, doubled after each further "
                  "one up to 15 minutes")
      ->capture_default_str()
      ->check(CLI::Range(1, 900));
  web->add_option("--max-sessions", o->web.limits.max_sessions,
                  "callers logged in at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  // Holding `o` by value keeps the options alive after this function returns; the options above
  // point into that object.
  web->callback([o, status] { *status = RunWeb(*o); });
}

}  // namespace harbex
