// The connection to a caller over SSH, with Debian's libssh in server
// mode: the key exchange with the board's host key, password login
// checked by the caller of Accept, and one session channel with a pty
// and a shell, whose bytes are the caller's stream.
#ifndef VENDORIA_HARBEX_CONNECTION_SSH_CONNECTION_H_
#define VENDORIA_HARBEX_CONNECTION_SSH_CONNECTION_H_

#include <functional>
#include <string>

#include "harbex/connection/connection.h"

struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_bind_struct;

namespace harbex {

// Makes the host key at `path` when there is none (an Ed25519 key, the
// file owner-only). False with *error when it cannot.
bool EnsureSshHostKey(const std::string& path, std::string* error);

class SshConnection : public Connection {
 public:
  // Answers a password login: true lets the caller in.
  using PasswordCheck =
      std::function<bool(const std::string& user, const std::string& password)>;

  SshConnection();
  ~SshConnection() override;
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  // Tells the server side, each time a caller's password is wrong,
  // whether they may try again.
  using FailedTry = std::function<bool()>;

  // The server side's key exchange on the accepted socket `fd` (taken
  // over) with the key at `host_key_path`, within `timeout_ms`: a client
  // that stalls here holds nothing for long. False with *error when it
  // did not complete.
  bool Handshake(int fd, const std::string& host_key_path, int timeout_ms,
                 std::string* error);
  // After the handshake: at most `max_tries` password tries (fewer when
  // `failed` says no more), then the channel with its pty and shell;
  // everything within `timeout_ms`. False with *error when the caller never
  // got that far (login_failed() then says whether the passwords were
  // wrong). A null `check` lets anyone in without a password (for a caller
  // who is only to be told that the board is busy). Once the shell is
  // open, every further channel and request the client makes is refused.
  bool Login(int max_tries, int timeout_ms, const PasswordCheck& check,
             const FailedTry& failed, std::string* error);

  int64_t Read(char* buffer, size_t size, int timeout_ms) override;
  bool Write(std::string_view bytes) override;
  TerminalFacts Terminal() const override { return facts_; }
  int RawFd() const override { return -1; }

  // The name and password the caller logged in with.
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  bool login_failed() const { return login_failed_; }

 private:
  void SetTimeout(int timeout_ms);

  ssh_bind_struct* bind_ = nullptr;
  ssh_session_struct* session_ = nullptr;
  ssh_channel_struct* channel_ = nullptr;
  TerminalFacts facts_;
  std::string user_;
  std::string password_;
  bool login_failed_ = false;
  bool gone_ = false;
};

}  // namespace harbex

#endif  // VENDORIA_HARBEX_CONNECTION_SSH_CONNECTION_H_
