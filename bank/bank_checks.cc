// Bank data checks.
#include "bank/bank_checks.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace bank {
namespace {

// The postal codes of the 50 states, the District of Columbia and Puerto
// Rico.
constexpr std::array<std::string_view, 52> kStateCodeTable = {
    "AK", "AL", "AR", "AZ", "CA", "CO", "CT", "DC", "DE", "FL", "GA",
    "HI", "IA", "ID", "IL", "IN", "KS", "KY", "LA", "MA", "ME", "MD",
    "MI", "MN", "MO", "MS", "MT", "NC", "ND", "NE", "NH", "NJ", "NM",
    "NV", "NY", "OH", "OK", "OR", "PA", "PR", "RI", "SC", "SD", "TN",
    "TX", "UT", "VA", "VT", "WA", "WI", "WV", "WY"};

// The text up to its first zero byte: every input is a zero-terminated text.
std::string_view UpToZero(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decimal reader: leading blanks, an optional sign, then one or more
// decimal digits, or "$" and one or more hexadecimal digits, and nothing
// after them. Any other text (a zero byte included) reads as 0. The groups
// read here are at most five characters, so the value fits easily.
int32_t ReadNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return 0;
  int32_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0 || digit >= base) return 0;
    value = value * base + digit;
  }
  return negative ? -value : value;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool IsValidRoutingNumber(std::string_view routing) {
  // The first nine characters d1 to d9. Characters past the end of a
  // shorter text are zero bytes here, which read as 0 wherever they fall:
  // d9 belongs to the group d5..d9, so such a text always fails.
  std::array<char, 9> d{};
  const std::string_view text = UpToZero(routing);
  for (size_t i = 0; i < d.size() && i < text.size(); ++i) d[i] = text[i];
  const std::string_view digits(d.data(), d.size());
  auto one = [&](size_t i) { return ReadNumber(digits.substr(i, 1)); };
  auto group = [&](size_t i, size_t n) {
    return ReadNumber(digits.substr(i, n));
  };

  static constexpr std::array<int, 9> kWeights = {3, 7, 1, 3, 7, 1, 3, 7, 1};
  int16_t sum = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    sum = static_cast<int16_t>(sum + one(i) * kWeights[i]);
  }

  bool bad = false;
  if (one(0) > 3) bad = true;
  if (one(2) == 0) bad = true;
  if (one(4) == 5 || one(4) == 6) bad = true;
  const int32_t prefix = group(0, 2);
  if (prefix == 0 || (prefix >= 13 && prefix <= 20) ||
      (prefix >= 33 && prefix <= 39)) {
    bad = true;
  }
  if (group(2, 2) == 0) bad = true;
  if (digits.substr(0, 5) == "12312") bad = true;
  for (size_t start = 0; start < 5; ++start) {
    if (group(start, 5) == 0) bad = true;
  }
  return sum != 0 && sum % 10 == 0 && !bad;
}

void StripLeadingZeros(std::string& text) {
  const size_t keep = text.find_first_not_of("0 ");
  text.erase(0, keep == std::string::npos ? text.size() : keep);
}

bool CheckNumberNotInAccount(std::string_view check_number,
                             std::string_view account_number) {
  std::string c(UpToZero(check_number));
  std::string a(UpToZero(account_number));
  StripLeadingZeros(c);
  StripLeadingZeros(a);
  if (c.empty()) return false;
  if (a.starts_with(c)) return false;
  if (a.ends_with(c)) return false;
  return true;
}

bool IsValidStateCode(std::string_view code) {
  const std::string_view text = UpToZero(code);
  for (std::string_view entry : kStateCodeTable) {
    if (EqualIgnoringCase(text, entry)) return true;
  }
  return false;
}

int16_t ErrorCheck(std::string_view check_number, std::string_view routing,
                   std::string_view account_number) {
  if (!IsValidRoutingNumber(routing)) return 4;
  if (!CheckNumberNotInAccount(check_number, account_number)) return 7;
  return 0;
}

}  // namespace bank
