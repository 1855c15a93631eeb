// The text of the host database's writes where they leave the database: the
// spool's lines and the lines of the server's link with its nodes. Every
// field is escaped (tab, line feed, backslash, zero byte) and bounded as
// the door's records bound it; what a reader refuses it says why. Used by
// host_db.cc, which writes and applies them; not for other callers.
#ifndef VENDORIA_HARBEX_DB_WRITE_TEXT_H_
#define VENDORIA_HARBEX_DB_WRITE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harbex/db/host_db.h"

namespace harbex::write_text {

// A message's lines as the one text the database keeps, and back.
std::string JoinLines(const std::vector<std::string>& lines);
std::vector<std::string> SplitLines(const std::string& body);
// 28 to 31 (leap years counted).
int DaysInMonth(int year, int month);

// What a write may carry, as the door's user record and the host's
// commands hold it. A line with anything else was damaged (or made by
// something that is not this host) and is never applied.
constexpr int64_t kMaxLevel = 255;          // the user record's level byte
constexpr int64_t kMaxNode = 999999999;     // as the drop files give it
constexpr size_t kMaxShortText = 1024;      // a name, a subject, an activity
constexpr size_t kMaxBody = 1024 * 1024;    // a message's lines together

// Every spool entry is written as "I", an id of its own and then the
// entry's fields. The id is stored in the same transaction that applies
// the entry, and an entry whose id is stored is not applied again: a
// start killed after its commit, or a power cut that undid the spool's
// emptying, finds its entries stored already. Lines without it (written
// before entries had ids) are still read.
constexpr char kEntryIdTag[] = "I";
constexpr size_t kEntryIdBytes = 16;

// The caller's row (its id, and its name as a check), level and expiry;
// merged as SaveUser merges. A name alone no longer says whose row it is
// (door callers are known by their BBS's user number, and two may share a
// name): spools from before, whose lines "U" give only the name, are
// applied by name as they were.
constexpr char kUserById[] = "U2";

// At most this many orders a message may complete (a visit's orders since
// it began that carry its message): more is no line of ours.
constexpr size_t kMaxOrderRefs = 4096;

// A tenth field of a message's line: a start stored it for a visit that
// was cut off (MessageRow::recovered).
constexpr char kRecoveredTag[] = "R";

// A visit's row (VisitRow) whose database could not take it, so that a
// start that finds its process gone still knows who placed its orders.
constexpr char kVisitTag[] = "V";

// Spool lines: fields separated by tabs, with backslash, tab, line feed
// and the zero byte escaped, one entry a line.
std::string Escape(const std::string& text);

std::vector<std::string> SplitFields(const std::string& line);

bool ParseInt64(const std::string& text, int64_t* out);

// Why `level` and `expiry` are no values of a user; empty when they are.
std::string UserValuesFault(int64_t level, const std::string& expiry);

// A time as DbTimeText writes it: YYYY-MM-DD HH:MM:SS, a real one.
bool IsDbTime(const std::string& t);

// Why `m` (its node given apart, as it was read) is no message of this
// host; empty when it is one.
std::string MessageFault(const MessageRow& m, int64_t node,
                         size_t body_size);

bool IsEntryId(const std::string& id);

// Without a random source (never seen) the line goes as lines did before
// they had ids: applied, only not known as applied.
std::string WithEntryId(const std::string& line);

std::string SpoolUserLine(const UserRow& row);

// A purchase's visit and the orders it may complete, as one field:
// "VISIT;INDEX:FINGERPRINT,..."; empty for a message of no purchase.
std::string OrdersText(const MessageRow& row);

bool ParseOrdersText(const std::string& text, MessageRow* row);

std::string SpoolMessageLine(const MessageRow& row);

std::string SpoolVisitLine(const VisitRow& v);

// The fields of a line "V" (the tag first): false with *why for values no
// visit of this host has.
bool ReadVisitEntry(const std::vector<std::string>& f, VisitRow* v,
                    std::string* why);

// A visit's name digests as its row keeps them: 16 hex digits each,
// blank between.
std::string NamesText(const std::vector<uint64_t>& names);

// The digests of a row's text; a word that is no digest is skipped.
std::vector<uint64_t> NamesOfText(const std::string& text);

}  // namespace harbex::write_text

#endif  // VENDORIA_HARBEX_DB_WRITE_TEXT_H_
