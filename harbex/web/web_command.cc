// harbex web: serves a store's storefront to web browsers.
#include <CLI/CLI.hpp>
#include <charconv>
#include <memory>
#include <string>
#include <thread>

#include "bank/routing_scramble.h"
#include "harbex/commands.h"
#include "harbex/common/console.h"
#include "harbex/web/web_server.h"
#include "platform/terminal.h"

namespace harbex {
namespace {

struct WebCommandOptions {
  web::WebOptions web;
  std::string listen = "127.0.0.1:8080";
};

// "ADDR:PORT" (a port of 0 takes any free one); an IPv6 address is written
// in brackets: "[::1]:8080".
bool ParseListen(const std::string& text, std::string* host, int* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string h = text.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
  }
  const std::string p = text.substr(colon + 1);
  int value = -1;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
  if (h.empty() || ec != std::errc() || end != p.data() + p.size() ||
      value < 0 || value > 65535) {
    return false;
  }
  *host = h;
  *port = value;
  return true;
}

int RunWeb(WebCommandOptions& a) {
  if (!ParseListen(a.listen, &a.web.host, &a.web.port)) {
    return UsageError("--listen takes ADDR:PORT, such as 127.0.0.1:8080");
  }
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
  if (!server.Start(a.web, &error)) return Fail(error);
  const std::string host = a.web.host.find(':') != std::string::npos
                               ? "[" + a.web.host + "]"
                               : a.web.host;
  Out("harbex web: the storefront of " + a.web.store + " is at http://" + host +
      ":" + std::to_string(server.port()) + "/\n");
  bool served = true;
  std::thread serving([&] {
    served = server.Run();
    platform::RequestStop();
  });
  platform::WaitForStopSignal();
  server.Stop();
  serving.join();
  return served ? 0 : Fail("the web server stopped on a fault");
}

}  // namespace

void AddWebCommands(CLI::App& app, int* status) {
  auto o = std::make_shared<WebCommandOptions>();
  CLI::App* web =
      app.add_subcommand("web", "serve the store's storefront to web browsers");
  web->add_option("STORE", o->web.store, "the store directory")->required();
  web->add_option("--listen", o->listen,
                  "the address and port to serve on (ADDR:PORT; port 0 takes "
                  "a free one)")
      ->capture_default_str();
  web->add_option("--db", o->web.db_path,
                  "the host database (default: STORE/harbex.db)");
  web->add_option("--requests-per-minute", o->web.limits.requests_per_minute,
                  "requests one address may make a minute")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  web->add_option("--logins-per-minute", o->web.limits.logins_per_minute,
                  "log-in and sign-up attempts one address may make a minute")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  web->add_option("--max-sessions", o->web.limits.max_sessions,
                  "callers logged in at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  web->callback([o, status] { *status = RunWeb(*o); });
}

}  // namespace harbex
