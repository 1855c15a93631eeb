// ordmend: the sysop's repair tool for the orders file.
//
// Walks the orders file from its first record to its last and, for each
// order, prints a six-line summary, clears the processed mark and date,
// applies the routing digit substitution once more and writes the record
// back in its place; every other byte stays as it was read.
#ifndef VENDORIA_ORDMEND_ORDER_MEND_H_
#define VENDORIA_ORDMEND_ORDER_MEND_H_

#include <ostream>

#include "store/record_file.h"

namespace ordmend {

// The usage message: its caption and its text.
inline constexpr char kUsageCaption[] = "Error";
inline constexpr char kUsageText[] =
    "Please Run again with the path and file name of the Vendoria User "
    "File.   Example : OrdMend.exe c:\\harbex\\vndrau.dat";

// Exit statuses of the program.
inline constexpr int kExitDone = 0;    // every whole record was handled
inline constexpr int kExitFailed = 1;  // a read or write error stopped it
inline constexpr int kExitUsage = 2;   // no argument, or no such file
inline constexpr int kExitBadKey = 3;  // the routing key setting is invalid

// Mends every whole record of `file` (open for reading and writing), the
// report on `out`. A partial record at the end (a size that is not a whole
// number of records) is left exactly as it is, with a note on `err`. Stops
// at the first record that cannot be read or written, with a message on
// `err` that names it; the records before it stay mended. Returns true
// when every whole record was mended.
bool MendRecords(store::RecordFile& file, std::ostream& out, std::ostream& err);

// The whole program: argv[1] is the path of the orders file; further
// arguments are ignored. Without an argument, or when the path names no
// file that can be opened for reading and writing, writes the caption and
// the usage text on `err` and creates nothing. When the routing key setting
// is set but invalid, says so on `err` and changes nothing: mending with
// another key than the door's would spoil every routing number. Returns the
// exit status.
int RunOrdmend(int argc, const char* const argv[], std::ostream& out,
               std::ostream& err);

}  // namespace ordmend

#endif  // VENDORIA_ORDMEND_ORDER_MEND_H_
