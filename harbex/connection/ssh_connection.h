// The connection to a caller over SSH. libssh and what it loads (OpenSSL's
// libcrypto, Kerberos) are most of a megabyte in every process that maps
// them, and a telnet caller never needs them; so the connection lives in a
// module of our own, harbex-ssh.so, linked with libssh, which only a node
// that serves an SSH caller loads (after its fork), and a short-lived child
// of the server to make the host key. The server and its telnet nodes
// never map it.
#ifndef VENDORIA_HARBEX_CONNECTION_SSH_CONNECTION_H_
#define VENDORIA_HARBEX_CONNECTION_SSH_CONNECTION_H_

#include <functional>
#include <memory>
#include <string>

#include "harbex/connection/connection.h"
#include "platform/terminal.h"

namespace harbex {

// The server side of one SSH session: the key exchange with the board's
// host key, password login checked by the caller of Login, and one session
// channel with a pty and a shell, whose bytes are the caller's stream.
class SshConnection : public Connection {
 public:
  // Answers a password login: true lets the caller in.
  using PasswordCheck =
      std::function<bool(const std::string& user, const std::string& password)>;
  // Tells the server side, each time a caller's password is wrong,
  // whether they may try again.
  using FailedTry = std::function<bool()>;

  // The server side's key exchange on the accepted socket `fd` (taken
  // over) with the key at `host_key_path`, within `timeout_ms`: a client
  // that stalls here holds nothing for long. False with *error when it
  // did not complete.
  virtual bool Handshake(int fd, const std::string& host_key_path,
                         int timeout_ms, std::string* error) = 0;
  // After the handshake: at most `max_tries` password tries (fewer when
  // `failed` says no more), then the channel with its pty and shell;
  // everything within `timeout_ms`. False with *error when the caller never
  // got that far (login_failed() then says whether the passwords were
  // wrong). A null `check` lets anyone in without a password (for a caller
  // who is only to be told that the board is busy). Once the shell is
  // open, every further channel and request the client makes is refused.
  virtual bool Login(int max_tries, int timeout_ms, const PasswordCheck& check,
                     const FailedTry& failed, std::string* error) = 0;

  // The name and password the caller logged in with.
  virtual const std::string& user() const = 0;
  virtual const std::string& password() const = 0;
  virtual bool login_failed() const = 0;
};

// What the module exports, as the C symbol kSshModuleEntry: the address of
// its table. Module and program come from one build; a table of another
// version is refused.
constexpr char kSshModuleFile[] = "harbex-ssh.so";
constexpr char kSshModuleEntry[] = "harbex_ssh_module";
constexpr int kSshModuleVersion = 1;
struct SshModuleTable {
  int version;
  // Makes the host key at `path` when there is none (an Ed25519 key, the
  // file owner-only). False with *error when it cannot.
  bool (*ensure_host_key)(const std::string& path, std::string* error);
  // A new connection, before its handshake, that waits for the client
  // with `wait` (the program's platform::WaitReadable, which a hang-up or
  // the board's stop ends: the module's own copy of the platform layer
  // never sees the program's signals). Its owner deletes it.
  using WaitReadable = int (*)(int fd, int timeout_ms);
  SshConnection* (*new_connection)(WaitReadable wait);
};

// The module in this process. Once loaded it stays until the process ends
// (the connections' code is in it, and OpenSSL never unloads).
class SshModule {
 public:
  // Loads harbex-ssh.so from beside the program or ../lib/vendoria/. False
  // with *error, one line that says what is wrong, when it is missing or
  // not a module of this build.
  bool Load(std::string* error);

  bool EnsureHostKey(const std::string& path, std::string* error) const {
    return table_->ensure_host_key(path, error);
  }
  std::unique_ptr<SshConnection> NewConnection() const {
    return std::unique_ptr<SshConnection>(
        table_->new_connection(platform::WaitReadable));
  }

 private:
  const SshModuleTable* table_ = nullptr;
};

}  // namespace harbex

#endif  // VENDORIA_HARBEX_CONNECTION_SSH_CONNECTION_H_
