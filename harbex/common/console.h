// What every harbex command shares: the names of a store directory's
// files, the sysop's console (output, faults) and finding a store.
#ifndef VENDORIA_HARBEX_COMMON_CONSOLE_H_
#define VENDORIA_HARBEX_COMMON_CONSOLE_H_

#include <string>

#include "harbex/db/host_db.h"
#include "harbex/hostlog/host_log.h"  // kLogFileName
#include "harbex/text/shown.h"  // Shown, for every listing

namespace harbex {

// A store directory's files and folders besides the door's data files.
constexpr char kDoorFileName[] = "libvndra.so";
constexpr char kDbFileName[] = "harbex.db";
constexpr char kDisplayFolder[] = "display";
constexpr char kDownloadsFolder[] = "downloads";
// Writes the host database could not take, applied at the next start.
constexpr char kSpoolFileName[] = "harbex.spool";

// Exit statuses: a fault, and a wrong command line.
constexpr int kStatusFault = 1;
constexpr int kStatusUsage = 2;

// Puts the terminal back, writes "harbex: <what>" to standard error and
// returns kStatusFault.
int Fail(const std::string& what);

// "harbex: <what>" and a pointer to --help; returns kStatusUsage.
int UsageError(const std::string& what);

// Writes to standard output.
void Out(const std::string& text);

// "harbex: <what>" on standard error, for a notice that is no fault;
// nothing for an empty one.
void Note(const std::string& what);


// Attaches the store's spool to an open host database and applies what
// waits there, then (with `recover`, and once the spool is empty)
// completes the orders that visits cut off left (RecoverStore); says so in
// the store's log and returns what it said (empty when there was nothing
// to tell), for the command to show.
std::string AttachStoreSpool(HostDb& db, const std::string& store,
                             bool recover = true);

// A store directory that exists: its real path, or false with *error set.
bool FindStore(const std::string& dir, std::string* real, std::string* error);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_COMMON_CONSOLE_H_
