// The front's reading of a request head: what it refuses, and the request
// it hands on to the routes.
#include "harbex/web/request_head.h"

#include <string>

#include "gtest/gtest.h"

namespace harbex::web {
namespace {

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The tests' numbers rest on the default limits: 100 lines and 32 KiB for a head, 16 KiB for a
// body. Changing a default in FrontLimits moves these edges.
RequestHead Scan(const std::string& bytes) {
  return ScanRequestHead(bytes, FrontLimits());
}

// The first check to fail decides the status, so the order of checks in ScanRequestHead matters
// here. The row of 101 lines also lacks a Host, yet gets 431: lines are counted as they are read,
// hosts judged only after the blank line.
TEST(RequestHead, HeadsTwoReadersCouldFrameTwoWaysAreRefused) {
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n";
  const std::string post = "POST /api/login HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* why;
    // A std::string, since a C string would end at the NUL one row holds; that row passes its
    // count of 10 bytes for the same reason.
    std::string bytes;
    int status;
  };
  // A body of 16385 is one over 16 * 1024 and a form of 8193 one over 8192; both are refused on
  // the declared length, with no body bytes present. The 3000 percents make a line of only 3005
  // bytes, but 1 + 2 + 9000 + 2 = 9005 once each is written as "%25", over 8192.
  const Case cases[] = {
      {"a bare LF ends a field", post + "X: a\nContent-Length: 4\r\n\r\nabcd",
       400},
      {"a bare LF ends the head", get + "\n\r\n", 400},
      {"a bare CR in a field", get + "X: a\rb\r\n\r\n", 400},
      {"a bare CR in a line still coming", get + "X: a\rb", 400},
      {"a blank before the colon", post + "Content-Length : 4\r\n\r\nabcd",
       400},
      {"a blank before the colon of the coding",
       post + "Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n", 400},
      {"a folded field", get + "X: a\r\n b\r\n\r\n", 400},
      {"a line with no colon", get + "no colon\r\n\r\n", 400},
      {"a NUL in a value", get + std::string("X: a\0b\r\n\r\n", 10), 400},
      {"HTTP/1.1 with no host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two hosts", get + "Host: y\r\n\r\n", 400},
      {"two hosts for HTTP/1.0", "GET / HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n",
       400},
      {"two lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       400},
      {"the same length twice",
       post + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 400},
      {"a length list", post + "Content-Length: 2, 2\r\n\r\n{}", 400},
      {"a signed length", post + "Content-Length: +2\r\n\r\n{}", 400},
      {"a chunked body", post + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       411},
      {"a coding beside a length",
       post +
           "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
       400},
      {"a coding other than chunked",
       post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 400},
      {"a coding of HTTP/1.0",
       "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"a body of a GET", get + "Content-Length: 4\r\n\r\nabcd", 400},
      {"two blanks in the request line", "GET  / HTTP/1.1\r\nHost: x\r\n\r\n",
       400},
      {"a tab in the target", "GET /a\tb HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"a second query mark", "GET /?a?b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"a fragment", "GET /a#b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"no version", "GET /\r\nHost: x\r\n\r\n", 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"an unknown method", "BREW / HTTP/1.1\r\nHost: x\r\n\r\n", 501},
      {"an encoded body", post + "Content-Encoding: gzip\r\n\r\n", 415},
      {"a multipart body",
       post + "Content-Type: multipart/form-data; boundary=b\r\n\r\n", 415},
      {"a body over the bound", post + "Content-Length: 16385\r\n\r\n", 413},
      {"a form over the library's bound",
       post + "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 8193\r\n\r\n",
       413},
      {"a request line over its bound",
       "GET /" + std::string(8200, 'a') + " HTTP/1.1\r\n", 414},
      {"a field line over its bound",
       get + "X: " + std::string(8190, 'a') + "\r\n\r\n", 431},
      {"a field whose percents pass the bound once escaped",
       get + "X: " + std::string(3000, '%') + "\r\n\r\n", 431},
      {"101 lines",
       "GET / HTTP/1.1\r\n" + Repeat("X-Line: 1\r\n", 100) + "\r\n", 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const RequestHead head = Scan(c.bytes);
    EXPECT_EQ(head.result, RequestHead::kRefused);
    EXPECT_EQ(head.status, c.status);
  }
}

TEST(RequestHead, AHeadThatNeverEndsIsRefusedAsSoonAsItPassesTheBound) {
  FrontLimits limits;
  limits.max_head_bytes = 4096;
  // Raised so that the line count is not what refuses: 4096 bytes of 12-byte fields come to some
  // 340 lines, over the default 100.
  limits.max_head_lines = 1000;
  // Many short fields, the blank line never coming.
  std::string bytes = "GET / HTTP/1.1\r\nHost: x\r\n";
  while (bytes.size() < limits.max_head_bytes) bytes += "X: 1234567\r\n";
  // The loop overshoots to 25 + 340 * 12 = 4105 bytes; the cut leaves an unfinished "X: " at the
  // end. Exactly 4096 is still allowed, so the scan asks for more, and one further byte brings the
  // 431.
  bytes.resize(limits.max_head_bytes);
  EXPECT_EQ(ScanRequestHead(bytes, limits).result, RequestHead::kIncomplete);
  bytes += "2";
  RequestHead head = ScanRequestHead(bytes, limits);
  EXPECT_EQ(head.result, RequestHead::kRefused);
  EXPECT_EQ(head.status, 431);
  // One field line that never ends.
  head = ScanRequestHead(
      "GET / HTTP/1.1\r\nX: " + std::string(limits.max_head_bytes, 'a'),
      limits);
  // The unfinished line has 4099 bytes, within kMaxFieldLine (8192), so it is the bound on the
  // whole head that refuses it.
  EXPECT_EQ(head.result, RequestHead::kRefused);
  EXPECT_EQ(head.status, 431);
}

TEST(RequestHead, TheRequestHandedOnIsTheOneTheFrontRead) {
  const std::string bytes =
      "\r\nPOST /api/order?x=1 HTTP/1.1\r\n"
      "Host: shop\r\n"
      "X-Forwarded-For: 10.0.0.1, 10.0.0.2\r\n"
      "X-Forwarded-Proto: https\r\n"
      "REMOTE_ADDR: 1.2.3.4\r\n"
      "Expect: 100-continue\r\n"
      "Cookie:  a=%41; b=2 \t\r\n"
      "Empty:\r\n"
      "Range: bytes=0-1\r\n"
      "Content-Length: 004\r\n"
      "\r\n"
      "{}GET /hidden HTTP/1.1\r\n";
  const RequestHead head = Scan(bytes);
  ASSERT_EQ(head.result, RequestHead::kComplete);
  // The size counts from the start of the buffer, the skipped blank line included, through the 4
  // body bytes "{}GE". The 20 bytes left are "T /hidden HTTP/1.1" and its CR LF; the body argument
  // below still holds them, and HandedOnRequest cuts them off.
  EXPECT_EQ(head.size, bytes.size() - 20);
  EXPECT_TRUE(head.expects_continue);
  EXPECT_EQ(head.forwarded_for, "10.0.0.2");
  EXPECT_EQ(head.forwarded_proto, "https");
  // The front's own fields, the empty one and the Range of a POST are
  // not handed on; the length is written plainly; a percent escaped.
  EXPECT_EQ(
      HandedOnRequest(head, std::string_view(bytes).substr(head.head_size)),
      "POST /api/order?x=1 HTTP/1.1\r\n"
      "Host: shop\r\n"
      "Cookie: a=%2541; b=2\r\n"
      "Content-Length: 4\r\n"
      "\r\n"
      "{}GE");
}

TEST(RequestHead, OnlyOnePlainByteRangeOfAGetIsHandedOn) {
  struct Case {
    const char* range;
    bool kept;
  };
  // Of the rows not kept, 9-1 runs backwards, a lone dash gives neither bound, "1,2-3" after the
  // first dash is not all digits, items= is another unit, and the last number has more than the 18
  // digits ReadDigits takes.
  const Case cases[] = {
      {"bytes=0-99", true}, {"bytes=100-", true},
      {"bytes=-5", true},   {"bytes=9-1", false},
      {"bytes=-", false},   {"bytes=0-1,2-3", false},
      {"items=0-1", false}, {"bytes=99999999999999999999-", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const RequestHead head =
        Scan(std::string("GET /a HTTP/1.1\r\nHost: x\r\nRange: ") + c.range +
             "\r\n\r\n");
    ASSERT_EQ(head.result, RequestHead::kComplete);
    // Host and Range, or Host alone: an unfit Range is dropped and the request still completes.
    EXPECT_EQ(head.fields.size(), c.kept ? 2u : 1u);
  }
}

}  // namespace
}  // namespace harbex::web
