#include "door/strings.h"

namespace door {

namespace {

struct Entry {
  int id;
  const char* text;
};

// Fixed texts of the receipt. 2005 and 2007 are carried but not used.
constexpr Entry kTable[] = {
    {2000, "Thank you, "},
    {2001, "for your purchase."},
    {2002, "Here is a list of the item(s) you purchased and the total:"},
    {2003, "Again thanks for your purchase!!!"},
    {2004,
     "If you have any questions regarding this transaction, Please contact "
     "your sysop."},
    {2005,
     "Unable to create file,  Contact your Sysop for a copy of the receipt!"},
    {2006, "Your total is: "},
    {2007,
     "Thank you for using Paywell Express(tm) by Kestrel Clearing Lines"},
};

// A loaded string is at most this long (a buffer of 81 bytes).
constexpr size_t kMaxLoaded = 80;

}  // namespace

std::string LoadString(int id) {
  for (const Entry& e : kTable) {
    if (e.id == id) return std::string(e.text).substr(0, kMaxLoaded);
  }
  return "";
}

}  // namespace door
