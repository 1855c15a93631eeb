#include "harbex/console/console_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "bank/routing_scramble.h"
#include "harbex/common/console.h"
#include "harbex/console/console_assets.h"
#include "harbex/console/console_exports.h"
#include "harbex/console/console_pages.h"
#include "harbex/db/host_db.h"
#include "harbex/db/passwords.h"
#include "harbex/hostlog/host_log.h"
#include "harbex/orders/order_book.h"
#include "harbex/orders/order_export.h"
#include "harbex/purchase/order_completion.h"
#include "harbex/text/charset.h"
#include "harbex/web/web_guard.h"
#include "platform/block_io.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "store/records.h"

namespace harbex::console {
namespace {

using Clock = std::chrono::steady_clock;
namespace order = store::order;

constexpr char kCookieName[] = "harbex_console";
// The orders page lists at most this many of the matching orders.
constexpr size_t kMaxListed = 500;
// The reasons for orders left out that an export keeps to show.
constexpr size_t kMaxLeftOut = 100;
// How often the Now page reloads itself, in seconds.
constexpr int kNowRefreshSeconds = 5;
constexpr size_t kMaxField = 256;

struct ConsoleSession {
  std::string token;
  std::string csrf;
  std::string sysop;
  // The sysop's password hash at the log-in: a new password (a fresh
  // salt, so a new hash) ends the session.
  std::string password_hash;
  Clock::time_point last_seen;
};

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string Field(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name).substr(0, kMaxField)
                             : std::string();
}

void Reply(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_content(html, "text/html; charset=utf-8");
}

void SeeOther(httplib::Response& res, const std::string& to) {
  res.status = 303;
  res.set_header("Location", to);
}

// The format as files and the log name it ("ach"), and as pages do ("ACH").
std::string FormatName(ExportFormat f) {
  return f == ExportFormat::kAch ? "ach" : "csv";
}
std::string FormatTitle(ExportFormat f) {
  return f == ExportFormat::kAch ? "ACH" : "CSV";
}

// The sysop's view of a date: "2026-12-25", or "-" for none.
std::string DateCell(const std::optional<Day>& day) {
  return day ? DayText(*day) : "-";
}

// A caller's expiry (the door's MM-DD-YY) in the console's one date
// format, "2027-04-03"; "none" for none, and a text that is no date as
// it stands.
std::string ExpiryCell(const std::string& mmddyy) {
  if (mmddyy.empty()) return "none";
  const int order = ExpiryOrder(mmddyy);
  if (order == 0) return Html(mmddyy);
  char text[16];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", order / 10000,
                order / 100 % 100, order % 100);
  return text;
}

Day TodayDay() {
  const platform::Date t = platform::Today();
  return Day(std::chrono::year(t.year) / t.month / t.day);
}

std::string Table(const std::vector<std::string>& heads,
                  const std::vector<std::vector<std::string>>& rows,
                  const std::string& id, const std::string& caption) {
  // A wide table scrolls inside its own box (reachable by keyboard), so
  // that on a narrow screen the page itself never scrolls sideways.
  std::string t = "<div class=\"scroll\" role=\"region\" tabindex=\"0\" "
                  "aria-label=\"" + Html(caption) + "\"><table id=\"" + id +
                  "\"><caption>" + Html(caption) + "</caption><thead><tr>";
  for (const std::string& h : heads) t += "<th scope=\"col\">" + Html(h) + "</th>";
  t += "</tr></thead><tbody>";
  for (const auto& row : rows) {
    t += "<tr>";
    // Cells are HTML already.
    for (const std::string& cell : row) t += "<td>" + cell + "</td>";
    t += "</tr>";
  }
  return t + "</tbody></table></div>";
}

}  // namespace

std::string ListenProblem(const ConsoleOptions& options) {
  std::string host;
  int port = 0;
  if (!web::ParseListen(options.front.listen, &host, &port)) {
    return "--listen takes ADDR:PORT, such as 127.0.0.1:8081";
  }
  if (!IsLoopback(host) && !options.front.tls.enabled()) {
    return "the console listens on " + host +
           " only over HTTPS: give --tls-cert and --tls-key";
  }
  return "";
}

struct ConsoleServer::Impl {
  ConsoleOptions options;
  std::string store;  // the real path
  web::Routes routes;
  std::unique_ptr<web::HttpFront> front;
  web::StartedFront started;
  std::mutex db_mu;
  HostDb db;
  HostLog log;
  std::unique_ptr<web::RateLimit> requests;
  std::unique_ptr<web::RateLimit> logins;
  std::unique_ptr<web::LoginGuard> accounts;
  std::string dummy_hash;
  bank::RoutingKey key;
  std::string notice;

  std::mutex sessions_mu;
  std::map<std::string, std::shared_ptr<ConsoleSession>> sessions;

  // The exports kept in the store, shared with any other console on it.
  std::mutex exports_mu;
  ExportFolder exports;

  ~Impl() { CloseHostDb(db); }

  void AddRoutes();

  // The session of the request's cookie whose sysop still has an account;
  // with `change` also the CSRF token of its form. On null the reply (the
  // log-in page, or a refusal) has been made.
  std::shared_ptr<ConsoleSession> Sysop(const httplib::Request& req,
                                        httplib::Response& res, bool change);

  std::string Page(const std::string& title, const std::string& nav,
                   const ConsoleSession* s, const std::string& body,
                   int refresh = 0);
  std::string PostButton(const ConsoleSession& s, const std::string& action,
                         const std::string& label,
                         const std::string& id = "") const;

  // Gives `take` every order of the store in file order, one at a time;
  // false with *error.
  bool EachOrder(const std::function<void(const StoredOrder&)>& take,
                 std::string* error);
  std::vector<std::string> ItemNames();

  void LoginPage(const httplib::Request& req, httplib::Response& res,
                 int status, const std::string& message);
  void Login(const httplib::Request& req, httplib::Response& res);
  void Orders(const httplib::Request& req, httplib::Response& res);
  void OrderPage(const httplib::Request& req, httplib::Response& res,
                 bool show_bank);
  void ExportPage(const httplib::Request& req, httplib::Response& res);
  void MakeExport(const httplib::Request& req, httplib::Response& res);
  void ExportDetail(const httplib::Request& req, httplib::Response& res);
  void Download(const httplib::Request& req, httplib::Response& res);
  void Mark(const httplib::Request& req, httplib::Response& res);
  void DeleteExport(const httplib::Request& req, httplib::Response& res);
  void Callers(const httplib::Request& req, httplib::Response& res);
  void Messages(const httplib::Request& req, httplib::Response& res);
  void Now(const httplib::Request& req, httplib::Response& res);
  void Sales(const httplib::Request& req, httplib::Response& res);
  void Fault(httplib::Response& res, const ConsoleSession* s,
             const std::string& what);
  // The export the route's number names (exports_mu held); null with the
  // reply made when there is none.
  Export* FindExport(const httplib::Request& req, httplib::Response& res,
                     const ConsoleSession& s);
  // Runs `read` on the database under its lock: its result, or false with
  // the fault's page made.
  template <typename Read>
  bool ReadDb(httplib::Response& res, const ConsoleSession& s, Read read) {
    std::string error;
    bool ok;
    {
      std::lock_guard<std::mutex> lock(db_mu);
      ok = read(&error);
    }
    if (!ok) Fault(res, &s, error);
    return ok;
  }
};

Export* ConsoleServer::Impl::FindExport(
    const httplib::Request& req, httplib::Response& res,
    const ConsoleSession& s) {
  const std::string number = req.matches[1];
  const int id = number.size() < 9 ? std::stoi(number) : 0;
  exports.Exports();  // what another console made or deleted shows
  if (Export* e = exports.Find(id)) return e;
  Reply(res, 404, Page("No such export", "Bank export", &s,
                       "<p>The store has no export " + Html(number) +
                           " (deleted, or marked long ago).</p>"));
  return nullptr;
}

std::shared_ptr<ConsoleSession> ConsoleServer::Impl::Sysop(
    const httplib::Request& req, httplib::Response& res, bool change) {
  const std::string token = web::CookieValue(req, kCookieName);
  std::shared_ptr<ConsoleSession> s;
  {
    std::lock_guard<std::mutex> lock(sessions_mu);
    auto it = token.empty() ? sessions.end() : sessions.find(token);
    if (it != sessions.end()) {
      if (Clock::now() - it->second->last_seen >
          std::chrono::minutes(options.idle_minutes)) {
        sessions.erase(it);
      } else {
        s = it->second;
      }
    }
  }
  // A sysop removed meanwhile, or given a new password, is let in no more
  // with this session, whatever the request.
  if (s != nullptr) {
    SysopRow row;
    bool found = false;
    std::string error;
    {
      std::lock_guard<std::mutex> lock(db_mu);
      if (!FindSysop(db, s->sysop, &row, &found, &error)) found = false;
    }
    const bool same_password =
        found && web::SameSecret(row.password_hash, s->password_hash);
    if (!same_password) {
      log.Write("the session of sysop " + s->sysop + " ended: " +
                (!error.empty()  ? "the database cannot say (" + error + ")"
                 : !found        ? std::string("the sysop was removed")
                                 : std::string("the password was changed")));
      std::lock_guard<std::mutex> lock(sessions_mu);
      sessions.erase(s->token);
      s = nullptr;
    }
  }
  if (s == nullptr) {
    if (change) {
      Reply(res, 401, Page("Log in", "", nullptr,
                          "<p class=\"error\" role=\"alert\">Please log in "
                          "again; nothing was changed.</p><p><a "
                          "href=\"/login\">Log in</a></p>"));
    } else {
      SeeOther(res, "/login");
    }
    return nullptr;
  }
  if (change && !web::SameSecret(Field(req, "csrf"), s->csrf)) {
    Reply(res, 403, Page("Refused", "", s.get(),
                        "<p class=\"error\" role=\"alert\">The request was "
                        "refused and nothing was changed; please reload the "
                        "page.</p>"));
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(sessions_mu);
    s->last_seen = Clock::now();
  }
  return s;
}

std::string ConsoleServer::Impl::PostButton(const ConsoleSession& s,
                                            const std::string& action,
                                            const std::string& label,
                                            const std::string& id) const {
  return "<form method=\"post\" action=\"" + Html(action) +
         "\" class=\"inline\"><input type=\"hidden\" name=\"csrf\" value=\"" +
         s.csrf + "\"><button type=\"submit\"" +
         (id.empty() ? "" : " id=\"" + id + "\"") + ">" + Html(label) +
         "</button></form>";
}

std::string ConsoleServer::Impl::Page(const std::string& title,
                                      const std::string& nav,
                                      const ConsoleSession* s,
                                      const std::string& body, int refresh) {
  std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">";
  if (refresh > 0) {
    html += "<meta http-equiv=\"refresh\" content=\"" +
            std::to_string(refresh) + "\">";
  }
  html += "<title>" + Html(title) +
          " - harbex console</title><link rel=\"stylesheet\" "
          "href=\"/console.css\"></head><body><a class=\"skip\" "
          "href=\"#main\">Skip to the page</a><header><span "
          "class=\"brand\">harbex console</span>";
  if (s != nullptr) {
    html += "<nav aria-label=\"Pages\"><ul>";
    static const std::pair<const char*, const char*> kPages[] = {
        {"/orders", "Orders"},   {"/export", "Bank export"},
        {"/callers", "Callers"}, {"/messages", "Messages"},
        {"/now", "Now"},         {"/sales", "Sales"}};
    for (const auto& [path, name] : kPages) {
      html += std::string("<li><a href=\"") + path + "\"" +
              (nav == name ? " aria-current=\"page\"" : "") + ">" + name +
              "</a></li>";
    }
    html += "</ul></nav><span class=\"who\">" + Html(s->sysop) + " " +
            PostButton(*s, "/logout", "Log out") + "</span>";
  }
  html += "</header><main id=\"main\"><h1>" + Html(title) + "</h1>" + body +
          "</main></body></html>";
  return html;
}

void ConsoleServer::Impl::Fault(httplib::Response& res,
                                const ConsoleSession* s,
                                const std::string& what) {
  log.Write("" + what);
  Reply(res, 500, Page("Fault", "", s,
                      "<p class=\"error\" role=\"alert\">" + Html(what) +
                          "</p>"));
}

bool ConsoleServer::Impl::EachOrder(
    const std::function<void(const StoredOrder&)>& take, std::string* error) {
  OrdersFileReader reader(key, options.mends);
  const std::string path = store + "/" + store::kOrdersFileName;
  if (!reader.Open(path)) {
    *error = "cannot read " + path;
    return false;
  }
  StoredOrder o;
  while (reader.Next(&o)) take(o);
  if (reader.failed()) {
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

std::vector<std::string> ConsoleServer::Impl::ItemNames() {
  std::string catalog;
  platform::ReadWholeFile(store + "/" + store::kCatalogFileName, &catalog,
                          nullptr);
  return CatalogNames(catalog);
}

void ConsoleServer::Impl::LoginPage(const httplib::Request&,
                                    httplib::Response& res, int status,
                                    const std::string& message) {
  std::string body;
  if (!message.empty()) {
    body += "<p class=\"error\" role=\"alert\" id=\"login-error\">" +
            Html(message) + "</p>";
  }
  body +=
      "<form method=\"post\" action=\"/login\" class=\"login\">"
      "<label for=\"name\">Sysop name</label><input id=\"name\" "
      "name=\"name\" autocomplete=\"username\" required autofocus>"
      "<label for=\"password\">Password</label><input id=\"password\" "
      "name=\"password\" type=\"password\" autocomplete=\"current-password\" "
      "required><button type=\"submit\">Log in</button></form>";
  Reply(res, status, Page("Log in", "", nullptr, body));
}

void ConsoleServer::Impl::Login(const httplib::Request& req,
                                httplib::Response& res) {
  if (!logins->Allow(req.remote_addr)) {
    LoginPage(req, res, 429, "Too many attempts; please wait a minute");
    return;
  }
  const std::string name = Field(req, "name");
  const std::string password = Field(req, "password");
  // A sysop's account guessed at from anywhere waits, its password not
  // checked meanwhile.
  if (const int64_t wait =
          name.empty() ? 0 : accounts->WaitLeft(name, req.remote_addr);
      wait > 0) {
    LoginPage(req, res, 429,
              "Too many failed log-ins as this sysop; please try again in " +
                  WaitText(wait));
    return;
  }
  SysopRow row;
  bool found = false;
  std::string error;
  bool ok = !name.empty();
  if (ok) {
    std::lock_guard<std::mutex> lock(db_mu);
    ok = FindSysop(db, name, &row, &found, &error);
  }
  // An unknown name costs the same hashing time as a wrong password.
  const bool match = ok && found
                         ? VerifyPassword(password, row.password_hash)
                         : (VerifyPassword(password, dummy_hash), false);
  if (!match) {
    log.Write("a log-in as " + name + " from " + req.remote_addr +
              " was refused");
    if (!name.empty()) accounts->Failed(name, req.remote_addr);
    LoginPage(req, res, 401, "Wrong name or password");
    return;
  }
  accounts->LoggedIn(name, req.remote_addr);
  auto s = std::make_shared<ConsoleSession>();
  s->token = web::RandomToken();
  s->csrf = web::RandomToken();
  s->sysop = row.name;
  s->password_hash = row.password_hash;
  s->last_seen = Clock::now();
  if (s->token.empty() || s->csrf.empty()) {
    Fault(res, nullptr, "no randomness for a session");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(sessions_mu);
    // The idle sessions go first; then the oldest, when still too many.
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (Clock::now() - it->second->last_seen >
          std::chrono::minutes(options.idle_minutes)) {
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
    while (static_cast<int>(sessions.size()) >= options.max_sessions) {
      auto oldest = std::min_element(
          sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
            return a.second->last_seen < b.second->last_seen;
          });
      sessions.erase(oldest);
    }
    sessions[s->token] = s;
  }
  log.Write("sysop " + s->sysop + " logged in from " +
            req.remote_addr);
  res.set_header("Set-Cookie",
                 web::SessionCookie(kCookieName, s->token, web::IsHttps(req)));
  SeeOther(res, "/orders");
}

void ConsoleServer::Impl::Orders(const httplib::Request& req,
                                 httplib::Response& res) {
  auto s = Sysop(req, res, false);
  if (s == nullptr) return;
  const std::string processed = Field(req, "processed");
  const std::string from = Field(req, "from");
  const std::string to = Field(req, "to");
  const std::string name = Field(req, "name");
  const OrderFilter filter = FilterOf(processed, from, to, name);
  OrderListing listing(filter, kMaxListed);
  std::string error;
  if (!EachOrder([&](const StoredOrder& o) { listing.Add(o); }, &error)) {
    return Fault(res, s.get(), error);
  }
  const std::vector<std::string> names = ItemNames();

  auto option = [&](const char* value, const char* label) {
    return std::string("<option value=\"") + value + "\"" +
           (processed == value ? " selected" : "") + ">" + label +
           "</option>";
  };
  std::string body =
      "<form method=\"get\" action=\"/orders\" class=\"filter\" "
      "role=\"search\"><span class=\"field\"><label for=\"processed\">"
      "Processed</label><select id=\"processed\" name=\"processed\">" +
      option("", "all orders") + option("no", "not processed") +
      option("yes", "processed") +
      "</select></span><span class=\"field\"><label for=\"from\">From</label>"
      "<input id=\"from\" name=\"from\" type=\"date\" value=\"" +
      Html(from) +
      "\"></span><span class=\"field\"><label for=\"to\">To</label><input "
      "id=\"to\" name=\"to\" type=\"date\" value=\"" +
      Html(to) +
      "\"></span><span class=\"field\"><label for=\"name\">Name</label>"
      "<input id=\"name\" name=\"name\" type=\"search\" value=\"" +
      Html(name) + "\"></span><button type=\"submit\">Show</button></form>";
  // Orders a start found without their upgrade and message and could not
  // complete: the sysop gives them by hand.
  std::vector<std::string> problems;
  {
    std::lock_guard<std::mutex> lock(db_mu);
    problems = OrderProblemLines(db);
  }
  if (!problems.empty()) {
    body += "<section id=\"order-problems\"><h2>Orders to complete by "
            "hand</h2><ul>";
    for (const std::string& line : problems) {
      body += "<li>" + Html(line) + "</li>";
    }
    body += "</ul></section>";
  }
  std::vector<std::vector<std::string>> rows;
  const int64_t matching = listing.matching();
  const double total = listing.total();
  // Newest first: the orders file holds them in the order they came.
  for (auto it = listing.newest().rbegin(); it != listing.newest().rend();
       ++it) {
    const OrderView& v = *it;
    std::string items;
    for (int j : v.items) {
      if (!items.empty()) items += ", ";
      items += j >= 1 && static_cast<size_t>(j) <= names.size()
                   ? Html(Cp437ToUtf8(names[static_cast<size_t>(j) - 1]))
                   : std::to_string(j);
    }
    const std::string link = "/orders/" + std::to_string(v.index);
    rows.push_back(
        {"<a href=\"" + link + "\">" + std::to_string(v.index) + "</a>",
         DateCell(v.day), Html(v.name), Html(v.company), Money(v.amount),
         items,
         Html(MaskedNumber(v.account)),
         v.processed ? "yes, " + DateCell(v.processed_day) : "no"});
  }
  body += "<p id=\"order-count\">" + Count(matching) +
          (matching == 1 ? " order, " : " orders, ") + Money(total) +
          (matching > static_cast<int64_t>(kMaxListed)
               ? "; the newest " + std::to_string(kMaxListed) + " are listed"
               : "") +
          ".</p>";
  body += Table({"Order", "Date", "Name", "Company", "Amount", "Items",
                 "Account", "Processed"},
                rows, "orders", "Orders, newest first");
  Reply(res, 200, Page("Orders", "Orders", s.get(), body));
}

void ConsoleServer::Impl::OrderPage(const httplib::Request& req,
                                    httplib::Response& res, bool show_bank) {
  auto s = Sysop(req, res, show_bank);
  if (s == nullptr) return;
  const std::string number = req.matches[1];
  int64_t index = -1;
  if (number.size() < 12) index = std::stoll(number);
  // The records before it are passed over without a copy.
  OrdersFileReader reader(key, options.mends);
  const std::string path = store + "/" + store::kOrdersFileName;
  if (!reader.Open(path)) return Fault(res, s.get(), "cannot read " + path);
  const uint8_t* record = nullptr;
  int64_t at = -1;
  if (index >= 0) {
    do {
      record = reader.NextRecord(&at);
    } while (record != nullptr && at < index);
  }
  if (reader.failed()) return Fault(res, s.get(), "cannot read " + path);
  if (record == nullptr || at != index) {
    Reply(res, 404, Page("No such order", "Orders", s.get(),
                        "<p>There is no order " + Html(number) + ".</p>"));
    return;
  }
  const StoredOrder o = DecodeOrder(record, index, key, options.mends);
  const OrderView v = ViewOf(o);
  const std::vector<std::string> names = ItemNames();
  if (show_bank) {
    log.Write("sysop " + s->sysop +
              " was shown the bank numbers of order " +
              std::to_string(index));
  }
  auto text = [&](store::Field f) {
    return Html(Cp437ToUtf8(store::GetText(o.record, f)));
  };
  const std::string& account = v.account;
  const std::string routing = o.routing.value_or("");
  std::string body = "<dl class=\"order\" id=\"order\">";
  auto item = [&](const std::string& k, const std::string& html) {
    body += "<dt>" + Html(k) + "</dt><dd>" + html + "</dd>";
  };
  item("Date", DateCell(v.day));
  item("Processed", v.processed ? "yes, on " + DateCell(v.processed_day) : "no");
  item("Amount", Money(v.amount));
  if (!v.company.empty()) item("Company", Html(v.company));
  item("Name", Html(v.name));
  const std::string joint = Cp437ToUtf8(
      store::GetText(o.record, order::kJointFirstName) + " " +
      store::GetText(o.record, order::kJointLastName));
  if (joint != " ") item("Joint account holder", Html(joint));
  item("Address", text(order::kStreet) + "<br>" + text(order::kCity) + ", " +
                      text(order::kState) + " " + text(order::kZip));
  item("Phone", text(order::kPhone));
  item("Check number", text(order::kCheckNumber));
  item("Routing number",
       o.routing ? Html(show_bank ? routing : MaskedNumber(routing))
                 : "unreadable");
  item("Account number", Html(show_bank ? account : MaskedNumber(account)));
  body += "</dl>";
  if (!show_bank) {
    body += PostButton(*s, "/orders/" + std::to_string(index) + "/show",
                       "Show the bank numbers (logged)", "show-bank");
  }
  std::vector<std::vector<std::string>> rows;
  for (int j : v.items) {
    rows.push_back({std::to_string(j),
                    j >= 1 && static_cast<size_t>(j) <= names.size()
                        ? Html(Cp437ToUtf8(names[static_cast<size_t>(j) - 1]))
                        : "(no such item in the catalogue)"});
  }
  body += Table({"Item", "Name"}, rows, "items", "Items bought");
  body += "<p><a href=\"/orders\">All orders</a></p>";
  Reply(res, 200, Page("Order " + std::to_string(index), "Orders", s.get(), body));
}

void ConsoleServer::Impl::ExportPage(const httplib::Request& req,
                                     httplib::Response& res) {
  auto s = Sysop(req, res, false);
  if (s == nullptr) return;
  int64_t open = 0;
  double open_total = 0;
  std::string error;
  if (!EachOrder(
          [&](const StoredOrder& o) {
            if (IsProcessed(o)) return;
            ++open;
            open_total += store::GetFloat(o.record, order::kAmount);
          },
          &error)) {
    return Fault(res, s.get(), error);
  }
  AchOriginator originator;
  std::string problem;
  if (StoreOriginator(store, options.from, &originator, &problem)) {
    problem = AchOriginatorProblem(originator);
  }
  std::string body = "<p id=\"open-orders\">" + Count(open) +
                     (open == 1 ? " order" : " orders") + " not processed, " +
                     Money(open_total) + ".</p>";
  if (!problem.empty()) {
    body += "<p class=\"error\" id=\"originator\">No ACH file can be made: " +
            Html(problem) +
            ". Give the [ach] section in the store text file and run harbex "
            "store build, or start the console with --from FILE.</p>";
  } else {
    body += "<p id=\"originator\">Originator: " +
            Html(originator.company_name) + " (" +
            Html(originator.company_id) + "), to " +
            Html(originator.destination_name.empty()
                     ? originator.immediate_destination
                     : originator.destination_name) +
            ".</p>";
  }
  body +=
      "<form method=\"post\" action=\"/export\" class=\"export\"><input "
      "type=\"hidden\" name=\"csrf\" value=\"" +
      s->csrf +
      "\"><fieldset><legend>File</legend><label><input type=\"radio\" "
      "name=\"format\" value=\"ach\" checked> ACH file for the bank</label>"
      "<label><input type=\"radio\" name=\"format\" value=\"csv\"> CSV "
      "file</label></fieldset><span class=\"field\"><label for=\"effective\">"
      "Collect on (YYMMDD; empty: the next weekday)</label><input "
      "id=\"effective\" name=\"effective\" inputmode=\"numeric\" "
      "maxlength=\"6\" pattern=\"[0-9]{6}\"></span><span class=\"field\">"
      "<label for=\"file-id\">File letter (A for the day's first file)"
      "</label><input id=\"file-id\" name=\"file_id\" value=\"A\" "
      "maxlength=\"1\" required></span><button type=\"submit\" "
      "id=\"make-export\">Export the orders not processed</button></form>";
  std::vector<std::vector<std::string>> rows;
  {
    std::lock_guard<std::mutex> lock(exports_mu);
    const std::map<int, Export>& kept = exports.Exports();
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      const Export& e = it->second;
      rows.push_back({"<a href=\"/export/" + std::to_string(e.id) +
                          "\">Export " + std::to_string(e.id) + "</a>",
                      Html(e.made), Html(e.sysop), FormatTitle(e.format),
                      Count(e.orders), Money(e.total),
                      e.marked_by.empty() ? "not yet"
                                          : "by " + Html(e.marked_by)});
    }
  }
  body += Table({"Export", "Made", "By", "File", "Orders", "Amount",
                 "Marked processed"},
                rows, "exports",
                "Exports of this store, kept until they are marked processed "
                "or deleted");
  Reply(res, 200, Page("Bank export", "Bank export", s.get(), body));
}

void ConsoleServer::Impl::MakeExport(const httplib::Request& req,
                                     httplib::Response& res) {
  auto s = Sysop(req, res, true);
  if (s == nullptr) return;
  ExportRequest request;
  request.format =
      Field(req, "format") == "csv" ? ExportFormat::kCsv : ExportFormat::kAch;
  std::string error;
  auto refuse = [&](const std::string& why) {
    Reply(res, 422, Page("Bank export", "Bank export", s.get(),
                        "<p class=\"error\" role=\"alert\">" + Html(why) +
                            "</p><p><a href=\"/export\">Back</a></p>"));
  };
  if (request.format == ExportFormat::kAch) {
    if (!StoreOriginator(store, options.from, &request.originator, &error)) {
      return refuse(error);
    }
    const std::string problem = AchOriginatorProblem(request.originator);
    if (!problem.empty()) return refuse("No ACH file can be made: " + problem);
    std::string file_id = Field(req, "file_id");
    if (file_id.empty()) file_id = "A";
    if (!AchDatesNow(Field(req, "effective"), file_id, &request.dates,
                     &error)) {
      return refuse(error);
    }
  }
  OrdersFileReader reader(key, options.mends);
  const std::string path = store + "/" + store::kOrdersFileName;
  if (!reader.Open(path)) return Fault(res, s.get(), "cannot read " + path);
  Export e;
  e.sysop = s->sysop;
  e.made = DbTimeText();
  e.format = request.format;
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(exports_mu);
    if (!exports.Begin(request.format, &folder, &e.file, &error)) {
      return Fault(res, s.get(), error);
    }
  }
  // The file is made by the first write and named only once whole; the
  // export is kept only once its file and its list are on the disk.
  PrivateFileSink sink(e.file, /*replace=*/false);
  ExportNotes notes;
  notes.exported_index = [&e](int64_t index) {
    const size_t at = static_cast<size_t>(index);
    if (e.exported.size() <= at) e.exported.resize(at + 1);
    e.exported[at] = true;
    ++e.orders;
  };
  notes.left_out = [&e](const StoredOrder& o, const std::string& why) {
    if (e.left_out.size() < kMaxLeftOut) {
      e.left_out.push_back("order " + std::to_string(o.index) + ": " + why);
    }
    ++e.left_out_count;
  };
  ExportTally tally;
  const bool exported =
      ExportOrders(reader, ItemNames(), request, sink, notes, &tally, &error);
  auto abandon = [&] {
    std::lock_guard<std::mutex> lock(exports_mu);
    exports.Abandon(folder);
  };
  if (!exported) {
    abandon();
    return Fault(res, s.get(),
                 sink.failed() ? "cannot write " + e.file : error);
  }
  if (tally.orders == 0) {
    abandon();
    return refuse("There are no orders to export; no file was made.");
  }
  if (sink.Commit() != platform::PlatformError::kNone) {
    abandon();
    return Fault(res, s.get(), "cannot write " + e.file);
  }
  e.total = tally.total;
  int id = 0;
  {
    std::lock_guard<std::mutex> lock(exports_mu);
    if (!exports.Keep(e, folder, &error)) {
      exports.Abandon(folder);
      return Fault(res, s.get(), error);
    }
    id = e.id;
  }
  log.Write("sysop " + s->sysop + " made export " +
            std::to_string(id) + ": " + FormatName(request.format) + ", " +
            std::to_string(tally.orders) + " orders (" +
            store::DollarText(tally.total) + ")");
  SeeOther(res, "/export/" + std::to_string(id));
}

void ConsoleServer::Impl::ExportDetail(const httplib::Request& req,
                                       httplib::Response& res) {
  auto s = Sysop(req, res, false);
  if (s == nullptr) return;
  std::string body;
  int id = 0;
  {
    std::lock_guard<std::mutex> lock(exports_mu);
    const Export* found = FindExport(req, res, *s);
    if (found == nullptr) return;
    const Export& e = *found;
    id = e.id;
    // The page names at most kMaxListed of the orders, however many the
    // file holds.
    std::string indexes;
    int64_t named = 0;
    for (size_t i = 0; i < e.exported.size() &&
                       named < static_cast<int64_t>(kMaxListed);
         ++i) {
      if (!e.exported[i]) continue;
      if (!indexes.empty()) indexes += ", ";
      indexes += "<a href=\"/orders/" + std::to_string(i) + "\">" +
                 std::to_string(i) + "</a>";
      ++named;
    }
    if (e.orders > named) {
      indexes += " and " + Count(e.orders - named) + " more";
    }
    body = "<p id=\"export-summary\">" + FormatTitle(e.format) +
           " file made " + Html(e.made) + " by " + Html(e.sysop) + ": " +
           Count(e.orders) + (e.orders == 1 ? " order, " : " orders, ") +
           Money(e.total) + ".</p><p>Orders: " + indexes + "</p>";
    for (const std::string& why : e.left_out) {
      body += "<p class=\"error\">Left out: " + Html(why) + "</p>";
    }
    if (e.left_out_count > static_cast<int64_t>(e.left_out.size())) {
      body += "<p class=\"error\">Left out besides: " +
              Count(e.left_out_count -
                    static_cast<int64_t>(e.left_out.size())) +
              " more orders.</p>";
    }
    body += "<p><a id=\"download\" href=\"/export/" + std::to_string(id) +
            "/file\" download>Download the " + FormatTitle(e.format) +
            " file</a></p>";
    if (e.marked_by.empty()) {
      body += "<p>Once the bank has the file:</p>" +
              PostButton(*s, "/export/" + std::to_string(id) + "/mark",
                         "Mark these orders processed", "mark") +
              "<p>The export is kept until its orders are marked. One that "
              "is not to go to the bank can be deleted; its orders stay "
              "not processed.</p>" +
              PostButton(*s, "/export/" + std::to_string(id) + "/delete",
                         "Delete this export", "delete");
    } else {
      body += "<p id=\"marked\" role=\"status\">" + Html(e.marked_text) +
              "</p>";
    }
  }
  body += "<p><a href=\"/export\">All exports</a></p>";
  Reply(res, 200,
       Page("Export " + std::to_string(id), "Bank export", s.get(), body));
}

void ConsoleServer::Impl::Download(const httplib::Request& req,
                                   httplib::Response& res) {
  auto s = Sysop(req, res, false);
  if (s == nullptr) return;
  std::string name;
  ExportFormat format = ExportFormat::kAch;
  int64_t count = 0;
  int id = 0;
  platform::FileHandle file = platform::kNoFile;
  int64_t length = -1;
  {
    // Opened under the lock, so an export forgotten meanwhile (its file
    // removed) still sends the whole file.
    std::lock_guard<std::mutex> lock(exports_mu);
    const Export* it = FindExport(req, res, *s);
    if (it == nullptr) return;
    id = it->id;
    format = it->format;
    count = it->orders;
    file = platform::OpenFile(it->file, platform::OpenAccess::kReadOnly,
                              nullptr);
    if (file != platform::kNoFile) length = platform::FileLength(file);
    if (length < 0) {
      platform::CloseFile(file);
      return Fault(res, s.get(), "cannot read " + it->file);
    }
    std::string day = it->made.substr(0, 10);
    day.erase(std::remove(day.begin(), day.end(), '-'), day.end());
    name = "orders-" + day + "-" + std::to_string(id) + "." + FormatName(format);
  }
  // The front sends a reply whole, so the file is read whole, once, into
  // the reply's body: the only copy of its bytes the console holds.
  std::string bytes(static_cast<size_t>(length), '\0');
  const int64_t got =
      platform::ReadFileAt(file, bytes.data(), bytes.size(), 0);
  platform::CloseFile(file);
  if (got != length) {
    return Fault(res, s.get(), "cannot read export " + std::to_string(id));
  }
  log.Write("sysop " + s->sysop + " downloaded export " +
            std::to_string(id) + " (" + FormatName(format) + ", " +
            std::to_string(count) + " orders)");
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.body = std::move(bytes);
  res.set_header("Content-Type", format == ExportFormat::kAch
                                     ? "application/octet-stream"
                                     : "text/csv; charset=utf-8");
}

void ConsoleServer::Impl::Mark(const httplib::Request& req,
                               httplib::Response& res) {
  auto s = Sysop(req, res, true);
  if (s == nullptr) return;
  // The exports' lock is held while one is marked, and the folder's lock
  // too, so that two sysops pressing at once, on this console or another,
  // mark it once.
  std::lock_guard<std::mutex> lock(exports_mu);
  Export* it = FindExport(req, res, *s);
  if (it == nullptr) return;
  const int id = it->id;
  const platform::Date today = platform::Today();
  const store::PackedDate date =
      store::PackDate(today.month, today.day, today.year);
  std::string marked;
  std::string already;
  MarkNotes notes;
  notes.marked = [&](int64_t index) {
    marked += (marked.empty() ? "" : ", ") + std::to_string(index);
  };
  notes.already = [&](int64_t index, store::PackedDate on) {
    already += (already.empty() ? "" : ", ") + std::to_string(index) +
               " (on " + store::PackedDateSlashText(on) + ")";
  };
  bool ran = false;
  bool marked_before = false;
  std::string error;
  const bool ok = exports.Mark(
      id, s->sysop,
      [&](const Export& e, std::string* text) {
        ran = true;
        std::vector<int64_t> indexes;
        indexes.reserve(static_cast<size_t>(e.orders));
        for (size_t i = 0; i < e.exported.size(); ++i) {
          if (e.exported[i]) indexes.push_back(static_cast<int64_t>(i));
        }
        std::string why;
        const bool done =
            MarkOrdersProcessed(store + "/" + store::kOrdersFileName, indexes,
                                date, notes, &why);
        *text = "Marked processed on " + store::PackedDateSlashText(date) +
                " by " + s->sysop + ": " + (marked.empty() ? "none" : marked) +
                ".";
        if (!already.empty()) *text += " Processed before: " + already + ".";
        if (!done) *text += " Stopped: " + why + ".";
        log.Write("sysop " + s->sysop + " marked export " +
                  std::to_string(id) + " processed: " +
                  (marked.empty() ? "none" : marked) +
                  (already.empty() ? "" : "; processed before: " + already) +
                  (done ? "" : "; " + why));
        return done;
      },
      &marked_before, &error);
  if (ok) {
    SeeOther(res, "/export/" + std::to_string(id));
    return;
  }
  if (!ran) log.Write("sysop " + s->sysop + " cannot mark export " +
                      std::to_string(id) + ": " + error);
  Reply(res, 500, Page("Export " + std::to_string(id), "Bank export", s.get(),
                      "<p class=\"error\" role=\"alert\">" + Html(error) +
                          "</p><p><a href=\"/export/" + std::to_string(id) +
                          "\">Back</a></p>"));
}

void ConsoleServer::Impl::DeleteExport(const httplib::Request& req,
                                       httplib::Response& res) {
  auto s = Sysop(req, res, true);
  if (s == nullptr) return;
  std::lock_guard<std::mutex> lock(exports_mu);
  Export* it = FindExport(req, res, *s);
  if (it == nullptr) return;
  const int id = it->id;
  const bool was_marked = !it->marked_by.empty();
  std::string error;
  if (!exports.Delete(id, &error)) return Fault(res, s.get(), error);
  log.Write("sysop " + s->sysop + " deleted export " + std::to_string(id) +
            (was_marked ? "" : ", its orders not marked processed"));
  SeeOther(res, "/export");
}

void ConsoleServer::Impl::Callers(const httplib::Request& req,
                                  httplib::Response& res) {
  auto s = Sysop(req, res, false);
  if (s == nullptr) return;
  std::vector<UserRow> users;
  std::vector<MessageRow> messages;
  if (!ReadDb(res, *s, [&](std::string* error) {
        return ListUsers(db, &users, error) &&
               ListMessages(db, &messages, error);
      })) {
    return;
  }
  // What each caller bought, by the purchase messages their visits sent.
  std::map<std::string, std::map<std::string, int>> bought;
  for (const MessageRow& m : messages) {
    if (m.caller.empty()) continue;
    std::string key = m.caller;
    for (char& ch : key) ch = static_cast<char>(std::tolower(
                              static_cast<unsigned char>(ch)));
    for (const std::string& item : BoughtItems(m.lines)) ++bought[key][item];
  }
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<std::string>> waiting;
  for (const UserRow& u : users) {
    std::string key = u.name;
    for (char& ch : key) ch = static_cast<char>(std::tolower(
                              static_cast<unsigned char>(ch)));
    std::string items;
    for (const auto& [item, n] : bought[key]) {
      if (!items.empty()) items += ", ";
      items += Html(item) + (n > 1 ? " &times; " + std::to_string(n) : "");
    }
    rows.push_back({Html(u.name), std::to_string(u.level), ExpiryCell(u.expiry),
                    u.last_visit.empty() ? "-" : Html(u.last_visit),
                    items.empty() ? "-" : items,
                    u.pending.empty() ? "-" : "waits (" + Html(u.pending) + ")"});
    if (!u.pending.empty()) {
      waiting.push_back({Html(u.name), std::to_string(u.level),
                         ExpiryCell(u.expiry),
                         Html(u.pending)});
    }
  }
  std::string body;
  if (!waiting.empty()) {
    body += "<p>These callers of other BBS software bought an upgrade that "
            "their BBS has not been given yet: give them the level and "
            "expiry there, then run harbex users STORE --applied NAME.</p>" +
            Table({"Caller", "Level", "Expiry", "Drop file"}, waiting,
                  "pending", "Upgrades still to apply on the BBS");
  }
  body += Table({"Caller", "Level", "Expiry", "Last visit", "Bought",
                 "Upgrade on the BBS"},
                rows, "callers", "Callers");
  Reply(res, 200, Page("Callers", "Callers", s.get(), body));
}

void ConsoleServer::Impl::Messages(const httplib::Request& req,
                                   httplib::Response& res) {
  auto s = Sysop(req, res, false);
  if (s == nullptr) return;
  std::vector<MessageRow> messages;
  if (!ReadDb(res, *s, [&](std::string* error) {
        return ListMessages(db, &messages, error);
      })) {
    return;
  }
  std::string body = "<p>" + Count(static_cast<int64_t>(messages.size())) +
                     (messages.size() == 1 ? " message" : " messages") +
                     ", newest first.</p><ol class=\"messages\" id=\"messages\" reversed>";
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    std::string text;
    for (const std::string& line : it->lines) text += Html(line) + "\n";
    body += "<li><article><h2>" + Html(it->subject) + "</h2><p class=\"meta\">" +
            Html(it->sent_at) + ", from " + Html(it->sender) + " to " +
            Html(it->recipient) +
            (it->caller.empty() ? "" : ", the visit of " + Html(it->caller)) +
            (it->node > 0 ? " on node " + std::to_string(it->node) : "") +
            "</p><pre>" + text + "</pre></article></li>";
  }
  body += "</ol>";
  Reply(res, 200, Page("Messages", "Messages", s.get(), body));
}

void ConsoleServer::Impl::Now(const httplib::Request& req,
                              httplib::Response& res) {
  auto s = Sysop(req, res, false);
  if (s == nullptr) return;
  std::vector<NodeRow> nodes;
  if (!ReadDb(res, *s, [&](std::string* error) {
        return ListNodes(db, &nodes, error);
      })) {
    return;
  }
  std::vector<std::vector<std::string>> rows;
  for (const NodeRow& n : nodes) {
    rows.push_back({std::to_string(n.node), Html(n.user), Html(n.address),
                    Html(n.since), Html(n.activity)});
  }
  std::string body = "<p role=\"status\" id=\"now-status\">" +
                     (nodes.empty() ? std::string("Nobody is on.")
                                    : Count(static_cast<int64_t>(nodes.size())) +
                                          (nodes.size() == 1 ? " caller is on"
                                                             : " callers are on")) +
                     " As of " + Html(DbTimeText()) + "; the page reloads every " +
                     std::to_string(kNowRefreshSeconds) + " seconds.</p>";
  body += Table({"Node", "Caller", "From", "Since", "Doing"}, rows, "nodes",
                "Callers on the nodes");
  Reply(res, 200, Page("Now", "Now", s.get(), body, kNowRefreshSeconds));
}

void ConsoleServer::Impl::Sales(const httplib::Request& req,
                                httplib::Response& res) {
  auto s = Sysop(req, res, false);
  if (s == nullptr) return;
  const Day today = TodayDay();
  std::string catalog;
  platform::ReadWholeFile(store + "/" + store::kCatalogFileName, &catalog,
                          nullptr);
  const std::vector<CatalogItem> items = CatalogItems(catalog);
  // One pass over the orders, each counted into its day, its week and its
  // items, and then let go.
  std::vector<SalesBucket> daily = EmptyBuckets(today, 1, 90);
  std::vector<SalesBucket> weekly = EmptyBuckets(today, 7, 52);
  ItemTally sold(items);
  std::string error;
  if (!EachOrder(
          [&](const StoredOrder& o) {
            const OrderView v = ViewOf(o);
            AddToBuckets(v, 1, &daily);
            AddToBuckets(v, 7, &weekly);
            sold.Add(v);
          },
          &error)) {
    return Fault(res, s.get(), error);
  }
  std::string body;
  auto section = [&](const std::string& id, const std::string& title,
                     const std::vector<SalesBucket>& buckets, bool weeks,
                     int label_every) {
    std::vector<ChartBar> revenue;
    std::vector<ChartBar> counts;
    std::vector<std::vector<std::string>> rows;
    for (const SalesBucket& b : buckets) {
      const std::string label = DayText(b.first).substr(5);
      revenue.push_back({label, b.revenue});
      counts.push_back({label, static_cast<double>(b.orders)});
    }
    for (auto it = buckets.rbegin(); it != buckets.rend(); ++it) {
      if (it->orders == 0) continue;
      rows.push_back({(weeks ? "week of " : "") + DayText(it->first),
                      Count(it->orders), Money(it->revenue)});
    }
    body += "<section aria-labelledby=\"" + id + "-title\"><h2 id=\"" + id +
            "-title\">" + Html(title) + "</h2><div class=\"chart-row\"><div "
            "id=\"" + id + "-charts\">" +
            BarChart(title + ": revenue", revenue, "$", label_every) +
            BarChart(title + ": orders", counts, "", label_every) +
            "</div><div class=\"beside\">" +
            Table({weeks ? "Week" : "Day", "Orders", "Revenue"}, rows,
                  id + "-table", title + ", days with orders") +
            "</div></div></section>";
  };
  section("daily", "The last 90 days", daily, false, 10);
  section("weekly", "The last 52 weeks", weekly, true, 4);
  const std::vector<ItemSales> best = sold.Best();
  std::vector<ChartBar> bars;
  std::vector<std::vector<std::string>> rows;
  for (const ItemSales& i : best) {
    if (bars.size() < 10) bars.push_back({std::to_string(i.item), double(i.sold)});
    rows.push_back({std::to_string(i.item), Html(i.name), Count(i.sold),
                    Money(i.revenue)});
  }
  body += "<section aria-labelledby=\"best-title\"><h2 id=\"best-title\">The "
          "best-selling items</h2><div class=\"chart-row\"><div>" +
          BarChart("Items sold, by item number", bars, "", 1) +
          "</div><div class=\"beside\">" +
          Table({"Item", "Name", "Sold", "Revenue"}, rows, "best",
                "Items sold, all orders") +
          "</div></div></section>";
  Reply(res, 200, Page("Sales", "Sales", s.get(), body));
}

void ConsoleServer::Impl::AddRoutes() {
  routes.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) {
        web::SetGuardHeaders(req, res);
        res.set_header("Cache-Control", "no-store");
        if (!requests->Allow(req.remote_addr)) {
          Reply(res, 429, Page("Too many requests", "", nullptr,
                              "<p>Too many requests; please wait a "
                              "minute.</p>"));
          return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
      });
  for (const web::WebAsset& asset : ConsoleAssets()) {
    const web::WebAsset a = asset;
    routes.Get(a.path, [a](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-cache");
      res.set_content(reinterpret_cast<const char*>(a.data), a.size, a.type);
    });
  }
  using Req = const httplib::Request&;
  using Res = httplib::Response&;
  routes.Get("/", [](Req, Res res) { SeeOther(res, "/orders"); });
  routes.Get("/login", [this](Req req, Res res) { LoginPage(req, res, 200, ""); });
  routes.Post("/login", [this](Req req, Res res) { Login(req, res); });
  routes.Post("/logout", [this](Req req, Res res) {
    auto s = Sysop(req, res, true);
    if (s == nullptr) return;
    {
      std::lock_guard<std::mutex> lock(sessions_mu);
      sessions.erase(s->token);
    }
    res.set_header("Set-Cookie",
                   web::SessionCookie(kCookieName, "", web::IsHttps(req)));
    SeeOther(res, "/login");
  });
  routes.Get("/orders", [this](Req req, Res res) { Orders(req, res); });
  routes.Get(R"(/orders/(\d+))",
             [this](Req req, Res res) { OrderPage(req, res, false); });
  routes.Post(R"(/orders/(\d+)/show)",
              [this](Req req, Res res) { OrderPage(req, res, true); });
  routes.Get("/export", [this](Req req, Res res) { ExportPage(req, res); });
  routes.Post("/export", [this](Req req, Res res) { MakeExport(req, res); });
  routes.Get(R"(/export/(\d+))",
             [this](Req req, Res res) { ExportDetail(req, res); });
  routes.Get(R"(/export/(\d+)/file)",
             [this](Req req, Res res) { Download(req, res); });
  routes.Post(R"(/export/(\d+)/mark)",
              [this](Req req, Res res) { Mark(req, res); });
  routes.Post(R"(/export/(\d+)/delete)",
              [this](Req req, Res res) { DeleteExport(req, res); });
  routes.Get("/callers", [this](Req req, Res res) { Callers(req, res); });
  routes.Get("/messages", [this](Req req, Res res) { Messages(req, res); });
  routes.Get("/now", [this](Req req, Res res) { Now(req, res); });
  routes.Get("/sales", [this](Req req, Res res) { Sales(req, res); });
  routes.set_error_handler([this](Req, Res res) {
    if (res.body.empty()) {
      Reply(res, res.status,
           Page(res.status == 413 ? "Too large" : "Not found", "", nullptr,
                "<p><a href=\"/orders\">The console</a></p>"));
    }
  });
}

ConsoleServer::ConsoleServer() : impl_(std::make_unique<Impl>()) {}
ConsoleServer::~ConsoleServer() = default;

bool ConsoleServer::Start(const ConsoleOptions& options, std::string* error) {
  Impl& m = *impl_;
  m.options = options;
  const std::string problem = ListenProblem(options);
  if (!problem.empty()) {
    *error = problem;
    return false;
  }
  if (!FindStore(options.store, &m.store, error)) return false;
  bool key_invalid = false;
  m.key = bank::ActiveRoutingKey(&key_invalid);
  if (key_invalid) {
    *error = std::string("the setting ") + bank::kRoutingKeySetting +
             " is not a valid routing key";
    return false;
  }
  const std::string db_path = options.db_path.empty()
                                  ? m.store + "/" + kDbFileName
                                  : options.db_path;
  if (!platform::FileExists(db_path)) {
    *error = "no host database " + db_path +
             ": add a sysop first (harbex sysop add " + options.store +
             " NAME)";
    return false;
  }
  if (!OpenHostDb(m.db, db_path, /*create=*/false, error)) return false;
  // A start on the store: the orders of visits cut off are completed (or
  // named, on the Orders page too).
  const std::string recovered = AttachStoreSpool(m.db, m.store);
  int64_t sysops = 0;
  if (!CountSysops(m.db, &sysops, error)) return false;
  if (sysops == 0) {
    m.notice = "no sysop can log in yet: add one with harbex sysop add " +
               options.store + " NAME";
  }
  if (!recovered.empty()) {
    m.notice += (m.notice.empty() ? "" : "\n") + recovered;
  }
  m.log = HostLog::OfStore(m.store, "console");
  // The exports made before (by this console before a restart, or by
  // another one on the store) are kept until marked or deleted.
  if (!m.exports.Open(
          m.store, [&m](const std::string& line) { m.log.Write(line); },
          error)) {
    return false;
  }
  m.requests = std::make_unique<web::RateLimit>(options.requests_per_minute);
  m.logins = std::make_unique<web::RateLimit>(options.logins_per_minute);
  m.accounts = std::make_unique<web::LoginGuard>(
      options.account_wait_seconds,
      [&m](const std::string& line) { m.log.Write(line); });
  m.dummy_hash = HashPassword(web::RandomToken());
  m.AddRoutes();
  m.front = std::make_unique<web::HttpFront>(options.front.limits);
  if (!web::StartFront(options.front, &m.routes, m.front.get(), &m.started,
                       error)) {
    return false;
  }
  m.log.Write("serving at " + m.started.url);
  return true;
}

const std::string& ConsoleServer::url() const { return impl_->started.url; }
const std::string& ConsoleServer::notice() const { return impl_->notice; }

bool ConsoleServer::Run() { return impl_->front->Run(); }

bool ConsoleServer::Reload(std::string* error) {
  const bool reloaded =
      web::ReloadFront(impl_->options.front, &impl_->started, error);
  impl_->log.Write(reloaded ? "took the certificate and key anew"
                            : "kept the certificate in use: " + *error);
  return reloaded;
}

void ConsoleServer::Stop() {
  if (impl_->front != nullptr) impl_->front->Stop();
}

}  // namespace harbex::console
