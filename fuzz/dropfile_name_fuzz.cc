// The drop files' name rules (harbex dropfile): the kind a file's name
// says (DropFileKindOfName, DropFileKindOfFormat) and the node of a
// DORINFOn.DEF (DropFileNodeOfName), on any path.
//
// Input: the path.
//
// Checked beyond not crashing: a kind exactly when the name after the
// last '/' is, in any case, DOOR32.SYS, DOOR.SYS, CHAIN.TXT, DOORFILE.SR,
// SFDOORS.DAT or DORINFOn.DEF with n one of 1 to 9, 0, A to Z; a node
// exactly for a DORINFOn.DEF, 1 to 9 for those digits, 10 for 0 and 11 to
// 36 for A to Z; the same answers for the path in upper or lower case and
// under another directory; a --format value that is a plain name means the
// same kind; the kind's own name says that kind again.
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/support/fuzz_host.h"
#include "harbex/dropfile/dropfile.h"

namespace {

using fuzzsupport::Shown;
using harbex::DropFileKind;

std::string Cased(std::string text, bool upper) {
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
  }
  return text;
}

// The node character's number: 1 to 9, 0 as 10, A to Z as 11 to 36.
int NodeOf(char n) {
  if (n >= '1' && n <= '9') return n - '0';
  if (n == '0') return 10;
  if (n >= 'A' && n <= 'Z') return 11 + (n - 'A');
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const size_t slash = path.rfind('/');
  const std::string base =
      Cased(slash == std::string::npos ? path : path.substr(slash + 1), true);

  std::optional<DropFileKind> want;
  int want_node = 0;
  if (base == "DOOR32.SYS") want = DropFileKind::kDoor32Sys;
  if (base == "DOOR.SYS") want = DropFileKind::kDoorSys;
  if (base == "CHAIN.TXT") want = DropFileKind::kChainTxt;
  if (base == "DOORFILE.SR") want = DropFileKind::kDoorFileSr;
  if (base == "SFDOORS.DAT") want = DropFileKind::kSfDoorsDat;
  if (base.size() == 12 && base.rfind("DORINFO", 0) == 0 &&
      base.substr(8) == ".DEF" && NodeOf(base[7]) != 0) {
    want = DropFileKind::kDorInfo;
    want_node = NodeOf(base[7]);
  }

  const std::optional<DropFileKind> kind = harbex::DropFileKindOfName(path);
  const int node = harbex::DropFileNodeOfName(path);
  FUZZ_CHECK(kind == want, "the kind of " + Shown(path));
  FUZZ_CHECK(node == want_node,
             "the node of " + Shown(path) + " is " + std::to_string(node));
  for (const std::string& other :
       {Cased(path, true), Cased(path, false), "some/dir/" + path}) {
    FUZZ_CHECK(harbex::DropFileKindOfName(other) == kind &&
                   harbex::DropFileNodeOfName(other) == node,
               Shown(other) + " is read otherwise than " + Shown(path));
  }
  if (slash == std::string::npos && base != "DORINFO" &&
      base != "DORINFON.DEF") {
    FUZZ_CHECK(harbex::DropFileKindOfFormat(path) == kind,
               "the format " + Shown(path) + " names another kind");
  }
  if (kind && *kind != DropFileKind::kDorInfo) {
    FUZZ_CHECK(
        harbex::DropFileKindOfName(harbex::DropFileKindName(*kind)) == kind,
        std::string("the name ") + harbex::DropFileKindName(*kind));
  }
  return 0;
}
