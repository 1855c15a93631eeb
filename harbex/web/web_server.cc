#include "harbex/web/web_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "harbex/common/console.h"
#include "harbex/db/password_watch.h"
#include "harbex/db/passwords.h"
#include "harbex/hostlog/host_log.h"
#include "harbex/node/login.h"
#include "harbex/purchase/order_completion.h"
#include "harbex/session/session.h"
#include "harbex/text/charset.h"
#include "harbex/web/order_form.h"
#include "harbex/web/web_assets.h"
#include "harbex/web/web_door.h"
#include "harbex/web/web_guard.h"
#include "harbex/web/web_pages.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "store/records.h"

namespace harbex::web {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr char kCookieName[] = "harbex_session";
// Before a log-in, the forms of the pages without scripts carry the value
// of this cookie, which a page of another site cannot read or set.
constexpr char kFormCookieName[] = "harbex_form";
// Copies of the door that serve orders side by side. Each waits for its
// order's sync to the disk; eight such waits at once go to the disk in
// the same journal commits, so that the syncs cost the board little of
// its orders a second.
constexpr int kDoorCopies = 8;
// Web callers take node numbers from here up, clear of a server's nodes.
constexpr int kFirstWebNode = 1001;

struct WebSession {
  // Set at the log-in and never changed.
  std::string token;
  std::string csrf;
  int64_t user_id = 0;
  std::string user;
  // The caller's password hash at the log-in: a new password (a fresh
  // salt, so a new hash) ends the session.
  std::string password_hash;
  PasswordWatch::Look password_look;
  int node = 0;  // the caller's node in the database's nodes table
  std::atomic<Clock::rep> last_seen{0};

  // The visit's state, under the session's own lock.
  std::mutex mu;
  bool visit_started = false;
  // What the door showed at the visit's start, and its JSON reply: made
  // once, outside every lock but the visit's, and shared by every reply.
  std::shared_ptr<const StoreFront> front;
  std::shared_ptr<const std::string> front_json;
  // Held while the visit starts, so that it starts once.
  std::mutex visit_mu;
  bool ordering = false;
  // The steps of a purchase on the pages without scripts, under `mu`: the
  // items chosen, the draft as typed, how far it has passed, the last
  // receipt.
  std::vector<int> chosen;
  OrderForm draft;
  bool draft_passed = false;
  bool authorized = false;
  std::string receipt;

  void Seen() { last_seen = Clock::now().time_since_epoch().count(); }
  bool IdleFor(std::chrono::minutes limit, Clock::time_point now) const {
    return now - Clock::time_point(Clock::duration(last_seen.load())) > limit;
  }
};

using SessionPtr = std::shared_ptr<WebSession>;

std::string JsonText(const Json& body) {
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void ReplyText(httplib::Response& res, int status, const std::string& json) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(json, "application/json");
}

void Reply(httplib::Response& res, int status, const Json& body) {
  ReplyText(res, status, JsonText(body));
}

void ReplyError(httplib::Response& res, int status, const std::string& why) {
  Reply(res, status, Json{{"error", why}});
}

// A string member of a JSON object, empty when missing or not a string.
std::string Text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

bool Flag(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

OrderForm FormFromJson(const Json& j) {
  OrderForm form;
  form.business = Flag(j, "business");
  form.joint = Flag(j, "joint");
  form.use_licence = !Flag(j, "useSocialSecurity");
  for (const FormField& field : FormFields()) {
    form.*field.member = Text(j, field.key);
  }
  return form;
}

// The order request the page's script sends, made from a form the pages
// without scripts collected: both are judged and placed by the same code.
Json OrderJson(const OrderForm& form, const std::vector<int>& items) {
  Json j{{"business", form.business},
         {"joint", form.joint},
         {"useSocialSecurity", !form.use_licence},
         {"items", items}};
  for (const FormField& field : FormFields()) j[field.key] = form.*field.member;
  return j;
}

// Why a log-in or an order was refused: the reply's status and text.
struct Refusal {
  int status = 0;
  std::string why;
};

void ReplyHtml(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(html, "text/html; charset=utf-8");
}

Json FrontJson(const StoreFront& f) {
  Json items = Json::array();
  for (const StoreItem& item : f.items) {
    items.push_back({{"number", item.number},
                     {"name", item.name},
                     {"price", item.price},
                     {"cents", item.cents},
                     {"textVisitOnly", item.number > kGuiItems}});
  }
  // The page names the store, not the graphical client's own title.
  return Json{{"title", StoreName(f.payee)},
              {"startText1", f.start_text_1},
              {"startText2", f.start_text_2},
              {"itemCount", f.item_count},
              {"startNumber", f.start_number},
              {"payee", f.payee},
              {"info", f.info},
              {"items", items}};
}

std::string TodayText() {
  const platform::LocalTime t = platform::Now();
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", t.month, t.day,
                t.year % 100);
  return text;
}

}  // namespace

struct WebServer::Impl {
  WebOptions options;
  // The storefront's row among the visits: its orders are this process's
  // while it runs (a start after a crash tells the sysop of any it left).
  int64_t visit_id = 0;
  Routes server;
  std::unique_ptr<HttpFront> front;
  StartedFront started;
  SharedDb db;
  WebDoor door;
  std::unique_ptr<RateLimit> requests;
  std::unique_ptr<RateLimit> logins;
  std::unique_ptr<LoginGuard> accounts;
  HostLog log;
  // Each request's session checked against the caller's password, on
  // connections of its own, so that it never waits for, or cuts short,
  // the door's group of writes.
  PasswordWatch passwords;
  std::string dummy_hash;  // answers for unknown names take as long
  int64_t pid = platform::ProcessId();
  std::string store_name;  // for the pages' titles before a visit starts

  // The sessions by token: looked up under a shared lock, changed under
  // the lock alone.
  std::shared_mutex sessions_mu;
  std::map<std::string, SessionPtr> sessions;
  // Slots taken by sign-ups and log-ins still claiming their node: they
  // count against the cap as sessions do.
  int reserved = 0;

  // Tries the writes held in memory (a full disk) again every few
  // seconds, until the server stops.
  std::thread retry;
  std::mutex retry_mu;
  std::condition_variable retry_wake;
  bool stopping = false;

  ~Impl() {
    StopRetry();
    passwords.Close();
    CloseHostDb(db.db);
  }

  void RetryHeldWrites() {
    std::unique_lock<std::mutex> lock(retry_mu);
    while (!retry_wake.wait_for(lock, std::chrono::seconds(2),
                                [this] { return stopping; })) {
      lock.unlock();
      door.RetryHeldWrites(false);
      lock.lock();
    }
  }
  void StopRetry() {
    if (!retry.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(retry_mu);
      stopping = true;
    }
    retry_wake.notify_all();
    retry.join();
    door.RetryHeldWrites(true);
  }

  void AddRoutes();

  // The session whose cookie the request carries, or null (an idle one is
  // ended here).
  SessionPtr Find(const httplib::Request& req);
  // The session whose cookie the request carries; with `change`, also the
  // CSRF header and a JSON body, which goes to *body. On null the reply has
  // been made.
  SessionPtr Caller(const httplib::Request& req, httplib::Response& res,
                    bool change, Json* body);
  bool JsonBody(const httplib::Request& req, httplib::Response& res,
                Json* body);
  SessionPtr NewSession(const UserRow& user, const std::string& address,
                        bool https, httplib::Response& res, Refusal* refused);
  void EndSession(const SessionPtr& s);
  // Drops the idle sessions and those of `user_id` (sessions_mu held) and
  // returns them.
  std::vector<SessionPtr> DropSessions(int64_t user_id);
  // Ends the visits of dropped sessions and frees their nodes (sessions_mu
  // not held).
  void Finish(const std::vector<SessionPtr>& ended);
  // Takes a free web node for the caller in the database's nodes table,
  // which also keeps a caller on one node of the board at a time.
  bool ClaimWebNode(WebSession* s, const std::string& address,
                    Refusal* refused);
  // Ends every session (the server stops).
  void EndAll();

  // Logs in or signs up a caller (`again`: the password typed twice, when
  // the page asked for it); the session's cookie goes on `res`.
  SessionPtr SignIn(const httplib::Request& req, httplib::Response& res,
                    const std::string& name, const std::string& password,
                    const std::string* again, bool sign_up, Refusal* refused);
  void Login(const httplib::Request& req, httplib::Response& res, bool sign_up);
  // The store as the door shows it at the visit's start, which starts once
  // per session.
  std::shared_ptr<const StoreFront> OpenVisit(const SessionPtr& s,
                                              std::shared_ptr<const std::string>* json);
  void Store(const httplib::Request& req, httplib::Response& res);
  // Judges an order request; on success *checked holds the code page 437
  // form and *bought the item numbers. Adds the faults to *errors.
  bool JudgeOrder(const StoreFront* front, const Json& body, OrderForm* checked,
                  std::vector<int>* bought, FieldErrors* errors);
  // The faults of one step of the pages without scripts: the draft's
  // fields, or (`identity`) the authorization's number.
  FieldErrors StepErrors(const StoreFront* front, const OrderForm& form,
                         const std::vector<int>& chosen, bool identity);
  void Check(const httplib::Request& req, httplib::Response& res);
  void Order(const httplib::Request& req, httplib::Response& res);
  // Judges and places a whole order request; the reply's status and body.
  int Place(const SessionPtr& s, const Json& body, Json* reply);

  // The pages without scripts (web_pages.h).
  void AddPages();
  // The caller of a page: null (and a redirect to the log-in made) when
  // there is none; for a form, also its CSRF token checked.
  SessionPtr PageCaller(const httplib::Request& req, httplib::Response& res,
                        bool form);
  void Page(httplib::Response& res, int status, const SessionPtr& s,
            const std::string& title, const std::string& body);
  void LoginPage(const httplib::Request& req, httplib::Response& res, int status,
                 const std::string& name, const std::string& login_error,
                 const std::string& signup_error);
  void PageSignIn(const httplib::Request& req, httplib::Response& res, bool sign_up);
  void DraftPage(const httplib::Request& req, httplib::Response& res, bool post);
  void AuthorizePage(const httplib::Request& req, httplib::Response& res, bool post);
  void PageOrder(const httplib::Request& req, httplib::Response& res);
};

bool WebServer::Impl::JsonBody(const httplib::Request& req,
                               httplib::Response& res, Json* body) {
  // A JSON body cannot come from a plain cross-site form.
  const std::string type = req.get_header_value("Content-Type");
  if (type.rfind("application/json", 0) != 0) {
    ReplyError(res, 415, "the request must carry JSON");
    return false;
  }
  *body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body->is_discarded() || !body->is_object()) {
    ReplyError(res, 400, "the request is not a JSON object");
    return false;
  }
  return true;
}

SessionPtr WebServer::Impl::Find(const httplib::Request& req) {
  const std::string token = CookieValue(req, kCookieName);
  SessionPtr s;
  std::vector<SessionPtr> ended;
  const auto idle = std::chrono::minutes(options.limits.idle_minutes);
  if (!token.empty()) {
    std::shared_lock<std::shared_mutex> lock(sessions_mu);
    auto it = sessions.find(token);
    if (it != sessions.end()) s = it->second;
  }
  // A session unused too long, or whose caller has a new password since
  // (the sysop set it), ends.
  if (s != nullptr &&
      (s->IdleFor(idle, Clock::now()) ||
       !passwords.Unchanged(s->user_id, s->password_hash, &s->password_look))) {
    std::unique_lock<std::shared_mutex> lock(sessions_mu);
    auto it = sessions.find(token);
    if (it != sessions.end() && it->second == s) {
      ended.push_back(s);
      sessions.erase(it);
    }
    s = nullptr;
  }
  Finish(ended);
  return s;
}

SessionPtr WebServer::Impl::Caller(const httplib::Request& req,
                                   httplib::Response& res, bool change,
                                   Json* body) {
  SessionPtr s = Find(req);
  if (s == nullptr) {
    ReplyError(res, 401, "Please log in");
    return nullptr;
  }
  if (change) {
    if (!SameSecret(req.get_header_value("X-CSRF-Token"), s->csrf)) {
      ReplyError(res, 403, "The request was refused; please reload the page");
      return nullptr;
    }
    if (!JsonBody(req, res, body)) return nullptr;
  }
  s->Seen();
  return s;
}

std::vector<SessionPtr> WebServer::Impl::DropSessions(int64_t user_id) {
  const Clock::time_point now = Clock::now();
  std::vector<SessionPtr> dropped;
  for (auto it = sessions.begin(); it != sessions.end();) {
    const WebSession& s = *it->second;
    if (s.user_id == user_id ||
        s.IdleFor(std::chrono::minutes(options.limits.idle_minutes), now)) {
      dropped.push_back(it->second);
      it = sessions.erase(it);
    } else {
      ++it;
    }
  }
  return dropped;
}

void WebServer::Impl::Finish(const std::vector<SessionPtr>& ended) {
  for (const SessionPtr& s : ended) {
    bool started = false;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      started = s->visit_started;
    }
    if (started) door.EndVisit();
    std::string error;
    auto lock = door.LockDb();
    ReleaseNode(db.db, s->node, pid, &error);
  }
}

bool WebServer::Impl::ClaimWebNode(WebSession* s, const std::string& address,
                                   Refusal* refused) {
  auto lock = door.LockDb();
  std::vector<NodeRow> nodes;
  std::string error;
  if (!ListNodes(db.db, &nodes, &error)) {
    *refused = {500, "The store cannot start a session now"};
    return false;
  }
  std::set<int> used;
  for (const NodeRow& n : nodes) used.insert(n.node);
  s->node = kFirstWebNode;
  while (used.count(s->node) != 0) ++s->node;
  bool busy = false;
  const NodeRow row{s->node, pid,          s->user,
                    address, DbTimeText(), "web storefront"};
  if (!ClaimNode(db.db, row, &busy, &error)) {
    *refused = {500, "The store cannot start a session now"};
    return false;
  }
  if (busy) {
    *refused = {409,
                "You are on another node of this board already: one node at "
                "a time"};
    return false;
  }
  // For the sysop's Callers page only: the session goes on without it.
  SetLastVisit(db.db, s->user, row.since, &error);
  return true;
}

SessionPtr WebServer::Impl::NewSession(const UserRow& user,
                                       const std::string& address, bool https,
                                       httplib::Response& res,
                                       Refusal* refused) {
  auto s = std::make_shared<WebSession>();
  s->token = RandomToken();
  s->csrf = RandomToken();
  if (s->token.empty() || s->csrf.empty()) {
    *refused = {500, "The store cannot start a session now"};
    return nullptr;
  }
  s->user_id = user.id;
  s->user = user.name;
  s->password_hash = user.password_hash;
  s->Seen();
  // A caller is in the store once: a new log-in ends the older session
  // (and frees its node) first. The check and the taking of a slot are one
  // step, so callers signing up at once never pass the cap.
  std::vector<SessionPtr> ended;
  bool full = false;
  {
    std::unique_lock<std::shared_mutex> lock(sessions_mu);
    ended = DropSessions(user.id);
    full = static_cast<int>(sessions.size()) + reserved >=
           options.limits.max_sessions;
    if (!full) ++reserved;
  }
  Finish(ended);
  if (full) {
    *refused = {503, "The store is full; please try again later"};
    return nullptr;
  }
  const bool claimed = ClaimWebNode(s.get(), address, refused);
  {
    std::unique_lock<std::shared_mutex> lock(sessions_mu);
    --reserved;
    if (claimed) sessions[s->token] = s;
  }
  if (!claimed) return nullptr;
  res.set_header("Set-Cookie", SessionCookie(kCookieName, s->token, https));
  return s;
}

void WebServer::Impl::EndSession(const SessionPtr& s) {
  {
    std::unique_lock<std::shared_mutex> lock(sessions_mu);
    sessions.erase(s->token);
  }
  Finish({s});
}

void WebServer::Impl::EndAll() {
  std::vector<SessionPtr> all;
  {
    std::unique_lock<std::shared_mutex> lock(sessions_mu);
    for (const auto& [token, s] : sessions) all.push_back(s);
    sessions.clear();
  }
  Finish(all);
}

SessionPtr WebServer::Impl::SignIn(const httplib::Request& req,
                                   httplib::Response& res,
                                   const std::string& name,
                                   const std::string& password,
                                   const std::string* again, bool sign_up,
                                   Refusal* refused) {
  if (!logins->Allow(req.remote_addr)) {
    *refused = {429, "Too many attempts; please wait a minute"};
    return nullptr;
  }
  UserRow user;
  std::string error;
  if (sign_up) {
    const std::string fault = NameFault(name);
    if (!fault.empty()) {
      *refused = {422, fault};
      return nullptr;
    }
    if (!PasswordSizeFits(password.size())) {
      *refused = {422, "A password has " + std::to_string(kMinPassword) +
                           " to " + std::to_string(kMaxPassword) +
                           " characters"};
      return nullptr;
    }
    if (again != nullptr && *again != password) {
      *refused = {422, "The two passwords differ; please type the same one twice"};
      return nullptr;
    }
    const std::string hash = HashPassword(password);
    if (hash.empty()) {
      *refused = {422, "That password cannot be used"};
      return nullptr;
    }
    bool taken = false;
    bool ok;
    {
      auto db_lock = door.LockDb();
      ok = RegisterUser(db.db, name, hash, &user, &taken, &error);
    }
    if (!ok) {
      *refused = {500, "The store cannot add callers now"};
      return nullptr;
    }
    if (taken) {
      *refused = {409, "That name is taken"};
      return nullptr;
    }
  } else {
    // A caller's account guessed at from anywhere waits, its password not
    // checked meanwhile.
    if (const int64_t wait =
            name.empty() ? 0 : accounts->WaitLeft(name, req.remote_addr);
        wait > 0) {
      *refused = {429, "Too many failed log-ins with this name; please "
                       "try again in " + WaitText(wait)};
      return nullptr;
    }
    bool found = false;
    bool ok =
        name.size() <= 4 * kUserNameWidth && password.size() <= kMaxPassword;
    if (ok) {
      auto db_lock = door.LockDb();
      ok = FindUser(db.db, name, &user, &found, &error);
    }
    // An unknown name costs the same hashing time as a wrong password.
    const bool match = found && !user.password_hash.empty()
                           ? VerifyPassword(password, user.password_hash)
                           : (VerifyPassword(password, dummy_hash), false);
    if (ok && !found) {
      // The sign-up tells a name that is taken anyway: a caller who is new
      // here learns what to do instead.
      *refused = {401, "No caller of that name is known here; to become "
                       "one, sign up as a new caller"};
      return nullptr;
    }
    if (!ok || !match) {
      if (!name.empty()) accounts->Failed(name, req.remote_addr);
      *refused = {401, "Wrong name or password"};
      return nullptr;
    }
    accounts->LoggedIn(name, req.remote_addr);
  }
  return NewSession(user, req.remote_addr, IsHttps(req), res, refused);
}

void WebServer::Impl::Login(const httplib::Request& req, httplib::Response& res,
                            bool sign_up) {
  Json body;
  if (!JsonBody(req, res, &body)) return;
  // The page's script sends the password a second time at a sign-up.
  const auto again_member = body.find("again");
  const std::string again = Text(body, "again");
  Refusal refused;
  SessionPtr s = SignIn(req, res, Text(body, "name"), Text(body, "password"),
                        again_member != body.end() ? &again : nullptr,
                        sign_up, &refused);
  if (s == nullptr) {
    ReplyError(res, refused.status, refused.why);
    return;
  }
  Reply(res, 200, Json{{"name", s->user}, {"csrf", s->csrf}});
}

std::shared_ptr<const StoreFront> WebServer::Impl::OpenVisit(
    const SessionPtr& s, std::shared_ptr<const std::string>* json) {
  std::lock_guard<std::mutex> visit_lock(s->visit_mu);
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->front != nullptr) {
      if (json != nullptr) *json = s->front_json;
      return s->front;
    }
  }
  auto front = std::make_shared<const StoreFront>(door.StartVisit());
  auto text = std::make_shared<const std::string>(JsonText(FrontJson(*front)));
  std::lock_guard<std::mutex> lock(s->mu);
  s->front = front;
  s->front_json = text;
  s->visit_started = true;
  if (json != nullptr) *json = text;
  return front;
}

void WebServer::Impl::Store(const httplib::Request& req,
                            httplib::Response& res) {
  Json body;
  SessionPtr s = Caller(req, res, true, &body);
  if (s == nullptr) return;
  std::shared_ptr<const std::string> json;
  OpenVisit(s, &json);
  ReplyText(res, 200, *json);
}

bool WebServer::Impl::JudgeOrder(const StoreFront* front, const Json& body,
                                 OrderForm* checked, std::vector<int>* bought,
                                 FieldErrors* errors) {
  auto items = body.find("items");
  std::set<int> chosen;
  if (items != body.end() && items->is_array() && items->size() <= 64) {
    for (const Json& n : *items) {
      if (n.is_number_integer()) chosen.insert(n.get<int>());
    }
  }
  const int known = front != nullptr ? static_cast<int>(front->items.size()) : 0;
  for (int n : chosen) {
    if (n < 1 || n > known) {
      (*errors)["items"] = "There is no item " + std::to_string(n);
    } else if (n > kGuiItems) {
      (*errors)["items"] = "Items 17 and 18 are sold in a text visit only";
    }
  }
  if (chosen.empty()) (*errors)["items"] = "Please choose at least one item";
  bought->assign(chosen.begin(), chosen.end());

  FieldErrors fields = JudgeForm(FormFromJson(body), checked);
  errors->insert(fields.begin(), fields.end());
  // The door's own bank check, once the three fields pass the rules.
  if (!fields.count("checkNumber") && !fields.count("routingNumber") &&
      !fields.count("accountNumber")) {
    const int code =
        door.BankCheck(checked->check_number, checked->routing_number,
                       checked->account_number);
    auto [key, message] = BankCheckMessage(code);
    if (!key.empty()) (*errors)[key] = message;
  }
  return errors->empty();
}

void WebServer::Impl::Check(const httplib::Request& req,
                            httplib::Response& res) {
  Json body;
  SessionPtr s = Caller(req, res, true, &body);
  if (s == nullptr) return;
  OrderForm checked;
  std::vector<int> bought;
  FieldErrors errors;
  std::shared_ptr<const StoreFront> front;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    front = s->front;
  }
  JudgeOrder(front.get(), body, &checked, &bought, &errors);
  Reply(res, 200, Json{{"errors", errors}});
}

void WebServer::Impl::Order(const httplib::Request& req,
                            httplib::Response& res) {
  Json body;
  SessionPtr s = Caller(req, res, true, &body);
  if (s == nullptr) return;
  Json reply;
  const int status = Place(s, body, &reply);
  Reply(res, status, reply);
}

int WebServer::Impl::Place(const SessionPtr& s, const Json& body, Json* reply) {
  auto refuse = [&](int status, const std::string& why) {
    *reply = Json{{"error", why}};
    return status;
  };
  std::shared_ptr<const StoreFront> front;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (!s->visit_started || s->ordering) {
      return refuse(409, s->ordering ? "Your order is being placed"
                                     : "Please open the store first");
    }
    s->ordering = true;
    front = s->front;
  }
  struct Done {
    SessionPtr s;
    ~Done() {
      std::lock_guard<std::mutex> lock(s->mu);
      s->ordering = false;
    }
  } done{s};

  if (!Flag(body, "authorized") || !Flag(body, "confirmed")) {
    return refuse(422, "Please accept the authorization and confirm the order");
  }
  OrderForm checked;
  std::vector<int> bought;
  FieldErrors errors;
  if (!JudgeOrder(front.get(), body, &checked, &bought, &errors)) {
    *reply = Json{{"error", "Please correct the marked fields"},
                  {"errors", errors}};
    return 422;
  }
  const OrderOutcome outcome =
      door.PlaceOrder(s->user, s->node, checked, bought);
  if (outcome.refused) {
    return refuse(503,
                  "The store cannot take orders just now, and nothing was "
                  "ordered. Please try again later.");
  }
  if (!outcome.stored) {
    return refuse(500, "The order could not be placed: " + outcome.error);
  }
  ReceiptFacts r;
  r.store = front->start_text_1;
  r.date = TodayText();
  r.payee = front->payee;
  r.items = outcome.items;
  r.total = CentsText(outcome.cents);
  r.form = FormFromJson(body);
  r.account = r.form.account_number;
  if (r.account.size() > 4) {
    r.account = std::string(r.account.size() - 4, '*') +
                r.account.substr(r.account.size() - 4);
  }
  r.level = outcome.level;
  r.expiry = outcome.expiry;
  r.pending = outcome.pending ? kUpgradePending : "";
  r.warning = outcome.error;
  Json lines = Json::array();
  for (const StoreItem& item : outcome.items) {
    lines.push_back(
        {{"number", item.number}, {"name", item.name}, {"price", item.price}});
  }
  const OrderForm& form = r.form;
  *reply = Json{{"date", r.date},
                {"payee", r.payee},
                {"store", r.store},
                {"items", lines},
                {"total", r.total},
                {"company", form.business ? form.company : ""},
                {"name", form.first_name + " " + form.last_name},
                {"jointName",
                 !form.business && form.joint
                     ? form.joint_first_name + " " + form.joint_last_name
                     : ""},
                {"street", form.street},
                {"city", form.city},
                {"state", form.state},
                {"zip", form.zip},
                {"checkNumber", form.check_number},
                {"account", r.account},
                {"level", r.level},
                {"expiry", r.expiry},
                {"pending", r.pending},
                {"warning", r.warning},
                {"receipt", ReceiptText(r)}};
  // Completed only once the upgrade and the sysop's message are stored or
  // spooled; else the order is placed and the rest is still to come.
  return !outcome.pending && outcome.error.empty() ? 200 : 202;
}

// ---- The pages without scripts ----

namespace {

// The request's values of `name` (a form may send one several times).
std::vector<std::string> Params(const httplib::Request& req, const char* name) {
  std::vector<std::string> out;
  const size_t n = req.get_param_value_count(name);
  for (size_t i = 0; i < n && i < 64; ++i) out.push_back(req.get_param_value(name, i));
  return out;
}

std::string Path(const char* step) { return std::string(kPagesRoot) + "/" + step; }

void Redirect(httplib::Response& res, const std::string& to) {
  res.set_header("Cache-Control", "no-store");
  res.set_redirect(to, 303);
}

}  // namespace

void WebServer::Impl::Page(httplib::Response& res, int status,
                           const SessionPtr& s, const std::string& title,
                           const std::string& body) {
  std::string name = store_name;
  if (s != nullptr) {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->front != nullptr) name = StoreName(s->front->payee);
  }
  ReplyHtml(res, status,
            PageHtml(title, name, s != nullptr ? s->user : "",
                     s != nullptr ? s->csrf : "", body));
}

SessionPtr WebServer::Impl::PageCaller(const httplib::Request& req,
                                       httplib::Response& res, bool form) {
  SessionPtr s = Find(req);
  if (s == nullptr) {
    Redirect(res, kPagesRoot);
    return nullptr;
  }
  if (form && !SameSecret(req.get_param_value("csrf"), s->csrf)) {
    Page(res, 403, s, "Refused",
         "<p class=\"error\" role=\"alert\">The form was refused; please go "
         "back, reload the page and send it again.</p>");
    return nullptr;
  }
  s->Seen();
  return s;
}

void WebServer::Impl::LoginPage(const httplib::Request& req,
                                httplib::Response& res, int status,
                                const std::string& name,
                                const std::string& login_error,
                                const std::string& signup_error) {
  std::string token = CookieValue(req, kFormCookieName);
  if (token.size() != 64) {
    token = RandomToken();
    res.set_header("Set-Cookie",
                   SessionCookie(kFormCookieName, token, IsHttps(req)));
  }
  Page(res, status, nullptr, "Log in",
       LoginBody(token, name, login_error, signup_error));
}

void WebServer::Impl::PageSignIn(const httplib::Request& req,
                                 httplib::Response& res, bool sign_up) {
  const std::string name = req.get_param_value("name");
  if (!SameSecret(req.get_param_value("form"),
                  CookieValue(req, kFormCookieName))) {
    LoginPage(req, res, 403, name, "The form was refused; please send it again.", "");
    return;
  }
  const std::string again = req.get_param_value("again");
  Refusal refused;
  SessionPtr s = SignIn(req, res, name, req.get_param_value("password"),
                        sign_up ? &again : nullptr, sign_up, &refused);
  if (s == nullptr) {
    LoginPage(req, res, refused.status, sign_up ? "" : name,
              sign_up ? "" : refused.why, sign_up ? refused.why : "");
    return;
  }
  Redirect(res, Path("catalogue"));
}

namespace {

// The draft's fields the pages collect, by their keys.
void ReadDraft(const httplib::Request& req, OrderForm* form) {
  form->business = req.get_param_value("kind") == "business";
  form->joint = req.has_param("joint");
  for (const FormField& field : FormFields()) {
    const std::string_view key = field.key;
    if (key == "licenceNumber" || key == "socialSecurityNumber") continue;
    form->*field.member = req.get_param_value(field.key);
  }
}

bool IdentityKey(const std::string& key) {
  return key == "licenceNumber" || key == "socialSecurityNumber";
}

}  // namespace

FieldErrors WebServer::Impl::StepErrors(const StoreFront* front,
                                        const OrderForm& form,
                                        const std::vector<int>& chosen,
                                        bool identity) {
  OrderForm checked;
  std::vector<int> bought;
  FieldErrors all;
  JudgeOrder(front, OrderJson(form, chosen), &checked, &bought, &all);
  FieldErrors step;
  for (const auto& [key, message] : all) {
    if (key != "items" && IdentityKey(key) == identity) step[key] = message;
  }
  return step;
}

void WebServer::Impl::DraftPage(const httplib::Request& req,
                                httplib::Response& res, bool post) {
  SessionPtr s = PageCaller(req, res, post);
  if (s == nullptr) return;
  std::shared_ptr<const StoreFront> front = OpenVisit(s, nullptr);
  OrderForm form;
  std::vector<int> chosen;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (post) ReadDraft(req, &s->draft);
    form = s->draft;
    chosen = s->chosen;
  }
  if (chosen.empty()) {
    Redirect(res, Path("catalogue"));
    return;
  }
  FieldErrors errors;
  if (post) {
    errors = StepErrors(front.get(), form, chosen, /*identity=*/false);
    std::lock_guard<std::mutex> lock(s->mu);
    s->draft_passed = errors.empty();
    s->authorized = false;
    if (errors.empty()) {
      Redirect(res, Path("authorize"));
      return;
    }
  }
  Page(res, errors.empty() ? 200 : 422, s, "Check draft",
       DraftBody(form, errors, s->csrf));
}

void WebServer::Impl::AuthorizePage(const httplib::Request& req,
                                    httplib::Response& res, bool post) {
  SessionPtr s = PageCaller(req, res, post);
  if (s == nullptr) return;
  std::shared_ptr<const StoreFront> front = OpenVisit(s, nullptr);
  OrderForm form;
  std::vector<int> chosen;
  bool passed = false;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (post) {
      s->draft.use_licence = req.get_param_value("identity") != "ssn";
      s->draft.licence_number = req.get_param_value("licenceNumber");
      s->draft.social_security_number = req.get_param_value("socialSecurityNumber");
    }
    form = s->draft;
    chosen = s->chosen;
    passed = s->draft_passed;
  }
  if (chosen.empty() || !passed) {
    Redirect(res, Path(chosen.empty() ? "catalogue" : "draft"));
    return;
  }
  FieldErrors errors;
  bool agree_missing = false;
  if (post) {
    errors = StepErrors(front.get(), form, chosen, /*identity=*/true);
    agree_missing = errors.empty() && !req.has_param("agree");
    std::lock_guard<std::mutex> lock(s->mu);
    s->authorized = errors.empty() && !agree_missing;
    if (s->authorized) {
      Redirect(res, Path("confirm"));
      return;
    }
  }
  Page(res, errors.empty() && !agree_missing ? 200 : 422, s, "Authorization",
       AuthorizeBody(form, errors, agree_missing, s->csrf));
}

void WebServer::Impl::PageOrder(const httplib::Request& req,
                                httplib::Response& res) {
  SessionPtr s = PageCaller(req, res, true);
  if (s == nullptr) return;
  std::shared_ptr<const StoreFront> front = OpenVisit(s, nullptr);
  Json body;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->chosen.empty() || !s->draft_passed || !s->authorized) {
      Redirect(res, Path("confirm"));
      return;
    }
    body = OrderJson(s->draft, s->chosen);
  }
  body["authorized"] = true;
  body["confirmed"] = true;
  Json reply;
  const int status = Place(s, body, &reply);
  if (status == 200 || status == 202) {
    const std::string receipt = reply.value("receipt", "");
    {
      std::lock_guard<std::mutex> lock(s->mu);
      s->receipt = receipt;
      s->chosen.clear();
      s->authorized = false;
    }
    Page(res, status, s, "Receipt", ReceiptBody(receipt));
    return;
  }
  // A field the rules refuse now (a bank check): back to its step.
  if (reply.contains("errors")) {
    FieldErrors errors = reply["errors"].get<FieldErrors>();
    const bool identity = std::all_of(errors.begin(), errors.end(),
                                      [](const auto& e) { return IdentityKey(e.first); });
    std::lock_guard<std::mutex> lock(s->mu);
    if (errors.count("items") != 0) {
      s->chosen.clear();
    } else if (identity) {
      s->authorized = false;
    } else {
      s->draft_passed = false;
    }
  }
  std::vector<int> chosen;
  OrderForm form;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    chosen = s->chosen;
    form = s->draft;
  }
  Page(res, status, s, "Confirm your order",
       ConfirmBody(*front, chosen, form, reply.value("error", ""), s->csrf));
}

void WebServer::Impl::AddPages() {
  server.Get(kPagesRoot, [this](const httplib::Request& req, httplib::Response& res) {
    if (Find(req) != nullptr) {
      Redirect(res, Path("catalogue"));
    } else {
      LoginPage(req, res, 200, "", "", "");
    }
  });
  server.Post(Path("login"), [this](const httplib::Request& req, httplib::Response& res) {
    PageSignIn(req, res, false);
  });
  server.Post(Path("signup"), [this](const httplib::Request& req, httplib::Response& res) {
    PageSignIn(req, res, true);
  });
  server.Post(Path("logout"), [this](const httplib::Request& req, httplib::Response& res) {
    SessionPtr s = PageCaller(req, res, true);
    if (s == nullptr) return;
    EndSession(s);
    res.set_header("Set-Cookie", SessionCookie(kCookieName, "", IsHttps(req)));
    Redirect(res, kPagesRoot);
  });
  server.Get(Path("catalogue"), [this](const httplib::Request& req, httplib::Response& res) {
    SessionPtr s = PageCaller(req, res, false);
    if (s == nullptr) return;
    std::shared_ptr<const StoreFront> front = OpenVisit(s, nullptr);
    std::vector<int> chosen;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      chosen = s->chosen;
    }
    Page(res, 200, s, "Catalogue", CatalogueBody(*front, chosen, "", s->csrf));
  });
  server.Post(Path("items"), [this](const httplib::Request& req, httplib::Response& res) {
    SessionPtr s = PageCaller(req, res, true);
    if (s == nullptr) return;
    std::shared_ptr<const StoreFront> front = OpenVisit(s, nullptr);
    std::vector<int> chosen;
    for (const std::string& n : Params(req, "item")) {
      if (n.empty() || n.size() > 3 ||
          n.find_first_not_of("0123456789") != std::string::npos) {
        continue;
      }
      chosen.push_back(std::stoi(n));
    }
    OrderForm checked;
    std::vector<int> bought;
    FieldErrors errors;
    JudgeOrder(front.get(), OrderJson(OrderForm(), chosen), &checked, &bought, &errors);
    auto fault = errors.find("items");
    if (fault != errors.end()) {
      Page(res, 422, s, "Catalogue",
           CatalogueBody(*front, chosen, fault->second, s->csrf));
      return;
    }
    {
      std::lock_guard<std::mutex> lock(s->mu);
      s->chosen = bought;
      s->draft_passed = false;
      s->authorized = false;
    }
    Redirect(res, Path("draft"));
  });
  server.Get(Path("draft"), [this](const httplib::Request& req, httplib::Response& res) {
    DraftPage(req, res, false);
  });
  server.Post(Path("draft"), [this](const httplib::Request& req, httplib::Response& res) {
    DraftPage(req, res, true);
  });
  server.Get(Path("authorize"), [this](const httplib::Request& req, httplib::Response& res) {
    AuthorizePage(req, res, false);
  });
  server.Post(Path("authorize"), [this](const httplib::Request& req, httplib::Response& res) {
    AuthorizePage(req, res, true);
  });
  server.Get(Path("confirm"), [this](const httplib::Request& req, httplib::Response& res) {
    SessionPtr s = PageCaller(req, res, false);
    if (s == nullptr) return;
    std::shared_ptr<const StoreFront> front = OpenVisit(s, nullptr);
    std::vector<int> chosen;
    OrderForm form;
    bool passed = false, authorized = false;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      chosen = s->chosen;
      form = s->draft;
      passed = s->draft_passed;
      authorized = s->authorized;
    }
    if (chosen.empty() || !passed || !authorized) {
      Redirect(res, Path(chosen.empty() ? "catalogue" : !passed ? "draft" : "authorize"));
      return;
    }
    Page(res, 200, s, "Confirm your order", ConfirmBody(*front, chosen, form, "", s->csrf));
  });
  server.Post(Path("order"), [this](const httplib::Request& req, httplib::Response& res) {
    PageOrder(req, res);
  });
  server.Get(Path("receipt.txt"), [this](const httplib::Request& req, httplib::Response& res) {
    SessionPtr s = PageCaller(req, res, false);
    if (s == nullptr) return;
    std::string receipt;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      receipt = s->receipt;
    }
    if (receipt.empty()) {
      Redirect(res, Path("catalogue"));
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "attachment; filename=\"receipt.txt\"");
    res.set_content(receipt, "text/plain; charset=utf-8");
  });
}

void WebServer::Impl::AddRoutes() {
  const WebLimits& limits = options.limits;
  server.set_payload_max_length(limits.max_body);

  server.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) {
        SetGuardHeaders(req, res);
        if (!requests->Allow(req.remote_addr)) {
          ReplyError(res, 429, "Too many requests; please wait a minute");
          return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
      });

  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/index.html");
  });
  for (const WebAsset& asset : WebAssets()) {
    const WebAsset a = asset;
    server.Get(a.path, [a](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-cache");
      res.set_content(reinterpret_cast<const char*>(a.data), a.size, a.type);
    });
  }

  server.Get("/api/session",
             [this](const httplib::Request& req, httplib::Response& res) {
               SessionPtr s = Caller(req, res, false, nullptr);
               if (s == nullptr) return;
               Reply(res, 200, Json{{"name", s->user}, {"csrf", s->csrf}});
             });
  server.Post("/api/login",
              [this](const httplib::Request& req, httplib::Response& res) {
                Login(req, res, false);
              });
  server.Post("/api/register",
              [this](const httplib::Request& req, httplib::Response& res) {
                Login(req, res, true);
              });
  server.Post("/api/logout", [this](const httplib::Request& req,
                                    httplib::Response& res) {
    Json body;
    SessionPtr s = Caller(req, res, true, &body);
    if (s == nullptr) return;
    EndSession(s);
    res.set_header("Set-Cookie", SessionCookie(kCookieName, "", IsHttps(req)));
    Reply(res, 200, Json::object());
  });
  server.Post("/api/store",
              [this](const httplib::Request& req, httplib::Response& res) {
                Store(req, res);
              });
  server.Post("/api/check",
              [this](const httplib::Request& req, httplib::Response& res) {
                Check(req, res);
              });
  server.Post("/api/order",
              [this](const httplib::Request& req, httplib::Response& res) {
                Order(req, res);
              });
  AddPages();
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      ReplyError(res, res.status,
                 res.status == 413 ? "The request is too large" : "Not found");
    }
  });
}

WebServer::WebServer() : impl_(std::make_unique<Impl>()) {}
WebServer::~WebServer() = default;

bool WebServer::Start(const WebOptions& options, std::string* error) {
  Impl& m = *impl_;
  m.options = options;
  m.requests = std::make_unique<RateLimit>(options.limits.requests_per_minute);
  m.logins = std::make_unique<RateLimit>(options.limits.logins_per_minute);
  if (!m.door.Open(options.store, kDoorCopies, &m.db, error)) return false;
  const std::string db_path = options.db_path.empty()
                                  ? m.door.store() + "/" + kDbFileName
                                  : options.db_path;
  if (!OpenHostDb(m.db.db, db_path, /*create=*/true, error)) return false;
  AttachStoreSpool(m.db.db, m.door.store());
  m.log = HostLog::OfStore(m.door.store(), "web");
  m.accounts = std::make_unique<LoginGuard>(
      options.limits.account_wait_seconds,
      [&m](const std::string& line) { m.log.Write(line); });
  {
    VisitRow row;
    row.way = "web";
    row.pid = platform::ProcessId();
    row.pid_start = platform::ProcessStartTime(row.pid);
    row.orders_at_start = OrdersOnFile(m.door.store());
    row.one_order = false;
    row.since = DbTimeText();
    std::string row_error;
    if (BeginVisit(m.db.db, &row, &row_error)) {
      m.visit_id = row.id;
      SyncCommits(m.db.db, &row_error);
    }
  }
  // A write-ahead log: a commit is one append and one flush of the log,
  // not a journal made, flushed and removed; the board's nodes and sysop
  // tools read the database meanwhile.
  std::string wal_error;
  if (!SetManyWriters(m.db.db, true, &wal_error)) {
    std::fprintf(stderr,
                 "harbex web: the database stays without a write-ahead log: "
                 "%s\n",
                 wal_error.c_str());
  }
  {
    // The store's name for the pages before a caller's visit starts.
    std::string config;
    if (platform::ReadWholeFile(m.door.store() + "/" + store::kConfigFileName,
                                &config, nullptr) &&
        config.size() >= store::config::kSize) {
      m.store_name = StoreName(Cp437ToUtf8(store::GetText(
          reinterpret_cast<const uint8_t*>(config.data()), config.size(),
          store::config::kPayeeName)));
    } else {
      m.store_name = StoreName("");
    }
  }
  if (!m.passwords.Open(db_path, error)) return false;
  m.dummy_hash = HashPassword(RandomToken());
  m.AddRoutes();
  FrontLimits limits = options.front.limits;
  limits.max_body = options.limits.max_body;
  m.front = std::make_unique<HttpFront>(limits);
  if (!StartFront(options.front, &m.server, m.front.get(), &m.started,
                  error)) {
    return false;
  }
  m.retry = std::thread([&m] { m.RetryHeldWrites(); });
  return true;
}

const std::string& WebServer::url() const { return impl_->started.url; }
const std::string& WebServer::redirect_url() const {
  return impl_->started.redirect_url;
}

bool WebServer::Run() {
  const bool served = impl_->front->Run();
  impl_->EndAll();
  impl_->StopRetry();
  // No request is left to check; the watch's connections would keep the
  // write-ahead log below from being given up.
  impl_->passwords.Close();
  {
    auto lock = impl_->door.LockDb();
    std::string error;
    // Kept while writes are held: their orders are completed at the next
    // start.
    if (impl_->visit_id != 0 && impl_->db.db.held.empty()) {
      EndVisit(impl_->db.db, impl_->visit_id, &error);
    }
  }
  // As the board's server does once its nodes are gone: a database left
  // with a write-ahead log could not be opened on a full disk.
  {
    auto lock = impl_->door.LockDb();
    std::string error;
    if (!SetManyWriters(impl_->db.db, false, &error)) {
      // Another process still has it open, and sets it back when done.
    }
  }
  return served;
}

bool WebServer::Reload(std::string* error) {
  return ReloadFront(impl_->options.front, &impl_->started, error);
}

void WebServer::Stop() {
  if (impl_->front != nullptr) impl_->front->Stop();
}

}  // namespace harbex::web
