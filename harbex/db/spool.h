// The spool file beside a store: writes the host database could not take,
// one entry a line, kept until the next start applies them. Its room on
// the disk is taken when the store opens (a run of zero bytes after what
// it holds), so that on a disk that has filled up since, a write goes into
// that room in place and needs no new block. What the spool holds ends at
// its last byte that is not zero; a line is an entry only when it is whole
// (it ends with a line feed and holds no zero byte), so a line cut short by
// a crash is never taken for one. Every reader and writer holds the file's
// lock, so the nodes of a board can share one spool.
#ifndef VENDORIA_HARBEX_DB_SPOOL_H_
#define VENDORIA_HARBEX_DB_SPOOL_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace harbex {

// The room a spool takes when the store opens: some hundred purchases.
constexpr int64_t kSpoolReserve = 128 * 1024;

// Makes the spool at `path` (owner-only) at least `size` bytes long with
// its room taken on the disk; what it holds stays. False with *error when
// the room cannot be had.
bool ReserveSpool(const std::string& path, int64_t size, std::string* error);

// Adds `lines` (whole lines, no zero byte) after what the spool holds, in
// its room where there is some (else the file grows), and waits until they
// are on the disk. All or nothing: after a failure the spool holds what it
// held before. False with *error.
bool WriteSpool(const std::string& path, std::string_view lines,
                std::string* error);

// Under the spool's lock: its whole entries, given to `apply`; once
// `apply` returns true the spool is emptied (its room stays taken). False
// (and the spool left as it was) when `apply` returns false or the spool
// cannot be emptied; a missing spool holds no entries. *cut counts the
// lines that were not whole.
bool TakeSpool(const std::string& path,
               const std::function<bool(const std::vector<std::string>&)>& apply,
               size_t* cut, std::string* error);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_DB_SPOOL_H_
