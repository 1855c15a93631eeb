// ordmend: the sysop's repair tool for the orders file.
//
// Walks the orders file from its first record to its last and, for each
// order, prints a six-line summary, clears the processed mark and date,
// applies the routing digit substitution once more and writes the record
// back in its place; every other byte stays as it was read.
//
// Before it changes a byte it checks the whole file, so that a file that is
// not an orders file (the configuration, the catalogue, anything else) is
// refused untouched. `ordmend --list FILE` prints the summaries and
// changes nothing. Both name the partial records the door kept aside
// beside the file.
#ifndef VENDORIA_ORDMEND_ORDER_MEND_H_
#define VENDORIA_ORDMEND_ORDER_MEND_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "bank/routing_scramble.h"
#include "store/record_file.h"

namespace ordmend {

// The usage message: its caption and its text.
inline constexpr char kUsageCaption[] = "Error";
inline constexpr char kUsageText[] =
    "Please Run again with the path and file name of the Vendoria User "
    "File.   Example : OrdMend.exe c:\\harbex\\vndrau.dat";

// The option that lists the orders without changing them.
inline constexpr char kListOption[] = "--list";

// What `ordmend --help` prints.
inline constexpr char kHelpText[] =
    "Usage: ordmend [--list] ORDERS-FILE\n"
    "Mends a store's orders file (VNDRAU.DAT): for each order, prints its\n"
    "number, processed date, name and amount, clears its processed mark and\n"
    "date, applies the routing digit substitution once more and writes it\n"
    "back in its place. A file that is not an orders file is refused\n"
    "untouched.\n"
    "\n"
    "  --list   print the orders only; nothing is changed\n"
    "  --help   print this and exit\n"
    "\n"
    "Partial records the door kept aside beside the file (VNDRAU.DAT.torn-N)\n"
    "are named at the end. VENDORIA_ROUTING_KEY: the store's routing key.\n";

// Exit statuses of the program.
inline constexpr int kExitDone = 0;    // every whole record was handled
inline constexpr int kExitFailed = 1;  // a read, write or lock error stopped it
inline constexpr int kExitUsage = 2;   // no argument, or no such file
inline constexpr int kExitBadKey = 3;  // the routing key setting is invalid
inline constexpr int kExitRefused = 4;  // not an orders file; nothing changed

// Records handled per read and per write-back.
inline constexpr int64_t kBlockRecords = 256;

enum class MendResult {
  kDone,     // every whole record was listed or mended
  kFailed,   // a read, write or lock error stopped the run (message on err)
  kRefused,  // the file failed the check; nothing was written
};

struct MendOptions {
  // Print the report only: nothing is written and no lock is held but for
  // reading the size.
  bool list_only = false;
  // A size that is not a whole number of records is taken (the partial
  // record left as it is) only for a file named like the orders file.
  bool partial_tail_allowed = true;
  // The routing key whose digit map the mend applies.
  bank::RoutingKey key = bank::kDefaultRoutingKey;
};

// Why the 375 bytes at `record` cannot be an order: a text field without
// its zero byte inside its width, or a routing field that holds anything
// but digits before its zero. Empty when they may be one. The processed
// mark, the dates, the amount, the item flags and the reserved bytes are
// not judged.
std::string OrderFault(const uint8_t* record);

// True when the last component of `path` is the orders file's name, in any
// case.
bool NamedLikeOrdersFile(std::string_view path);

// `text` as a report shows it, on a terminal, in a file or through a pipe
// alike, so that no stored text can drive a terminal or add a line: C0
// controls (line breaks among them), DEL, C1 controls (bytes 0x80 to 0x9F)
// and the UTF-8 forms of C1 controls (C2 80 to C2 9F, one '?' for the
// pair) each become '?'. Appended to `out`.
void AppendShown(std::string_view text, std::string& out);

// `amount` as AmountText shows it (two decimals, right-justified in eight
// characters, longer values in full), appended to `out`.
void AppendAmount(float amount, std::string& out);

// Checks every whole record of `file` (open for reading, and for writing
// unless listing) and the size; when all pass, lists or mends them, the
// report on `out`: six lines a record for a mend, the same but for its
// "Fixed" line for a listing. The size is read under the file's append lock, and each
// block is written back under it, so an order being appended is neither
// seen half-written nor kept waiting for the whole walk. A partial record
// at the end is left exactly as it is, with a note on `err`. A check that
// fails names the first bad record on `err` and writes nothing. A read or
// write error stops the run with a message on `err` that names the record;
// the records before it stay mended.
MendResult MendRecords(store::RecordFile& file, const MendOptions& options,
                       std::ostream& out, std::ostream& err);

// The whole program. `ordmend FILE` mends the orders file FILE; further
// arguments are ignored. `ordmend --list FILE` only lists it; `ordmend
// --help` (or -h) prints kHelpText on `out`. Without a file, or when the
// path names no file that can be opened, writes the caption and the usage
// text on `err` and creates nothing. When the routing key setting is set
// but invalid, a mend says so on `err` and changes nothing: mending with
// another key than the door's would spoil every routing number. After the
// walk, each partial record kept aside beside the file is named on `err`.
// Returns the exit status.
int RunOrdmend(int argc, const char* const argv[], std::ostream& out,
               std::ostream& err);

}  // namespace ordmend

#endif  // VENDORIA_ORDMEND_ORDER_MEND_H_
