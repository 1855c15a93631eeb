#include "checkout/receipt.h"

#include <algorithm>
#include <cstring>

#include "checkout/visit_state.h"
#include "door/strings.h"
#include "host/host_commands.h"
#include "platform/platform.h"
#include "store/records.h"
#include "store/text.h"

namespace checkout {

namespace {

namespace order = store::order;

struct Protocol {
  char key;
  const char* menu_text;
  int16_t number;
};

// In menu order. No key gives protocol 4.
constexpr Protocol kProtocols[] = {
    {'Z', ") Zmodem", 1}, {'X', ") XModem/crc", 2}, {'K', ") XModem/1k", 3},
    {'Y', ") YModem", 5}, {'G', ") YModem/G", 6},
};

constexpr char kReceiptFileName[] = "VNDRCPT.TXT";

// The longest path HostSendFile carries whole: its request is the protocol
// digit, "~" and the path in 255 characters.
constexpr size_t kMaxSendPath = store::kMaxText - 2;

// Directories tried after ReceiptDirectory() when something that is not
// this user's own directory holds its name: <pid>-1/, <pid>-2/, ...
constexpr int kSpareReceiptDirectories = 9;

// Makes `receipts/` and this process's directory in it, both this user's
// own and owner-only, and returns the receipt's path there; empty when
// none can be had. A directory of this process's name that belongs to
// another user, or a link in its place, is never entered: the receipt
// then goes to the first spare directory that can be made this user's own,
// so the caller still gets it and nothing outside is touched.
std::string PrepareReceiptPath() {
  const std::string dir = ReceiptDirectory();
  const std::string own = dir.substr(0, dir.size() - 1);  // without '/'
  const std::string receipts = own.substr(0, own.rfind('/'));
  if (platform::MakeOwnDirectory(receipts) != platform::PlatformError::kNone) {
    return std::string();
  }
  for (int spare = 0; spare <= kSpareReceiptDirectories; ++spare) {
    const std::string candidate =
        spare == 0 ? own : own + "-" + std::to_string(spare);
    if (platform::MakeOwnDirectory(candidate) ==
        platform::PlatformError::kNone) {
      return candidate + "/" + kReceiptFileName;
    }
  }
  return std::string();
}

// Writes `contents` over the receipt at `path` and cuts the file to their
// length (an old receipt's file is reused, never emptied first). False
// when any step fails; a file that was only partly written is never sent.
bool WriteReceipt(const std::string& path, const std::string& contents) {
  platform::PlatformError error = platform::PlatformError::kNone;
  int64_t old_length = 0;
  const platform::FileHandle file =
      platform::OpenOwnFileForWriting(path, &error, &old_length);
  if (file == platform::kNoFile) return false;
  const int64_t size = static_cast<int64_t>(contents.size());
  // Cut only when the old receipt was longer: a truncate costs far more
  // than the look at the length that the open made.
  const bool ok =
      platform::WriteFile(file, contents.data(), contents.size()) == size &&
      (old_length <= size || platform::TruncateFile(file, size));
  platform::CloseFile(file);
  return ok;
}

}  // namespace

std::string ReceiptDirectory() {
  return store::ModuleDirectory() + "receipts/" +
         std::to_string(platform::ProcessId()) + "/";
}

std::string ReceiptPath() { return ReceiptDirectory() + kReceiptFileName; }

std::vector<std::string> ReceiptLines() {
  const VisitState& s = State();
  const store::OrderRecord& o = s.current_order;
  std::vector<std::string> lines;

  std::string first = door::LoadString(2000) + " ";
  if (s.business_check) first += store::GetText(o, order::kCompany) + ", ";
  std::string first_name = store::GetText(o, order::kFirstName);
  std::string last_name = store::GetText(o, order::kLastName);
  store::TrimRight(first_name);
  store::TrimRight(last_name);
  first += first_name + " " + last_name + " " + door::LoadString(2001);
  lines.push_back(first);
  lines.push_back("");
  lines.push_back(door::LoadString(2002));
  lines.push_back("");

  // Only loaded slots: flags of slots past ItemCount may be left over from
  // an earlier visit and never reach the stored order either.
  const int count = std::clamp<int>(s.item_count, 0, kCatalogSlots);
  for (int i = 1; i <= count; ++i) {
    const CatalogSlot& slot = s.catalog[i];
    if (!slot.selected) continue;
    const std::string name(slot.name, strnlen(slot.name, sizeof slot.name));
    lines.push_back("  " + store::PadRight(name, 66) + "$" +
                    store::AmountText(slot.price));
  }
  lines.push_back("");
  lines.push_back(store::PadRight(door::LoadString(2006), 66) + "   $" +
                  store::AmountText(s.selection_total));
  lines.push_back("");
  lines.push_back("");
  lines.push_back(door::LoadString(2003));
  lines.push_back("");
  lines.push_back(door::LoadString(2004));
  lines.push_back("");
  return lines;
}

void OfferReceipt(HostWindow w) {
  if (!host::HostAskYesNo(w, "Would you like to Download a Receipt?", true)) {
    return;
  }
  host::HostPrintLine(w, " ");
  host::HostPrintLine(w, "Please Choose a Protocol : ");
  host::HostPrintLine(w, " ");
  for (const Protocol& p : kProtocols) {
    host::HostPrintLine(w, C(kC7) + "(" + C(kC4) + std::string(1, p.key) +
                               C(kC7) + p.menu_text);
  }
  host::HostPrintLine(w, " ");
  host::HostPrintLine(
      w, C(kC7) + "(" + C(kC4) + "A" + C(kC7) + ") Abort" + C(kC9));
  host::HostPrint(w, "Enter your choice : ");
  const char key = host::HostGetKey(w, "ZXKYGA");

  // "A", or a key the menu never offered (a broken host): no receipt.
  int16_t protocol = 0;
  for (const Protocol& p : kProtocols) {
    if (p.key == key) protocol = p.number;
  }
  if (protocol == 0) return;

  host::HostPrintLine(w, " ");
  host::HostPrintLine(w, "Press Enter when ready for the Download!!!");
  host::HostPause(w);
  host::HostPrintLine(w, " ");
  host::HostPrintLine(w, "Press Control-X to abort Transfer");

  std::string contents;
  for (const std::string& line : ReceiptLines()) contents += line + "\r\n";
  const std::string path = PrepareReceiptPath();
  if (path.empty() || path.size() > kMaxSendPath ||
      !WriteReceipt(path, contents)) {
    host::HostPrintLine(w, " ");
    host::HostPrintLine(w,
                        "Unable to Send Receipt!!!  Contact Sysop for Receipt");
    host::HostPause(w);
    return;
  }
  host::HostSendFile(w, path, protocol);
  host::HostPrintLine(w, " ");
  host::HostPrintLine(w, "Receipt Sent!!!");
  host::HostPause(w);
}

}  // namespace checkout
