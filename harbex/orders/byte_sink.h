// Where a listing or an export goes as it is made, piece by piece: a file,
// the terminal, a web reply, or a string. Nothing here holds more than a
// piece.
#ifndef VENDORIA_HARBEX_ORDERS_BYTE_SINK_H_
#define VENDORIA_HARBEX_ORDERS_BYTE_SINK_H_

#include <string>
#include <string_view>

namespace harbex {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes could not be taken (a full disk, a client gone);
  // the writer stops then.
  virtual bool Write(std::string_view bytes) = 0;
};

// Keeps everything written, for a small listing or a test.
class StringSink final : public ByteSink {
 public:
  bool Write(std::string_view bytes) override {
    text.append(bytes);
    return true;
  }
  std::string text;
};

}  // namespace harbex

#endif  // VENDORIA_HARBEX_ORDERS_BYTE_SINK_H_
