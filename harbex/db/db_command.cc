// harbex users and harbex messages: what the host database holds, for the
// sysop's console.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "harbex/commands.h"
#include "harbex/common/console.h"
#include "harbex/db/host_db.h"
#include "platform/platform.h"
#include "store/text.h"

namespace harbex {
namespace {

struct DbOptions {
  std::string store;
  std::string db_path;
};

bool OpenExistingDb(const DbOptions& a, HostDb* db, std::string* error) {
  std::string store;
  if (!FindStore(a.store, &store, error)) return false;
  const std::string path =
      a.db_path.empty() ? store + "/" + kDbFileName : a.db_path;
  if (!platform::FileExists(path)) {
    *error = "no host database " + path + " (it is made by the first visit)";
    return false;
  }
  if (!OpenHostDb(*db, path, /*create=*/false, error)) return false;
  AttachStoreSpool(*db, store);
  return true;
}

int RunUsers(const DbOptions& a) {
  HostDb db;
  std::string error;
  std::vector<UserRow> users;
  if (!OpenExistingDb(a, &db, &error) || !ListUsers(db, &users, &error)) {
    CloseHostDb(db);
    return Fail(error);
  }
  CloseHostDb(db);
  std::string out = store::PadRight("NAME", 36) + "LEVEL  EXPIRY\n";
  for (const UserRow& u : users) {
    std::string level = std::to_string(u.level);
    out += store::PadRight(Shown(u.name), 36) +
           std::string(5 - std::min<size_t>(5, level.size()), ' ') + level +
           "  " + (u.expiry.empty() ? "-" : Shown(u.expiry)) + "\n";
  }
  if (users.empty()) out += "(no users yet)\n";
  Out(out);
  return 0;
}

int RunMessages(const DbOptions& a) {
  HostDb db;
  std::string error;
  std::vector<MessageRow> messages;
  if (!OpenExistingDb(a, &db, &error) || !ListMessages(db, &messages, &error)) {
    CloseHostDb(db);
    return Fail(error);
  }
  CloseHostDb(db);
  std::string out;
  for (const MessageRow& m : messages) {
    out += "Message " + std::to_string(m.id) + "  " + Shown(m.sent_at) + "\n";
    if (m.node > 0) out += "  Node: " + std::to_string(m.node) + "\n";
    out += "  From: " + Shown(m.sender) + "  To: " + Shown(m.recipient) +
           "  Subject: " + Shown(m.subject) + "\n";
    for (const std::string& line : m.lines) {
      out += "  | " + Shown(line) + "\n";
    }
    out += "\n";
  }
  if (messages.empty()) out += "(no messages)\n";
  Out(out);
  return 0;
}

int RunNodes(const DbOptions& a) {
  HostDb db;
  std::string error;
  std::vector<NodeRow> nodes;
  if (!OpenExistingDb(a, &db, &error) || !ListNodes(db, &nodes, &error)) {
    CloseHostDb(db);
    return Fail(error);
  }
  CloseHostDb(db);
  std::string out = "NODE  " + store::PadRight("CALLER", 22) +
                    store::PadRight("ADDRESS", 24) +
                    store::PadRight("SINCE", 21) + "ACTIVITY\n";
  for (const NodeRow& n : nodes) {
    std::string number = std::to_string(n.node);
    out += std::string(4 - std::min<size_t>(4, number.size()), ' ') + number +
           "  " + store::PadRight(Shown(n.user), 21) + " " +
           store::PadRight(Shown(n.address), 23) + " " +
           store::PadRight(Shown(n.since), 20) + " " + Shown(n.activity) +
           "\n";
  }
  if (nodes.empty()) out += "(no callers on)\n";
  Out(out);
  return 0;
}

void AddDbCommand(CLI::App& app, const char* name, const char* help,
                  int (*run)(const DbOptions&), int* status) {
  auto options = std::make_shared<DbOptions>();
  CLI::App* command = app.add_subcommand(name, help);
  command->add_option("STORE", options->store, "the store directory")
      ->required();
  command->add_option("--db", options->db_path,
                      "the host database (default: STORE/harbex.db)");
  command->callback([options, run, status] { *status = run(*options); });
}

}  // namespace

void AddDbCommands(CLI::App& app, int* status) {
  AddDbCommand(app, "users", "the callers, their levels and expiry dates",
               RunUsers, status);
  AddDbCommand(app, "messages", "the messages doors left for the sysop",
               RunMessages, status);
  AddDbCommand(app, "nodes",
               "the callers on the server's nodes: caller, address, since "
               "when, what they are doing",
               RunNodes, status);
}

}  // namespace harbex
