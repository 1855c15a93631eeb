// For tests: a YModem-G receiver (lrzsz has none). It asks with 'G',
// takes block 0 (name and length), asks again, takes the streamed blocks
// unacknowledged up to EOT, and ends the batch; every block's number and
// CRC is checked.
#ifndef VENDORIA_HARBEX_TRANSFER_YMODEM_G_TEST_RECEIVER_H_
#define VENDORIA_HARBEX_TRANSFER_YMODEM_G_TEST_RECEIVER_H_

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace harbex::test_support {

// The caller's line as the receiver needs it: `read` appends data bytes
// to *in until it holds `size` bytes (false when they did not come within
// `timeout_ms`); `write` sends data bytes.
struct ReceiverLine {
  std::function<bool(std::string* in, size_t size, int timeout_ms)> read;
  std::function<void(std::string_view bytes)> write;
};

inline uint16_t YmodemCrc16(std::string_view data) {
  uint16_t crc = 0;
  for (char c : data) {
    crc ^= static_cast<uint16_t>(static_cast<unsigned char>(c) << 8);
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

// The file's bytes cut to the length block 0 gave; nullopt with *fault
// on a fault.
inline std::optional<std::string> ReceiveYmodemG(ReceiverLine& line,
                                                 std::string* name,
                                                 std::string* fault) {
  std::string in;
  // 1: a block in *data; 0: EOT; -1: a fault.
  auto block = [&](int expected, std::string* data) -> int {
    if (!line.read(&in, 1, 5000)) {
      *fault = "nothing came";
      return -1;
    }
    const unsigned char head = static_cast<unsigned char>(in[0]);
    if (head == 0x04) {
      in.erase(0, 1);
      return 0;
    }
    const size_t size = head == 0x01 ? 128 : head == 0x02 ? 1024 : 0;
    if (size == 0) {
      *fault = "no block start: " + std::to_string(head);
      return -1;
    }
    if (!line.read(&in, size + 5, 5000)) {
      *fault = "short block";
      return -1;
    }
    const int number = static_cast<unsigned char>(in[1]);
    const int complement = static_cast<unsigned char>(in[2]);
    *data = in.substr(3, size);
    const uint16_t crc = static_cast<uint16_t>(
        (static_cast<unsigned char>(in[3 + size]) << 8) |
        static_cast<unsigned char>(in[4 + size]));
    in.erase(0, size + 5);
    if (number != (expected & 0xff) || complement != 255 - number) {
      *fault = "block " + std::to_string(number) + " where " +
               std::to_string(expected) + " was due";
      return -1;
    }
    if (YmodemCrc16(*data) != crc) {
      *fault = "bad CRC in block " + std::to_string(expected);
      return -1;
    }
    return 1;
  };
  line.write("G");
  // What came before the first block (the end of the last text line) is
  // no block.
  for (;;) {
    if (!line.read(&in, 1, 5000)) {
      *fault = "nothing came";
      return std::nullopt;
    }
    if (in[0] == 0x01 || in[0] == 0x02) break;
    in.erase(0, 1);
  }
  std::string header;
  if (block(0, &header) != 1) return std::nullopt;
  const size_t zero = header.find('\0');
  *name = header.substr(0, zero);
  const uint64_t length =
      std::strtoull(header.c_str() + zero + 1, nullptr, 10);
  line.write("G");
  std::string file;
  for (int expected = 1;; ++expected) {
    std::string data;
    const int got = block(expected, &data);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    file += data;
  }
  line.write("\x06");  // the EOT
  line.write("G");     // the next file: an empty block 0 ends the batch
  std::string last;
  if (block(0, &last) != 1 || last[0] != '\0') {
    if (fault->empty()) *fault = "no end of the batch";
    return std::nullopt;
  }
  line.write("\x06");
  if (file.size() < length) {
    *fault = "fewer bytes than block 0 announced";
    return std::nullopt;
  }
  return file.substr(0, length);
}

}  // namespace harbex::test_support

#endif  // VENDORIA_HARBEX_TRANSFER_YMODEM_G_TEST_RECEIVER_H_
