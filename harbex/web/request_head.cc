#include "harbex/web/request_head.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "harbex/text/trim.h"

namespace harbex::web {
namespace {

constexpr size_t kNotFound = std::string_view::npos;

bool StartsWithName(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         SameFieldName(text.substr(0, prefix.size()), prefix);
}

// A character of a token: a method or a field name.
bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
         kNotFound;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

// A field value may hold tabs, spaces, visible characters and bytes from
// 0x80 up; never another control character (a NUL, a CR, DEL).
bool IsFieldValue(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

// A request target: visible characters only, no fragment (a '#' is no
// part of a request's target; the library would cut the target there),
// with at most one '?' (the library refuses a second).
bool IsTarget(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7e || c == '#') return false;
  }
  const size_t query = text.find('?');
  return query == kNotFound || text.find('?', query + 1) == kNotFound;
}

bool IsHttpVersionForm(std::string_view text) {
  return text.size() == 8 && text.substr(0, 5) == "HTTP/" &&
         std::isdigit(static_cast<unsigned char>(text[5])) && text[6] == '.' &&
         std::isdigit(static_cast<unsigned char>(text[7]));
}

bool IsKnownMethod(std::string_view method) {
  for (std::string_view m :
       {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    if (method == m) return true;
  }
  return false;
}

// The methods whose body the library reads.
bool TakesBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" ||
         method == "DELETE";
}

// Up to 18 decimal digits (empty: none given); false for anything else.
bool ReadDigits(std::string_view text, long long* n) {
  *n = -1;
  if (text.empty()) return true;
  if (text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return false;
  }
  std::from_chars(text.data(), text.data() + text.size(), *n);
  return true;
}

// One byte range, "bytes=FIRST-LAST", "bytes=FIRST-" or "bytes=-SUFFIX".
bool IsPlainByteRange(std::string_view value) {
  if (value.substr(0, 6) != "bytes=") return false;
  const std::string_view bounds = value.substr(6);
  const size_t dash = bounds.find('-');
  if (dash == kNotFound) return false;
  long long first = -1;
  long long last = -1;
  if (!ReadDigits(bounds.substr(0, dash), &first) ||
      !ReadDigits(bounds.substr(dash + 1), &last)) {
    return false;
  }
  if (first < 0 && last < 0) return false;
  return first < 0 || last < 0 || first <= last;
}

// The fields whose values the front judges itself, or that the library
// sets for the connection: never handed on as the caller wrote them.
bool IsFrontsOwn(std::string_view name) {
  for (std::string_view own :
       {"Expect", "X-Forwarded-For", "X-Forwarded-Proto", "REMOTE_ADDR",
        "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
    if (SameFieldName(name, own)) return true;
  }
  return false;
}

size_t HandedOnValueSize(std::string_view value) {
  return value.size() +
         2 * static_cast<size_t>(std::count(value.begin(), value.end(), '%'));
}

}  // namespace

bool SameFieldName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

RequestHead ScanRequestHead(std::string_view bytes, const FrontLimits& limits) {
  RequestHead head;
  auto refuse = [&head](int status) {
    head.result = RequestHead::kRefused;
    head.status = status;
    return head;
  };
  // Blank lines before a request are a client's leftovers, skipped.
  size_t at = 0;
  while (bytes.substr(at, 2) == "\r\n" && at < limits.max_head_bytes) at += 2;

  bool request_line = true;
  int lines = 0;
  int hosts = 0;
  bool have_length = false;
  long long length = 0;
  int transfer_encodings = 0;
  bool chunked = false;
  bool have_type = false;
  std::string_view content_type;
  bool encoded = false;
  int ranges = 0;
  std::string_view range;
  for (;;) {
    const size_t lf = bytes.find('\n', at);
    if (lf == kNotFound) {
      // A line still coming: refused as soon as it passes a bound.
      const std::string_view part = bytes.substr(at);
      if (bytes.size() > limits.max_head_bytes) return refuse(431);
      if (part.size() > (request_line ? kMaxRequestLine : kMaxFieldLine)) {
        return refuse(request_line ? 414 : 431);
      }
      const size_t cr = part.find('\r');
      if (cr != kNotFound && cr + 1 < part.size()) return refuse(400);
      return head;
    }
    if (lf + 1 > limits.max_head_bytes) return refuse(431);
    // Every line ends in CR LF; a CR or LF alone is no line end anyone
    // may read one way while another reads it the other.
    if (lf == at || bytes[lf - 1] != '\r') return refuse(400);
    const std::string_view line = bytes.substr(at, lf - 1 - at);
    if (line.find('\r') != kNotFound) return refuse(400);
    at = lf + 1;
    if (line.empty() && !request_line) break;
    if (++lines > limits.max_head_lines) return refuse(431);

    if (request_line) {
      request_line = false;
      if (line.size() + 2 > kMaxRequestLine) return refuse(414);
      const size_t sp1 = line.find(' ');
      const size_t sp2 = sp1 == kNotFound ? kNotFound : line.find(' ', sp1 + 1);
      if (sp2 == kNotFound || line.find(' ', sp2 + 1) != kNotFound) {
        return refuse(400);
      }
      const std::string_view method = line.substr(0, sp1);
      const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      const std::string_view version = line.substr(sp2 + 1);
      if (!IsToken(method) || !IsTarget(target)) return refuse(400);
      if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return refuse(IsHttpVersionForm(version) ? 505 : 400);
      }
      if (!IsKnownMethod(method)) return refuse(501);
      head.method = std::string(method);
      head.target = std::string(target);
      head.version = std::string(version);
      continue;
    }

    // A field: a token, a colon straight after it (a blank before the
    // colon, or a line that folds onto the one before, is refused), the
    // value.
    if (line.size() + 2 > kMaxFieldLine) return refuse(431);
    const size_t colon = line.find(':');
    if (colon == kNotFound) return refuse(400);
    const std::string_view name = line.substr(0, colon);
    const std::string_view raw_value = line.substr(colon + 1);
    if (!IsToken(name) || !IsFieldValue(raw_value)) return refuse(400);
    const std::string_view value = TrimBlanks(raw_value);
    if (name.size() + 2 + HandedOnValueSize(value) + 2 > kMaxFieldLine) {
      return refuse(431);
    }
    std::string handed_value(value);
    if (SameFieldName(name, "Host")) {
      ++hosts;
    } else if (SameFieldName(name, "Content-Length")) {
      // One length, decimal digits only: a second one, even the same,
      // could be read as the first by one reader and the last by another.
      if (have_length || !ReadDigits(value, &length) || length < 0) {
        return refuse(400);
      }
      have_length = true;
      handed_value = std::to_string(length);
    } else if (SameFieldName(name, "Transfer-Encoding")) {
      ++transfer_encodings;
      chunked = SameFieldName(value, "chunked");
      continue;
    } else if (SameFieldName(name, "Content-Type")) {
      if (have_type) return refuse(400);
      have_type = true;
      content_type = value;
    } else if (SameFieldName(name, "Content-Encoding")) {
      encoded = encoded || !SameFieldName(value, "identity");
    } else if (SameFieldName(name, "Range")) {
      ++ranges;
      range = value;
    }
    if (SameFieldName(name, "Expect")) {
      head.expects_continue = SameFieldName(value, "100-continue");
    } else if (SameFieldName(name, "X-Forwarded-For")) {
      const size_t comma = value.rfind(',');
      head.forwarded_for = std::string(
          TrimBlanks(comma == kNotFound ? value : value.substr(comma + 1)));
    } else if (SameFieldName(name, "X-Forwarded-Proto")) {
      head.forwarded_proto = std::string(value);
    }
    if (IsFrontsOwn(name)) continue;
    if (!handed_value.empty()) {
      head.fields.emplace_back(std::string(name), std::move(handed_value));
    }
  }
  head.head_size = at;

  // An HTTP/1.1 request names one host; an HTTP/1.0 one at most one.
  if (hosts > 1 || (head.version == "HTTP/1.1" && hosts == 0)) {
    return refuse(400);
  }
  // The front takes bodies of a given length only: a chunked one of
  // HTTP/1.1 is asked for again with a length; any other coding, or one
  // beside a length, cannot be framed for sure.
  if (transfer_encodings > 0) {
    const bool plain_chunked = transfer_encodings == 1 && chunked &&
                               !have_length && head.version == "HTTP/1.1";
    return refuse(plain_chunked ? 411 : 400);
  }
  const size_t body = have_length ? static_cast<size_t>(length) : 0;
  if (!TakesBody(head.method)) {
    if (body != 0) return refuse(400);
  } else {
    // The routes take plain bodies; the library would unpack an encoded
    // one beyond any bound and parse a multipart one its own way.
    if (encoded ||
        (have_type && StartsWithName(content_type, "multipart/form-data"))) {
      return refuse(415);
    }
    if (body > limits.max_body ||
        (have_type &&
         StartsWithName(content_type, "application/x-www-form-urlencoded") &&
         body > kMaxFormBody)) {
      return refuse(413);
    }
  }
  if (ranges > 0 &&
      (ranges != 1 || head.method != "GET" || !IsPlainByteRange(range))) {
    std::erase_if(head.fields, [](const auto& field) {
      return SameFieldName(field.first, "Range");
    });
  }
  head.body_length = body;
  head.size = head.head_size + body;
  head.result = bytes.size() >= head.size ? RequestHead::kComplete
                                          : RequestHead::kIncomplete;
  return head;
}

std::string HandedOnRequest(const RequestHead& head, std::string_view body) {
  std::string out =
      head.method + " " + head.target + " " + head.version + "\r\n";
  for (const auto& [name, value] : head.fields) {
    out += name;
    out += ": ";
    for (char c : value) {
      if (c == '%') {
        out += "%25";
      } else {
        out += c;
      }
    }
    out += "\r\n";
  }
  out += "\r\n";
  out.append(body.substr(0, head.body_length));
  return out;
}

}  // namespace harbex::web
