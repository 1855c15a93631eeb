#include "harbex/node/server_link.h"

#include <algorithm>
#include <charconv>

#include "harbex/node/login.h"
#include "platform/net.h"
#include "platform/terminal.h"

namespace harbex {
namespace {

// The server answers at once; this bounds a server that is gone or stuck.
constexpr int kAnswerWaitMs = 5000;
// A write waits for the server's transaction and its sync, which waits for
// the host database's lock at most 15 s.
constexpr int kStoreWaitMs = 30 * 1000;

}  // namespace

ServerLink::~ServerLink() { Close(); }

void ServerLink::Close() {
  platform::CloseDescriptor(fd_);
  fd_ = -1;
}

bool ServerLink::Ask(std::string_view line, std::string* answer, int wait_ms,
                     bool* sent) {
  answer->clear();
  if (sent != nullptr) *sent = false;
  if (fd_ < 0) return false;
  if (!platform::SendAll(fd_, std::string(line) + "\n", wait_ms)) {
    return false;
  }
  if (sent != nullptr) *sent = true;
  // One line back, read a byte at a time so nothing after it is taken.
  while (answer->size() <= kLinkMaxLine) {
    char ch = 0;
    const int64_t n = platform::ReadInput(fd_, &ch, 1, wait_ms);
    if (n <= 0) return false;
    if (ch == '\n') return true;
    *answer += ch;
  }
  return false;
}

WriteDelegate::Outcome ServerLink::Store(const std::string& text,
                                         std::string* answer) {
  return StoreLine(kLinkStore, text, answer);
}

WriteDelegate::Outcome ServerLink::StoreNames(const std::string& text,
                                              std::string* answer) {
  return StoreLine(kLinkNames, text, answer);
}

WriteDelegate::Outcome ServerLink::StoreLine(std::string_view kind,
                                             const std::string& text,
                                             std::string* answer) {
  if (fd_ < 0 || text.size() + kind.size() > kLinkMaxLine) {
    return Outcome::kRefused;
  }
  bool sent = false;
  if (Ask(std::string(kind) + text, answer, kStoreWaitMs, &sent)) {
    return *answer == kLinkRefused ? Outcome::kRefused : Outcome::kStored;
  }
  // Part of a line may have gone: the link is of no more use.
  Close();
  return sent ? Outcome::kUnknown : Outcome::kRefused;
}

void ServerLink::SetActivity(const std::string& activity) {
  const std::string text = ActivityText(activity);
  if (fd_ < 0 || text.size() + kLinkActivity.size() > kLinkMaxLine) return;
  if (!platform::SendAll(fd_, std::string(kLinkActivity) + text + "\n",
                         kAnswerWaitMs)) {
    Close();
  }
}

bool ServerLink::SessionUp(int* node, std::string* refusal) {
  std::string answer;
  if (!Ask(kLinkSessionUp, &answer, kAnswerWaitMs)) return false;
  if (answer.rfind(kLinkBusy, 0) == 0) {
    *refusal = answer.substr(kLinkBusy.size());
    return true;
  }
  if (answer.rfind(kLinkNode, 0) != 0) return false;
  const char* digits = answer.data() + kLinkNode.size();
  int number = 0;
  const auto [end, ec] =
      std::from_chars(digits, answer.data() + answer.size(), number);
  if (ec != std::errc() || end != answer.data() + answer.size() ||
      number < 1) {
    return false;
  }
  *node = number;
  return true;
}

bool LinkLineName(std::string_view line, std::string_view word,
                  std::string* name) {
  name->clear();
  if (line == word) return true;
  if (line.size() <= word.size() + 1 || line.substr(0, word.size()) != word ||
      line[word.size()] != ' ') {
    return false;
  }
  const std::string_view rest = line.substr(word.size() + 1);
  if (rest.size() > 4 * kMaxLoginName) return false;
  for (const unsigned char ch : rest) {
    if (ch < 32 || ch == 127) return false;
  }
  *name = std::string(rest);
  return true;
}

bool ServerLink::LoginFailed(const std::string& account) {
  if (fd_ < 0) return true;
  std::string answer;
  std::string line(kLinkLoginFailed);
  if (!account.empty()) line += " " + account;
  // A server that cannot answer leaves the call to its own count.
  return !Ask(line, &answer, kAnswerWaitMs) || answer != kLinkStop;
}

int64_t ServerLink::AccountWait(const std::string& name) {
  std::string answer;
  if (fd_ < 0 || name.empty() ||
      !Ask(std::string(kLinkAccount) + " " + name, &answer, kAnswerWaitMs) ||
      answer.rfind(kLinkWait, 0) != 0) {
    return 0;
  }
  int64_t seconds = 0;
  const char* digits = answer.data() + kLinkWait.size();
  const auto [end, ec] =
      std::from_chars(digits, answer.data() + answer.size(), seconds);
  if (ec != std::errc() || end != answer.data() + answer.size()) return 0;
  return std::max<int64_t>(seconds, 0);
}

void ServerLink::LoggedIn(const std::string& name) {
  if (fd_ < 0 || name.empty()) return;
  if (!platform::SendAll(fd_, std::string(kLinkLoggedIn) + " " + name + "\n",
                         kAnswerWaitMs)) {
    Close();
  }
}

}  // namespace harbex
