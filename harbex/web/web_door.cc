#include "harbex/web/web_door.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "door/vndra_frames.h"
#include "harbex/common/console.h"
#include "harbex/text/charset.h"
#include "host/host_commands.h"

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

bool WebDoor::Open(const std::string& store, SharedDb* db, std::string* error) {
  if (!FindStore(store, &store_, error)) return false;
  if (!LoadDoor(store_, &door_, error)) return false;
  if (!DoorExport(door_, "HARBEX_DLLGUI", &dllgui_, error) ||
      !DoorExport(door_, "HARBEX_FRAME", &frame_, error) ||
      !DoorExport(door_, "HARBEX_END", &end_, error)) {
    return false;
  }
  db_ = db;
  SessionOptions o;
  o.store_dir = store_;
  o.display_dir = store_ + "/" + kDisplayFolder;
  o.downloads_dir = store_ + "/" + kDownloadsFolder;
  o.log = HostLog::OfStore(store_);
  o.plain = true;
  session_.emplace(std::move(o), no_connection_);
  session_->EndInput();  // a graphical client has no keys
  session_->SetDatabase(&db->db);
  session_->SetGuiSink([this](uint16_t number, std::string_view request) {
    if (number == host::kCmdGuiTitle) {
      title_ = std::string(request);
    } else {
      frames_.emplace_back(request);
    }
  });
  window_ = std::make_unique<DoorWindow>(*session_);
  if (window_->handle() == 0) {
    *error = "cannot create the host window";
    return false;
  }
  return true;
}

std::vector<std::string> WebDoor::Call(int32_t id, const std::string& data) {
  frames_.clear();
  // The door overwrites the separators while it reads: a writable copy of
  // at least a command buffer's size.
  std::vector<char> buffer(std::max(data.size() + 1, kCommandBufferSize), 0);
  std::copy(data.begin(), data.end(), buffer.begin());
  frame_(window_->handle(), id, buffer.data(), 0);
  window_->Drain();
  return frames_;
}

StoreFront WebDoor::StartVisit() {
  std::lock_guard<std::mutex> lock(mu_);
  frames_.clear();
  title_.clear();
  int32_t start_id = 0;
  int32_t close_id = 0;
  dllgui_(window_->handle(), &start_id, &close_id, 0);
  std::string text;
  StoreFront front;
  for (const std::string& f : frames_) {
    if (FrameText(f, start_id, &text))
      front = ParseStartData(Cp437ToUtf8(text));
  }
  front.title = Cp437ToUtf8(title_);
  const int count = std::clamp(front.item_count, 0, kStoreItems);
  for (int n = 1; n <= count; ++n) {
    for (const std::string& f :
         Call(VNDRA_FRAME_ITEM_DETAIL, std::to_string(n))) {
      if (FrameText(f, VNDRA_FRAME_ITEM_DETAIL, &text)) {
        front.items.push_back(ParseItemDetail(n, Cp437ToUtf8(text)));
      }
    }
  }
  for (const std::string& f : Call(VNDRA_FRAME_INFO, "")) {
    if (FrameText(f, VNDRA_FRAME_INFO, &text)) front.info = Cp437ToUtf8(text);
  }
  return front;
}

void WebDoor::EndVisit() {
  std::lock_guard<std::mutex> lock(mu_);
  // The caller's client closes, then the visit ends.
  Call(VNDRA_FRAME_CLOSE, "");
  end_(0, 0);
}

int WebDoor::BankCheck(const std::string& check_number,
                       const std::string& routing, const std::string& account) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string data = check_number + ";" + routing + ";" + account;
  std::string text;
  for (const std::string& f : Call(VNDRA_FRAME_BANK_CHECK, data)) {
    if (FrameText(f, VNDRA_FRAME_BANK_CHECK, &text)) return ToInt(text);
  }
  return -1;
}

OrderOutcome WebDoor::PlaceOrder(const std::string& user, int node,
                                 const OrderForm& checked,
                                 const std::vector<int>& bought) {
  OrderOutcome outcome;
  std::lock_guard<std::mutex> lock(mu_);
  // The prices as the door has them now, never as the page showed them.
  std::string text;
  for (int n : bought) {
    for (const std::string& f :
         Call(VNDRA_FRAME_ITEM_DETAIL, std::to_string(n))) {
      if (FrameText(f, VNDRA_FRAME_ITEM_DETAIL, &text)) {
        outcome.items.push_back(ParseItemDetail(n, Cp437ToUtf8(text)));
        outcome.cents += outcome.items.back().cents;
      }
    }
  }
  const std::vector<Frame> frames = OrderFrames(checked, bought, outcome.cents);
  std::lock_guard<std::mutex> db_lock(db_->mu);
  // A disk that took neither the last upgrade nor the spool takes no new
  // order's either: refused before the door stores a draft.
  std::string notice;
  if (!RetryHeld(db_->db, &notice)) {
    outcome.refused = true;
    outcome.error = "earlier writes are still held in memory";
    session_->Log("web order by " + user + " refused: " + outcome.error);
    return outcome;
  }
  if (!notice.empty()) session_->Log(notice);
  // The row as it stands now: another node may have changed it since the
  // caller logged in.
  UserRow row;
  bool found = false;
  std::string error;
  if (!FindUser(db_->db, user, &row, &found, &error) || !found) {
    outcome.error = found ? error : "the caller is not in the database";
    return outcome;
  }
  // The session saves the upgrade with the sysop's message, as in a text
  // visit.
  session_->FillUserRecord(row);
  session_->SetCaller(&row);
  session_->SetNode(node);
  // Only a completed purchase sets the activity line during the amount
  // frame.
  session_->ClearActivity();
  const int messages = session_->messages_stored();
  for (const Frame& f : frames) {
    if (f.id == VNDRA_FRAME_AMOUNT) session_->ClearActivity();
    Call(f.id, f.data);
  }
  outcome.stored = !session_->activity().empty();
  const bool saved = session_->SaveCallerIfChanged();
  session_->SetCaller(nullptr);
  session_->SetNode(0);
  session_->ClearUserRecord();
  outcome.level = row.level;
  outcome.expiry = row.expiry;
  if (!outcome.stored) {
    outcome.error = "the store could not keep the order";
    session_->Log("web order by " + user + " was not stored");
    return outcome;
  }
  outcome.pending = !db_->db.held.empty();
  if (!saved) {
    outcome.error = "the caller's new level could not be saved";
  } else if (session_->messages_stored() == messages) {
    outcome.error = "the sysop's message could not be saved";
  }
  session_->Log("web order by " + user + " stored: " +
                Cp437ToUtf8(session_->activity()));
  return outcome;
}

bool WebDoor::RetryHeldWrites(bool last) {
  std::lock_guard<std::mutex> db_lock(db_->mu);
  std::string notice;
  const size_t held = db_->db.held.size();
  if (RetryHeld(db_->db, &notice)) {
    if (!notice.empty()) {
      std::fprintf(stderr, "harbex: %s\n", Shown(notice).c_str());
      session_->Log(notice);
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
    session_->Log(line);
  }
  return false;
}

}  // namespace harbex::web
