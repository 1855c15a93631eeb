#include "store/records.h"

#include <cstring>

#include "platform/platform.h"

namespace store {
namespace {

// True when `field` lies inside a record of `record_size` bytes and is at
// least `min_width` wide.
bool Fits(size_t record_size, Field field, size_t min_width) {
  return field.width >= min_width && field.offset <= record_size &&
         field.width <= record_size - field.offset;
}

uint32_t GetLittleEndian(const uint8_t* p, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = bytes; i > 0; --i) value = (value << 8) | p[i - 1];
  return value;
}

void SetLittleEndian(uint8_t* p, size_t bytes, uint32_t value) {
  for (size_t i = 0; i < bytes; ++i) {
    p[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace

std::string GetText(const uint8_t* record, size_t record_size, Field field) {
  if (record == nullptr || !Fits(record_size, field, 0)) return std::string();
  const uint8_t* begin = record + field.offset;
  const void* zero = std::memchr(begin, 0, field.width);
  size_t length = zero == nullptr
                      ? field.width
                      : static_cast<size_t>(static_cast<const uint8_t*>(zero) -
                                            begin);
  return std::string(reinterpret_cast<const char*>(begin), length);
}

void SetText(uint8_t* record, size_t record_size, Field field,
             std::string_view text) {
  if (record == nullptr || !Fits(record_size, field, 1)) return;
  size_t length = text.find('\0');
  if (length == std::string_view::npos) length = text.size();
  if (length > field.width - 1) length = field.width - 1;
  uint8_t* begin = record + field.offset;
  if (length > 0) std::memcpy(begin, text.data(), length);
  std::memset(begin + length, 0, field.width - length);
}

uint8_t GetU8(const uint8_t* record, size_t record_size, Field field) {
  if (record == nullptr || !Fits(record_size, field, 1)) return 0;
  return record[field.offset];
}

void SetU8(uint8_t* record, size_t record_size, Field field, uint8_t value) {
  if (record == nullptr || !Fits(record_size, field, 1)) return;
  record[field.offset] = value;
}

int16_t GetI16(const uint8_t* record, size_t record_size, Field field) {
  if (record == nullptr || !Fits(record_size, field, 2)) return 0;
  return static_cast<int16_t>(GetLittleEndian(record + field.offset, 2));
}

void SetI16(uint8_t* record, size_t record_size, Field field, int16_t value) {
  if (record == nullptr || !Fits(record_size, field, 2)) return;
  SetLittleEndian(record + field.offset, 2,
                  static_cast<uint16_t>(value));
}

int32_t GetI32(const uint8_t* record, size_t record_size, Field field) {
  if (record == nullptr || !Fits(record_size, field, 4)) return 0;
  return static_cast<int32_t>(GetLittleEndian(record + field.offset, 4));
}

void SetI32(uint8_t* record, size_t record_size, Field field, int32_t value) {
  if (record == nullptr || !Fits(record_size, field, 4)) return;
  SetLittleEndian(record + field.offset, 4, static_cast<uint32_t>(value));
}

float GetFloat(const uint8_t* record, size_t record_size, Field field) {
  if (record == nullptr || !Fits(record_size, field, 4)) return 0.0f;
  uint32_t bits = GetLittleEndian(record + field.offset, 4);
  float value;
  static_assert(sizeof(value) == sizeof(bits));
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

void SetFloat(uint8_t* record, size_t record_size, Field field, float value) {
  if (record == nullptr || !Fits(record_size, field, 4)) return;
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  SetLittleEndian(record + field.offset, 4, bits);
}

uint8_t GetItemBought(const OrderRecord& r, int j) {
  if (j < 1 || j > order::kMaxItems) return 0;
  return r[order::kItemBought.offset + static_cast<size_t>(j - 1)];
}

void SetItemBought(OrderRecord& r, int j, uint8_t value) {
  if (j < 1 || j > order::kMaxItems) return;
  r[order::kItemBought.offset + static_cast<size_t>(j - 1)] = value;
}

std::string ModuleDirectory() {
  std::string path = platform::ModuleFilePath();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  path.resize(slash + 1);
  return path;
}

std::string DataFilePath(std::string_view name) {
  std::string path = ModuleDirectory();
  path.append(name);
  return path;
}

}  // namespace store
