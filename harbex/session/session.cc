#include "harbex/session/session.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "harbex/purchase/order_completion.h"
#include "harbex/text/charset.h"
#include "harbex/text/display_file.h"
#include "harbex/text/shown.h"
#include "harbex/transfer/transfer.h"
#include "host/host_commands.h"
#include "platform/host_files.h"
#include "platform/terminal.h"
#include "store/record_file.h"
#include "store/records.h"
#include "store/text.h"

namespace harbex {
namespace {

constexpr int kEnd = -1;
constexpr int kTimeout = -2;

// Display files larger than this are not shown (a mistake, not a screen).
constexpr size_t kMaxDisplayFile = 1 << 20;

// The request in a command buffer: up to its zero byte, never past the
// buffer.
std::string RequestText(const char* buffer) {
  if (buffer == nullptr) return std::string();
  return std::string(buffer, strnlen(buffer, kCommandBufferSize));
}

// Writes `text` (cut to 255 bytes) and its zero byte into the buffer.
void Reply(char* buffer, std::string_view text) {
  if (buffer == nullptr) return;
  const size_t n = std::min(text.size(), kCommandBufferSize - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::string Printable(std::string_view cp437, bool raw) {
  return raw ? std::string(cp437) : Cp437ToUtf8(cp437);
}

}  // namespace

struct Session::Key {
  enum Kind { kByte, kIgnored, kEnd } kind = kIgnored;
  unsigned char byte = 0;
  bool enter() const { return kind == kByte && (byte == '\r' || byte == '\n'); }
};

namespace {

// A byte a caller may type into a line: printable ASCII, or a code page
// 437 letter or graphic (128 to 254).
bool IsTypable(unsigned char c) {
  return (c >= 32 && c < 127) || (c >= 128 && c < 255);
}

// `text` (UTF-8) cut to `width` characters by dropping its start: "..."
// and the end, which names the file.
std::string FitToWidth(const std::string& text, size_t width) {
  size_t characters = 0;
  for (char c : text)
    characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  if (characters <= width) return text;
  size_t keep = width - 3;
  size_t at = text.size();
  while (at > 0 && keep > 0) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80) --keep;
  }
  return "..." + text.substr(at);
}

// "VNDRCPT.TXT", then "VNDRCPT-2.TXT", "VNDRCPT-3.TXT", ...: a delivery
// never replaces an earlier one.
std::string FreeDownloadPath(const std::string& dir, const std::string& name) {
  std::string path = dir + "/" + name;
  const size_t dot = name.rfind('.');
  const std::string stem =
      dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 2; platform::PathExists(path) && n < 10000; ++n) {
    path = dir + "/" + stem + "-" + std::to_string(n) + ext;
  }
  return platform::PathExists(path) ? std::string() : path;
}

std::vector<std::string> SplitTilde(const std::string& text) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    size_t end = text.find('~', at);
    fields.push_back(
        text.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) return fields;
    at = end + 1;
  }
}

}  // namespace

Session::Session(SessionOptions options, Connection& connection)
    : options_(std::move(options)), connection_(connection) {
  if (!options_.store_dir.empty()) {
    for (store::KeptTail& kept : store::KeptTornTails(
             options_.store_dir + "/" + store::kOrdersFileName)) {
      kept_tails_.push_back(std::move(kept.path));
    }
  }
}

void Session::NoteKeptTails() {
  if (options_.store_dir.empty()) return;
  for (store::KeptTail& kept : store::KeptTornTails(
           options_.store_dir + "/" + store::kOrdersFileName)) {
    if (std::find(kept_tails_.begin(), kept_tails_.end(), kept.path) !=
        kept_tails_.end()) {
      continue;
    }
    Log("the orders file ended in a partial record of " +
        std::to_string(kept.length) +
        " bytes (a write cut short), kept in " + kept.path +
        "; the order went after the last whole record");
    kept_tails_.push_back(std::move(kept.path));
  }
}

// Reads from the connection: a count, 0 on a timeout, -1 when the caller is
// gone.
int64_t Session::ReadSome(char* buffer, size_t size, int timeout_ms) {
  return connection_.Read(buffer, size, timeout_ms);
}

bool Session::WriteSome(std::string_view bytes) {
  return connection_.Write(bytes);
}

// Ends the line of an echoed one-key answer before `next` unless `next`
// starts a line itself (a line end, or the cursor sent home).
void Session::PayLineEnd(std::string_view next) {
  if (!line_end_owed_ || next.empty()) return;
  line_end_owed_ = false;
  if (next[0] == '\r' || next[0] == '\n' || next.rfind("\x1b[H", 0) == 0) {
    return;
  }
  if (!WriteSome("\r\n")) input_ended_ = true;
}

void Session::WriteRaw(std::string_view bytes) {
  PayLineEnd(bytes);
  if (!WriteSome(bytes)) {
    input_ended_ = true;
  }
  after_cr_ = false;
}

// The next byte the caller sent. Keys that arrived before the end of input
// (or a hang-up) are served first; the caller is gone once they are used
// up.
int Session::ReadByte(int timeout_ms) {
  if (platform::HangUpSeen()) input_ended_ = true;
  if (input_.empty()) {
    if (input_ended_) return kEnd;
    char chunk[256];
    int64_t n = ReadSome(chunk, sizeof chunk, timeout_ms);
    if (n < 0) {
      input_ended_ = true;
      return kEnd;
    }
    if (n == 0) return kTimeout;
    input_.append(chunk, static_cast<size_t>(n));
  }
  const unsigned char c = static_cast<unsigned char>(input_.front());
  input_.erase(0, 1);
  return c;
}

// The next key the caller pressed, as one code page 437 byte. Cursor and
// function keys (escape sequences) and characters code page 437 lacks come
// back as kIgnored. Ctrl-C ends the visit like a hang-up. A line feed right
// after a carriage return belongs to the same Enter (a terminal or a script
// that ends lines with both), also across two commands.
Session::Key Session::NextKey() {
  int b = ReadByte(-1);
  if (b == '\n' && last_key_cr_) b = ReadByte(-1);
  if (b == kEnd) return Key{Key::kEnd};
  last_key_cr_ = b == '\r';
  const int wait = options_.escape_wait_ms;
  if (b == 3) {
    // Ctrl-C leaves at once: keys typed after it are not the caller's.
    input_ended_ = true;
    input_.clear();
    return Key{Key::kEnd};
  }
  if (b == 27) {
    int next = ReadByte(wait);
    if (next == kTimeout || next == kEnd) return Key{Key::kByte, 27};
    if (next == '[' || next == 'O') {
      // Parameters, then one final byte from '@' to '~'.
      for (int i = 0; i < 32; ++i) {
        int c = ReadByte(wait);
        if (c < 0 || (c >= 0x40 && c <= 0x7e)) break;
      }
    }
    return Key{Key::kIgnored};
  }
  if (b >= 0x80 && !options_.raw_cp437) {
    int length = b >= 0xf0 && b <= 0xf4   ? 4
                 : b >= 0xe0 && b <= 0xef ? 3
                 : b >= 0xc2 && b <= 0xdf ? 2
                                          : 0;
    if (length == 0) return Key{Key::kIgnored};
    std::string utf8(1, static_cast<char>(b));
    for (int i = 1; i < length; ++i) {
      int c = ReadByte(wait);
      if (c < 0) return Key{Key::kIgnored};
      utf8 += static_cast<char>(c);
    }
    std::optional<std::string> cp437 = Utf8ToCp437(utf8);
    if (!cp437.has_value() || cp437->size() != 1) return Key{Key::kIgnored};
    return Key{Key::kByte, static_cast<unsigned char>((*cp437)[0])};
  }
  return Key{Key::kByte, static_cast<unsigned char>(b)};
}

void Session::GetKey(char* buffer) {
  const std::string allowed = RequestText(buffer);
  for (;;) {
    Key k = NextKey();
    if (k.kind == Key::kEnd) {
      // The caller is gone: no key. The door's next HostCallerGone ends
      // the visit.
      Reply(buffer, "");
      return;
    }
    if (k.kind != Key::kByte || k.byte == 0) continue;
    char c = static_cast<char>(k.byte);
    if (allowed.find(c) == std::string::npos) {
      if (c < 'a' || c > 'z') continue;
      c = static_cast<char>(c - 'a' + 'A');
      if (allowed.find(c) == std::string::npos) continue;
    }
    Emit(std::string(1, c));
    line_end_owed_ = true;
    StoreNameDigests(std::string(1, c));
    Reply(buffer, std::string(1, c));
    return;
  }
}

void Session::AskYesNo(char* buffer) {
  const std::string request = RequestText(buffer);
  const bool default_yes = !request.empty() && request[0] == 'Y';
  const std::string question = request.empty() ? "" : request.substr(1);
  Emit(question + (default_yes ? " (Y/n) " : " (y/N) "));
  for (;;) {
    Key k = NextKey();
    if (k.kind == Key::kEnd) {
      Reply(buffer, "N");  // a caller who has gone agrees to nothing
      return;
    }
    bool yes;
    if (k.enter()) {
      yes = default_yes;
    } else if (k.kind == Key::kByte && (k.byte == 'Y' || k.byte == 'y')) {
      yes = true;
    } else if (k.kind == Key::kByte && (k.byte == 'N' || k.byte == 'n')) {
      yes = false;
    } else {
      continue;
    }
    Emit(yes ? "Yes" : "No");
    line_end_owed_ = true;
    Reply(buffer, yes ? "Y" : "N");
    return;
  }
}

void Session::InputLine(char* buffer) {
  const std::string request = RequestText(buffer);
  int max = 0;
  auto [end, ec] =
      std::from_chars(request.data(), request.data() + request.size(), max);
  if (ec != std::errc() || max < 0) max = 0;
  max = std::min<int>(max, kCommandBufferSize - 1);
  (void)end;

  std::string line;
  for (;;) {
    Key k = NextKey();
    if (k.kind == Key::kEnd) {
      line.clear();
      break;
    }
    if (k.enter()) {
      Emit("\r");
      break;
    }
    if (k.kind != Key::kByte) continue;
    if (k.byte == 8 || k.byte == 127) {
      if (!line.empty()) {
        line.pop_back();
        Emit("\b \b");
      }
    } else if (k.byte == 21) {  // Ctrl-U: the whole line
      while (!line.empty()) {
        line.pop_back();
        Emit("\b \b");
      }
    } else if (IsTypable(k.byte)) {
      if (static_cast<int>(line.size()) < max) {
        line += static_cast<char>(k.byte);
        Emit(line.substr(line.size() - 1));
      } else {
        WriteRaw("\a");
      }
    }
  }
  NoteTypedLine(line);
  Reply(buffer, line);
}

void Session::NoteTypedLine(const std::string& line) {
  if (names_row_ == 0 || line.empty() ||
      line.find_first_of("0123456789") != std::string::npos) {
    return;
  }
  const uint64_t digest = NameDigest(names_salt_, store::UpperCase(line));
  if (std::find(names_.begin(), names_.end(), digest) != names_.end()) return;
  // A visit's lines are few; a caller who types on and on keeps the
  // latest ones.
  if (names_.size() >= kMaxVisitNames) names_.erase(names_.begin());
  names_.push_back(digest);
  names_changed_ = true;
}

void Session::StoreNameDigests(std::string_view answer) {
  if (!names_changed_ || answer != "Y" || db_ == nullptr) return;
  names_changed_ = false;
  std::string error;
  if (!SetVisitNames(*db_, names_row_, names_, &error)) {
    Log("the names of the visit's row cannot be written (" + error +
        "): a purchase cut off with others may be left to the sysop");
  }
}

void Session::Pause() {
  Emit("Press Enter to continue");
  for (;;) {
    Key k = NextKey();
    if (k.kind == Key::kEnd || k.enter()) break;
  }
  if (options_.plain) {
    Emit("\r");
  } else {
    WriteRaw("\r\x1b[K");
  }
}

void Session::ClearScreen() {
  if (options_.plain) {
    Emit("\r");
  } else {
    WriteRaw("\x1b[H\x1b[2J");
  }
}

void Session::CallerGone(char* buffer) {
  if (platform::HangUpSeen()) input_ended_ = true;
  if (!input_ended_) {
    // Takes what is waiting without blocking: an end of input is noticed
    // here, keys stay for the next read.
    char chunk[256];
    int64_t n = ReadSome(chunk, sizeof chunk, 0);
    if (n < 0) input_ended_ = true;
    if (n > 0) input_.append(chunk, static_cast<size_t>(n));
  }
  Reply(buffer, input_ended_ && input_.empty() ? "Y" : "N");
}

void Session::ShowFile(char* buffer) {
  const std::string base = RequestText(buffer);
  std::optional<std::vector<std::string>> names =
      platform::ListDirectory(options_.display_dir);
  const std::string found =
      names.has_value() ? FindDisplayFile(*names, base, options_.plain) : "";
  if (found.empty()) {
    Log("display file '" + Cp437ToUtf8(base) + "' not found in " +
        options_.display_dir);
    return;
  }
  std::string contents;
  // A link (the file, or display/ itself) may point anywhere: only a file
  // that really lies inside the store directory is shown.
  const std::string path =
      platform::RealPath(options_.display_dir + "/" + found);
  const std::string inside = options_.store_dir + "/";
  if (path.compare(0, inside.size(), inside) != 0) {
    Log("display file '" + Cp437ToUtf8(base) +
        "' is outside the store directory; not shown");
    return;
  }
  if (!platform::ReadWholeFile(path, &contents, nullptr) ||
      contents.size() > kMaxDisplayFile) {
    Log("display file " + path + " cannot be read");
    return;
  }
  // Control-Z ends a DOS text file; what follows (a SAUCE record) is not
  // part of the screen.
  size_t eof = contents.find('\x1a');
  if (eof != std::string::npos) contents.resize(eof);
  Emit(contents);
}

// A caller on the network receives the file with their terminal program's
// receiver: the transfer runs over the connection, and whatever happens
// in it the visit goes on (or ends, when the caller hung up).
void Session::SendFileOverLine(int protocol, const std::string& source) {
  TransferOptions t;
  t.store_dir = options_.store_dir;
  t.stall_ms = options_.transfer_stall_ms;
  // Bytes read ahead with the last keys may be the receiver's first
  // answer: they go to the transfer program.
  const TransferResult r =
      SendFileOver(connection_, protocol, source, t, input_);
  input_.clear();
  last_key_cr_ = false;
  options_.log.As(node_ > 0 ? "node " + std::to_string(node_) : "")
      .Write(TransferLogLine(protocol, r));
  if (r.caller_gone) {
    input_ended_ = true;
    return;
  }
  switch (r.end) {
    case TransferResult::End::kCompleted:
      return;
    case TransferResult::End::kCancelled:
      Emit("\rTransfer cancelled.\r");
      return;
    case TransferResult::End::kFailed:
      Emit("\rThe transfer did not complete.\r");
      return;
    case TransferResult::End::kRefused:
      Emit("\rThe file could not be delivered.\r");
      return;
  }
}

// On a local terminal a transfer is a copy into the downloads folder. Only
// files inside the store directory are sent: the request names the file,
// and no other file of this machine is the door's to hand out.
void Session::SendFile(char* buffer) {
  const std::string request = RequestText(buffer);
  const size_t tilde = request.find('~');
  int protocol = 0;
  if (tilde != std::string::npos) {
    std::from_chars(request.data(), request.data() + tilde, protocol);
  }
  const std::string source =
      tilde == std::string::npos ? "" : request.substr(tilde + 1);
  if (options_.network_transfer) {
    SendFileOverLine(protocol, source);
    return;
  }
  const std::string real = platform::RealPath(source);
  const std::string inside = options_.store_dir + "/";
  std::string failure;
  if (real.empty() || !platform::FileExists(real)) {
    failure = "no such file";
  } else if (real.compare(0, inside.size(), inside) != 0) {
    failure = "the file is outside the store directory";
  } else if (platform::MakeDirectories(options_.downloads_dir) !=
             platform::PlatformError::kNone) {
    failure = "cannot make the downloads folder " + options_.downloads_dir;
  }
  std::string target;
  if (failure.empty()) {
    target = FreeDownloadPath(options_.downloads_dir,
                              real.substr(real.rfind('/') + 1));
    if (target.empty() || !platform::CopyFile(real, target)) {
      failure = "cannot write into " + options_.downloads_dir;
    }
  }
  if (!failure.empty()) {
    Log("file transfer refused: " + failure);
    Emit("\rThe file could not be delivered.\r");
    return;
  }
  delivered_.push_back(target);
  Log(std::string("file delivered to ") + target + " (" +
      ProtocolName(protocol) + " asked)");
  // One line that fits the screen, then the path on a line of its own.
  Emit(std::string("\rLocal terminal: no ") + ProtocolName(protocol) +
       " transfer; the file is saved as:\r");
  const int columns = connection_.Terminal().columns;
  WriteRaw(FitToWidth(target, static_cast<size_t>(std::max(columns, 20) - 1)));
  Emit("\r");
}

void Session::UserRecord(char* buffer) {
  if (buffer == nullptr) return;
  // The address of the record, little-endian, pointer-sized.
  uintptr_t address = reinterpret_cast<uintptr_t>(user_record_.data());
  for (size_t i = 0; i < sizeof address; ++i) {
    buffer[i] = static_cast<char>((address >> (8 * i)) & 0xff);
  }
  buffer[sizeof address] = '\0';
}

// True when the user record's level or expiry differ from the stored
// row; *changed is the row with the record's values.
bool Session::UserChanged(UserRow* changed) const {
  *changed = *user_;
  ReadUserRecord(changed);
  changed->mark_pending.clear();
  if (!pending_mark_.empty() &&
      (changed->level > user_->level ||
       ExpiryOrder(changed->expiry) > ExpiryOrder(user_->expiry))) {
    changed->mark_pending = pending_mark_;
  }
  return changed->level != user_->level || changed->expiry != user_->expiry;
}

// After a save: the stored values (merged with another visit's) become the
// session's row and the user record's fields.
void Session::TakeSavedUser(const UserRow& saved) {
  if (!merge_into_record_) {
    // The row follows the record: the next change is measured from it.
    UserRow record = saved;
    ReadUserRecord(&record);
    *user_ = record;
    user_->mark_pending.clear();
    return;
  }
  *user_ = saved;
  user_->mark_pending.clear();
  UserRow record = saved;
  ReadUserRecord(&record);
  if (record.level != saved.level || record.expiry != saved.expiry) {
    std::string expiry = saved.expiry.substr(0, kUserExpiryWidth);
    expiry.resize(kUserExpiryWidth, ' ');
    std::memcpy(user_record_.data() + kUserExpiryOffset, expiry.data(),
                kUserExpiryWidth);
    user_record_[kUserLevelOffset] =
        static_cast<uint8_t>(std::clamp(saved.level, 0, 255));
  }
}

void Session::NoteOrdersBefore() {
  // The visit's row reaches the disk at the first question, after the
  // first screen and long before any order the visit stores: a start
  // after a power cut knows whose order it was.
  if (visit_row_unsynced_ && db_ != nullptr) {
    visit_row_unsynced_ = false;
    std::string error;
    if (!SyncCommits(*db_, &error)) Log("the visit's row: " + error);
  }
  // A file's length, each time the door asks the caller something: the
  // order the answer stores comes after it.
  if (orders_from_ >= 0) orders_before_key_ = OrdersOnFile(options_.store_dir);
}

void Session::MessageBegin(char* buffer) {
  if (message_open_) {
    Log("message begun again before the last one ended; the last is dropped");
  }
  std::vector<std::string> f = SplitTilde(RequestText(buffer));
  f.resize(std::max<size_t>(f.size(), 6));
  message_ = MessageRow();
  message_.sender = Cp437ToUtf8(f[0]);
  message_.recipient = Cp437ToUtf8(f[1]);
  message_.subject = Cp437ToUtf8(f[2]);
  message_announced_ = 0;
  std::from_chars(f[3].data(), f[3].data() + f[3].size(), message_announced_);
  message_open_ = true;
}

void Session::MessageLine(char* buffer) {
  if (!message_open_) {
    Log("message line outside a message ignored");
    return;
  }
  // Lines end with a carriage return on some doors; the stored line
  // does not keep it.
  std::string line = RequestText(buffer);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
    line.pop_back();
  message_.lines.push_back(Cp437ToUtf8(line));
}

void Session::MessageEnd() {
  if (!message_open_) {
    Log("message end without a message ignored");
    return;
  }
  message_open_ = false;
  // The message follows the order's append, which may have kept a partial
  // record aside.
  NoteKeptTails();
  message_.sent_at = DbTimeText();
  if (static_cast<int>(message_.lines.size()) != message_announced_) {
    Log("message announced " + std::to_string(message_announced_) +
        " lines and sent " + std::to_string(message_.lines.size()));
  }
  message_.node = node_;
  message_.caller = user_ != nullptr ? user_->name : "";
  // A purchase's message names the order it completes, stored with it:
  // one of the records appended between the caller's last answer and the
  // door's look at the user record, whose message it is.
  if (orders_from_ >= 0 && message_.sender == "VENDORIA" &&
      message_.subject == "PURCHASE") {
    message_.orders = OrdersOfMessage(
        options_.store_dir, std::max(orders_from_, orders_before_key_),
        orders_to_ >= 0 ? orders_to_ : OrdersOnFile(options_.store_dir),
        message_.lines);
    message_.visit = visit_id_;
  }
  orders_to_ = -1;
  std::string error = "no database";
  // The upgrade the door wrote while it sent the message is stored with
  // the message: both or neither.
  UserRow changed;
  const bool user_changed = user_ != nullptr && UserChanged(&changed);
  Stored stored = Stored::kInDatabase;
  if (db_ == nullptr ||
      !AddMessageAndSaveUser(*db_, message_, user_changed ? &changed : nullptr,
                             &error, &stored)) {
    Log("message from " + message_.sender + " not stored: " + error);
    return;
  }
  if (user_changed) TakeSavedUser(changed);
  ++messages_stored_;
  if (NoteKept(stored, "the message from " + message_.sender, error)) return;
  Log("message from " + message_.sender + " to " + message_.recipient +
      " stored");
}

std::string ExpandMacros(std::string_view text, bool plain) {
  struct Macro {
    std::string_view name;
    std::string_view ansi;
  };
  static constexpr Macro kMacros[] = {
      {"@10@", "\x1b[0;34m"},  // before @1@, which it starts with
      {"@1@", "\x1b[1;36m"},   // headings
      {"@2@", "\x1b[1;33m"},   // amounts
      {"@3@", "\x1b[0;32m"},   // prompts
      {"@4@", "\x1b[1;31m"},   // warnings
      {"@5@", "\x1b[1;35m"},   // the credit line
      {"@7@", "\x1b[1;37m"},   // key letters
      {"@9@", "\x1b[0m"},      // plain
  };
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    bool matched = false;
    if (text[at] == '@') {
      for (const Macro& m : kMacros) {
        if (text.substr(at, m.name.size()) == m.name) {
          if (!plain) out += m.ansi;
          at += m.name.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += text[at++];
  }
  return out;
}

void Session::Emit(std::string_view cp437) {
  PayLineEnd(cp437);
  std::string out;
  out.reserve(cp437.size() + 16);
  for (char c : cp437) {
    if (c == '\r') {
      out += "\r\n";
      after_cr_ = true;
      continue;
    }
    if (c == '\n') {
      if (!after_cr_) out += "\r\n";
      after_cr_ = false;
      continue;
    }
    after_cr_ = false;
    if (c == '\x1b' && options_.plain) continue;
    out += c;
  }
  const std::string bytes = Printable(out, options_.raw_cp437);
  if (!WriteSome(bytes)) {
    input_ended_ = true;
  }
}

bool Session::DetectAnsi(int timeout_ms) {
  WriteRaw("\x1b[6n");
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string seen;
  for (;;) {
    // The answer: ESC [ row ; column R.
    for (size_t at = seen.find("\x1b["); at != std::string::npos;
         at = seen.find("\x1b[", at + 1)) {
      size_t i = at + 2;
      size_t digits1 = 0, digits2 = 0;
      while (i < seen.size() && seen[i] >= '0' && seen[i] <= '9')
        ++i, ++digits1;
      if (i >= seen.size() || seen[i] != ';' || digits1 == 0) continue;
      ++i;
      while (i < seen.size() && seen[i] >= '0' && seen[i] <= '9')
        ++i, ++digits2;
      if (i >= seen.size() || seen[i] != 'R' || digits2 == 0) continue;
      input_ += seen.substr(0, at) + seen.substr(i + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - Clock::now())
                          .count();
    if (left <= 0) break;
    char chunk[64];
    int64_t n = ReadSome(chunk, sizeof chunk, static_cast<int>(left));
    if (n < 0) {
      input_ended_ = true;
      break;
    }
    if (n > 0) seen.append(chunk, static_cast<size_t>(n));
  }
  input_ += seen;
  return false;
}

void Session::FillUserRecord(const UserRow& user) {
  user_record_.fill(0);
  std::optional<std::string> name = Utf8ToCp437(user.name);
  const std::string n = name.value_or(user.name).substr(0, kUserNameWidth - 1);
  std::memcpy(user_record_.data() + kUserNameOffset, n.data(), n.size());
  std::string expiry = user.expiry.substr(0, kUserExpiryWidth);
  expiry.resize(kUserExpiryWidth, ' ');
  std::memcpy(user_record_.data() + kUserExpiryOffset, expiry.data(),
              kUserExpiryWidth);
  user_record_[kUserLevelOffset] =
      static_cast<uint8_t>(std::clamp(user.level, 0, 255));
}

void Session::ReadUserRecord(UserRow* user) const {
  user->level = user_record_[kUserLevelOffset];
  std::string expiry;
  for (size_t i = 0; i < kUserExpiryWidth; ++i) {
    const uint8_t c = user_record_[kUserExpiryOffset + i];
    expiry += c >= 32 && c < 127 ? static_cast<char>(c) : ' ';
  }
  while (!expiry.empty() && expiry.back() == ' ') expiry.pop_back();
  while (!expiry.empty() && expiry.front() == ' ') expiry.erase(0, 1);
  user->expiry = expiry;
}

bool Session::SaveCallerIfChanged() {
  if (user_ == nullptr || db_ == nullptr) return true;
  UserRow changed;
  if (!UserChanged(&changed)) return true;
  std::string error;
  Stored stored;
  if (!SaveUser(*db_, &changed, &error, &stored)) {
    Log("cannot save user " + user_->name + ": " + error);
    return false;
  }
  NoteKept(stored, "the record of " + user_->name, error);
  TakeSavedUser(changed);
  return true;
}

bool Session::NoteKept(Stored stored, const std::string& what,
                       const std::string& error) const {
  if (db_ == nullptr) return false;
  switch (stored) {
    case Stored::kInDatabase:
      return false;
    case Stored::kInSpool:
      Log("the host database cannot be written (" + error + "): " + what +
          " is kept in " + db_->spool_path + " until the next start");
      return true;
    case Stored::kInMemory:
      break;
  }
  const std::string line = "the host database cannot be written (" + error +
                           "): " + what +
                           " is held in memory and tried again; free room "
                           "on the disk";
  Log(line);
  std::fprintf(stderr, "harbex: %s\n", Shown(line).c_str());
  return true;
}

void Session::Log(std::string_view line) const { options_.log.Write(line); }

void Session::HandleCommand(uint16_t number, char* buffer) {
  // A change the door made to the user record is saved before the next
  // command; inside a message it waits for the message's end and is
  // stored with it.
  if (!message_open_) SaveCallerIfChanged();
  switch (number) {
    case host::kCmdPrint:
      Emit(RequestText(buffer));
      return;
    case host::kCmdPause:
      Pause();
      return;
    case host::kCmdInputLine:
      InputLine(buffer);
      return;
    case host::kCmdClearScreen:
      ClearScreen();
      return;
    case host::kCmdAskYesNo:
      NoteOrdersBefore();
      AskYesNo(buffer);
      return;
    case host::kCmdGetKey:
      NoteOrdersBefore();
      GetKey(buffer);
      return;
    case host::kCmdShowFile:
      ShowFile(buffer);
      return;
    case host::kCmdCallerGone:
      CallerGone(buffer);
      return;
    case host::kCmdSetActivity: {
      // The same line again changes nothing: nothing is written.
      std::string activity = RequestText(buffer);
      if (activity == activity_ && !activity_.empty()) return;
      activity_ = std::move(activity);
      Log("activity: " + Cp437ToUtf8(activity_));
      if (node_ > 0 && db_ != nullptr) {
        std::string error;
        if (!SetNodeActivity(*db_, node_, Cp437ToUtf8(activity_), &error))
          Log("node activity not stored: " + error);
      }
      return;
    }
    case host::kCmdExpandMacro:
      Reply(buffer, ExpandMacros(RequestText(buffer), options_.plain));
      return;
    case host::kCmdSendFile:
      SendFile(buffer);
      return;
    case host::kCmdTerminalMode:
      Reply(buffer, options_.plain ? "M" : "A");
      return;
    case host::kCmdUserRecord:
      // The door asks for the record right after it appended its order.
      if (orders_from_ >= 0) {
        orders_to_ = OrdersOnFile(options_.store_dir);
      }
      UserRecord(buffer);
      return;
    case host::kCmdMessageBegin:
      MessageBegin(buffer);
      return;
    case host::kCmdMessageLine:
      MessageLine(buffer);
      return;
    case host::kCmdMessageEnd:
      MessageEnd();
      return;
    case host::kCmdGuiTitle:
      if (gui_sink_) {
        gui_sink_(number, RequestText(buffer));
      } else if (options_.gui) {
        WriteRaw("title " + Printable(RequestText(buffer), options_.raw_cp437) +
                 "\n");
      }
      return;
    case host::kCmdGuiData:
      if (gui_sink_) {
        gui_sink_(number, RequestText(buffer));
      } else if (options_.gui) {
        WriteRaw("frame " + Printable(RequestText(buffer), options_.raw_cp437) +
                 "\n");
      }
      return;
    default:
      Log("unknown host command " + std::to_string(number) + " ignored");
      return;
  }
}

intptr_t SessionWindowProc(void* context, HostWindow window, uint32_t message,
                           uintptr_t wparam, intptr_t lparam) {
  (void)window;
  if (context == nullptr || message != WINMSG_COMMAND) return 0;
  static_cast<Session*>(context)->HandleCommand(
      static_cast<uint16_t>(wparam), reinterpret_cast<char*>(lparam));
  return 0;
}

}  // namespace harbex
