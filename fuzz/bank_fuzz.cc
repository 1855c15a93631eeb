// The bank exports, ERRORCHECK and ENCRYPTROUTING, on any bytes, and the
// routing key setting on any value.
//
// Input (read with FuzzedDataProvider): the check, routing and account
// texts, then for the scrambler a routing text and, when a flag is set, a
// value for VENDORIA_ROUTING_KEY. A text of 255 bytes or more is passed
// without a zero byte in a buffer of exactly 255 bytes: the door may read
// no further.
//
// Checked: ERRORCHECK gives 0, 4 or 7; 4 depends on the first nine
// characters of the routing number alone and always comes for a shorter
// one; otherwise 7 comes exactly when the check number, without its
// leading zeros and blanks, is empty or begins or ends the account number
// taken the same way. ENCRYPTROUTING writes the length 9 and nine digits,
// which are those of the key in force (the setting when valid, else the
// built-in key) applied to the first nine characters, and nothing else.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/support/fuzz_host.h"

namespace {

using fuzzsupport::Door;
using fuzzsupport::Shown;

constexpr size_t kMaxRead = 255;

// A host text in memory of exactly its size: zero-terminated when it is
// shorter than 255 bytes, else 255 bytes with no zero.
struct HostText {
  std::unique_ptr<char[]> bytes;
  std::string text;  // what the door may see
  explicit HostText(std::string s) {
    s = s.substr(0, s.find('\0'));
    if (s.size() >= kMaxRead) {
      s.resize(kMaxRead);
      bytes.reset(new char[kMaxRead]);
      std::memcpy(bytes.get(), s.data(), kMaxRead);
    } else {
      bytes.reset(new char[s.size() + 1]);
      std::memcpy(bytes.get(), s.c_str(), s.size() + 1);
    }
    text = s;
  }
  const char* get() const { return bytes.get(); }
};

std::string WithoutLeadingZerosAndBlanks(const std::string& s) {
  const size_t keep = s.find_first_not_of("0 ");
  return keep == std::string::npos ? std::string() : s.substr(keep);
}

struct Key {
  std::array<int, 10> map;
  std::array<int, 9> order;
};
constexpr Key kBuiltIn = {{7, 4, 9, 0, 6, 2, 8, 1, 3, 5},
                          {6, 3, 8, 1, 5, 0, 7, 2, 4}};

// The setting as the guide describes it: ten map digits, each once, ":",
// nine position digits 0 to 8, each once.
bool ParseKey(const std::string& text, Key* key) {
  if (text.size() != 20 || text[10] != ':') return false;
  Key k;
  int seen_map = 0, seen_order = 0;
  for (int d = 0; d < 10; ++d) {
    const char c = text[d];
    if (c < '0' || c > '9' || (seen_map >> (c - '0') & 1)) return false;
    seen_map |= 1 << (c - '0');
    k.map[d] = c - '0';
  }
  for (int i = 0; i < 9; ++i) {
    const char c = text[11 + i];
    if (c < '0' || c > '8' || (seen_order >> (c - '0') & 1)) return false;
    seen_order |= 1 << (c - '0');
    k.order[i] = c - '0';
  }
  *key = k;
  return true;
}

std::string Scramble(const std::string& routing, const Key& key) {
  std::string mapped;
  for (size_t i = 0; i < 9; ++i) {
    const char c = i < routing.size() ? routing[i] : '0';
    const int d = c >= '0' && c <= '9' ? c - '0' : 0;
    mapped += static_cast<char>('0' + key.map[d]);
  }
  std::string out;
  for (int i = 0; i < 9; ++i) out += mapped[key.order[i]];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("VENDORIA_ROUTING_KEY");
  Door& door = fuzzsupport::LoadDoor();
  // The guide's worked example.
  unsigned char result[256] = {};
  door.encrypt_routing(result, "011000015");
  FUZZ_CHECK(std::string(reinterpret_cast<char*>(result + 1), 9) == "772477447",
             "the built-in key's example");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Door& door = fuzzsupport::LoadDoor();
  FuzzedDataProvider in(bytes, size);
  const HostText check(in.ConsumeRandomLengthString(300));
  const HostText routing(in.ConsumeRandomLengthString(300));
  const HostText account(in.ConsumeRandomLengthString(300));
  const HostText scramble(in.ConsumeRandomLengthString(300));
  const bool set_key = in.ConsumeBool();
  const std::string key_text = in.ConsumeRandomLengthString(40);

  const int16_t code =
      door.error_check(check.get(), routing.get(), account.get());
  const std::string what = "ERRORCHECK(" + Shown(check.text) + ", " +
                           Shown(routing.text) + ", " + Shown(account.text) +
                           ") = " + std::to_string(code);
  FUZZ_CHECK(code == 0 || code == 4 || code == 7, what);
  // Only the first nine characters of the routing number count, and it is
  // judged before anything else.
  const HostText nine(routing.text.substr(0, 9));
  const HostText none("");
  const HostText one("1");
  const bool routing_fails =
      door.error_check(one.get(), nine.get(), none.get()) == 4;
  FUZZ_CHECK((code == 4) == routing_fails, what + ", routing judged apart");
  FUZZ_CHECK(door.error_check(check.get(), nine.get(), account.get()) == code,
             what + ", past nine characters");
  FUZZ_CHECK(routing.text.size() >= 9 || code == 4, what + ", short routing");
  FUZZ_CHECK(door.error_check(nullptr, nullptr, nullptr) == 4, "null texts");
  if (code != 4) {
    const std::string c = WithoutLeadingZerosAndBlanks(check.text);
    const std::string a = WithoutLeadingZerosAndBlanks(account.text);
    const bool inside = c.empty() || a.starts_with(c) || a.ends_with(c);
    FUZZ_CHECK((code == 7) == inside, what + ", check number rule");
  }

  if (set_key) {
    setenv("VENDORIA_ROUTING_KEY", key_text.c_str(), 1);
  } else {
    unsetenv("VENDORIA_ROUTING_KEY");
  }
  Key key = kBuiltIn;
  if (set_key) ParseKey(key_text.substr(0, key_text.find('\0')), &key);
  unsigned char result[256];
  std::memset(result, 0xA5, sizeof result);
  door.encrypt_routing(result, scramble.get());
  const std::string got(reinterpret_cast<char*>(result + 1), 9);
  const std::string expected = Scramble(scramble.text, key);
  FUZZ_CHECK(result[0] == 9 && got == expected,
             "ENCRYPTROUTING(" + Shown(scramble.text) + ") under " +
                 (set_key ? Shown(key_text) : std::string("no setting")) +
                 " gave " + Shown(got) + ", not " + expected);
  for (size_t i = 10; i < sizeof result; ++i) {
    FUZZ_CHECK(result[i] == 0xA5, "ENCRYPTROUTING wrote result byte " +
                                      std::to_string(i));
  }
  return 0;
}
