// Text, money and date helpers shared by the door and ordmend.
//
// Texts are std::string holding code page 437 bytes. The system's texts are
// at most 255 characters: CutText cuts a longer one, and every helper here
// returns a result of at most 255 characters.
#ifndef VENDORIA_STORE_TEXT_H_
#define VENDORIA_STORE_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace store {

constexpr size_t kMaxText = 255;

// `text` cut to its first 255 characters.
std::string CutText(std::string_view text);

// PackedDate: the year's last two digits times 1000 plus the day of the
// year (1 = January 1). 0 stands for no date. D may exceed the year's
// length; the text forms carry it into the following years.
using PackedDate = int32_t;

// Leap rule: YY divisible by 4 (YY = 0 included); no century rule.
bool IsLeapYear(int yy);

// month 1 to 12 (0 adds no month lengths; above 12 counts as 12), day added
// unchanged, year of four digits.
PackedDate PackDate(int month, int day, int year);

// "MM/DD/YY" and "MM-DD-YY": always eight characters.
std::string PackedDateSlashText(PackedDate date);
std::string PackedDateDashText(PackedDate date);

// Two decimals, right-justified in 8 characters; longer values in full.
std::string AmountText(double amount);
// "$" and AmountText with its leading spaces removed: $5.50.
std::string DollarText(double amount);
std::string IntText(int32_t value);

// Remove every leading / trailing character whose code is 32 or below.
void TrimLeft(std::string& text);
void TrimRight(std::string& text);
// Spaces in front until the length reaches `width` (at most 255); a text
// as long or longer comes back unchanged.
std::string RightJustify(std::string_view text, int width);

// Spaces after the text until its length reaches `width`; a text as long
// or longer comes back unchanged (never cut).
std::string PadRight(std::string_view text, size_t width);

// Letters a to z made upper case; every other byte unchanged.
std::string UpperCase(std::string_view text);

}  // namespace store

#endif  // VENDORIA_STORE_TEXT_H_
