// The three record layouts of the store's data files, byte for byte.
//
// A record is kept as its raw bytes; every field is a named offset and width
// and is read or written through the accessors below, which encode integers
// and floats little-endian and never touch a byte outside the field. Text
// fields hold a zero-terminated text that must end inside the field; a
// field with no zero byte is read up to the field's end.
#ifndef VENDORIA_STORE_RECORDS_H_
#define VENDORIA_STORE_RECORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace store {

struct Field {
  size_t offset;
  size_t width;
  constexpr size_t end() const { return offset + width; }
};

// "VNDRAC.DAT": the store's configuration, one record at index 0.
namespace config {
constexpr size_t kSize = 912;
constexpr Field kReserved1{0, 101};
constexpr Field kStartNumber{101, 1};   // unsigned byte
constexpr Field kStartText1{102, 51};
constexpr Field kStartText2{153, 51};
constexpr Field kReserved2{204, 93};
constexpr Field kInfoText{297, 251};
constexpr Field kPayeeName{548, 154};
constexpr Field kOpeningScreen{702, 80};  // display file base name
constexpr Field kClosingScreen{782, 130};
static_assert(kClosingScreen.end() == kSize);
}  // namespace config

// "VNDRAD.DAT": the catalogue, one record per item; item j is record j - 1.
namespace item {
constexpr size_t kSize = 269;
constexpr Field kName{0, 61};
constexpr Field kPrice{61, 4};       // IEEE single, dollars
constexpr Field kReserved1{65, 1};
constexpr Field kLevel{66, 2};       // int16: level granted when above 0
constexpr Field kExpiryDays{68, 2};  // int16: days added when above 0
constexpr Field kReserved2{70, 199};
static_assert(kReserved2.end() == kSize);
}  // namespace item

// "VNDRAU.DAT": the orders, one record per stored order.
namespace order {
constexpr size_t kSize = 375;
constexpr Field kReserved1{0, 1};
constexpr Field kOrderDate{1, 4};       // PackedDate
constexpr Field kProcessed{5, 1};
constexpr Field kProcessedDate{6, 4};   // PackedDate
constexpr Field kCompany{10, 41};
constexpr Field kFirstName{51, 21};
constexpr Field kLastName{72, 21};
constexpr Field kJointFirstName{93, 21};
constexpr Field kJointLastName{114, 21};
constexpr Field kStreet{135, 41};
constexpr Field kCity{176, 31};
constexpr Field kState{207, 3};
constexpr Field kZip{210, 6};
constexpr Field kAccountNumber{216, 19};
constexpr Field kRoutingNumber{235, 10};  // scrambled once stored
constexpr Field kCheckNumber{245, 7};
constexpr Field kPhone{252, 12};
constexpr Field kSocialSecurityNumber{264, 10};
constexpr Field kLicenceNumber{274, 29};
constexpr Field kAmount{303, 4};          // IEEE single, dollars
constexpr Field kItemBought{307, 18};     // item j at offset 306 + j
constexpr Field kReserved2{325, 50};
static_assert(kReserved2.end() == kSize);
constexpr int kMaxItems = 18;
}  // namespace order

using StoreConfig = std::array<uint8_t, config::kSize>;
using ItemRecord = std::array<uint8_t, item::kSize>;
using OrderRecord = std::array<uint8_t, order::kSize>;

// Field accessors on any record's bytes. REQUIRES: the field lies inside
// `record` (checked; an access outside reads as empty or zero and writes
// nothing).
std::string GetText(const uint8_t* record, size_t record_size, Field field);
// Copies at most width - 1 bytes of `text` (up to its first zero byte) and
// fills the rest of the field with zero bytes.
void SetText(uint8_t* record, size_t record_size, Field field,
             std::string_view text);
uint8_t GetU8(const uint8_t* record, size_t record_size, Field field);
void SetU8(uint8_t* record, size_t record_size, Field field, uint8_t value);
int16_t GetI16(const uint8_t* record, size_t record_size, Field field);
void SetI16(uint8_t* record, size_t record_size, Field field, int16_t value);
int32_t GetI32(const uint8_t* record, size_t record_size, Field field);
void SetI32(uint8_t* record, size_t record_size, Field field, int32_t value);
float GetFloat(const uint8_t* record, size_t record_size, Field field);
void SetFloat(uint8_t* record, size_t record_size, Field field, float value);

// Convenience forms for the fixed-size records.
template <size_t N>
std::string GetText(const std::array<uint8_t, N>& r, Field f) {
  return GetText(r.data(), N, f);
}
template <size_t N>
void SetText(std::array<uint8_t, N>& r, Field f, std::string_view text) {
  SetText(r.data(), N, f, text);
}
template <size_t N>
uint8_t GetU8(const std::array<uint8_t, N>& r, Field f) {
  return GetU8(r.data(), N, f);
}
template <size_t N>
void SetU8(std::array<uint8_t, N>& r, Field f, uint8_t v) {
  SetU8(r.data(), N, f, v);
}
template <size_t N>
int16_t GetI16(const std::array<uint8_t, N>& r, Field f) {
  return GetI16(r.data(), N, f);
}
template <size_t N>
void SetI16(std::array<uint8_t, N>& r, Field f, int16_t v) {
  SetI16(r.data(), N, f, v);
}
template <size_t N>
int32_t GetI32(const std::array<uint8_t, N>& r, Field f) {
  return GetI32(r.data(), N, f);
}
template <size_t N>
void SetI32(std::array<uint8_t, N>& r, Field f, int32_t v) {
  SetI32(r.data(), N, f, v);
}
template <size_t N>
float GetFloat(const std::array<uint8_t, N>& r, Field f) {
  return GetFloat(r.data(), N, f);
}
template <size_t N>
void SetFloat(std::array<uint8_t, N>& r, Field f, float v) {
  SetFloat(r.data(), N, f, v);
}

// ItemBought flag of item j (1 to 18); 0 for a j outside that range.
uint8_t GetItemBought(const OrderRecord& r, int j);
void SetItemBought(OrderRecord& r, int j, uint8_t value);

// Data file names, in ModuleDirectory().
inline constexpr char kConfigFileName[] = "VNDRAC.DAT";
inline constexpr char kCatalogFileName[] = "VNDRAD.DAT";
inline constexpr char kOrdersFileName[] = "VNDRAU.DAT";

// The directory of the door's own file, with its trailing '/'. Empty when
// the module's path cannot be found.
std::string ModuleDirectory();
// ModuleDirectory() followed by `name`.
std::string DataFilePath(std::string_view name);

}  // namespace store

#endif  // VENDORIA_STORE_RECORDS_H_
