// The lines between the board's server and its nodes (harbex db): a write
// (ParseWriteText), an activity line (ParseActivityText) and the server's
// answer to a write (ParseStoredAnswer), on any text, and the same texts
// written from any values.
//
// Input: byte 0 picks the line (taken modulo 3: 0 a write, 1 an activity
// line, 2 an answer); the rest is the line read, and also the values
// written: split at each byte 0x01 into a message's sender, recipient,
// subject, time, text (its lines split at line feeds), caller and the
// user's expiry.
//
// Checked beyond not crashing: a line read gives values that write back to
// a line reading the same; any values write a single line (no line feed)
// that reads back to them where it is read at all (an activity of up to 255
// bytes always); a level read is 0 to 255 and an expiry empty or MM-DD-YY.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_host.h"
#include "harbex/db/host_db.h"

namespace {

using fuzzsupport::Shown;
using harbex::MessageRow;
using harbex::PendingWrite;
using harbex::UserRow;

// An activity line no reader may refuse.
constexpr size_t kShortActivity = 255;

bool SameMessage(const MessageRow& a, const MessageRow& b) {
  return a.sender == b.sender && a.recipient == b.recipient &&
         a.subject == b.subject && a.sent_at == b.sent_at &&
         a.lines == b.lines && a.node == b.node && a.caller == b.caller;
}

bool SameWrite(const PendingWrite& a, const PendingWrite& b) {
  return a.with_message == b.with_message && a.with_user == b.with_user &&
         (!a.with_message || SameMessage(a.message, b.message)) &&
         (!a.with_user ||
          (a.user.id == b.user.id && a.user.level == b.user.level &&
           a.user.expiry == b.user.expiry));
}

std::string WriteTextOf(const PendingWrite& w) {
  return harbex::WriteText(w.with_message ? &w.message : nullptr,
                           w.with_user ? &w.user : nullptr);
}

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == at) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

void CheckUserValues(const UserRow& user, const std::string& line) {
  FUZZ_CHECK(
      user.level >= 0 && user.level <= 255,
      "level " + std::to_string(user.level) + " read from " + Shown(line));
  FUZZ_CHECK(user.expiry.empty() || fuzzsupport::IsMmDdYy(user.expiry),
             "expiry " + Shown(user.expiry) + " read from " + Shown(line));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int which = data[0] % 3;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Values written from the input.
  std::vector<std::string> v = Split(text, '\x01');
  v.resize(7);
  PendingWrite made;
  made.with_message = (data[0] & 0x10) != 0;
  made.with_user = (data[0] & 0x20) != 0 || !made.with_message;
  made.message.sender = v[0];
  made.message.recipient = v[1];
  made.message.subject = v[2];
  made.message.sent_at = v[3];
  made.message.lines = Split(v[4], '\n');
  if (v[4].empty()) made.message.lines.clear();
  made.message.node = data[0] >> 6;
  made.message.caller = v[5];
  made.user.id = static_cast<int64_t>(size);
  made.user.level = data[0];
  made.user.expiry = v[6];

  if (which == 0) {
    PendingWrite read;
    if (harbex::ParseWriteText(text, &read)) {
      if (read.with_user) CheckUserValues(read.user, text);
      PendingWrite again;
      const std::string line = WriteTextOf(read);
      FUZZ_CHECK(
          harbex::ParseWriteText(line, &again) && SameWrite(read, again),
          "a write read from " + Shown(text) + " wrote back as " + Shown(line));
    }
    const std::string line = WriteTextOf(made);
    PendingWrite again;
    FUZZ_CHECK(line.find('\n') == std::string::npos,
               "a write of more than one line: " + Shown(line));
    // Values out of their bounds may be refused as a whole; taken, they
    // are the values written. (A last message line that is empty is the
    // one a text cannot tell apart from none.)
    if ((made.message.lines.empty() || !made.message.lines.back().empty()) &&
        harbex::ParseWriteText(line, &again)) {
      FUZZ_CHECK(SameWrite(made, again),
                 "values written as " + Shown(line) + " read back otherwise");
    }
  } else if (which == 1) {
    std::string activity;
    if (harbex::ParseActivityText(text, &activity)) {
      std::string again;
      FUZZ_CHECK(
          harbex::ParseActivityText(harbex::ActivityText(activity), &again) &&
              again == activity,
          "an activity read from " + Shown(text) + " wrote back otherwise");
    }
    const std::string line = harbex::ActivityText(text);
    std::string again;
    FUZZ_CHECK(line.find('\n') == std::string::npos,
               "an activity line of more than one line: " + Shown(line));
    // A long one may be refused whole; one of a status line's length never.
    const bool read = harbex::ParseActivityText(line, &again);
    FUZZ_CHECK(
        (read || text.size() > kShortActivity) && (!read || again == text),
        "the activity " + Shown(text) + " read back as " + Shown(again));
  } else {
    UserRow user;
    if (harbex::ParseStoredAnswer(text, &user)) {
      CheckUserValues(user, text);
      PendingWrite w;
      w.user = user;
      UserRow again;
      FUZZ_CHECK(
          harbex::ParseStoredAnswer(harbex::StoredAnswer(w), &again) &&
              again.level == user.level && again.expiry == user.expiry,
          "an answer read from " + Shown(text) + " wrote back otherwise");
    }
  }
  return 0;
}
