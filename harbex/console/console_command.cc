// harbex console: the sysop's console for a store, in the browser.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "harbex/commands.h"
#include "harbex/common/console.h"
#include "harbex/console/console_server.h"
#include "harbex/web/serve_until_stop.h"
#include "platform/terminal.h"

namespace harbex {
namespace {

int RunConsole(const console::ConsoleOptions& options) {
  // Before any thread starts, so that every thread leaves the stop
  // signals to the waiting main thread.
  platform::BlockStopSignals();
  console::ConsoleServer server;
  std::string error;
  if (!server.Start(options, &error)) return Fail(error);
  Out("harbex console: the console of " + options.store + " is at " +
      server.url() + "\n");
  Note(server.notice());
  return web::ServeUntilStop(server, "console") ? 0 : Fail("the console stopped on a fault");
}

}  // namespace

void AddConsoleCommands(CLI::App& app, int* status) {
  auto o = std::make_shared<console::ConsoleOptions>();
  CLI::App* c = app.add_subcommand(
      "console",
      "the sysop's console in the browser: orders, the bank export, callers, "
      "messages, who is on, sales (sysops log in as harbex sysop add makes "
      "them)");
  c->add_option("STORE", o->store, "the store directory")->required();
  web::AddFrontOptions(c, &o->front);
  c->add_option("--db", o->db_path,
                "the host database (default: STORE/harbex.db)");
  c->add_option("--from", o->from,
                "a store text file whose [ach] section names the bank file's "
                "originator (default: the one the store keeps)");
  c->add_option("--mended", o->mends,
                "how many times ordmend has rewritten the orders file")
      ->check(CLI::NonNegativeNumber);
  c->add_option("--logins-per-minute", o->logins_per_minute,
                "log-in attempts one address may make a minute")
      ->capture_default_str()
      ->check(CLI::Range(1, 10000));
  c->add_option("--account-wait", o->account_wait_seconds,
                "seconds a sysop's account waits after five failed log-ins "
                "from any addresses, doubled after each further one up to "
                "15 minutes")
      ->capture_default_str()
      ->check(CLI::Range(1, 900));
  c->callback([o, status] { *status = RunConsole(*o); });
}

}  // namespace harbex
