// The web front's reading of requests against cpp-httplib's, on the same
// bytes: the differential that keeps the two from ever framing a request
// two ways.
//
// Input: the bytes a caller sends on one connection (several requests
// may follow one another).
//
// For each request the front reads whole (ScanRequestHead), in turn:
// - the library, given what the front hands on (HandedOnRequest, the only
//   bytes it parses when serving), reaches the routes and reads the same
//   method, target, version, fields and body, and the last byte it reads
//   is the last the front gave it: nothing is left for a request hidden in
//   the body, nothing refused that the front took;
// - the library, given the caller's own bytes from the same place, reads
//   nothing other than the front did when it reaches the routes at all:
//   the same request line, and (where the request gives a length) the
//   same body ending at the same byte.
// A refused request ends the connection, as it does when serving.
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/support/fuzz_host.h"
#include "harbex/web/http_front.h"

namespace {

using fuzzsupport::Shown;
using harbex::web::FrontLimits;
using harbex::web::RequestHead;

// Bytes to read, and what the library writes back.
class BytesStream : public httplib::Stream {
 public:
  explicit BytesStream(std::string_view bytes) : bytes_(bytes) {}
  bool is_readable() const override { return at_ < bytes_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, n, ptr);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    written_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "192.0.2.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return INVALID_SOCKET; }
  size_t read_so_far() const { return at_; }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
  std::string written_;
};

// What the library read: the routes see every request as one the server
// has no route for (404), after its body is read.
struct Seen {
  bool routed = false;
  int status = 0;
  std::string method, target, version, body;
  std::vector<std::pair<std::string, std::string>> fields;
};

class Library {
 public:
  explicit Library(const FrontLimits& limits) {
    routes_.set_payload_max_length(limits.max_body);
    routes_.set_pre_routing_handler(
        [this](const httplib::Request&, httplib::Response&) {
          seen_.routed = true;
          return httplib::Server::HandlerResponse::Unhandled;
        });
    routes_.set_post_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
          seen_.status = res.status;
          seen_.method = req.method;
          seen_.target = req.target;
          seen_.version = req.version;
          seen_.body = req.body;
          for (const auto& [name, value] : req.headers) {
            seen_.fields.emplace_back(name, value);
          }
        });
  }

  Seen Read(std::string_view bytes, size_t* read) {
    seen_ = Seen();
    BytesStream stream(bytes);
    bool closed = false;
    routes_.process_request(stream, false, closed, nullptr);
    *read = stream.read_so_far();
    return seen_;
  }

 private:
  harbex::web::Routes routes_;
  Seen seen_;
};

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The fields as a sorted list of (lower-case name, value), without those
// the library adds for the connection.
std::vector<std::pair<std::string, std::string>> Comparable(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : fields) {
    const std::string n = Lower(name);
    if (n == "remote_addr" || n == "remote_port" || n == "local_addr" ||
        n == "local_port") {
      continue;
    }
    out.emplace_back(n, value);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string ShownFields(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields)
    out += Shown(name + ": " + value) + " | ";
  return out;
}

bool HasLength(const RequestHead& head) {
  return std::any_of(head.fields.begin(), head.fields.end(), [](const auto& f) {
    return Lower(f.first) == "content-length";
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FrontLimits limits;
  static Library* library = new Library(limits);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  size_t at = 0;
  for (int requests = 0; requests < 16 && at < bytes.size(); ++requests) {
    const std::string_view rest = bytes.substr(at);
    const RequestHead head = harbex::web::ScanRequestHead(rest, limits);
    if (head.result != RequestHead::kComplete) break;
    const std::string_view body = rest.substr(head.head_size, head.body_length);
    const std::string request = Shown(std::string(rest.substr(0, head.size)));

    // What the library is given when serving.
    const std::string handed = harbex::web::HandedOnRequest(head, body);
    size_t read = 0;
    const Seen seen = library->Read(handed, &read);
    FUZZ_CHECK(seen.routed,
               "the library refused what the front took: " + request);
    FUZZ_CHECK(seen.status == 404, "the library answered " +
                                       std::to_string(seen.status) +
                                       " itself: " + request);
    FUZZ_CHECK(seen.method == head.method && seen.target == head.target &&
                   seen.version == head.version,
               "request line read as " +
                   Shown(seen.method + " " + seen.target + " " + seen.version) +
                   ": " + request);
    FUZZ_CHECK(Comparable(seen.fields) == Comparable(head.fields),
               "fields read as " + ShownFields(seen.fields) + " not " +
                   ShownFields(head.fields) + ": " + request);
    FUZZ_CHECK(seen.body == body,
               "body read as " + Shown(seen.body) + ": " + request);
    FUZZ_CHECK(read == handed.size(),
               "the library read " + std::to_string(read) + " of " +
                   std::to_string(handed.size()) + " bytes: " + request);

    // The caller's own bytes. Without a length the library reads a body
    // to the end of the stream, where the front takes none: the reason a
    // request is handed on, never passed through.
    const Seen raw = library->Read(rest, &read);
    if (raw.routed && raw.status == 404) {
      FUZZ_CHECK(raw.method == head.method && raw.target == head.target &&
                     raw.version == head.version,
                 "the caller's request line read as " +
                     Shown(raw.method + " " + raw.target + " " + raw.version) +
                     ": " + request);
      if (HasLength(head)) {
        FUZZ_CHECK(raw.body == body && read == head.size,
                   "the caller's bytes read as a body " + Shown(raw.body) +
                       " ending at " + std::to_string(read) + ": " + request);
      }
    }
    at += head.size;
  }
  return 0;
}
