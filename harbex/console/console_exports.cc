#include "harbex/console/console_exports.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/host_files.h"
#include "platform/platform.h"
#include "platform/private_file.h"
#include "platform/process.h"
#include "store/records.h"

namespace harbex::console {
namespace {

constexpr char kListName[] = "orders.txt";
constexpr char kMarkName[] = "marked.txt";
// Held by the console that numbers, marks or deletes an export.
constexpr char kLockName[] = ".lock";
// The last number given, so that a number is not given again after the
// export that had it is deleted.
constexpr char kLastIdName[] = ".last-id";
// Folders on their way in and out, named with the process that made them.
constexpr char kNewPrefix[] = ".new-";
constexpr char kGonePrefix[] = ".gone-";
// Marked exports kept to be seen; older ones are removed.
constexpr size_t kMarkedKept = 10;

std::string FormatName(ExportFormat f) {
  return f == ExportFormat::kAch ? "ach" : "csv";
}

// A text as one line of a list: control characters as '?'.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return line;
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The number of a folder named by digits alone (no more than nine).
std::optional<int> IdOfName(const std::string& name) {
  if (name.empty() || name.size() > 9 || name[0] == '0' ||
      name.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return ParseNumber<int>(name);
}

// Holds the folder's lock (shared by every console of the store) while it
// lives.
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir)
      : file_(platform::OpenOwnReadWrite(dir + "/" + kLockName)) {
    locked_ = file_ != platform::kNoFile && platform::LockFile(file_);
  }
  ~FolderLock() {
    if (locked_) platform::UnlockFile(file_);
    platform::CloseFile(file_);
  }
  bool locked() const { return locked_; }

 private:
  platform::FileHandle file_;
  bool locked_ = false;
};

}  // namespace

bool ExportFolder::Open(const std::string& store_dir, Note note,
                        std::string* error) {
  store_ = store_dir;
  dir_ = store_dir + "/" + kExportsFolder;
  note_ = std::move(note);
  if (platform::MakeOwnDirectory(dir_) != platform::PlatformError::kNone ||
      !platform::SyncDirectory(store_dir)) {
    *error = "cannot make the folder " + dir_;
    return false;
  }
  // What a console that died left on the way in or out: its pid follows
  // the prefix.
  for (const std::string& name :
       platform::ListDirectory(dir_).value_or(std::vector<std::string>())) {
    for (const char* prefix : {kNewPrefix, kGonePrefix}) {
      const std::string p = prefix;
      if (name.compare(0, p.size(), p) != 0) continue;
      const std::string rest = name.substr(p.size());
      const std::optional<int64_t> pid =
          ParseNumber<int64_t>(rest.substr(0, rest.find('-')));
      if (pid.has_value() && !platform::ProcessAlive(*pid)) {
        platform::RemoveOwnDirectoryTree(dir_ + "/" + name);
      }
    }
  }
  return true;
}

std::string ExportFolder::Path(int id) const {
  return dir_ + "/" + std::to_string(id);
}

bool ExportFolder::Load(int id, Export* e) {
  const std::string dir = Path(id);
  std::string text;
  bool not_regular = false;
  auto refuse = [&](const std::string& why) {
    if (note_) {
      note_(dir + " is no whole export (" + why + "); it is left as it is");
    }
    return false;
  };
  if (!platform::ReadRegularFile(dir + "/" + kListName, &text, &not_regular) ||
      not_regular) {
    return refuse("no list of its orders");
  }
  // Every index must name an order of the orders file (orders are never
  // taken out of it), so a damaged list cannot ask for a huge table.
  int64_t records = 0;
  platform::FileHandle orders = platform::OpenFile(
      store_ + "/" + store::kOrdersFileName, platform::OpenAccess::kReadOnly,
      nullptr);
  if (orders != platform::kNoFile) {
    records = std::max<int64_t>(0, platform::FileLength(orders)) /
              static_cast<int64_t>(store::order::kSize);
    platform::CloseFile(orders);
  }
  *e = Export();
  e->id = id;
  bool in_orders = false;
  bool has_format = false;
  for (std::string_view line : Lines(text)) {
    if (in_orders) {
      const std::optional<int64_t> index = ParseNumber<int64_t>(line);
      if (!index.has_value() || *index < 0 || *index >= records) {
        return refuse("an order number that is no order");
      }
      const size_t at = static_cast<size_t>(*index);
      if (e->exported.size() <= at) e->exported.resize(at + 1);
      if (!e->exported[at]) ++e->orders;
      e->exported[at] = true;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    const std::string_view value =
        space == std::string_view::npos ? "" : line.substr(space + 1);
    if (key == "orders") {
      in_orders = true;
    } else if (key == "made") {
      e->made = std::string(value);
    } else if (key == "by") {
      e->sysop = std::string(value);
    } else if (key == "format" && (value == "ach" || value == "csv")) {
      e->format = value == "ach" ? ExportFormat::kAch : ExportFormat::kCsv;
      has_format = true;
    } else if (key == "total") {
      e->total = ParseNumber<double>(value).value_or(0);
    } else if (key == "left-out") {
      e->left_out.emplace_back(value);
    } else if (key == "left-out-count") {
      e->left_out_count = ParseNumber<int64_t>(value).value_or(0);
    }
  }
  if (!in_orders || !has_format) return refuse("its list is cut short");
  e->file = dir + "/file." + FormatName(e->format);
  if (!platform::FileExists(e->file)) return refuse("no file");
  ReadMark(*e);
  return true;
}

void ExportFolder::ReadMark(Export& e) {
  if (!e.marked_by.empty()) return;
  std::string text;
  bool not_regular = false;
  if (!platform::ReadRegularFile(Path(e.id) + "/" + kMarkName, &text,
                                 &not_regular) ||
      not_regular) {
    return;
  }
  const std::vector<std::string_view> lines = Lines(text);
  if (lines.empty() || lines[0].empty()) return;
  e.marked_by = std::string(lines[0]);
  e.marked_text = lines.size() > 1 ? std::string(lines[1]) : std::string();
}

const std::map<int, Export>& ExportFolder::Exports() {
  std::vector<int> present;
  for (const std::string& name :
       platform::ListDirectory(dir_).value_or(std::vector<std::string>())) {
    if (std::optional<int> id = IdOfName(name)) present.push_back(*id);
  }
  std::sort(present.begin(), present.end());
  for (auto it = exports_.begin(); it != exports_.end();) {
    it = std::binary_search(present.begin(), present.end(), it->first)
             ? std::next(it)
             : exports_.erase(it);
  }
  for (int id : present) {
    auto it = exports_.find(id);
    if (it != exports_.end()) {
      ReadMark(it->second);
      continue;
    }
    Export e;
    if (Load(id, &e)) exports_.emplace(id, std::move(e));
  }
  return exports_;
}

Export* ExportFolder::Find(int id) {
  auto it = exports_.find(id);
  return it == exports_.end() ? nullptr : &it->second;
}

bool ExportFolder::Begin(ExportFormat format, std::string* folder,
                         std::string* file, std::string* error) {
  *folder = dir_ + "/" + kNewPrefix + std::to_string(platform::ProcessId()) +
            "-" + std::to_string(++made_);
  platform::RemoveOwnDirectoryTree(*folder);  // of an earlier run's pid
  if (platform::MakeOwnDirectory(*folder) != platform::PlatformError::kNone) {
    *error = "cannot make the folder " + *folder;
    return false;
  }
  *file = *folder + "/file." + FormatName(format);
  return true;
}

void ExportFolder::Abandon(const std::string& folder) {
  platform::RemoveOwnDirectoryTree(folder);
}

bool ExportFolder::Keep(Export& e, const std::string& folder,
                        std::string* error) {
  std::string list =
      "# harbex console: an export's orders, for marking them processed\n"
      "made " + OneLine(e.made) + "\nby " + OneLine(e.sysop) + "\nformat " +
      FormatName(e.format) + "\n";
  char total[64];
  const auto end = std::to_chars(total, total + sizeof total, e.total).ptr;
  list += "total " + std::string(total, end) + "\n";
  for (const std::string& why : e.left_out) {
    list += "left-out " + OneLine(why) + "\n";
  }
  list += "left-out-count " + std::to_string(e.left_out_count) + "\norders\n";
  for (size_t i = 0; i < e.exported.size(); ++i) {
    if (e.exported[i]) list += std::to_string(i) + "\n";
  }
  if (platform::WritePrivateFile(folder + "/" + kListName, list, false) !=
      platform::PlatformError::kNone) {
    *error = "cannot write " + folder + "/" + kListName;
    return false;
  }
  FolderLock lock(dir_);
  if (!lock.locked()) {
    *error = "cannot lock " + dir_ + "/" + kLockName;
    return false;
  }
  // The next number: past the last one given and every one there.
  std::string last_text;
  platform::ReadWholeFile(dir_ + "/" + kLastIdName, &last_text, nullptr);
  while (!last_text.empty() && last_text.back() == '\n') last_text.pop_back();
  int id = ParseNumber<int>(last_text).value_or(0);
  for (const std::string& name :
       platform::ListDirectory(dir_).value_or(std::vector<std::string>())) {
    id = std::max(id, IdOfName(name).value_or(0));
  }
  bool placed = false;
  for (int tries = 0; tries < 100 && !placed; ++tries) {
    ++id;
    placed = !platform::PathExists(Path(id)) &&
             platform::RenamePath(folder, Path(id));
  }
  if (!placed) {
    *error = "cannot give the export in " + folder + " a number";
    return false;
  }
  platform::ReplaceFile(dir_ + "/" + kLastIdName, std::to_string(id) + "\n",
                        0600);
  if (!platform::SyncDirectory(dir_)) {
    *error = "cannot get " + Path(id) + " onto the disk";
    return false;
  }
  e.id = id;
  e.file = Path(id) + "/file." + FormatName(e.format);
  exports_[id] = e;
  return true;
}

bool ExportFolder::Mark(
    int id, const std::string& sysop,
    const std::function<bool(const Export& e, std::string* text)>& mark,
    bool* already, std::string* error) {
  *already = false;
  FolderLock lock(dir_);
  if (!lock.locked()) {
    *error = "cannot lock " + dir_ + "/" + kLockName;
    return false;
  }
  Export* e = Find(id);
  if (e == nullptr || !platform::PathExists(Path(id))) {
    *error = "export " + std::to_string(id) + " is gone";
    return false;
  }
  // Another console may have marked it since this one last looked.
  ReadMark(*e);
  if (!e->marked_by.empty()) {
    *already = true;
    return true;
  }
  std::string text;
  if (!mark(*e, &text)) {
    *error = text;
    return false;
  }
  if (platform::WritePrivateFile(Path(id) + "/" + kMarkName,
                                 OneLine(sysop) + "\n" + OneLine(text) + "\n",
                                 false) != platform::PlatformError::kNone) {
    *error = text + " But it cannot be noted in " + Path(id) + "/" +
             kMarkName + ": mark it again";
    return false;
  }
  e->marked_by = sysop;
  e->marked_text = text;
  // The oldest marked exports beyond the last ten go (never the one just
  // marked, which the sysop is shown next).
  std::vector<int> marked;
  for (const auto& [n, kept] : exports_) {
    if (!kept.marked_by.empty() && n != id) marked.push_back(n);
  }
  for (size_t i = 0; i + kMarkedKept <= marked.size(); ++i) {
    RemoveExport(marked[i]);
  }
  return true;
}

void ExportFolder::RemoveExport(int id) {
  // Out of sight first, in one step, so that no console reads half of it.
  const std::string gone = dir_ + "/" + kGonePrefix +
                           std::to_string(platform::ProcessId()) + "-" +
                           std::to_string(id);
  if (platform::RenamePath(Path(id), gone)) {
    platform::RemoveOwnDirectoryTree(gone);
    platform::SyncDirectory(dir_);
  }
  exports_.erase(id);
}

bool ExportFolder::Delete(int id, std::string* error) {
  FolderLock lock(dir_);
  if (!lock.locked()) {
    *error = "cannot lock " + dir_ + "/" + kLockName;
    return false;
  }
  RemoveExport(id);
  if (platform::PathExists(Path(id))) {
    *error = "cannot remove " + Path(id);
    return false;
  }
  return true;
}

}  // namespace harbex::console
