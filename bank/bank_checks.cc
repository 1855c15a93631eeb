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
// The texts are a few characters, shorter than a library search's start.
std::string_view UpToZero(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] != '\0') ++n;
  return text.substr(0, n);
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

// The text after its leading run of '0' and ' ' characters.
std::string_view WithoutLeadingZeros(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == '0' || text[start] == ' ')) {
    ++start;
  }
  return text.substr(start);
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
  char d[9] = {};
  const std::string_view text = UpToZero(routing);
  for (size_t i = 0; i < 9 && i < text.size(); ++i) d[i] = text[i];

  // Each character as a number: its digit, and 0 for anything else (a
  // single blank, sign or "$" reads as nothing, so as 0).
  int digit[9];
  bool all_digits = true;
  for (size_t i = 0; i < 9; ++i) {
    const unsigned value = static_cast<unsigned char>(d[i]) - '0';
    all_digits = all_digits && value < 10;
    digit[i] = value < 10 ? static_cast<int>(value) : 0;
  }
  static constexpr int kWeights[9] = {3, 7, 1, 3, 7, 1, 3, 7, 1};
  int16_t sum = 0;
  for (size_t i = 0; i < 9; ++i) {
    sum = static_cast<int16_t>(sum + digit[i] * kWeights[i]);
  }

  // The groups d1d2 and d3d4 as numbers, and whether one of the five
  // groups of five reads as 0: for nine digits plain arithmetic (a group
  // of five is 0 only when it is five zeros), else the decimal reader with
  // its blanks, signs and "$".
  int32_t prefix;
  int32_t d3d4;
  bool zero_group = false;
  if (all_digits) {
    prefix = digit[0] * 10 + digit[1];
    d3d4 = digit[2] * 10 + digit[3];
    int zeros = 0;
    for (size_t i = 0; i < 9; ++i) {
      zeros = digit[i] == 0 ? zeros + 1 : 0;
      if (zeros >= 5) zero_group = true;
    }
  } else {
    prefix = ReadNumber(std::string_view(d, 2));
    d3d4 = ReadNumber(std::string_view(d + 2, 2));
    for (size_t start = 0; start < 5; ++start) {
      if (ReadNumber(std::string_view(d + start, 5)) == 0) zero_group = true;
    }
  }

  bool bad = zero_group;
  if (digit[0] > 3) bad = true;
  if (digit[2] == 0) bad = true;
  if (digit[4] == 5 || digit[4] == 6) bad = true;
  if (prefix == 0 || (prefix >= 13 && prefix <= 20) ||
      (prefix >= 33 && prefix <= 39)) {
    bad = true;
  }
  if (d3d4 == 0) bad = true;
  if (std::string_view(d, 5) == "12312") bad = true;
  return sum != 0 && sum % 10 == 0 && !bad;
}

void StripLeadingZeros(std::string& text) {
  text.erase(0, text.size() - WithoutLeadingZeros(text).size());
}

bool CheckNumberNotInAccount(std::string_view check_number,
                             std::string_view account_number) {
  const std::string_view c = WithoutLeadingZeros(UpToZero(check_number));
  const std::string_view a = WithoutLeadingZeros(UpToZero(account_number));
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
