// harbex-ssh.so: the SSH connection with Debian's libssh in server mode,
// a module that a node loads only for an SSH caller (see
// harbex/connection/ssh_connection.h). It exports one C symbol, the table.
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "harbex/connection/deadline.h"
#include "harbex/connection/ssh_connection.h"
#include "harbex/connection/telnet_connection.h"
#include "platform/platform.h"

// The message API of libssh 0.10 (marked deprecated in favour of
// callbacks) serves one session in one process plainly enough.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace harbex {
namespace {

using Clock = std::chrono::steady_clock;

// The next message from the client within the deadline, or null.
ssh_message NextMessage(ssh_session session, Clock::time_point deadline,
                        SshModuleTable::WaitReadable wait) {
  for (;;) {
    ssh_message m = ssh_message_get(session);
    if (m != nullptr) return m;
    if (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) {
      return nullptr;
    }
    const int left = MsLeft(deadline);
    if (left == 0) return nullptr;
    if (wait(ssh_get_fd(session), left) < 0) return nullptr;
  }
}

// Why a key exchange failed: libssh's reason, or, when it gives none (a
// client that hangs up or stalls leaves it empty), what the session's
// state and the time taken show.
std::string KeyExchangeFault(ssh_session session, Clock::duration took,
                             int timeout_ms) {
  const char* said = ssh_get_error(session);
  if (said != nullptr && said[0] != '\0') return said;
  if (took >= std::chrono::milliseconds(timeout_ms)) {
    return "the client did not finish it within " +
           std::to_string((timeout_ms + 999) / 1000) + " s";
  }
  const int status = ssh_get_status(session);
  if (status & SSH_CLOSED_ERROR) return "the session ended on an error";
  if (status & SSH_CLOSED) return "the client hung up";
  return "the client broke it off";
}

// Answers a message with the protocol's refusal (libssh sends it when the
// callback returns 1).
int RefuseEveryMessage(ssh_session, ssh_message, void*) { return 1; }

class LibsshConnection final : public SshConnection {
 public:
  explicit LibsshConnection(SshModuleTable::WaitReadable wait)
      : wait_(wait) {}
  ~LibsshConnection() override;
  LibsshConnection(const LibsshConnection&) = delete;
  LibsshConnection& operator=(const LibsshConnection&) = delete;

  bool Handshake(int fd, const std::string& host_key_path, int timeout_ms,
                 std::string* error) override;
  bool Login(int max_tries, int timeout_ms, const PasswordCheck& check,
             const FailedTry& failed, std::string* error) override;
  int64_t Read(char* buffer, size_t size, int timeout_ms) override;
  bool Write(std::string_view bytes) override;
  TerminalFacts Terminal() const override { return facts_; }
  int RawFd() const override { return -1; }

  const std::string& user() const override { return user_; }
  const std::string& password() const override { return password_; }
  bool login_failed() const override { return login_failed_; }

 private:
  void SetTimeout(int timeout_ms);

  SshModuleTable::WaitReadable wait_;
  ssh_bind bind_ = nullptr;
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
  TerminalFacts facts_;
  std::string user_;
  std::string password_;
  bool login_failed_ = false;
  bool gone_ = false;
};

bool EnsureHostKey(const std::string& path, std::string* error) {
  if (platform::FileExists(path)) return true;
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
    *error = "cannot make an SSH host key";
    return false;
  }
  // Made owner-only before the key goes in.
  platform::CreateFileIfMissing(path, nullptr);
  const int rc = ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr,
                                             path.c_str());
  ssh_key_free(key);
  if (rc != SSH_OK) {
    *error = "cannot write the SSH host key " + path;
    return false;
  }
  return true;
}

LibsshConnection::~LibsshConnection() {
  if (channel_ != nullptr) {
    ssh_channel_send_eof(channel_);
    ssh_channel_close(channel_);
    ssh_channel_free(channel_);
  }
  if (session_ != nullptr) {
    ssh_disconnect(session_);
    ssh_free(session_);
  }
  if (bind_ != nullptr) ssh_bind_free(bind_);
}

bool LibsshConnection::Handshake(int fd, const std::string& host_key_path,
                              int timeout_ms, std::string* error) {
  bind_ = ssh_bind_new();
  session_ = ssh_new();
  if (bind_ == nullptr || session_ == nullptr) {
    platform::CloseDescriptor(fd);
    *error = "out of memory";
    return false;
  }
  if (ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY,
                           host_key_path.c_str()) != SSH_OK) {
    platform::CloseDescriptor(fd);
    *error = "cannot use the SSH host key " + host_key_path;
    return false;
  }
  if (ssh_bind_accept_fd(bind_, session_, fd) != SSH_OK) {
    platform::CloseDescriptor(fd);
    *error = std::string("SSH accept: ") + ssh_get_error(bind_);
    return false;
  }
  SetTimeout(timeout_ms);
  const Clock::time_point start = Clock::now();
  if (ssh_handle_key_exchange(session_) != SSH_OK) {
    *error = "SSH key exchange: " +
             KeyExchangeFault(session_, Clock::now() - start, timeout_ms);
    return false;
  }
  return true;
}

void LibsshConnection::SetTimeout(int timeout_ms) {
  // libssh's own waits, in whole seconds.
  long seconds = std::max(1, (timeout_ms + 999) / 1000);
  ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &seconds);
}

bool LibsshConnection::Login(int max_tries, int timeout_ms,
                          const PasswordCheck& check, const FailedTry& failed,
                          std::string* error) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeout_ms);
  SetTimeout(timeout_ms);
  ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD);

  int tries = 0;
  bool authenticated = false;
  bool shell = false;
  while (!shell) {
    ssh_message m = NextMessage(session_, deadline, wait_);
    if (m == nullptr) {
      *error = authenticated ? "the SSH client opened no shell in time"
                             : "the SSH client did not log in in time";
      return false;
    }
    const int type = ssh_message_type(m);
    const int subtype = ssh_message_subtype(m);
    bool handled = false;
    if (!authenticated && type == SSH_REQUEST_AUTH && !check) {
      const char* user = ssh_message_auth_user(m);
      user_ = user != nullptr ? user : "";
      authenticated = true;
      ssh_message_auth_reply_success(m, 0);
      handled = true;
    } else if (!authenticated && type == SSH_REQUEST_AUTH) {
      if (subtype == SSH_AUTH_METHOD_PASSWORD) {
        const char* user = ssh_message_auth_user(m);
        const char* password = ssh_message_auth_password(m);
        const std::string u = user != nullptr ? user : "";
        const std::string p = password != nullptr ? password : "";
        if (check(u, p)) {
          user_ = u;
          password_ = p;
          authenticated = true;
          ssh_message_auth_reply_success(m, 0);
          handled = true;
        } else if (const bool again = !failed || failed();
                   ++tries >= max_tries || !again) {
          // The refusal, then the hang-up: a client left without an
          // answer would wait for one until its own timeout.
          ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD);
          ssh_message_reply_default(m);
          ssh_message_free(m);
          login_failed_ = true;
          *error = "too many failed SSH logins";
          return false;
        }
      }
      if (!handled) {
        ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD);
        ssh_message_reply_default(m);
        handled = true;
      }
    } else if (authenticated && type == SSH_REQUEST_CHANNEL_OPEN &&
               subtype == SSH_CHANNEL_SESSION && channel_ == nullptr) {
      channel_ = ssh_message_channel_request_open_reply_accept(m);
      handled = channel_ != nullptr;
    } else if (authenticated && type == SSH_REQUEST_CHANNEL &&
               channel_ != nullptr) {
      if (subtype == SSH_CHANNEL_REQUEST_PTY) {
        const char* term = ssh_message_channel_request_pty_term(m);
        facts_ = FactsForTerminalType(term != nullptr ? term : "");
        const int width = ssh_message_channel_request_pty_width(m);
        const int height = ssh_message_channel_request_pty_height(m);
        if (width > 0 && width < 1000) facts_.columns = width;
        if (height > 0 && height < 1000) facts_.rows = height;
        ssh_message_channel_request_reply_success(m);
        handled = true;
      } else if (subtype == SSH_CHANNEL_REQUEST_SHELL) {
        ssh_message_channel_request_reply_success(m);
        handled = true;
        shell = true;
      } else if (subtype == SSH_CHANNEL_REQUEST_ENV) {
        ssh_message_channel_request_reply_success(m);
        handled = true;
      }
    }
    if (!handled) ssh_message_reply_default(m);
    ssh_message_free(m);
  }
  // From here on the caller has their one shell: a further channel, a
  // forwarding or any other request gets its refusal (libssh would
  // otherwise queue it unanswered and the client would wait for ever).
  // What came before the callback is answered the same way, taken from
  // libssh's queue without waiting for more.
  ssh_set_message_callback(session_, RefuseEveryMessage, nullptr);
  ssh_set_blocking(session_, 0);
  for (ssh_message m = ssh_message_get(session_); m != nullptr;
       m = ssh_message_get(session_)) {
    ssh_message_reply_default(m);
    ssh_message_free(m);
  }
  ssh_set_blocking(session_, 1);
  return true;
}

int64_t LibsshConnection::Read(char* buffer, size_t size, int timeout_ms) {
  if (gone_ || channel_ == nullptr) return kGone;
  if (size == 0) return 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  const uint32_t want = static_cast<uint32_t>(std::min<size_t>(size, 1 << 20));
  for (;;) {
    const int available = ssh_channel_poll(channel_, 0);
    if (available == SSH_ERROR || available == SSH_EOF ||
        ssh_channel_is_closed(channel_)) {
      gone_ = true;
      return kGone;
    }
    if (available > 0) {
      const int n = ssh_channel_read_nonblocking(channel_, buffer, want, 0);
      if (n > 0) return n;
      if (n < 0) {
        gone_ = true;
        return kGone;
      }
    }
    const int wait = timeout_ms < 0 ? -1 : MsLeft(deadline);
    if (timeout_ms >= 0 && wait == 0) return kTimedOut;
    const int ready = wait_(ssh_get_fd(session_), wait);
    if (ready < 0) return kGone;  // a hang-up signal or the board's stop
    if (ready == 0) return kTimedOut;
  }
}

bool LibsshConnection::Write(std::string_view bytes) {
  if (channel_ == nullptr || ssh_channel_is_closed(channel_)) return false;
  size_t at = 0;
  while (at < bytes.size()) {
    const uint32_t chunk =
        static_cast<uint32_t>(std::min<size_t>(bytes.size() - at, 32768));
    const int n = ssh_channel_write(channel_, bytes.data() + at, chunk);
    if (n == SSH_ERROR || n <= 0) {
      gone_ = true;
      return false;
    }
    at += static_cast<size_t>(n);
  }
  return true;
}

SshConnection* NewConnection(SshModuleTable::WaitReadable wait) {
  return new LibsshConnection(wait);
}

constexpr SshModuleTable kTable = {kSshModuleVersion, EnsureHostKey,
                                   NewConnection};

}  // namespace
}  // namespace harbex

extern "C" __attribute__((visibility("default")))
const harbex::SshModuleTable* harbex_ssh_module() {
  return &harbex::kTable;
}
