#include "store/text.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace store {
namespace {

constexpr int kMonthLengths[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

int YearLength(int yy) { return IsLeapYear(yy) ? 366 : 365; }

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

void AppendTwoDigits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// Both date texts: the day number is carried into the following years,
// then walked through the months of the year it lands in.
std::string PackedDateText(PackedDate date, char separator) {
  int yy = date / 1000;
  int d = date % 1000;
  while (d > YearLength(yy)) {
    d -= YearLength(yy);
    ++yy;
  }
  const int* lengths = kMonthLengths[IsLeapYear(yy) ? 1 : 0];
  int month = 1;
  while (month < 12 && d > lengths[month - 1]) {
    d -= lengths[month - 1];
    ++month;
  }
  // Day 0 is January 1; a negative day number (only in a damaged record)
  // is shown the same way so that the text keeps its eight characters.
  if (d < 1) d = 1;
  int year = yy % 100;
  if (year < 0) year += 100;
  std::string text;
  AppendTwoDigits(text, month);
  text.push_back(separator);
  AppendTwoDigits(text, d);
  text.push_back(separator);
  AppendTwoDigits(text, year);
  return text;
}

}  // namespace

std::string CutText(std::string_view text) {
  return std::string(text.substr(0, kMaxText));
}

bool IsLeapYear(int yy) { return yy % 4 == 0; }

PackedDate PackDate(int month, int day, int year) {
  // The year's decimal text without its first two characters: 1995 -> 95.
  std::string digits = std::to_string(year);
  digits.erase(0, digits.size() < 2 ? digits.size() : 2);
  int yy = 0;
  for (char c : digits) {
    // Years outside four digits are outside the contract; the bound keeps
    // the result inside 32 bits.
    if (c < '0' || c > '9' || yy >= 100000) break;
    yy = yy * 10 + (c - '0');
  }
  const int* lengths = kMonthLengths[IsLeapYear(yy) ? 1 : 0];
  if (month > 12) month = 12;
  if (day < 0) day = 0;
  if (day > 65535) day = 65535;
  int d = day;
  for (int m = 1; m < month; ++m) d += lengths[m - 1];
  return yy * 1000 + d;
}

std::string PackedDateSlashText(PackedDate date) {
  return PackedDateText(date, '/');
}

std::string PackedDateDashText(PackedDate date) {
  return PackedDateText(date, '-');
}

std::string AmountText(double amount) {
  // "%.2f" as to_chars writes it (the same text for every double, without
  // printf's work); the largest double has 309 digits before the point.
  char text[400];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, amount,
                                       std::chars_format::fixed, 2);
  if (ec == std::errc()) {
    return RightJustify(
        std::string_view(text, static_cast<size_t>(end - text)), 8);
  }
  const int length = std::snprintf(text, sizeof text, "%.2f", amount);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof text) {
    return std::string();
  }
  return RightJustify(std::string_view(text, static_cast<size_t>(length)), 8);
}

std::string DollarText(double amount) {
  const std::string text = AmountText(amount);
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  std::string result = "$";
  result.append(text, start, kMaxText - 1);
  return result;
}

std::string IntText(int32_t value) { return std::to_string(value); }

void TrimLeft(std::string& text) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  text.erase(0, start);
}

void TrimRight(std::string& text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  text.resize(end);
}

std::string PadRight(std::string_view text, size_t width) {
  std::string result(text);
  if (result.size() < width) result.append(width - result.size(), ' ');
  return result;
}

std::string RightJustify(std::string_view text, int width) {
  if (width > static_cast<int>(kMaxText)) width = static_cast<int>(kMaxText);
  std::string result;
  if (width > 0 && text.size() < static_cast<size_t>(width)) {
    result.assign(static_cast<size_t>(width) - text.size(), ' ');
  }
  result.append(text.substr(0, kMaxText - result.size()));
  return result;
}

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

}  // namespace store
