#include "checkout/check_preview.h"

#include <string>

#include "checkout/questionnaire.h"
#include "checkout/screens.h"
#include "checkout/visit_state.h"
#include "host/host_commands.h"
#include "platform/platform.h"
#include "store/records.h"
#include "store/text.h"

namespace checkout {
namespace {

namespace order = store::order;

// Code page 437 box and shadow characters.
constexpr char kTopLeft = '\xC9';      // double top left corner
constexpr char kDouble = '\xCD';       // double horizontal
constexpr char kTopRight = '\xBB';     // double top right corner
constexpr char kVertical = '\xBA';     // double vertical
constexpr char kTeeLeft = '\xC7';      // double vertical, single right
constexpr char kSingle = '\xC4';       // single horizontal
constexpr char kTeeRight = '\xB6';     // double vertical, single left
constexpr char kBottomLeft = '\xC8';   // double bottom left corner
constexpr char kBottomRight = '\xBC';  // double bottom right corner
constexpr char kShade = '\xB1';        // the shadow
constexpr char kHalfBlock = '\xDE';    // right half block
constexpr char kSquare = '\xFE';       // small square

// Width of the check's face between its left and right borders.
constexpr int kFaceWidth = 75;

std::string Rep(int n, char c) { return std::string(n, c); }
std::string Blanks(int n) { return Rep(n, ' '); }

std::string FieldText(store::Field field, int width) {
  return PadOrCut(store::GetText(State().current_order, field), width);
}

// The amount slot is nine characters followed by three blanks. An amount
// whose text is longer than nine characters takes up those blanks rather
// than being cut, so the check never shows a wrong amount; the face keeps
// its width.
std::string AmountSlot() {
  const std::string text =
      store::DollarText(store::GetFloat(State().current_order, order::kAmount));
  if (text.size() <= 9) return PadOrCut(text, 9) + Blanks(3);
  return PadOrCut(text, 12);
}

}  // namespace

std::string PadOrCut(std::string_view text, int width) {
  if (width <= 0) return std::string();
  std::string result(text.substr(0, static_cast<size_t>(width)));
  result.resize(static_cast<size_t>(width), ' ');
  return result;
}

void ShowCheckPreview(HostWindow w) {
  const platform::Date today = platform::Today();
  const std::string date = store::PackedDateSlashText(
      store::PackDate(today.month, today.day, today.year));
  host::HostClearScreen(w);
  const bool mono = host::HostTerminalMode(w) == 'M';

  // CK: the check's colours; SH: the shadow's. A plain terminal gets the
  // bare escape byte in their place, and no shadow colour on the first
  // three lines.
  const std::string ck = mono ? "\x1B" : "\x1B[0;30;46m";
  const std::string sh = mono ? "\x1B" : "\x1B[1;37;40m";
  const std::string sh_top = mono ? "" : sh;
  const std::string& c4 = C(kC4);
  const std::string left = ck + kVertical;
  const std::string right = std::string(1, kVertical) + sh + kShade;
  const std::string right_top = std::string(1, kVertical) + sh_top + kShade;
  const std::string rule_line =
      ck + kTeeLeft + Rep(kFaceWidth, kSingle) + kTeeRight + sh + kShade;

  const std::string lines[] = {
      // 1
      ck + kTopLeft + Rep(kFaceWidth, kDouble) + kTopRight + sh_top,
      // 2
      left + "  " + c4 + "A. " + ck + FieldText(order::kCompany, 40) +
          Blanks(17) + c4 + "K. " + ck + FieldText(order::kCheckNumber, 6) +
          Blanks(4) + right_top,
      // 3
      left + "  " + c4 + "B. " + ck + FieldText(order::kFirstName, 20) + c4 +
          "  C. " + ck + FieldText(order::kLastName, 20) +
          "          Date: " + date + " " + right_top,
      // 4
      left + "  " + c4 + "D. " + ck + FieldText(order::kJointFirstName, 20) +
          c4 + "  E. " + ck + FieldText(order::kJointLastName, 20) +
          Blanks(25) + right,
      // 5
      left + "  " + c4 + "F. " + ck + FieldText(order::kStreet, 40) +
          Blanks(30) + right,
      // 6: the state as stored, two letters once it has passed its rule
      left + "  " + c4 + "G. " + ck + FieldText(order::kCity, 30) + c4 +
          "  H. " + ck + store::GetText(State().current_order, order::kState) +
          c4 + "   I. " + ck + FieldText(order::kZip, 5) + Blanks(22) + right,
      // 7
      left + "  " + c4 + "J. " + ck + FieldText(order::kPhone, 13) +
          Blanks(57) + right,
      // 8
      rule_line,
      // 9
      left + "  Pay To: " +
          PadOrCut(store::GetText(State().config, store::config::kPayeeName),
                   40) +
          "    Amount:  " + AmountSlot() + right,
      // 10
      left + Blanks(9) + Rep(44, kSingle) + Blanks(22) + right,
      // 11
      left + "  Exactly:" + Blanks(56) + "Dollars" + Blanks(2) + right,
      // 12
      left + Blanks(10) + Rep(56, kSingle) + Blanks(9) + right,
      // 13
      rule_line,
      // 14
      left + Blanks(3) + c4 + "L.  " + ck + kHalfBlock + "| " +
          FieldText(order::kRoutingNumber, 9) + " " + kHalfBlock + "|" +
          Blanks(8) + c4 + "M.  " + ck + FieldText(order::kAccountNumber, 18) +
          " " + kVertical + kSquare + Blanks(20) + right,
      // 15
      ck + kBottomLeft + Rep(kFaceWidth, kDouble) + kBottomRight + sh + kShade,
      // 16: the bottom shadow, one column to the right
      " " + Rep(kFaceWidth + 2, kShade),
      // 17
      " ",
  };
  for (const std::string& line : lines) host::HostPrintLine(w, line);
}

bool RunCheckCorrections(HostWindow w) {
  for (;;) {
    ShowCheckPreview(w);
    host::HostPrintLine(w, C(kC9) + "Choose a " + C(kC7) + "Letter" + C(kC9) +
                               " to correct, or");
    host::HostPrint(w, C(kC7) + "(X)" + C(kC9) + " to Continue or " + C(kC7) +
                           "(Q)" + C(kC9) + " to Abort transaction");
    const char key = host::HostGetKey(w, "ABCDEFGHIJKLMQX");
    bool done = false;
    if (key >= 'A' && key <= 'M') {
      if (!AskDraftField(w, key - 'A' + 1)) return false;
    } else if (key == 'Q') {
      AbortNotice(w);
      return false;
    } else if (key == 'X') {
      done = true;
    }
    // Any other reply from the host changes nothing: the check is drawn
    // again.
    if (host::HostCallerGone(w)) return false;
    if (done) return true;
  }
}

}  // namespace checkout
