#include "harbex/node/server_link.h"

#include <charconv>

#include "platform/net.h"
#include "platform/terminal.h"

namespace harbex {
namespace {

// The server answers at once; this bounds a server that is gone or stuck.
constexpr int kAnswerWaitMs = 5000;

}  // namespace

ServerLink::~ServerLink() { platform::CloseDescriptor(fd_); }

bool ServerLink::Ask(std::string_view line, std::string* answer) {
  answer->clear();
  if (fd_ < 0) return false;
  if (!platform::SendAll(fd_, std::string(line) + "\n", kAnswerWaitMs)) {
    return false;
  }
  // One line back, read a byte at a time so nothing after it is taken.
  while (answer->size() <= kLinkMaxLine) {
    char ch = 0;
    const int64_t n = platform::ReadInput(fd_, &ch, 1, kAnswerWaitMs);
    if (n <= 0) return false;
    if (ch == '\n') return true;
    *answer += ch;
  }
  return false;
}

bool ServerLink::SessionUp(int* node, std::string* refusal) {
  std::string answer;
  if (!Ask(kLinkSessionUp, &answer)) return false;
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

bool ServerLink::LoginFailed() {
  if (fd_ < 0) return true;
  std::string answer;
  // A server that cannot answer leaves the call to its own count.
  return !Ask(kLinkLoginFailed, &answer) || answer != kLinkStop;
}

}  // namespace harbex
