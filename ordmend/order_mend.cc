#include "ordmend/order_mend.h"

#include <cstdint>
#include <string>

#include "bank/routing_scramble.h"
#include "platform/platform.h"
#include "store/records.h"
#include "store/text.h"

namespace ordmend {
namespace {

namespace order = store::order;

void ShowUsage(std::ostream& err) {
  err << kUsageCaption << '\n' << kUsageText << '\n';
}

}  // namespace

bool MendRecords(store::RecordFile& file, std::ostream& out,
                 std::ostream& err) {
  // The walk covers the records present when it starts; the count is
  // 64-bit, so no file is too long for it. Orders that the door appends
  // meanwhile are left for the next run.
  const int64_t size = platform::FileLength(file.handle);
  if (size < 0) {
    err << "Cannot read the size of the file\n";
    return false;
  }
  const int64_t count = size / static_cast<int64_t>(order::kSize);
  const int64_t tail = size % static_cast<int64_t>(order::kSize);

  store::OrderRecord record;
  for (int64_t index = 0; index < count; ++index) {
    // Each record is read whole at its own place: a short read here is an
    // error, never a record.
    if (store::ReadAt(file, record.data(), index, order::kSize) !=
        order::kSize) {
      err << "Cannot read record " << index << '\n';
      return false;
    }
    out << "Record Number : " << index << '\n';
    out << "Date Processed "
        << store::PackedDateSlashText(
               store::GetI32(record, order::kProcessedDate))
        << '\n';
    out << "Name " << store::GetText(record, order::kFirstName) << ' '
        << store::GetText(record, order::kLastName) << '\n';
    // Nine digits and a zero byte: always inside the ten-byte field,
    // whatever the field held.
    store::SetText(record, order::kRoutingNumber,
                   bank::SubstituteRoutingDigits(
                       store::GetText(record, order::kRoutingNumber)));
    out << "Amount "
        << store::AmountText(store::GetFloat(record, order::kAmount)) << '\n';
    store::SetU8(record, order::kProcessed, 0);
    store::SetI32(record, order::kProcessedDate, 0);
    if (!store::WriteAt(file, record.data(), index, order::kSize)) {
      out.flush();
      err << "Cannot write record " << index << '\n';
      return false;
    }
    out << "***** Fixed *****\n\n";
  }
  if (tail != 0) {
    out.flush();
    err << "Left a partial record of " << tail
        << " bytes at the end of the file untouched\n";
  }
  return true;
}

int RunOrdmend(int argc, const char* const argv[], std::ostream& out,
               std::ostream& err) {
  if (argc < 2 || argv[1] == nullptr) {
    ShowUsage(err);
    return kExitUsage;
  }
  bool key_invalid = false;
  bank::ActiveRoutingKey(&key_invalid);
  if (key_invalid) {
    err << "The setting " << bank::kRoutingKeySetting
        << " is not a valid routing key (ten map digits, \":\", nine "
           "position digits); nothing was changed.\n";
    return kExitBadKey;
  }
  const std::string path = argv[1];
  // The file must be there already: a wrong path is refused rather than
  // created empty. The open itself never creates a file.
  store::RecordFile file;
  if (platform::FileExists(path)) {
    file.handle =
        platform::OpenFile(path, platform::OpenAccess::kReadWrite, nullptr);
  }
  if (!file.IsOpen()) {
    ShowUsage(err);
    return kExitUsage;
  }
  const bool done = MendRecords(file, out, err);
  store::Close(file);
  return done ? kExitDone : kExitFailed;
}

}  // namespace ordmend
