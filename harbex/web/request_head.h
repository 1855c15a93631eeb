// The one reading of an HTTP/1.x request that the host's web servers act
// on. The front reads the caller's bytes with it, strictly (RFC 9112): a
// head that two readers could frame two ways is refused, never guessed at.
// What the routes' library (cpp-httplib) then parses is not the caller's
// bytes but the head this reading rebuilt (HandedOnRequest): one line per
// field in one plain form, the body cut to the length the front decided,
// so the library cannot read a request other than the front's.
#ifndef VENDORIA_HARBEX_WEB_REQUEST_HEAD_H_
#define VENDORIA_HARBEX_WEB_REQUEST_HEAD_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harbex::web {

struct FrontLimits {
  int connections_per_address = 32;  // a trusted proxy is not bound by it
  int max_connections = 2000;        // open at once, all addresses
  int head_seconds = 10;             // from a request's first byte to its last
  int idle_seconds = 5;              // between the requests of a connection
  int write_seconds = 10;            // a reply the caller stalls in taking
  int max_head_lines = 100;
  size_t max_head_bytes = 32 * 1024;
  size_t max_body = 16 * 1024;  // a longer body is refused unread
  int requests_per_connection = 1000;
  // Threads that serve whole requests; more only wait on one another.
  int workers = 8;
};

// The longest request line and the longest field line (with its CR LF) a
// request may have: the routes' library refuses longer ones itself.
constexpr size_t kMaxRequestLine = 8192;
constexpr size_t kMaxFieldLine = 8192;
// The longest form body (application/x-www-form-urlencoded) the library
// takes.
constexpr size_t kMaxFormBody = 8192;

// How far the bytes of a connection hold a whole request, and the request
// as the front read it.
struct RequestHead {
  enum Result {
    kIncomplete,  // more bytes are needed
    kComplete,    // head and body are in: `size` bytes
    kRefused,     // answered with `status` and closed
  } result = kIncomplete;
  // For kRefused: 400 (a malformed head), 411 (a chunked body), 413 (a
  // body over the bound), 414 (a request line over its bound), 415 (an
  // encoded or multipart body), 431 (too many lines or bytes in the head),
  // 501 (a method the servers do not know), 505 (an HTTP version other
  // than 1.0 and 1.1).
  int status = 0;
  size_t head_size = 0;           // through the blank line
  size_t size = 0;                // head and body
  bool expects_continue = false;  // "Expect: 100-continue"
  std::string forwarded_for;      // the last hop of X-Forwarded-For
  std::string forwarded_proto;    // X-Forwarded-Proto

  // The request (kComplete, and for a head read whole before its body).
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  // The fields handed on to the routes, in their order, each value with
  // its blanks trimmed. Left out: those with an empty value, those the
  // front answers or judges itself (Expect, X-Forwarded-For,
  // X-Forwarded-Proto), the names the library sets for the connection
  // (REMOTE_ADDR and the like), and a Range that is not one plain byte
  // range of a GET (a reply in full is always a right answer to one).
  std::vector<std::pair<std::string, std::string>> fields;
  size_t body_length = 0;  // the body that is handed on
};

// Whether two field names (or tokens such as "https") are the same in
// any case of ASCII letters.
bool SameFieldName(std::string_view a, std::string_view b);

// Reads `bytes`, the start of a connection's stream, as far as its first
// request.
RequestHead ScanRequestHead(std::string_view bytes, const FrontLimits& limits);

// What the routes' library is given for a complete request whose body is
// `body` (head.body_length bytes): the request line, the fields of
// head.fields one a line as "Name: value" (a '%' written as "%25", since
// the library decodes percent escapes in field values), a blank line and
// the body.
std::string HandedOnRequest(const RequestHead& head, std::string_view body);

}  // namespace harbex::web

#endif  // VENDORIA_HARBEX_WEB_REQUEST_HEAD_H_
