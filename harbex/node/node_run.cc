#include "harbex/node/node_run.h"

#include <CLI/CLI.hpp>

namespace harbex {

void AddLimitOptions(CLI::App* command, NodeLimitOptions* o) {
  command
      ->add_option("--idle", o->idle_seconds,
                   "seconds without a key before a caller is dropped (a "
                   "warning and a bell come a minute before); 0: no limit")
      ->check(CLI::Range(0, 86400))
      ->capture_default_str();
  command
      ->add_option("--minutes", o->minutes,
                   "the time limit of a call, in minutes; 0: no limit")
      ->check(CLI::Range(0, 1440))
      ->capture_default_str();
  command
      ->add_option("--transfer-timeout", o->transfer_timeout_seconds,
                   "seconds a file transfer waits for the caller's receiver")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  command->add_option("--call-seconds", o->call_seconds,
                      "the time limit of a call in seconds (over --minutes)")
      ->check(CLI::Range(0, 86400))
      ->group("");
  command->add_option("--idle-warning", o->idle_warning_seconds,
                      "seconds before the idle drop that the warning comes")
      ->check(CLI::Range(0, 86400))
      ->group("");
  command->add_option("--call-warnings", o->call_warning_seconds,
                      "seconds left at which the time-limit warnings come")
      ->delimiter(',')
      ->group("");
}

CallLimits ToCallLimits(const NodeLimitOptions& o) {
  CallLimits limits;
  limits.idle_ms = o.idle_seconds * 1000;
  limits.idle_warning_ms = o.idle_warning_seconds * 1000;
  limits.call_ms =
      (o.call_seconds > 0 ? o.call_seconds : o.minutes * 60) * 1000;
  limits.call_warnings_ms.clear();
  for (int w : o.call_warning_seconds) {
    limits.call_warnings_ms.push_back(w * 1000);
  }
  return limits;
}

}  // namespace harbex
