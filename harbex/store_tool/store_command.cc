// harbex store: the sysop's store tool. A store is described in a text
// file (see demo/store.txt); the tool checks it, builds the door's data
// files from it, prints a store's files back as text, and installs a new
// store directory with the door.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harbex/commands.h"
#include "harbex/common/console.h"
#include "harbex/store_tool/store_setup.h"
#include "platform/host_files.h"
#include "platform/library.h"
#include "platform/platform.h"
#include "store/records.h"

namespace harbex {
namespace {

struct StoreOptions {
  std::string file;
  std::string dir;
  std::string from;
  std::string display;
  std::string door;
};

// Reads and checks a store text file: every fault is written to standard
// error ("harbex: FILE: line N: ..."), every warning to standard output
// ("FILE: warning: ..."). `display` is the display folder the store will
// have, when known. False when the file cannot be read or has faults.
bool ReadStoreText(const std::string& path, StoreSetup* setup,
                   const std::optional<std::string>& display,
                   std::string* error, size_t* warning_count = nullptr) {
  std::string text;
  if (!platform::ReadWholeFile(path, &text, nullptr)) {
    *error = "cannot read store file " + path;
    return false;
  }
  StoreCheck check;
  if (!CheckStoreText(text, setup, &check)) {
    for (size_t i = 0; i + 1 < check.errors.size(); ++i) {
      std::fprintf(stderr, "harbex: %s: %s\n", path.c_str(),
                   Shown(check.errors[i]).c_str());
    }
    *error = path + ": " + Shown(check.errors.back());
    if (check.errors.size() > 1) {
      *error += " (" + std::to_string(check.errors.size()) + " faults)";
    }
    return false;
  }
  std::optional<std::vector<std::string>> names;
  if (display.has_value()) {
    names = platform::ListDirectory(*display);
    if (!names.has_value()) names.emplace();
  }
  const std::vector<std::string> warnings = StoreWarnings(*setup, check, names);
  for (const std::string& w : warnings) {
    Out(path + ": warning: " + Shown(w) + "\n");
  }
  if (warning_count != nullptr) *warning_count = warnings.size();
  return true;
}

// The display folder beside a store text file (demo/store.txt and
// demo/display).
std::string DisplayBeside(const std::string& path) {
  const size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".")
                                     : path.substr(0, slash)) +
         "/" + kDisplayFolder;
}

bool WriteStoreFiles(const StoreSetup& setup, const std::string& dir,
                     std::string* error) {
  if (platform::MakeDirectories(dir) != platform::PlatformError::kNone) {
    *error = "cannot make directory " + dir;
    return false;
  }
  const store::StoreConfig config = BuildConfig(setup);
  const std::string config_path = dir + "/" + store::kConfigFileName;
  const std::string catalog_path = dir + "/" + store::kCatalogFileName;
  if (!platform::WriteWholeFile(
          config_path,
          std::string_view(reinterpret_cast<const char*>(config.data()),
                           config.size()),
          0644)) {
    *error = "cannot write " + config_path;
    return false;
  }
  if (!platform::WriteWholeFile(catalog_path, BuildCatalog(setup), 0644)) {
    *error = "cannot write " + catalog_path;
    return false;
  }
  // The originator of the bank files, for harbex orders and the console;
  // owner-only, as the bank's numbers are the sysop's own. A text without
  // [ach] leaves the one kept before.
  const std::string ach_path = dir + "/" + kAchFileName;
  if (!setup.ach.empty()) {
    if (!platform::WriteWholeFile(
            ach_path,
            "# The [ach] section of the store text this store was built "
            "from.\n" + FormatAchSection(setup.ach),
            0600)) {
      *error = "cannot write " + ach_path;
      return false;
    }
  }
  return true;
}

// The door that came with this program: in an installed tree
// <prefix>/bin/harbex and <prefix>/lib/vendoria/libvndra.so, in a build
// folder <build>/harbex/harbex and <build>/door/libvndra.so.
std::string DefaultDoorPath() {
  std::string self = platform::ModuleFilePath();
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return kDoorFileName;
  const std::string dir = self.substr(0, slash);
  const std::string installed = dir + "/../lib/vendoria/" + kDoorFileName;
  if (platform::FileExists(installed)) return installed;
  return dir + "/../door/" + kDoorFileName;
}

// True when `path` loads as a shared library with the door's exports.
bool LoadsAsDoor(const std::string& path, std::string* reason) {
  platform::Library library = platform::OpenLibrary(path, reason);
  if (library == nullptr) return false;
  bool all = true;
  for (const char* name : {"HARBEX_MAIN", "HARBEX_DLLGUI", "HARBEX_END",
                           "HARBEX_FRAME", "ERRORCHECK", "ENCRYPTROUTING"}) {
    if (platform::LibrarySymbol(library, name) == nullptr) {
      *reason = std::string("it has no export ") + name;
      all = false;
      break;
    }
  }
  platform::CloseLibrary(library);
  return all;
}

int RunCheckOrBuild(const StoreOptions& a, bool build) {
  std::string error;
  StoreSetup setup;
  size_t warnings = 0;
  const std::optional<std::string> display =
      build ? std::nullopt
            : std::optional<std::string>(a.display.empty() ? DisplayBeside(a.file)
                                                           : a.display);
  if (!ReadStoreText(a.file, &setup, display, &error, &warnings)) {
    return Fail(error);
  }
  if (build && !WriteStoreFiles(setup, a.dir, &error)) return Fail(error);
  Out(a.file + ": " + std::to_string(setup.items.size()) + " items" +
      (build ? ", written to " + a.dir : ", no faults") +
      (warnings > 0 ? ", " + std::to_string(warnings) + " warnings" : "") +
      "\n");
  return 0;
}

int RunPrint(const StoreOptions& a) {
  const std::string& dir = a.dir;
  std::string config;
  std::string catalog;
  if (!platform::ReadWholeFile(dir + "/" + store::kConfigFileName, &config,
                               nullptr)) {
    return Fail("cannot read " + dir + "/" + store::kConfigFileName);
  }
  // A store without a catalogue has no items.
  platform::ReadWholeFile(dir + "/" + store::kCatalogFileName, &catalog,
                          nullptr);
  Out("# Vendoria store: " + dir + "/" + store::kConfigFileName + " and " +
      store::kCatalogFileName + "\n" +
      FormatStoreText(ReadStoreFiles(config, catalog)));
  return 0;
}

int RunInstall(const StoreOptions& a) {
  const std::string& dir = a.dir;
  std::string error;
  std::optional<std::vector<std::string>> existing =
      platform::ListDirectory(dir);
  if (platform::PathExists(dir) &&
      !(existing.has_value() && existing->empty())) {
    return Fail(dir +
                " already exists; a store is installed into a new directory");
  }
  StoreSetup setup;
  const bool with_setup = !a.from.empty();
  if (with_setup &&
      !ReadStoreText(a.from, &setup,
                     a.display.empty() ? std::optional<std::string>()
                                       : std::optional<std::string>(a.display),
                     &error)) {
    return Fail(error);
  }
  const std::string door = a.door.empty() ? DefaultDoorPath() : a.door;
  if (!platform::FileExists(door)) return Fail("door " + door + " not found");
  std::string reason;
  if (!LoadsAsDoor(door, &reason)) {
    return Fail(door + " is not the door: " + reason);
  }
  std::optional<std::vector<std::string>> display;
  if (!a.display.empty()) {
    display = platform::ListDirectory(a.display);
    if (!display.has_value()) {
      return Fail("display folder " + a.display + " not found");
    }
  }
  if (platform::MakeDirectories(dir + "/" + kDisplayFolder) !=
      platform::PlatformError::kNone) {
    return Fail("cannot make directory " + dir);
  }
  if (!platform::CopyFile(door, dir + "/" + kDoorFileName)) {
    return Fail("cannot copy the door into " + dir);
  }
  if (with_setup && !WriteStoreFiles(setup, dir, &error)) return Fail(error);
  int shown = 0;
  if (display.has_value()) {
    for (const std::string& name : *display) {
      const std::string from = a.display + "/" + name;
      if (!platform::FileExists(from)) continue;
      if (!platform::CopyFile(from, dir + "/" + kDisplayFolder + "/" + name)) {
        return Fail("cannot copy display file " + from);
      }
      ++shown;
    }
  }
  Out("store installed in " + dir + ": door" +
      (with_setup ? ", " + std::to_string(setup.items.size()) + " items"
                  : "") +
      ", " + std::to_string(shown) + " display files\n");
  return 0;
}

}  // namespace

void AddStoreCommands(CLI::App& app, int* status) {
  auto o = std::make_shared<StoreOptions>();
  CLI::App* store = app.add_subcommand("store", "the sysop's store tool");
  store->require_subcommand(1);

  CLI::App* check = store->add_subcommand(
      "check", "check a store text file: every fault with its line, and "
               "warnings of what would keep the store from selling");
  check->add_option("FILE", o->file, "the store text file")->required();
  check->add_option("--display", o->display,
                    "the store's display folder (default: display/ beside "
                    "FILE)");
  check->callback([o, status] { *status = RunCheckOrBuild(*o, false); });

  CLI::App* build = store->add_subcommand(
      "build", "write a store's data files (VNDRAC.DAT, VNDRAD.DAT) from text");
  build->add_option("FILE", o->file, "the store text file")->required();
  build->add_option("DIR", o->dir, "the store directory")->required();
  build->callback([o, status] { *status = RunCheckOrBuild(*o, true); });

  CLI::App* print = store->add_subcommand(
      "print", "print a store's data files back as a store text file");
  print->add_option("DIR", o->dir, "the store directory")->required();
  print->callback([o, status] { *status = RunPrint(*o); });

  CLI::App* install = store->add_subcommand(
      "install", "make a new store directory with the door, its data files "
                 "and display files");
  install->add_option("DIR", o->dir, "the new store directory")->required();
  install->add_option("--from", o->from, "the store text file");
  install->add_option("--display", o->display, "a folder of display files");
  install->add_option("--door", o->door,
                      "the door to copy (default: the one beside harbex)");
  install->callback([o, status] { *status = RunInstall(*o); });
}

}  // namespace harbex
