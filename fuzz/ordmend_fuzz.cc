// ordmend's core on any file.
//
// Input: byte 0 holds options (bit 0: list only; bit 1: a partial last
// record is allowed; bit 2: not used; bit 3: mend with
// another routing key than the built-in one; bit 4: through the whole
// program, RunOrdmend, where bit 1 names the file like the orders file or
// not and bit 3 sets the key through VENDORIA_ROUTING_KEY; bit 5: with
// the program, an invalid key setting). Byte 1 gives how many times
// the rest is repeated to make the file (1 + 2 * byte 1 times, at most
// 128 KiB, so a few seeds reach past the walk's blocks of 256 records). Examples: corpus/ordmend/.
//
// Checked beyond not crashing: a refused or listed file is left byte for
// byte; a mended file keeps its size and every byte but the processed mark
// and date (cleared) and the routing number (each digit mapped once, nine
// digits and a zero); a partial last record stays as it was; the file is
// refused exactly when a record cannot be an order; the report has its six
// lines per record (a listing five: no "Fixed"), in their order, whatever
// the stored names hold, and no control character; the program's exit
// status says what happened, and an invalid key setting stops a mend
// before it changes anything.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bank/routing_scramble.h"
#include "fuzz/support/fuzz_host.h"
#include "ordmend/order_mend.h"
#include "store/record_file.h"
#include "store/records.h"

namespace {

using fuzzsupport::Shown;
namespace order = store::order;
constexpr size_t kSize = order::kSize;

// Another valid key: every digit moves to another.
constexpr bank::RoutingKey kOtherKey = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0},
                                        {0, 1, 2, 3, 4, 5, 6, 7, 8}};

const store::Field kTextFields[] = {
    order::kCompany,       order::kFirstName,     order::kLastName,
    order::kJointFirstName, order::kJointLastName, order::kStreet,
    order::kCity,          order::kState,         order::kZip,
    order::kAccountNumber, order::kRoutingNumber, order::kCheckNumber,
    order::kPhone,         order::kSocialSecurityNumber,
    order::kLicenceNumber,
};

// May these bytes be an order: every text field ends inside its width and
// the routing number holds digits only.
bool MayBeOrder(const uint8_t* r) {
  for (const store::Field& f : kTextFields) {
    if (std::memchr(r + f.offset, 0, f.width) == nullptr) return false;
  }
  for (size_t i = order::kRoutingNumber.offset; r[i] != 0; ++i) {
    if (r[i] < '0' || r[i] > '9') return false;
  }
  return true;
}

// The scratch directory's file: `name` is VNDRAU.DAT or another name.
std::string Path(const char* name) {
  static std::string* dir_path = nullptr;
  if (dir_path == nullptr) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                          "/vendoria-ordmend-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    FUZZ_CHECK(mkdtemp(name.data()) != nullptr, "mkdtemp");
    static std::string dir = name.data();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    dir_path = new std::string(dir + "/");
  }
  return *dir_path + name;
}

// Why `report` is not the report of `count` records, line by line: "" when
// it is.
std::string ReportFault(const std::string& report, size_t count, bool listed) {
  for (char c : report) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\n') || b == 0x7F || (b >= 0x80 && b <= 0x9F)) {
      return "a control character in the report";
    }
  }
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = report.find('\n', at)) != std::string::npos;
       at = end + 1) {
    lines.push_back(report.substr(at, end - at));
  }
  if (at != report.size()) return "the report does not end in a line break";
  const size_t per_record = listed ? 5 : 6;
  if (lines.size() != count * per_record) {
    return std::to_string(lines.size()) + " report lines for " +
           std::to_string(count) + " records";
  }
  for (size_t n = 0; n < count; ++n) {
    const std::string* l = &lines[n * per_record];
    if (l[0] != "Record Number : " + std::to_string(n) ||
        l[1].rfind("Date Processed ", 0) != 0 || l[2].rfind("Name ", 0) != 0 ||
        l[3].rfind("Amount ", 0) != 0 ||
        (!listed && l[4] != "***** Fixed *****") ||
        !l[per_record - 1].empty()) {
      return "the report of record " + std::to_string(n) + ": " +
             Shown(l[0] + "|" + l[1] + "|" + l[2] + "|" + l[3] + "|" + l[4]);
    }
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  ordmend::MendOptions options;
  options.list_only = bytes[0] & 1;
  options.partial_tail_allowed = bytes[0] & 2;
  if (bytes[0] & 8) options.key = kOtherKey;
  const bool program = bytes[0] & 16;
  const bool bad_key = program && (bytes[0] & 32);
  const std::string body(reinterpret_cast<const char*>(bytes + 2), size - 2);
  // Up to 128 KiB: past the first block of records, never slow.
  const size_t repeat =
      std::min(1 + 2 * static_cast<size_t>(bytes[1]),
               std::max<size_t>(1, (128 << 10) / std::max<size_t>(1, body.size())));
  std::string before;
  for (size_t i = 0; i < repeat; ++i) before += body;
  // The program takes a partial last record only in a file named like the
  // orders file.
  const std::string path =
      Path(!program || options.partial_tail_allowed ? "vndrau.dat" : "ORDERS.BIN");
  fuzzsupport::WriteWholeFile(path, before);

  std::ostringstream out, err;
  ordmend::MendResult result;
  if (program) {
    if (bad_key) {
      setenv("VENDORIA_ROUTING_KEY", "0123456789:01234567", 1);
    } else if (bytes[0] & 8) {
      setenv("VENDORIA_ROUTING_KEY", "1234567890:012345678", 1);
    } else {
      unsetenv("VENDORIA_ROUTING_KEY");
    }
    const char* argv[] = {"ordmend", options.list_only ? "--list" : path.c_str(),
                          path.c_str()};
    const int status =
        ordmend::RunOrdmend(options.list_only ? 3 : 2, argv, out, err);
    unsetenv("VENDORIA_ROUTING_KEY");
    if (bad_key && !options.list_only) {
      FUZZ_CHECK(status == ordmend::kExitBadKey, "exit " + std::to_string(status) +
                                                     " under an invalid key");
      FUZZ_CHECK(fuzzsupport::ReadWholeFile(path) == before,
                 "a mend under an invalid key changed the file");
      return 0;
    }
    FUZZ_CHECK(status == ordmend::kExitDone || status == ordmend::kExitRefused,
               "exit " + std::to_string(status) + ": " + err.str());
    result = status == ordmend::kExitDone ? ordmend::MendResult::kDone
                                          : ordmend::MendResult::kRefused;
  } else {
    store::RecordFile file;
    store::Open(file, path, store::OpenMode::kReadWrite);
    FUZZ_CHECK(file.IsOpen(), "cannot open the file");
    result = ordmend::MendRecords(file, options, out, err);
    store::Close(file);
  }
  const std::string after = fuzzsupport::ReadWholeFile(path);

  const size_t count = before.size() / kSize;
  const size_t tail = before.size() % kSize;
  bool all_orders = true;
  for (size_t i = 0; i < count && all_orders; ++i) {
    all_orders = MayBeOrder(reinterpret_cast<const uint8_t*>(before.data()) +
                            i * kSize);
  }
  const bool refuse = !all_orders || (tail != 0 && !options.partial_tail_allowed);

  FUZZ_CHECK(result != ordmend::MendResult::kFailed,
             "a plain file failed: " + err.str());
  FUZZ_CHECK((result == ordmend::MendResult::kRefused) == refuse,
             refuse ? "a file that is no orders file was taken"
                    : "an orders file was refused: " + err.str());
  if (refuse || options.list_only) {
    FUZZ_CHECK(after == before, "a refused or listed file was changed");
  }
  if (refuse) return 0;

  const std::string report = out.str();
  const std::string fault = ReportFault(report, count, options.list_only);
  FUZZ_CHECK(fault.empty(), fault);
  if (options.list_only) return 0;

  FUZZ_CHECK(after.size() == before.size(), "the file's size changed");
  FUZZ_CHECK(after.compare(count * kSize, tail, before, count * kSize, tail) == 0,
             "the partial last record was changed");
  for (size_t n = 0; n < count; ++n) {
    const char* was = before.data() + n * kSize;
    const char* now = after.data() + n * kSize;
    const std::string where = "record " + std::to_string(n) + " byte ";
    for (size_t i = 0; i < kSize; ++i) {
      const bool processed = i >= order::kProcessed.offset &&
                             i < order::kProcessedDate.end();
      const bool routing = i >= order::kRoutingNumber.offset &&
                           i < order::kRoutingNumber.end();
      if (processed) {
        FUZZ_CHECK(now[i] == 0, where + std::to_string(i) + " not cleared");
      } else if (!routing) {
        FUZZ_CHECK(now[i] == was[i], where + std::to_string(i) + " changed");
      }
    }
    // Each digit of the routing number mapped once, in its place; missing
    // digits count as 0.
    const char* old_routing = was + order::kRoutingNumber.offset;
    const size_t length = strnlen(old_routing, order::kRoutingNumber.width);
    std::string expected;
    for (size_t i = 0; i < 9; ++i) {
      const int digit = i < length ? old_routing[i] - '0' : 0;
      expected += static_cast<char>('0' + options.key.digit_map[digit]);
    }
    expected += '\0';
    const std::string got(now + order::kRoutingNumber.offset, 10);
    FUZZ_CHECK(got == expected, "routing " + Shown(got) + " for " +
                                    Shown(std::string(old_routing, 10)));
  }
  return 0;
}
