#include "harbex/web/web_door.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "door/vndra_frames.h"
#include "harbex/common/console.h"
#include "harbex/purchase/order_completion.h"
#include "harbex/text/charset.h"
#include "host/host_commands.h"
#include "platform/host_files.h"
#include "platform/library.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "store/text.h"

namespace harbex::web {
namespace {

std::string Trim(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return text.substr(start);
}

int ToInt(const std::string& text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The text of a data frame after "id;", when it carries `id`.
bool FrameText(const std::string& frame, int32_t id, std::string* text) {
  const std::string prefix = std::to_string(id) + ";";
  if (frame.compare(0, prefix.size(), prefix) != 0) return false;
  *text = frame.substr(prefix.size());
  return true;
}

}  // namespace

StoreFront ParseStartData(const std::string& utf8) {
  StoreFront front;
  std::vector<std::string> fields;
  size_t at = 0;
  while (fields.size() < 4) {
    const size_t semi = utf8.find(';', at);
    if (semi == std::string::npos) break;
    fields.push_back(utf8.substr(at, semi - at));
    at = semi + 1;
  }
  fields.push_back(utf8.substr(std::min(at, utf8.size())));
  fields.resize(5);
  front.start_text_1 = fields[0];
  front.start_text_2 = fields[1];
  front.item_count = ToInt(fields[2]);
  front.start_number = ToInt(fields[3]);
  front.payee = fields[4];
  return front;
}

StoreItem ParseItemDetail(int number, const std::string& utf8) {
  StoreItem item;
  item.number = number;
  const size_t semi = utf8.rfind(';');
  item.name = semi == std::string::npos ? utf8 : utf8.substr(0, semi);
  item.price = Trim(semi == std::string::npos ? "" : utf8.substr(semi + 1));
  char* end = nullptr;
  const double value = std::strtod(item.price.c_str(), &end);
  if (end != item.price.c_str() && std::isfinite(value) &&
      std::fabs(value) < 1e12) {
    item.cents = std::llround(value * 100.0);
  }
  return item;
}

// One copy of the door with its own host side: the session its host
// commands go to and the window they come through.
struct WebDoor::Copy {
  std::mutex mu;
  LoadedDoor door;
  decltype(&HARBEX_DLLGUI) dllgui = nullptr;
  decltype(&HARBEX_FRAME) frame = nullptr;
  decltype(&HARBEX_END) end = nullptr;
  // A graphical client sends no keys and reads nothing from the
  // session: its frames go to the sink.
  FdConnection no_connection{-1, -1};
  std::optional<Session> session;
  std::unique_ptr<DoorWindow> window;
  std::string title;                // code page 437
  std::vector<std::string> frames;  // data frames of the current call

  bool Open(const std::string& store, int number, SharedDb* db,
            std::string* error) {
    if (number == 0) {
      if (!LoadDoor(store, &door, error)) return false;
    } else {
      // A module of its own needs a file of its own: a copy beside the
      // store's files (the door finds them beside itself), removed once
      // loaded.
      const std::string copy = store + "/.harbex-web-door-" +
                               std::to_string(platform::ProcessId()) + "-" +
                               std::to_string(number) + ".so";
      if (!platform::CopyFile(store + "/" + kDoorFileName, copy)) {
        platform::RemoveFile(copy);
        *error = "cannot copy the door to " + copy;
        return false;
      }
      std::string reason;
      door.library = platform::OpenLibrary(copy, &reason);
      platform::RemoveFile(copy);
      if (door.library == nullptr) {
        *error = "cannot load a copy of the door: " + reason;
        return false;
      }
    }
    if (!DoorExport(door, "HARBEX_DLLGUI", &dllgui, error) ||
        !DoorExport(door, "HARBEX_FRAME", &frame, error) ||
        !DoorExport(door, "HARBEX_END", &end, error)) {
      return false;
    }
    SessionOptions o;
    o.store_dir = store;
    o.display_dir = store + "/" + kDisplayFolder;
    o.downloads_dir = store + "/" + kDownloadsFolder;
    o.log = HostLog::OfStore(store);
    o.plain = true;
    session.emplace(std::move(o), no_connection);
    session->EndInput();  // a graphical client has no keys
    session->SetDatabase(&db->db);
    session->SetGuiSink([this](uint16_t n, std::string_view request) {
      if (n == host::kCmdGuiTitle) {
        title = std::string(request);
      } else {
        frames.emplace_back(request);
      }
    });
    window = std::make_unique<DoorWindow>(*session);
    if (window->handle() == 0) {
      *error = "cannot create the host window";
      return false;
    }
    return true;
  }

  // One frame; returns the data frames (id;text) the door sent for it.
  std::vector<std::string> Call(int32_t id, const std::string& data) {
    frames.clear();
    // The door overwrites the separators while it reads: a writable copy
    // of at least a command buffer's size.
    std::vector<char> buffer(std::max(data.size() + 1, kCommandBufferSize), 0);
    std::copy(data.begin(), data.end(), buffer.begin());
    frame(window->handle(), id, buffer.data(), 0);
    window->Drain();
    return frames;
  }

  // The items' details as the door has them now.
  void Prices(const std::vector<int>& bought, OrderOutcome* outcome) {
    std::string text;
    for (int n : bought) {
      for (const std::string& f :
           Call(VNDRA_FRAME_ITEM_DETAIL, std::to_string(n))) {
        if (FrameText(f, VNDRA_FRAME_ITEM_DETAIL, &text)) {
          outcome->items.push_back(ParseItemDetail(n, Cp437ToUtf8(text)));
          outcome->cents += outcome->items.back().cents;
        }
      }
    }
  }
};

WebDoor::WebDoor() = default;
WebDoor::~WebDoor() = default;

bool WebDoor::Open(const std::string& store, int copies, SharedDb* db,
                   std::string* error) {
  if (!FindStore(store, &store_, error)) return false;
  db_ = db;
  // Without the file a start takes every order since this process began
  // as possibly its own, and completes none of them while it runs.
  in_hand_.Open(store_);
  for (int i = 0; i < std::max(1, copies); ++i) {
    auto copy = std::make_unique<Copy>();
    std::string why;
    if (!copy->Open(store_, i, db, &why)) {
      if (i == 0) {
        *error = why;
        return false;
      }
      // A copy takes room on the store's disk: with none to spare the
      // store is served by the copies it has.
      copies_[0]->session->Log("orders are served by " + std::to_string(i) +
                               " copies of the door: " + why);
      break;
    }
    copies_.push_back(std::move(copy));
  }
  return true;
}

WebDoor::Copy& WebDoor::Take(std::unique_lock<std::mutex>* lock) {
  const size_t count = copies_.size();
  const size_t first = next_copy_++ % count;
  for (size_t i = 0; i < count; ++i) {
    Copy& c = *copies_[(first + i) % count];
    std::unique_lock<std::mutex> l(c.mu, std::try_to_lock);
    if (l.owns_lock()) {
      *lock = std::move(l);
      return c;
    }
  }
  // Every copy is busy: wait for the one whose turn it is.
  Copy& c = *copies_[first];
  *lock = std::unique_lock<std::mutex>(c.mu);
  return c;
}

StoreFront WebDoor::StartVisit() {
  std::unique_lock<std::mutex> lock;
  Copy& c = Take(&lock);
  c.frames.clear();
  c.title.clear();
  int32_t start_id = 0;
  int32_t close_id = 0;
  c.dllgui(c.window->handle(), &start_id, &close_id, 0);
  std::string text;
  StoreFront front;
  for (const std::string& f : c.frames) {
    if (FrameText(f, start_id, &text)) {
      front = ParseStartData(Cp437ToUtf8(text));
    }
  }
  front.title = Cp437ToUtf8(c.title);
  const int count = std::clamp(front.item_count, 0, kStoreItems);
  for (int n = 1; n <= count; ++n) {
    for (const std::string& f :
         c.Call(VNDRA_FRAME_ITEM_DETAIL, std::to_string(n))) {
      if (FrameText(f, VNDRA_FRAME_ITEM_DETAIL, &text)) {
        front.items.push_back(ParseItemDetail(n, Cp437ToUtf8(text)));
      }
    }
  }
  for (const std::string& f : c.Call(VNDRA_FRAME_INFO, "")) {
    if (FrameText(f, VNDRA_FRAME_INFO, &text)) front.info = Cp437ToUtf8(text);
  }
  return front;
}

void WebDoor::EndVisit() {
  std::unique_lock<std::mutex> lock;
  Copy& c = Take(&lock);
  // The caller's client closes, then the visit ends.
  c.Call(VNDRA_FRAME_CLOSE, "");
  c.end(0, 0);
}

int WebDoor::BankCheck(const std::string& check_number,
                       const std::string& routing, const std::string& account) {
  std::unique_lock<std::mutex> lock;
  Copy& c = Take(&lock);
  const std::string data = check_number + ";" + routing + ";" + account;
  std::string text;
  for (const std::string& f : c.Call(VNDRA_FRAME_BANK_CHECK, data)) {
    if (FrameText(f, VNDRA_FRAME_BANK_CHECK, &text)) return ToInt(text);
  }
  return -1;
}

std::unique_lock<std::mutex> WebDoor::LockDb() {
  std::unique_lock<std::mutex> lock(db_->mu);
  // A write of the server's own is never held back for a group's commit,
  // nor made part of one.
  if (group_ != 0) CommitOpenGroup();
  return lock;
}

void WebDoor::CommitOpenGroup() {
  const uint64_t group = group_;
  group_ = 0;
  GroupResult& r = results_[group];
  Stored stored = Stored::kInDatabase;
  r.ok = CommitGroup(db_->db, &r.error, &stored);
  if (stored == Stored::kInSpool && copies_[0]->session) {
    copies_[0]->session->Log(
        "the host database cannot be written (" + r.error + "): " +
        std::to_string(group_orders_) + " orders' messages and upgrades are "
        "kept in " + db_->db.spool_path + " until the next start");
  }
  committed_ = group;
  if (r.waiters == 0) results_.erase(group);  // only visit rows were in it
  // Every order appended so far was in the group: none is in hand now.
  if (db_->db.held.empty()) in_hand_.Done();
  group_done_.notify_all();
}

void WebDoor::WriteWaitingRows() {
  std::string error;
  if (group_ == 0 && BeginGroup(db_->db, &error)) {
    group_ = ++groups_made_;
    group_opened_ = std::chrono::steady_clock::now();
    group_orders_ = 0;
  }
  std::vector<OrderRow*> rows;
  rows.swap(waiting_rows_);
  for (OrderRow* r : rows) {
    if (!BeginVisit(db_->db, &r->row, &error)) r->row.id = 0;
    r->written = true;
  }
  bool durable = true;
  if (group_ != 0) {
    // The orders of the group have fed their frames: they are committed
    // now, with the rows.
    const uint64_t group = group_;
    CommitOpenGroup();
    const auto it = results_.find(group);
    durable = it == results_.end() || it->second.ok;
  } else {
    durable = SyncCommits(db_->db, &error);
  }
  if (!durable) {
    for (OrderRow* r : rows) r->row.id = 0;
    copies_[0]->session->Log(
        "the visit rows of web orders cannot be written: an order cut off "
        "by a crash is left to the sysop");
  }
}

OrderOutcome WebDoor::PlaceOrder(const std::string& user, int node,
                                 const OrderForm& checked,
                                 const std::vector<int>& bought) {
  // How long an open group waits for orders still feeding their frames.
  constexpr auto kGroupWait = std::chrono::milliseconds(2);
  constexpr int kGroupOrders = 64;
  OrderOutcome outcome;
  // Before a copy of the door is free: every order waiting for one has
  // its row written by the next commit.
  OrderRow mine;
  {
    std::lock_guard<std::mutex> lock(db_->mu);
    UserRow buyer;
    bool found = false;
    std::string error;
    if (FindUser(db_->db, user, &buyer, &found, &error) && found) {
      VisitRow& row = mine.row;
      row.user_id = buyer.id;
      row.caller = buyer.name;
      row.way = "web order";
      row.pid = platform::ProcessId();
      row.pid_start = platform::ProcessStartTime(row.pid);
      row.orders_at_start = OrdersOnFile(store_);
      row.level = buyer.level;
      row.expiry = buyer.expiry;
      row.since = DbTimeText();
      platform::RandomBytes(&row.salt, sizeof row.salt);
      for (const std::string* name :
           {&checked.company, &checked.first_name, &checked.last_name,
            &checked.joint_first_name, &checked.joint_last_name}) {
        if (!name->empty() &&
            name->find_first_of("0123456789") == std::string::npos) {
          row.names.push_back(
              NameDigest(row.salt, store::UpperCase(
                                          Utf8ToCp437(*name).value_or(*name))));
        }
      }
      waiting_rows_.push_back(&mine);
    } else {
      mine.written = true;  // no caller: no row
    }
  }
  std::unique_lock<std::mutex> copy_lock;
  Copy& c = Take(&copy_lock);
  {
    std::lock_guard<std::mutex> lock(db_->mu);
    ++joining_;
  }
  // The prices as the door has them now, never as the page showed them.
  c.Prices(bought, &outcome);
  const std::vector<Frame> frames = OrderFrames(checked, bought, outcome.cents);
  std::unique_lock<std::mutex> db_lock(db_->mu);
  --joining_;
  // Before anything else can return: the row is written (now, or by an
  // order before this one), so no pointer to it stays waiting.
  if (!mine.written) WriteWaitingRows();
  Session& session = *c.session;
  // A disk that took neither the last upgrade nor the spool takes no new
  // order's either: refused before the door stores a draft.
  std::string notice;
  if (!RetryHeld(db_->db, &notice)) {
    outcome.refused = true;
    outcome.error = "earlier writes are still held in memory";
    session.Log("web order by " + user + " refused: " + outcome.error);
    if (mine.row.id != 0) harbex::EndVisit(db_->db, mine.row.id, &notice);
    return outcome;
  }
  if (!notice.empty()) session.Log(notice);
  std::string error;
  if (group_ == 0 && BeginGroup(db_->db, &error)) {
    group_ = ++groups_made_;
    group_opened_ = std::chrono::steady_clock::now();
    group_orders_ = 0;
  }
  // Without a group (it could not begin) each write commits on its own.
  const uint64_t group = group_;
  // The row as it stands now: another node may have changed it since the
  // caller logged in.
  UserRow row;
  bool found = false;
  const bool read = FindUser(db_->db, user, &row, &found, &error);
  if (read && found) {
    // The session saves the upgrade with the sysop's message, as in a text
    // visit.
    session.FillUserRecord(row);
    session.SetCaller(&row);
    session.SetNode(node);
    // The order this call stores lies past the records there now.
    const int64_t orders_now = OrdersOnFile(store_);
    in_hand_.Begin(orders_now);
    session.SetVisit(mine.row.id, orders_now);
    // Only a completed purchase sets the activity line during the amount
    // frame.
    session.ClearActivity();
    const int messages = session.messages_stored();
    for (const Frame& f : frames) {
      if (f.id == VNDRA_FRAME_AMOUNT) session.ClearActivity();
      c.Call(f.id, f.data);
    }
    outcome.stored = !session.activity().empty();
    const bool saved = session.SaveCallerIfChanged();
    // The row ends with the order's completion: in the same group, or, on
    // its own, after it.
    if (mine.row.id != 0) harbex::EndVisit(db_->db, mine.row.id, &error);
    session.SetCaller(nullptr);
    session.SetNode(0);
    session.SetVisit(0, -1);
    session.ClearUserRecord();
    outcome.level = row.level;
    outcome.expiry = row.expiry;
    if (!outcome.stored) {
      outcome.error = "the store could not keep the order";
      session.Log("web order by " + user + " was not stored");
    } else {
      if (!saved) {
        outcome.error = "the caller's new level could not be saved";
      } else if (session.messages_stored() == messages) {
        outcome.error = "the sysop's message could not be saved";
      }
      session.Log("web order by " + user + " stored: " +
                  Cp437ToUtf8(session.activity()));
    }
  } else {
    outcome.error = found ? error : "the caller is not in the database";
    if (mine.row.id != 0) harbex::EndVisit(db_->db, mine.row.id, &error);
  }
  copy_lock.unlock();
  if (group == 0) {
    // Each write committed on its own.
    outcome.pending = outcome.stored && !db_->db.held.empty();
    if (group_ == 0 && db_->db.held.empty()) in_hand_.Done();
    return outcome;
  }
  ++group_orders_;
  ++results_[group].waiters;
  // The group is committed by the last order of those feeding frames now,
  // or by the first to find it full or old; the others wait for it.
  while (committed_ < group) {
    if (group_ == group &&
        (joining_ == 0 || group_orders_ >= kGroupOrders ||
         std::chrono::steady_clock::now() - group_opened_ >= kGroupWait)) {
      CommitOpenGroup();
    } else {
      group_done_.wait_for(db_lock, kGroupWait);
    }
  }
  auto it = results_.find(group);
  if (!it->second.ok && outcome.stored) {
    outcome.error = "the caller's new level and the sysop's message could "
                    "not be saved: " + it->second.error;
  }
  if (--it->second.waiters == 0) results_.erase(it);
  outcome.pending = outcome.stored && !db_->db.held.empty();
  return outcome;
}

bool WebDoor::RetryHeldWrites(bool last) {
  auto db_lock = LockDb();
  Session& session = *copies_[0]->session;
  std::string notice;
  const size_t held = db_->db.held.size();
  if (RetryHeld(db_->db, &notice)) {
    if (group_ == 0) in_hand_.Done();
    if (!notice.empty()) {
      std::fprintf(stderr, "harbex: %s\n", Shown(notice).c_str());
      session.Log(notice);
    }
    return true;
  }
  if (last) {
    const std::string lines = HeldLines(db_->db);
    const std::string line =
        "stopped with " + std::to_string(held) +
        " writes still held in memory; their lines for " +
        db_->db.spool_path + " follow on the console";
    std::fprintf(stderr, "harbex: %s\n", Shown(line).c_str());
    std::fwrite(lines.data(), 1, lines.size(), stderr);
    session.Log(line);
  }
  return false;
}

}  // namespace harbex::web
