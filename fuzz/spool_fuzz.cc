// harbex's spool on any file: its reader (TakeSpool) and the replay of
// what it holds into a host database (AttachSpool), as at a store's start.
//
// Input: the spool file's bytes.
//
// Checked beyond not crashing: the entries are the file's whole lines in
// their order (up to its last byte that is not zero, each ending with a
// line feed, none holding a zero byte, empty ones skipped) and the lines
// counted as cut are the rest; a replay leaves every caller with a level of
// 0 to 255 and an expiry that is empty or MM-DD-YY, says what it did in one
// line, and empties the spool, so that a second start applies nothing.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_host.h"
#include "harbex/db/host_db.h"
#include "harbex/db/spool.h"

namespace {

using fuzzsupport::Shown;

struct Store {
  std::string dir;
  std::string spool;
  harbex::HostDb db;
};

Store& TheStore() {
  static Store* store = [] {
    auto* s = new Store;
    char dir[] = "/tmp/vendoria-spool-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr, "no scratch directory");
    s->dir = dir;
    s->spool = s->dir + "/harbex.spool";
    std::string error;
    FUZZ_CHECK(harbex::OpenHostDb(s->db, s->dir + "/harbex.db", true, &error),
               error);
    for (const char* name : {"Pat Doe", "Sam", "sysop"}) {
      harbex::UserRow row;
      FUZZ_CHECK(harbex::LoadOrCreateUser(s->db, name, &row, &error), error);
    }
    std::atexit([] {
      std::string scratch = TheStore().dir;
      harbex::CloseHostDb(TheStore().db);
      for (const char* f :
           {"/harbex.db", "/harbex.spool", "/harbex.db-journal"}) {
        unlink((scratch + f).c_str());
      }
      rmdir(scratch.c_str());
    });
    return s;
  }();
  return *store;
}

// What the reader must make of `bytes`.
void ModelEntries(const std::string& bytes, std::vector<std::string>* entries,
                  size_t* cut) {
  const size_t end = bytes.find_last_not_of('\0') + 1;  // npos + 1 == 0
  size_t at = 0;
  while (at < end) {
    const size_t lf = bytes.find('\n', at);
    if (lf == std::string::npos || lf >= end) {
      ++*cut;
      return;
    }
    const std::string line = bytes.substr(at, lf - at);
    at = lf + 1;
    if (line.find('\0') != std::string::npos) {
      ++*cut;
    } else if (!line.empty()) {
      entries->push_back(line);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Store& s = TheStore();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string error;

  // The reader, with an apply that refuses: the spool stays as it was.
  fuzzsupport::WriteWholeFile(s.spool, bytes);
  std::vector<std::string> want;
  size_t want_cut = 0;
  ModelEntries(bytes, &want, &want_cut);
  std::vector<std::string> got;
  size_t cut = 0;
  const bool taken = harbex::TakeSpool(
      s.spool,
      [&got](const std::vector<std::string>& entries) {
        got = entries;
        return false;
      },
      &cut, &error);
  // (A spool that holds nothing is taken without an apply.)
  FUZZ_CHECK(!taken || bytes.find_first_not_of('\0') == std::string::npos,
             "a refused apply emptied the spool");
  FUZZ_CHECK(got == want,
             "entries differ from the file's whole lines: " + Shown(bytes));
  FUZZ_CHECK(cut == want_cut, "cut lines: " + std::to_string(cut) + " not " +
                                  std::to_string(want_cut));
  FUZZ_CHECK(fuzzsupport::ReadWholeFile(s.spool) == bytes,
             "a refused apply changed the spool");

  // The replay at a start.
  std::string notice;
  harbex::AttachSpool(s.db, s.spool, &notice);
  FUZZ_CHECK(notice.find('\n') == std::string::npos,
             "a notice of more than one line: " + Shown(notice));
  std::vector<harbex::UserRow> users;
  FUZZ_CHECK(harbex::ListUsers(s.db, &users, &error), error);
  for (const harbex::UserRow& u : users) {
    FUZZ_CHECK(u.level >= 0 && u.level <= 255, "a replay set the level " +
                                                   std::to_string(u.level) +
                                                   " from " + Shown(bytes));
    FUZZ_CHECK(
        u.expiry.empty() || fuzzsupport::IsMmDdYy(u.expiry),
        "a replay set the expiry " + Shown(u.expiry) + " from " + Shown(bytes));
  }
  got.clear();
  FUZZ_CHECK(harbex::TakeSpool(
                 s.spool,
                 [&got](const std::vector<std::string>& entries) {
                   got = entries;
                   return true;
                 },
                 &cut, &error) &&
                 got.empty() && cut == 0,
             "the spool still holds entries after a replay: " + Shown(bytes));

  // The next input starts from the same callers and no messages.
  FUZZ_CHECK(sqlite3_exec(s.db.db,
                          "DELETE FROM messages; "
                          "UPDATE users SET level = 10, expiry = ''",
                          nullptr, nullptr, nullptr) == SQLITE_OK,
             "cannot reset the database");
  return 0;
}
