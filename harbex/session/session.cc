#include "harbex/session/session.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "harbex/store_tool/store_setup.h"
#include "harbex/text/charset.h"
#include "harbex/text/shown.h"
#include "harbex/transfer/transfer.h"
#include "host/host_commands.h"
#include "platform/host_files.h"
#include "platform/terminal.h"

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

// Writes bytes as they are (escape sequences, UTF-8 host texts).
// Reads from the connection: a count, 0 on a timeout, -1 when the caller is
// gone (or the session has no connection).
int64_t ReadSome(Session& s, char* buffer, size_t size, int timeout_ms) {
  if (s.connection == nullptr) return -1;
  return s.connection->Read(buffer, size, timeout_ms);
}

bool WriteSome(Session& s, std::string_view bytes) {
  return s.connection != nullptr && s.connection->Write(bytes);
}

// Ends the line of an echoed one-key answer before `next` unless `next`
// starts a line itself (a line end, or the cursor sent home).
void PayLineEnd(Session& s, std::string_view next) {
  if (!s.line_end_owed || next.empty()) return;
  s.line_end_owed = false;
  if (next[0] == '\r' || next[0] == '\n' || next.rfind("\x1b[H", 0) == 0) {
    return;
  }
  if (!WriteSome(s, "\r\n")) s.input_ended = true;
}

void WriteRaw(Session& s, std::string_view bytes) {
  PayLineEnd(s, bytes);
  if (!WriteSome(s, bytes)) {
    s.input_ended = true;
  }
  s.after_cr = false;
}

// The next byte the caller sent. Keys that arrived before the end of input
// (or a hang-up) are served first; the caller is gone once they are used
// up.
int ReadByte(Session& s, int timeout_ms) {
  if (platform::HangUpSeen()) s.input_ended = true;
  if (s.input.empty()) {
    if (s.input_ended) return kEnd;
    char chunk[256];
    int64_t n = ReadSome(s, chunk, sizeof chunk, timeout_ms);
    if (n < 0) {
      s.input_ended = true;
      return kEnd;
    }
    if (n == 0) return kTimeout;
    s.input.append(chunk, static_cast<size_t>(n));
  }
  const unsigned char c = static_cast<unsigned char>(s.input.front());
  s.input.erase(0, 1);
  return c;
}

struct Key {
  enum Kind { kByte, kIgnored, kEnd } kind = kIgnored;
  unsigned char byte = 0;
};

// The next key the caller pressed, as one code page 437 byte. Cursor and
// function keys (escape sequences) and characters code page 437 lacks come
// back as kIgnored. Ctrl-C ends the visit like a hang-up. A line feed right
// after a carriage return belongs to the same Enter (a terminal or a script
// that ends lines with both), also across two commands.
Key NextKey(Session& s) {
  int b = ReadByte(s, -1);
  if (b == '\n' && s.last_key_cr) b = ReadByte(s, -1);
  if (b == kEnd) return Key{Key::kEnd};
  s.last_key_cr = b == '\r';
  const int wait = s.options.escape_wait_ms;
  if (b == 3) {
    // Ctrl-C leaves at once: keys typed after it are not the caller's.
    s.input_ended = true;
    s.input.clear();
    return Key{Key::kEnd};
  }
  if (b == 27) {
    int next = ReadByte(s, wait);
    if (next == kTimeout || next == kEnd) return Key{Key::kByte, 27};
    if (next == '[' || next == 'O') {
      // Parameters, then one final byte from '@' to '~'.
      for (int i = 0; i < 32; ++i) {
        int c = ReadByte(s, wait);
        if (c < 0 || (c >= 0x40 && c <= 0x7e)) break;
      }
    }
    return Key{Key::kIgnored};
  }
  if (b >= 0x80 && !s.options.raw_cp437) {
    int length = b >= 0xf0 && b <= 0xf4   ? 4
                 : b >= 0xe0 && b <= 0xef ? 3
                 : b >= 0xc2 && b <= 0xdf ? 2
                                          : 0;
    if (length == 0) return Key{Key::kIgnored};
    std::string utf8(1, static_cast<char>(b));
    for (int i = 1; i < length; ++i) {
      int c = ReadByte(s, wait);
      if (c < 0) return Key{Key::kIgnored};
      utf8 += static_cast<char>(c);
    }
    std::optional<std::string> cp437 = Utf8ToCp437(utf8);
    if (!cp437.has_value() || cp437->size() != 1) return Key{Key::kIgnored};
    return Key{Key::kByte, static_cast<unsigned char>((*cp437)[0])};
  }
  return Key{Key::kByte, static_cast<unsigned char>(b)};
}

bool IsEnter(const Key& k) {
  return k.kind == Key::kByte && (k.byte == '\r' || k.byte == '\n');
}

// A byte a caller may type into a line: printable ASCII, or a code page
// 437 letter or graphic (128 to 254).
bool IsTypable(unsigned char c) {
  return (c >= 32 && c < 127) || (c >= 128 && c < 255);
}

void GetKey(Session& s, char* buffer) {
  const std::string allowed = RequestText(buffer);
  for (;;) {
    Key k = NextKey(s);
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
    Emit(s, std::string(1, c));
    s.line_end_owed = true;
    Reply(buffer, std::string(1, c));
    return;
  }
}

void AskYesNo(Session& s, char* buffer) {
  const std::string request = RequestText(buffer);
  const bool default_yes = !request.empty() && request[0] == 'Y';
  const std::string question = request.empty() ? "" : request.substr(1);
  Emit(s, question + (default_yes ? " (Y/n) " : " (y/N) "));
  for (;;) {
    Key k = NextKey(s);
    if (k.kind == Key::kEnd) {
      Reply(buffer, "N");  // a caller who has gone agrees to nothing
      return;
    }
    bool yes;
    if (IsEnter(k)) {
      yes = default_yes;
    } else if (k.kind == Key::kByte && (k.byte == 'Y' || k.byte == 'y')) {
      yes = true;
    } else if (k.kind == Key::kByte && (k.byte == 'N' || k.byte == 'n')) {
      yes = false;
    } else {
      continue;
    }
    Emit(s, yes ? "Yes" : "No");
    s.line_end_owed = true;
    Reply(buffer, yes ? "Y" : "N");
    return;
  }
}

void InputLine(Session& s, char* buffer) {
  const std::string request = RequestText(buffer);
  int max = 0;
  auto [end, ec] =
      std::from_chars(request.data(), request.data() + request.size(), max);
  if (ec != std::errc() || max < 0) max = 0;
  max = std::min<int>(max, kCommandBufferSize - 1);
  (void)end;

  std::string line;
  for (;;) {
    Key k = NextKey(s);
    if (k.kind == Key::kEnd) {
      line.clear();
      break;
    }
    if (IsEnter(k)) {
      Emit(s, "\r");
      break;
    }
    if (k.kind != Key::kByte) continue;
    if (k.byte == 8 || k.byte == 127) {
      if (!line.empty()) {
        line.pop_back();
        Emit(s, "\b \b");
      }
    } else if (k.byte == 21) {  // Ctrl-U: the whole line
      while (!line.empty()) {
        line.pop_back();
        Emit(s, "\b \b");
      }
    } else if (IsTypable(k.byte)) {
      if (static_cast<int>(line.size()) < max) {
        line += static_cast<char>(k.byte);
        Emit(s, line.substr(line.size() - 1));
      } else {
        WriteRaw(s, "\a");
      }
    }
  }
  Reply(buffer, line);
}

void Pause(Session& s) {
  Emit(s, "Press Enter to continue");
  for (;;) {
    Key k = NextKey(s);
    if (k.kind == Key::kEnd || IsEnter(k)) break;
  }
  if (s.options.plain) {
    Emit(s, "\r");
  } else {
    WriteRaw(s, "\r\x1b[K");
  }
}

void ClearScreen(Session& s) {
  if (s.options.plain) {
    Emit(s, "\r");
  } else {
    WriteRaw(s, "\x1b[H\x1b[2J");
  }
}

void CallerGone(Session& s, char* buffer) {
  if (platform::HangUpSeen()) s.input_ended = true;
  if (!s.input_ended) {
    // Takes what is waiting without blocking: an end of input is noticed
    // here, keys stay for the next read.
    char chunk[256];
    int64_t n = ReadSome(s, chunk, sizeof chunk, 0);
    if (n < 0) s.input_ended = true;
    if (n > 0) s.input.append(chunk, static_cast<size_t>(n));
  }
  Reply(buffer, s.input_ended && s.input.empty() ? "Y" : "N");
}

void ShowFile(Session& s, char* buffer) {
  const std::string base = RequestText(buffer);
  std::optional<std::vector<std::string>> names =
      platform::ListDirectory(s.options.display_dir);
  const std::string found =
      names.has_value() ? FindDisplayFile(*names, base, s.options.plain) : "";
  if (found.empty()) {
    Log(s, "display file '" + Cp437ToUtf8(base) + "' not found in " +
               s.options.display_dir);
    return;
  }
  std::string contents;
  // A link (the file, or display/ itself) may point anywhere: only a file
  // that really lies inside the store directory is shown.
  const std::string path =
      platform::RealPath(s.options.display_dir + "/" + found);
  const std::string inside = s.options.store_dir + "/";
  if (path.compare(0, inside.size(), inside) != 0) {
    Log(s, "display file '" + Cp437ToUtf8(base) +
               "' is outside the store directory; not shown");
    return;
  }
  if (!platform::ReadWholeFile(path, &contents, nullptr) ||
      contents.size() > kMaxDisplayFile) {
    Log(s, "display file " + path + " cannot be read");
    return;
  }
  // Control-Z ends a DOS text file; what follows (a SAUCE record) is not
  // part of the screen.
  size_t eof = contents.find('\x1a');
  if (eof != std::string::npos) contents.resize(eof);
  Emit(s, contents);
}

// `text` (UTF-8) cut to `width` characters by dropping its start: "..."
// and the end, which names the file.
std::string FitToWidth(const std::string& text, size_t width) {
  size_t characters = 0;
  for (char c : text) characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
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

// A caller on the network receives the file with their terminal program's
// receiver: the transfer runs over the connection, and whatever happens
// in it the visit goes on (or ends, when the caller hung up).
void SendFileOverLine(Session& s, int protocol, const std::string& source) {
  if (s.connection == nullptr) return;
  TransferOptions t;
  t.store_dir = s.options.store_dir;
  t.stall_ms = s.options.transfer_stall_ms;
  // Bytes read ahead with the last keys may be the receiver's first
  // answer: they go to the transfer program.
  const TransferResult r =
      SendFileOver(*s.connection, protocol, source, t, s.input);
  s.input.clear();
  s.last_key_cr = false;
  Log(s, (s.node > 0 ? "node " + std::to_string(s.node) + ": " : "") +
             TransferLogLine(protocol, r));
  if (r.caller_gone) {
    s.input_ended = true;
    return;
  }
  switch (r.end) {
    case TransferResult::End::kCompleted:
      return;
    case TransferResult::End::kCancelled:
      Emit(s, "\rTransfer cancelled.\r");
      return;
    case TransferResult::End::kFailed:
      Emit(s, "\rThe transfer did not complete.\r");
      return;
    case TransferResult::End::kRefused:
      Emit(s, "\rThe file could not be delivered.\r");
      return;
  }
}

// On a local terminal a transfer is a copy into the downloads folder. Only
// files inside the store directory are sent: the request names the file,
// and no other file of this machine is the door's to hand out.
void SendFile(Session& s, char* buffer) {
  const std::string request = RequestText(buffer);
  const size_t tilde = request.find('~');
  int protocol = 0;
  if (tilde != std::string::npos) {
    std::from_chars(request.data(), request.data() + tilde, protocol);
  }
  const std::string source =
      tilde == std::string::npos ? "" : request.substr(tilde + 1);
  if (s.options.network_transfer) {
    SendFileOverLine(s, protocol, source);
    return;
  }
  const std::string real = platform::RealPath(source);
  const std::string inside = s.options.store_dir + "/";
  std::string failure;
  if (real.empty() || !platform::FileExists(real)) {
    failure = "no such file";
  } else if (real.compare(0, inside.size(), inside) != 0) {
    failure = "the file is outside the store directory";
  } else if (platform::MakeDirectories(s.options.downloads_dir) !=
             platform::PlatformError::kNone) {
    failure = "cannot make the downloads folder " + s.options.downloads_dir;
  }
  std::string target;
  if (failure.empty()) {
    target = FreeDownloadPath(s.options.downloads_dir,
                              real.substr(real.rfind('/') + 1));
    if (target.empty() || !platform::CopyFile(real, target)) {
      failure = "cannot write into " + s.options.downloads_dir;
    }
  }
  if (!failure.empty()) {
    Log(s, "file transfer refused: " + failure);
    Emit(s, "\rThe file could not be delivered.\r");
    return;
  }
  s.delivered.push_back(target);
  Log(s, std::string("file delivered to ") + target + " (" +
             ProtocolName(protocol) + " asked)");
  // One line that fits the screen, then the path on a line of its own.
  Emit(s, std::string("\rLocal terminal: no ") + ProtocolName(protocol) +
              " transfer; the file is saved as:\r");
  const int columns =
      s.connection != nullptr ? s.connection->Terminal().columns : 80;
  WriteRaw(s, FitToWidth(target, static_cast<size_t>(std::max(columns, 20) - 1)));
  Emit(s, "\r");
}

void UserRecord(Session& s, char* buffer) {
  if (buffer == nullptr) return;
  // The address of the record, little-endian, pointer-sized.
  uintptr_t address = reinterpret_cast<uintptr_t>(s.user_record.data());
  for (size_t i = 0; i < sizeof address; ++i) {
    buffer[i] = static_cast<char>((address >> (8 * i)) & 0xff);
  }
  buffer[sizeof address] = '\0';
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

// True when the user record's level or expiry differ from the stored
// row; *changed is the row with the record's values.
bool UserChanged(const Session& s, UserRow* changed) {
  *changed = *s.user;
  ReadUserRecord(s, changed);
  return changed->level != s.user->level || changed->expiry != s.user->expiry;
}

// After a save: the stored values (merged with another visit's) become the
// session's row and the user record's fields.
void TakeSavedUser(Session& s, const UserRow& saved) {
  *s.user = saved;
  UserRow record = saved;
  ReadUserRecord(s, &record);
  if (record.level != saved.level || record.expiry != saved.expiry) {
    std::string expiry = saved.expiry.substr(0, kUserExpiryWidth);
    expiry.resize(kUserExpiryWidth, ' ');
    std::memcpy(s.user_record.data() + kUserExpiryOffset, expiry.data(),
                kUserExpiryWidth);
    s.user_record[kUserLevelOffset] =
        static_cast<uint8_t>(std::clamp(saved.level, 0, 255));
  }
}

void MessageBegin(Session& s, char* buffer) {
  if (s.message_open) {
    Log(s,
        "message begun again before the last one ended; the last is dropped");
  }
  std::vector<std::string> f = SplitTilde(RequestText(buffer));
  f.resize(std::max<size_t>(f.size(), 6));
  s.message = MessageRow();
  s.message.sender = Cp437ToUtf8(f[0]);
  s.message.recipient = Cp437ToUtf8(f[1]);
  s.message.subject = Cp437ToUtf8(f[2]);
  s.message_announced = 0;
  std::from_chars(f[3].data(), f[3].data() + f[3].size(), s.message_announced);
  s.message_open = true;
}

void MessageLine(Session& s, char* buffer) {
  if (!s.message_open) {
    Log(s, "message line outside a message ignored");
    return;
  }
  // Lines end with a carriage return on some doors; the stored line
  // does not keep it.
  std::string line = RequestText(buffer);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
    line.pop_back();
  s.message.lines.push_back(Cp437ToUtf8(line));
}

void MessageEnd(Session& s) {
  if (!s.message_open) {
    Log(s, "message end without a message ignored");
    return;
  }
  s.message_open = false;
  s.message.sent_at = DbTimeText();
  if (static_cast<int>(s.message.lines.size()) != s.message_announced) {
    Log(s, "message announced " + std::to_string(s.message_announced) +
               " lines and sent " + std::to_string(s.message.lines.size()));
  }
  s.message.node = s.node;
  std::string error = "no database";
  // The upgrade the door wrote while it sent the message is stored with
  // the message: both or neither.
  UserRow changed;
  const bool user_changed = s.user != nullptr && UserChanged(s, &changed);
  const int spooled = s.db != nullptr ? s.db->spooled : 0;
  if (s.db == nullptr ||
      !AddMessageAndSaveUser(*s.db, s.message,
                             user_changed ? &changed : nullptr, &error)) {
    Log(s, "message from " + s.message.sender + " not stored: " + error);
    return;
  }
  if (user_changed) TakeSavedUser(s, changed);
  ++s.messages_stored;
  if (s.db->spooled > spooled) {
    Log(s, "the host database cannot be written (" + error +
               "): the message from " + s.message.sender + " is kept in " +
               s.db->spool_path + " until the next start");
    return;
  }
  Log(s, "message from " + s.message.sender + " to " + s.message.recipient +
             " stored");
}

}  // namespace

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

std::string FindDisplayFile(std::vector<std::string> names,
                            std::string_view base, bool plain) {
  if (!IsDisplayBaseName(base)) return std::string();
  std::sort(names.begin(), names.end());
  auto lower = [](std::string_view v) {
    std::string l(v);
    for (char& c : l)
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return l;
  };
  const char* const kAnsi[] = {".ans", ".asc", ".txt", ""};
  const char* const kPlain[] = {".asc", ".txt", ""};
  const std::string b = lower(base);
  for (const char* ext :
       plain ? std::vector<const char*>(std::begin(kPlain), std::end(kPlain))
             : std::vector<const char*>(std::begin(kAnsi), std::end(kAnsi))) {
    for (const std::string& name : names) {
      if (lower(name) == b + ext) return name;
    }
  }
  return std::string();
}

void Emit(Session& s, std::string_view cp437) {
  PayLineEnd(s, cp437);
  std::string out;
  out.reserve(cp437.size() + 16);
  for (char c : cp437) {
    if (c == '\r') {
      out += "\r\n";
      s.after_cr = true;
      continue;
    }
    if (c == '\n') {
      if (!s.after_cr) out += "\r\n";
      s.after_cr = false;
      continue;
    }
    s.after_cr = false;
    if (c == '\x1b' && s.options.plain) continue;
    out += c;
  }
  const std::string bytes = Printable(out, s.options.raw_cp437);
  if (!WriteSome(s, bytes)) {
    s.input_ended = true;
  }
}

bool DetectAnsi(Session& s, int timeout_ms) {
  WriteRaw(s, "\x1b[6n");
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
      s.input += seen.substr(0, at) + seen.substr(i + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - Clock::now())
                          .count();
    if (left <= 0) break;
    char chunk[64];
    int64_t n = ReadSome(s, chunk, sizeof chunk, static_cast<int>(left));
    if (n < 0) {
      s.input_ended = true;
      break;
    }
    if (n > 0) seen.append(chunk, static_cast<size_t>(n));
  }
  s.input += seen;
  return false;
}

void FillUserRecord(Session& s, const UserRow& user) {
  s.user_record.fill(0);
  std::optional<std::string> name = Utf8ToCp437(user.name);
  const std::string n = name.value_or(user.name).substr(0, kUserNameWidth - 1);
  std::memcpy(s.user_record.data() + kUserNameOffset, n.data(), n.size());
  std::string expiry = user.expiry.substr(0, kUserExpiryWidth);
  expiry.resize(kUserExpiryWidth, ' ');
  std::memcpy(s.user_record.data() + kUserExpiryOffset, expiry.data(),
              kUserExpiryWidth);
  s.user_record[kUserLevelOffset] =
      static_cast<uint8_t>(std::clamp(user.level, 0, 255));
}

void ReadUserRecord(const Session& s, UserRow* user) {
  user->level = s.user_record[kUserLevelOffset];
  std::string expiry;
  for (size_t i = 0; i < kUserExpiryWidth; ++i) {
    const uint8_t c = s.user_record[kUserExpiryOffset + i];
    expiry += c >= 32 && c < 127 ? static_cast<char>(c) : ' ';
  }
  while (!expiry.empty() && expiry.back() == ' ') expiry.pop_back();
  while (!expiry.empty() && expiry.front() == ' ') expiry.erase(0, 1);
  user->expiry = expiry;
}

bool SaveCallerIfChanged(Session& s) {
  if (s.user == nullptr || s.db == nullptr) return true;
  UserRow changed;
  if (!UserChanged(s, &changed)) return true;
  std::string error;
  const int spooled = s.db->spooled;
  if (!SaveUser(*s.db, &changed, &error)) {
    Log(s, "cannot save user " + s.user->name + ": " + error);
    return false;
  }
  if (s.db->spooled > spooled) {
    Log(s, "the host database cannot be written (" + error +
               "): the record of " + s.user->name + " is kept in " +
               s.db->spool_path + " until the next start");
  }
  TakeSavedUser(s, changed);
  return true;
}

void Log(const Session& s, std::string_view line) {
  if (s.options.log_path.empty()) return;
  // Names and texts in a line may come from a caller's client: the sysop
  // reads the log on a terminal.
  platform::AppendToFile(s.options.log_path,
                         DbTimeText() + " " + Shown(line) + "\n");
}

void HandleCommand(Session& s, uint16_t number, char* buffer) {
  // A change the door made to the user record is saved before the next
  // command; inside a message it waits for the message's end and is
  // stored with it.
  if (!s.message_open) SaveCallerIfChanged(s);
  switch (number) {
    case host::kCmdPrint:
      Emit(s, RequestText(buffer));
      return;
    case host::kCmdPause:
      Pause(s);
      return;
    case host::kCmdInputLine:
      InputLine(s, buffer);
      return;
    case host::kCmdClearScreen:
      ClearScreen(s);
      return;
    case host::kCmdAskYesNo:
      AskYesNo(s, buffer);
      return;
    case host::kCmdGetKey:
      GetKey(s, buffer);
      return;
    case host::kCmdShowFile:
      ShowFile(s, buffer);
      return;
    case host::kCmdCallerGone:
      CallerGone(s, buffer);
      return;
    case host::kCmdSetActivity:
      s.activity = RequestText(buffer);
      Log(s, "activity: " + Cp437ToUtf8(s.activity));
      if (s.node > 0 && s.db != nullptr) {
        std::string error;
        if (!SetNodeActivity(*s.db, s.node, Cp437ToUtf8(s.activity), &error))
          Log(s, "node activity not stored: " + error);
      }
      return;
    case host::kCmdExpandMacro:
      Reply(buffer, ExpandMacros(RequestText(buffer), s.options.plain));
      return;
    case host::kCmdSendFile:
      SendFile(s, buffer);
      return;
    case host::kCmdTerminalMode:
      Reply(buffer, s.options.plain ? "M" : "A");
      return;
    case host::kCmdUserRecord:
      UserRecord(s, buffer);
      return;
    case host::kCmdMessageBegin:
      MessageBegin(s, buffer);
      return;
    case host::kCmdMessageLine:
      MessageLine(s, buffer);
      return;
    case host::kCmdMessageEnd:
      MessageEnd(s);
      return;
    case host::kCmdGuiTitle:
      if (s.gui_sink) {
        s.gui_sink(number, RequestText(buffer));
      } else if (s.options.gui) {
        WriteRaw(s, "title " +
                        Printable(RequestText(buffer), s.options.raw_cp437) +
                        "\n");
      }
      return;
    case host::kCmdGuiData:
      if (s.gui_sink) {
        s.gui_sink(number, RequestText(buffer));
      } else if (s.options.gui) {
        WriteRaw(s, "frame " +
                        Printable(RequestText(buffer), s.options.raw_cp437) +
                        "\n");
      }
      return;
    default:
      Log(s, "unknown host command " + std::to_string(number) + " ignored");
      return;
  }
}

intptr_t SessionWindowProc(void* context, HostWindow window, uint32_t message,
                           uintptr_t wparam, intptr_t lparam) {
  (void)window;
  if (context == nullptr || message != WINMSG_COMMAND) return 0;
  HandleCommand(*static_cast<Session*>(context), static_cast<uint16_t>(wparam),
                reinterpret_cast<char*>(lparam));
  return 0;
}

}  // namespace harbex
