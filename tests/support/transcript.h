// Test support: a recorded command stream as short readable entries, so a
// screen test can compare a whole visit (or a stretch of it) with one
// expected list.
//
//   "line TEXT"   HostPrintLine (the carriage return taken off)
//   "print TEXT"  HostPrint
//   "pause", "clear", "gone?", "mode?"
//   "ask YTEXT"   HostAskYesNo: default letter, then the question
//   "key KEYS"    HostGetKey with its allowed keys
//   "file NAME"   HostShowFile
//   "activity TEXT", "macro NAME"
//   "NNNNN TEXT"  any other command: its number and its request
#ifndef VENDORIA_TESTS_SUPPORT_TRANSCRIPT_H_
#define VENDORIA_TESTS_SUPPORT_TRANSCRIPT_H_

#include <string>
#include <vector>

#include "tests/support/scripted_host.h"

namespace testsupport {

inline std::string Describe(const RecordedCommand& c) {
  switch (c.number) {
    case 10001:
      if (!c.request.empty() && c.request.back() == '\r') {
        return "line " + c.request.substr(0, c.request.size() - 1);
      }
      return "print " + c.request;
    case 10002:
      return "pause";
    case 10004:
      return "clear";
    case 10008:
      return "ask " + c.request;
    case 10009:
      return "key " + c.request;
    case 10010:
      return "file " + c.request;
    case 10013:
      return "gone?";
    case 10019:
      return "activity " + c.request;
    case 10020:
      return "macro " + c.request;
    case 10028:
      return "mode?";
    default:
      return std::to_string(c.number) + " " + c.request;
  }
}

inline std::vector<std::string> Transcript(
    const std::vector<RecordedCommand>& commands) {
  std::vector<std::string> out;
  for (const RecordedCommand& c : commands) out.push_back(Describe(c));
  return out;
}

inline std::vector<std::string> Transcript(const ScriptedHost& host) {
  return Transcript(host.commands());
}

}  // namespace testsupport

#endif  // VENDORIA_TESTS_SUPPORT_TRANSCRIPT_H_
