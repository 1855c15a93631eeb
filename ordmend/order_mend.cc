#include "ordmend/order_mend.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/block_io.h"
#include "platform/platform.h"
#include "store/records.h"
#include "store/text.h"

namespace ordmend {
namespace {

namespace order = store::order;

constexpr int64_t kRecordSize = static_cast<int64_t>(order::kSize);

struct NamedField {
  store::Field field;
  const char* name;
};

// Every text field of an order, in record order.
constexpr NamedField kTextFields[] = {
    {order::kCompany, "company"},
    {order::kFirstName, "first name"},
    {order::kLastName, "last name"},
    {order::kJointFirstName, "joint first name"},
    {order::kJointLastName, "joint last name"},
    {order::kStreet, "street"},
    {order::kCity, "city"},
    {order::kState, "state"},
    {order::kZip, "zip"},
    {order::kAccountNumber, "account number"},
    {order::kRoutingNumber, "routing number"},
    {order::kCheckNumber, "check number"},
    {order::kPhone, "phone"},
    {order::kSocialSecurityNumber, "social security number"},
    {order::kLicenceNumber, "licence number"},
};

// A program started on a desktop shows the message in a box; from a
// console it goes to standard error.
void ShowUsage(std::ostream& err) {
  if (platform::ShowDesktopMessage(kUsageCaption, kUsageText)) return;
  err << kUsageCaption << '\n' << kUsageText << '\n';
}

// The text of a field: up to its zero byte, or the whole field when it has
// none.
std::string_view FieldText(const uint8_t* record, store::Field field) {
  const char* begin = reinterpret_cast<const char*>(record + field.offset);
  const void* zero = std::memchr(begin, 0, field.width);
  return std::string_view(begin, zero == nullptr
                                     ? field.width
                                     : static_cast<const char*>(zero) - begin);
}

void AppendNumber(int64_t value, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  out.append(digits, end);
}

// Lines 1 to 4 of a record's report, from the record as read.
void AppendSummary(int64_t index, const uint8_t* record, std::string& out) {
  out += "Record Number : ";
  AppendNumber(index, out);
  out += "\nDate Processed ";
  out += store::PackedDateSlashText(
      store::GetI32(record, order::kSize, order::kProcessedDate));
  out += "\nName ";
  const std::string_view first = FieldText(record, order::kFirstName);
  const std::string_view last = FieldText(record, order::kLastName);
  AppendShown(first, out);
  out += ' ';
  AppendShown(last, out);
  out += "\nAmount ";
  AppendAmount(store::GetFloat(record, order::kSize, order::kAmount), out);
  out += '\n';
}

constexpr char kFixedLines[] = "***** Fixed *****\n\n";
// A listing changes nothing, so it says nothing was fixed.
constexpr char kListedLines[] = "\n";

void Mend(uint8_t* record, const bank::RoutingKey& key) {
  // Nine digits and a zero byte: always inside the ten-byte field.
  store::SetText(record, order::kSize, order::kRoutingNumber,
                 bank::SubstituteRoutingDigits(
                     FieldText(record, order::kRoutingNumber), key));
  store::SetU8(record, order::kSize, order::kProcessed, 0);
  store::SetI32(record, order::kSize, order::kProcessedDate, 0);
}

// Reads records [first, first + wanted) into `block`; returns how many
// whole records were read (fewer only on an error or a file cut short).
int64_t ReadBlock(platform::FileHandle file, int64_t first, int64_t wanted,
                  std::vector<uint8_t>& block) {
  const int64_t got = platform::ReadFileAt(
      file, block.data(), static_cast<size_t>(wanted * kRecordSize),
      first * kRecordSize);
  return got < 0 ? 0 : got / kRecordSize;
}

void Refuse(std::ostream& out, std::ostream& err, int64_t index,
            const std::string& why) {
  out.flush();
  err << "Record " << index << " is not an order: " << why
      << ". This is not an orders file; nothing was changed.\n";
}

}  // namespace

std::string OrderFault(const uint8_t* record) {
  for (const NamedField& f : kTextFields) {
    // The door's own texts end in a zero byte in the field's last place,
    // so that byte alone decides nearly every field.
    if (record[f.field.end() - 1] != 0 &&
        std::memchr(record + f.field.offset, 0, f.field.width) == nullptr) {
      return std::string("the ") + f.name + " does not end inside its " +
             std::to_string(f.field.width) + " bytes";
    }
  }
  for (char c : FieldText(record, order::kRoutingNumber)) {
    if (c < '0' || c > '9') {
      return "the routing number holds a character that is not a digit";
    }
  }
  return std::string();
}

void AppendAmount(float amount, std::string& out) {
  // The float's exact value rounded to two decimals, as "%.2f" of it
  // prints (AmountText): to_chars is defined to give the same characters,
  // without the cost of printf. The longest, -FLT_MAX, has 39 digits.
  char text[64];
  const auto result =
      std::to_chars(text, text + sizeof(text), static_cast<double>(amount),
                    std::chars_format::fixed, 2);
  const size_t length = static_cast<size_t>(result.ptr - text);
  if (length < 8) out.append(8 - length, ' ');
  out.append(text, length);
}

bool NamedLikeOrdersFile(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string_view want = store::kOrdersFileName;
  if (name.size() != want.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != want[i]) return false;
  }
  return true;
}

void AppendShown(std::string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xC2 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '?';  // a C1 control written in UTF-8
      ++i;
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
  }
}

MendResult MendRecords(store::RecordFile& file, const MendOptions& options,
                       std::ostream& out, std::ostream& err) {
  // The size is read under the lock the door's Append holds, so an order
  // being appended is seen whole or not at all. The walk covers the
  // records present now; orders appended meanwhile are left for the next
  // run. Counts are 64-bit, so no file is too long for them.
  if (!platform::LockFile(file.handle)) {
    err << "Cannot lock the file\n";
    return MendResult::kFailed;
  }
  const int64_t size = platform::FileLength(file.handle);
  platform::UnlockFile(file.handle);
  if (size < 0) {
    err << "Cannot read the size of the file\n";
    return MendResult::kFailed;
  }
  const int64_t count = size / kRecordSize;
  const int64_t tail = size % kRecordSize;

  std::vector<uint8_t> block(static_cast<size_t>(kBlockRecords * kRecordSize));

  // First the whole file is checked, and nothing is written unless every
  // record may be an order.
  for (int64_t first = 0; first < count; first += kBlockRecords) {
    const int64_t wanted = std::min(kBlockRecords, count - first);
    const int64_t got = ReadBlock(file.handle, first, wanted, block);
    for (int64_t i = 0; i < got; ++i) {
      const std::string fault = OrderFault(block.data() + i * kRecordSize);
      if (!fault.empty()) {
        Refuse(out, err, first + i, fault);
        return MendResult::kRefused;
      }
    }
    if (got < wanted) {
      err << "Cannot read record " << first + got << '\n';
      return MendResult::kFailed;
    }
  }
  if (tail != 0 && !options.partial_tail_allowed) {
    Refuse(out, err, count,
           "it is a partial record of " + std::to_string(tail) +
               " bytes, and only a file named " + store::kOrdersFileName +
               " may end in one");
    return MendResult::kRefused;
  }

  // Then each block is read, reported and mended in memory, and written
  // back whole at its own place. Its report goes out once it is written.
  std::string report;
  // Where each record's "Fixed" lines start in `report`, so that a write
  // that fails part-way can report exactly the records it wrote.
  std::vector<size_t> fixed_at(static_cast<size_t>(kBlockRecords));
  for (int64_t first = 0; first < count; first += kBlockRecords) {
    const int64_t wanted = std::min(kBlockRecords, count - first);
    const int64_t got = ReadBlock(file.handle, first, wanted, block);
    report.clear();
    for (int64_t i = 0; i < got; ++i) {
      uint8_t* record = block.data() + i * kRecordSize;
      AppendSummary(first + i, record, report);
      fixed_at[static_cast<size_t>(i)] = report.size();
      report += options.list_only ? kListedLines : kFixedLines;
      if (!options.list_only) Mend(record, options.key);
    }
    if (!options.list_only && got > 0) {
      int64_t written = -1;
      if (platform::LockFile(file.handle)) {
        written = platform::WriteFileAt(file.handle, block.data(),
                                        static_cast<size_t>(got * kRecordSize),
                                        first * kRecordSize);
        platform::UnlockFile(file.handle);
      }
      const int64_t whole = written < 0 ? 0 : written / kRecordSize;
      if (whole < got) {
        // The records before the failed one are mended and reported in
        // full; the failed one has its summary but no "Fixed".
        out.write(report.data(), static_cast<std::streamsize>(
                                     fixed_at[static_cast<size_t>(whole)]));
        out.flush();
        err << "Cannot write record " << first + whole << '\n';
        return MendResult::kFailed;
      }
    }
    out.write(report.data(), static_cast<std::streamsize>(report.size()));
    if (got < wanted) {
      out.flush();
      err << "Cannot read record " << first + got << '\n';
      return MendResult::kFailed;
    }
  }
  if (tail != 0) {
    out.flush();
    err << "Left a partial record of " << tail
        << " bytes at the end of the file untouched\n";
  }
  return MendResult::kDone;
}

// Names each partial record the door kept aside beside `path`.
void NameKeptTails(const std::string& path, std::ostream& err) {
  for (const store::KeptTail& kept : store::KeptTornTails(path)) {
    err << "A partial record that ended the file";
    if (kept.length >= 0) err << " (" << kept.length << " bytes)";
    err << " is kept in " << kept.path
        << "; it is no order and was not changed\n";
  }
}

int RunOrdmend(int argc, const char* const argv[], std::ostream& out,
               std::ostream& err) {
  if (argc >= 2 && argv[1] != nullptr &&
      (std::string_view(argv[1]) == "--help" ||
       std::string_view(argv[1]) == "-h")) {
    out << kHelpText;
    out.flush();
    return kExitDone;
  }
  MendOptions options;
  int path_at = 1;
  if (argc >= 2 && argv[1] != nullptr &&
      std::string_view(argv[1]) == kListOption) {
    options.list_only = true;
    path_at = 2;
  }
  if (argc <= path_at || argv[path_at] == nullptr) {
    ShowUsage(err);
    return kExitUsage;
  }
  if (!options.list_only) {
    bool key_invalid = false;
    options.key = bank::ActiveRoutingKey(&key_invalid);
    if (key_invalid) {
      err << "The setting " << bank::kRoutingKeySetting
          << " is not a valid routing key (ten map digits, \":\", nine "
             "position digits); nothing was changed.\n";
      return kExitBadKey;
    }
  }
  const std::string path = argv[path_at];
  options.partial_tail_allowed = NamedLikeOrdersFile(path);
  // The file must be there already: a wrong path is refused rather than
  // created empty. The open itself never creates a file.
  store::RecordFile file;
  if (platform::FileExists(path)) {
    file.handle =
        platform::OpenFile(path,
                           options.list_only ? platform::OpenAccess::kReadOnly
                                             : platform::OpenAccess::kReadWrite,
                           nullptr);
  }
  if (!file.IsOpen()) {
    ShowUsage(err);
    return kExitUsage;
  }
  const MendResult result = MendRecords(file, options, out, err);
  store::Close(file);
  out.flush();
  NameKeptTails(path, err);
  switch (result) {
    case MendResult::kDone:
      return kExitDone;
    case MendResult::kRefused:
      return kExitRefused;
    case MendResult::kFailed:
      break;
  }
  return kExitFailed;
}

}  // namespace ordmend
