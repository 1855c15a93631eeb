/*
 * Turns messages, user values, visits and lists of name digests into tab-separated lines of text,
 * and checks such text before its values are used. Escape and SplitFields are the two ends of the
 * format: a writer escapes each free text and joins the fields with tabs, and a reader splits the
 * line, then parses numbers and checks ranges by field position. Writer and reader therefore have
 * to change together, field for field. Spool lines also get an entry id in front and a line feed
 * at the end, which the texts made by WriteText and its neighbours do not have. No state is kept
 * between calls.
 */
#include "harbex/db/write_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/host_files.h"

namespace harbex {
namespace write_text {

// A line feed goes between lines and none after the last, so {"a", ""} becomes "a\n" and
// SplitLines gives both lines back. A line that itself holds a line feed comes back as two.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) body += '\n';
    body += lines[i];
  }
  return body;
}

std::vector<std::string> SplitLines(const std::string& body) {
  std::vector<std::string> lines;
  // An empty body is no lines, not one empty line. A message whose only line is empty therefore
  // reads back with none.
  if (body.empty()) return lines;
  size_t at = 0;
  for (;;) {
    size_t end = body.find('\n', at);
    // With no further line feed, npos as the length takes the rest of the body. A body that ends
    // in a line feed thus yields a last empty line.
    lines.push_back(body.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// The month has to be 1 to 12, as it indexes the table unchecked. Century years are leap only when
// divisible by 400: February has 29 days in 2000 and 28 in 2100.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30,
                                    31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Spool lines: fields separated by tabs, with backslash, tab, line feed
// and the zero byte escaped, one entry a line.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The backslash has to be escaped as well, or a text that really holds a backslash and a "t"
    // would read back as a tab.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes Escape while it splits, in one pass: a bare tab ends a field, while an escaped one is a
// backslash and a "t" and becomes part of the text. There is always at least one field, so f[0]
// exists even for an empty line.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char e = line[++i];
      // An unknown escape gives the character after the backslash, which is also how a doubled
      // backslash becomes one. A lone backslash at the end of the line is kept as it is by the
      // branch below.
      fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == '0' ? '\0' : e;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

bool ParseInt64(const std::string& text, int64_t* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  // The whole text has to be the number: "12x" stops early and is refused, as are "", "+5", " 5"
  // and a value beyond 64 bits. A minus sign is accepted, so callers check the range themselves.
  // After a false return *out may still have changed, as "12x" leaves 12 in it.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}


// Why `level` and `expiry` are no values of a user; empty when they are.
std::string UserValuesFault(int64_t level, const std::string& expiry) {
  // The level comes as 64 bits so that it is checked before it is narrowed to an int; 4294967346
  // would otherwise pass as 50.
  if (level < 0 || level > kMaxLevel) {
    return "the level " + std::to_string(level) + " is not 0 to 255";
  }
  if (!expiry.empty() && ExpiryOrder(expiry) == 0) {
    return "the expiry is not a date MM-DD-YY";
  }
  return "";
}

// A time as DbTimeText writes it: YYYY-MM-DD HH:MM:SS, a real one.
bool IsDbTime(const std::string& t) {
  // The exact length comes first, since the loops below read fixed positions up to the 19th
  // character.
  if (t.size() != 19) return false;
  int value[6] = {};
  const size_t at[6] = {0, 5, 8, 11, 14, 17};
  const size_t width[6] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    for (size_t j = 0; j < width[i]; ++j) {
      const char c = t[at[i] + j];
      if (c < '0' || c > '9') return false;
      value[i] = value[i] * 10 + (c - '0');
    }
  }
  if (t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' ||
      t[16] != ':') {
    return false;
  }
  // The month is checked before DaysInMonth is called, because that function indexes its table by
  // it. "2026-02-29 10:00:00" fails here on the day, and a 60th second is refused too.
  return value[1] >= 1 && value[1] <= 12 && value[2] >= 1 &&
         value[2] <= DaysInMonth(value[0], value[1]) && value[3] < 24 &&
         value[4] < 60 && value[5] < 60;
}

// Why `m` (its node given apart, as it was read) is no message of this
// host; empty when it is one.
std::string MessageFault(const MessageRow& m, int64_t node,
                         size_t body_size) {
  for (const std::string* text : {&m.sender, &m.recipient, &m.subject,
                                  &m.caller}) {
    // Sizes are counted in bytes of the unescaped text, so a tab counts as one.
    if (text->size() > kMaxShortText) {
      return "a name or subject is longer than " +
             std::to_string(kMaxShortText) + " bytes";
    }
  }
  if (!IsDbTime(m.sent_at)) return "the time is not YYYY-MM-DD HH:MM:SS";
  if (node < 0 || node > kMaxNode) {
    return "the node " + std::to_string(node) + " is no node";
  }
  if (body_size > kMaxBody) {
    return "the text is longer than " + std::to_string(kMaxBody) + " bytes";
  }
  return "";
}


bool IsEntryId(const std::string& id) {
  // Only lower-case digits count, two for each random byte.
  return id.size() == 2 * kEntryIdBytes &&
         id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Without a random source (never seen) the line goes as lines did before
// they had ids: applied, only not known as applied.
std::string WithEntryId(const std::string& line) {
  const std::string id = platform::RandomHex(kEntryIdBytes);
  if (id.empty()) return line;
  // The id goes in front of the finished line, which already carries its own tag and line feed. It
  // is drawn anew on each call, so a line that is to be recognised as the same write has to be
  // kept and reused, not built again.
  return std::string(kEntryIdTag) + "\t" + id + "\t" + line;
}

std::string SpoolUserLine(const UserRow& row) {
  // The name goes along with the id so that a reader can compare both with the row it finds. The
  // pending mark is a last field that is present only when there is one, so the number of fields
  // varies.
  return WithEntryId(std::string(kUserById) + "\t" + std::to_string(row.id) +
                     "\t" + Escape(row.name) + "\t" +
                     std::to_string(row.level) + "\t" + Escape(row.expiry) +
                     (row.mark_pending.empty()
                          ? ""
                          : "\t" + Escape(row.mark_pending)) +
                     "\n");
}

// A purchase's visit and the orders it may complete, as one field:
// "VISIT;INDEX:FINGERPRINT,..."; empty for a message of no purchase.
std::string OrdersText(const MessageRow& row) {
  if (row.orders.empty() && row.visit == 0) return "";
  // Digits and punctuation only, so the field needs no escaping. Visit 2 with one order of index 0
  // and fingerprint 77 gives "2;0:77"; a visit with no orders gives "2;".
  std::string text = std::to_string(row.visit) + ";";
  for (size_t i = 0; i < row.orders.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(row.orders[i].index) + ":" +
            std::to_string(row.orders[i].fingerprint);
  }
  return text;
}


// Reads what OrdersText writes. An empty text is valid and means no purchase. After a false return
// the row may hold the visit and the orders read before the bad one, so it is not to be used.
bool ParseOrdersText(const std::string& text, MessageRow* row) {
  row->orders.clear();
  row->visit = 0;
  if (text.empty()) return true;
  const size_t semi = text.find(';');
  if (semi == std::string::npos) return false;
  auto number = [](std::string_view digits, int64_t* out) {
    auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), *out);
    return ec == std::errc() && end == digits.data() + digits.size() &&
           !digits.empty();
  };
  const std::string_view all(text);
  if (!number(all.substr(0, semi), &row->visit) || row->visit < 0) {
    return false;
  }
  std::string_view rest = all.substr(semi + 1);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view ref = rest.substr(0, comma);
    const size_t colon = ref.find(':');
    OrderRef order;
    // The tests run left to right: the colon has to be found before the parts around it are cut
    // out. The limit is tested before the order is added, so the list never grows past
    // kMaxOrderRefs.
    if (colon == std::string_view::npos ||
        !number(ref.substr(0, colon), &order.index) || order.index < 0 ||
        !number(ref.substr(colon + 1), &order.fingerprint) ||
        row->orders.size() >= kMaxOrderRefs) {
      return false;
    }
    row->orders.push_back(order);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
    // A comma has to be followed by another order: "2;0:77," is refused, although "2;" is a valid
    // empty list.
    if (rest.empty()) return false;
  }
  return true;
}


std::string SpoolMessageLine(const MessageRow& row) {
  // The line feeds JoinLines puts between the text's lines are escaped here, which keeps the entry
  // on one line of the spool. The orders field is written even when empty, so that the recovered
  // tag, when there is one, is always the tenth field counted from "M".
  return WithEntryId("M\t" + Escape(row.sender) + "\t" + Escape(row.recipient) +
                     "\t" + Escape(row.subject) + "\t" + Escape(row.sent_at) +
                     "\t" + Escape(JoinLines(row.lines)) + "\t" +
                     std::to_string(row.node) + "\t" + Escape(row.caller) +
                     "\t" + OrdersText(row) +
                     (row.recovered ? std::string("\t") + kRecoveredTag : "") +
                     "\n");
}

std::string SpoolVisitLine(const VisitRow& v) {
  // Twelve fields in the order in which ReadVisitEntry reads them by index. The row's own id is
  // not among them.
  return WithEntryId(std::string(kVisitTag) + "\t" +
                     std::to_string(v.user_id) + "\t" + Escape(v.caller) +
                     "\t" + Escape(v.way) + "\t" + std::to_string(v.pid) +
                     "\t" + std::to_string(v.pid_start) + "\t" +
                     std::to_string(v.orders_at_start) + "\t" +
                     std::to_string(v.level) + "\t" + Escape(v.expiry) + "\t" +
                     Escape(v.pending) + "\t" + (v.one_order ? "1" : "0") +
                     "\t" + Escape(v.since) + "\n");
}

// The fields of a line "V" (the tag first): false with *why for values no
// visit of this host has.
bool ReadVisitEntry(const std::vector<std::string>& f, VisitRow* v,
                    std::string* why) {
  int64_t level = 0, one_order = 0;
  // The field count is tested first, as the other tests index up to f[11]. The numbers go straight
  // into *v, so a refused line may leave it partly filled.
  if (f.size() != 12 || !ParseInt64(f[1], &v->user_id) || v->user_id < 0 ||
      !ParseInt64(f[4], &v->pid) || v->pid <= 0 ||
      !ParseInt64(f[5], &v->pid_start) || v->pid_start < 0 ||
      !ParseInt64(f[6], &v->orders_at_start) || v->orders_at_start < 0 ||
      !ParseInt64(f[7], &level) || !ParseInt64(f[10], &one_order) ||
      (one_order != 0 && one_order != 1)) {
    *why = "the visit's numbers are no numbers of a visit";
    return false;
  }
  *why = UserValuesFault(level, f[8]);
  if (why->empty() && !IsDbTime(f[11])) *why = "the visit's time is no time";
  if (why->empty() &&
      (f[2].size() > kMaxShortText || f[3].size() > kMaxShortText ||
       f[9].size() > kMaxShortText)) {
    *why = "a text of the visit is too long";
  }
  // Level and texts are copied only past this point, which makes the cast of the level below
  // lossless.
  if (!why->empty()) return false;
  v->caller = f[2];
  v->way = f[3];
  v->level = static_cast<int>(level);
  v->expiry = f[8];
  v->pending = f[9];
  v->one_order = one_order == 1;
  v->since = f[11];
  return true;
}

// A visit's name digests as its row keeps them: 16 hex digits each,
// blank between.
std::string NamesText(const std::vector<uint64_t>& names) {
  std::string text;
  // Sixteen digits and the terminating zero. Leading zeros are kept, so 255 is written as
  // 00000000000000ff.
  char hex[17];
  for (uint64_t n : names) {
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(n));
    if (!text.empty()) text += ' ';
    text += hex;
  }
  return text;
}

// The digests of a row's text; a word that is no digest is skipped.
std::vector<uint64_t> NamesOfText(const std::string& text) {
  std::vector<uint64_t> names;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    uint64_t value = 0;
    const auto [ptr, ec] =
        std::from_chars(word.data(), word.data() + word.size(), value, 16);
    // The length is tested besides the parse because a shorter word such as "ff" is a valid hex
    // number too.
    if (ec == std::errc() && ptr == word.data() + word.size() &&
        word.size() == 16) {
      names.push_back(value);
    }
    at = end + 1;
  }
  return names;
}

}  // namespace write_text

using namespace write_text;

// Either pointer may be null: its flag is then "0" and its fields are still sent, empty or zero,
// so that there are always 14 fields and fixed positions. The user's name is not sent, only the
// id, level and expiry.
std::string WriteText(const MessageRow* message, const UserRow* user) {
  const MessageRow none;
  const MessageRow& m = message != nullptr ? *message : none;
  return std::string("W\t") + (message != nullptr ? "1" : "0") + "\t" +
         Escape(m.sender) + "\t" + Escape(m.recipient) + "\t" +
         Escape(m.subject) + "\t" + Escape(m.sent_at) + "\t" +
         Escape(JoinLines(m.lines)) + "\t" + std::to_string(m.node) + "\t" +
         Escape(m.caller) + "\t" + (user != nullptr ? "1" : "0") + "\t" +
         (user != nullptr ? std::to_string(user->id) + "\t" +
                                std::to_string(user->level) + "\t" +
                                Escape(user->expiry)
                          : std::string("0\t0\t")) +
         "\t" + OrdersText(m);
}

bool ParseWriteText(const std::string& text, PendingWrite* out,
                    std::string* why) {
  // Stands in for a null why, so that the code below can set and test the reason without asking
  // each time.
  std::string ignored;
  if (why == nullptr) why = &ignored;
  const std::vector<std::string> f = SplitFields(text);
  int64_t node = 0, id = 0, level = 0;
  // A node of the build before writes named their orders sends 13 fields.
  if ((f.size() != 13 && f.size() != 14) || f[0] != "W" ||
      (f[1] != "0" && f[1] != "1") ||
      (f[9] != "0" && f[9] != "1") || !ParseInt64(f[7], &node) ||
      !ParseInt64(f[10], &id) || !ParseInt64(f[11], &level)) {
    *why = "not a write";
    return false;
  }
  // Only the parts the write carries are checked: an absent message or
  // user is sent as empty fields.
  if (f[1] == "1") {
    // A message built only for the check, so that *out is left alone when a value is refused. The
    // body is measured as joined text, before it is split into lines.
    MessageRow m;
    m.sender = f[2];
    m.recipient = f[3];
    m.subject = f[4];
    m.sent_at = f[5];
    m.caller = f[8];
    *why = MessageFault(m, node, f[6].size());
  }
  if (why->empty() && f[9] == "1") {
    *why = id > 0 ? UserValuesFault(level, f[12]) : "the user id is no id";
  }
  if (!why->empty()) return false;
  if (f[1] != "1" && f[9] != "1") {
    *why = "a write of nothing";
    return false;
  }
  *out = PendingWrite();
  // The fields of an absent part are copied as well, though they were not checked; the two flags
  // tell which part counts.
  out->with_message = f[1] == "1";
  out->message.sender = f[2];
  out->message.recipient = f[3];
  out->message.subject = f[4];
  out->message.sent_at = f[5];
  out->message.lines = SplitLines(f[6]);
  out->message.node = static_cast<int>(node);
  out->message.caller = f[8];
  out->with_user = f[9] == "1";
  out->user.id = id;
  out->user.level = static_cast<int>(level);
  out->user.expiry = f[12];
  // With 13 fields the message keeps the empty order list of a new PendingWrite. This check comes
  // after *out was filled, so *out holds a write even when the list is refused.
  if (f.size() == 14 && !ParseOrdersText(f[13], &out->message)) {
    *why = "the orders it completes are no list of orders";
    return false;
  }
  return true;
}

std::string VisitNamesText(int64_t visit, const std::vector<uint64_t>& names) {
  return "N\t" + std::to_string(visit) + "\t" + NamesText(names);
}

bool ParseVisitNamesText(const std::string& text, PendingWrite* out,
                         std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  const std::vector<std::string> f = SplitFields(text);
  int64_t visit = 0;
  if (f.size() != 3 || f[0] != "N" || !ParseInt64(f[1], &visit)) {
    *why = "not a write of names";
    return false;
  }
  if (visit <= 0) {
    *why = "the visit id is no id";
    return false;
  }
  // Each digest is 16 hex digits, one blank between: what reads back into
  // the very same text is such a list.
  std::vector<uint64_t> names = NamesOfText(f[2]);
  // Writing the digests back catches what NamesOfText skips or tolerates: a bad word, a doubled
  // blank or upper-case digits all give a different text. An empty list passes.
  if (names.size() > kMaxVisitNames || NamesText(names) != f[2]) {
    *why = "the names are no list of digests";
    return false;
  }
  *out = PendingWrite();
  out->with_names = true;
  out->visit = visit;
  out->names = std::move(names);
  return true;
}

std::string ActivityText(const std::string& activity) {
  return "A\t" + Escape(activity);
}

bool ParseActivityText(const std::string& text, std::string* activity) {
  const std::vector<std::string> f = SplitFields(text);
  if (f.size() != 2 || f[0] != "A" || f[1].size() > kMaxShortText) {
    return false;
  }
  *activity = f[1];
  return true;
}

// The answer returns the level and expiry the write holds when this is called, so they have to be
// final by then.
std::string StoredAnswer(const PendingWrite& write) {
  return "stored\t" + std::to_string(write.user.level) + "\t" +
         Escape(write.user.expiry);
}

// Any answer but a well-formed "stored" is false and leaves the user untouched. The user may be
// null when only the yes or no matters; otherwise just its level and expiry are replaced.
bool ParseStoredAnswer(const std::string& answer, UserRow* user) {
  const std::vector<std::string> f = SplitFields(answer);
  int64_t level = 0;
  if (f.size() != 3 || f[0] != "stored" || !ParseInt64(f[1], &level) ||
      !UserValuesFault(level, f[2]).empty()) {
    return false;
  }
  if (user != nullptr) {
    user->level = static_cast<int>(level);
    user->expiry = f[2];
  }
  return true;
}

}  // namespace harbex
