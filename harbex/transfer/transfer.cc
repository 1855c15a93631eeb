#include "harbex/transfer/transfer.h"

#include <chrono>
#include <vector>

#include "platform/child_program.h"
#include "platform/host_files.h"
#include "platform/platform.h"

namespace harbex {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait of the relay lasts when neither side has anything: it
// bounds how late a program's unprompted bytes (a retry) reach the caller,
// never the pace of a running transfer.
constexpr int kTickMs = 20;

// Ctrl-X, the cancel byte of every protocol here; five in a row cancel.
constexpr char kCancel = 0x18;
constexpr int kCancelRun = 5;

// How long a program that closed its stream may take to exit, and how long
// a stopped one gets before it is killed.
constexpr int kExitWaitMs = 2000;
constexpr int kStopGraceMs = 500;

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               t)
      .count();
}

// The program and its options for a protocol, before the file's name;
// empty for a number the door does not use. XModem/CRC and YModem/G are
// the receiver's choice ('C' and 'G'): the programs follow it.
std::vector<std::string> ProgramArgs(int protocol) {
  switch (static_cast<Protocol>(protocol)) {
    case Protocol::kZmodem:
      return {"sz", "-R", "-q"};
    case Protocol::kXmodemCrc:
      return {"sx", "-R", "-q"};
    case Protocol::kXmodem1k:
      return {"sx", "-k", "-R", "-q"};
    case Protocol::kYmodem:
    case Protocol::kYmodemG:
      return {"sb", "-R", "-q"};
  }
  return {};
}

uint64_t FileSize(const std::string& path) {
  platform::PlatformError error;
  platform::FileHandle f =
      platform::OpenFile(path, platform::OpenAccess::kReadOnly, &error);
  if (f == platform::kNoFile) return 0;
  const int64_t size = platform::FileLength(f);
  platform::CloseFile(f);
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// What ended the relay.
enum class Stop { kProgramEnded, kCallerGone, kStalled, kCancelOverdue };

struct Relay {
  Connection& connection;
  platform::ChildProgram& program;
  const TransferOptions& options;
  TransferResult& result;
  std::string to_program;
  int cancel_run = 0;
  bool cancelled = false;
  Clock::time_point cancelled_at;

  // Passes everything the program has written on to the caller. False
  // when the caller is gone; *ended once the program's end is closed.
  bool FromProgram(bool* spoke, bool* ended) {
    char chunk[8192];
    for (;;) {
      const int64_t n = platform::ReadChildStream(program, chunk, sizeof chunk);
      if (n < 0) *ended = true;
      if (n <= 0) return true;
      *spoke = true;
      result.line_bytes += static_cast<uint64_t>(n);
      if (!connection.Write(std::string_view(chunk, static_cast<size_t>(n)))) {
        return false;
      }
    }
  }

  void FromCaller(const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      cancel_run = bytes[i] == kCancel ? cancel_run + 1 : 0;
      if (cancel_run >= kCancelRun && !cancelled) {
        cancelled = true;
        cancelled_at = Clock::now();
      }
    }
    to_program.append(bytes, size);
  }

  Stop Run() {
    Clock::time_point heard = Clock::now();
    for (;;) {
      bool spoke = false, ended = false;
      if (!FromProgram(&spoke, &ended)) return Stop::kCallerGone;
      if (ended) return Stop::kProgramEnded;

      bool gave = false;
      if (!to_program.empty()) {
        const int64_t n = platform::WriteChildStream(
            program, to_program.data(), to_program.size());
        // A closed end: the program ended; the next read sees it.
        if (n > 0) to_program.erase(0, static_cast<size_t>(n));
        gave = n > 0;
      }

      if (!to_program.empty() || gave) {
        // The program has bytes to take, or an answer to give: wait for it
        // before the caller. What the caller sends meanwhile waits in the
        // connection, so no more than one read is ever held here.
        platform::StreamReady ready;
        platform::WaitChildStream(program, !to_program.empty(), kTickMs,
                                  &ready);
      } else {
        char chunk[8192];
        const int64_t n =
            connection.Read(chunk, sizeof chunk, spoke ? 0 : kTickMs);
        if (n < 0) return Stop::kCallerGone;
        if (n > 0) {
          heard = Clock::now();
          FromCaller(chunk, static_cast<size_t>(n));
        }
      }

      if (cancelled && MsSince(cancelled_at) > options.cancel_grace_ms) {
        return Stop::kCancelOverdue;
      }
      if (MsSince(heard) > options.stall_ms) return Stop::kStalled;
    }
  }
};

// Drops what the caller's receiver still sends once the transfer is over.
// False when the caller hung up meanwhile.
bool Settle(Connection& connection, int settle_ms) {
  const Clock::time_point start = Clock::now();
  char chunk[4096];
  for (;;) {
    const int64_t n = connection.Read(chunk, sizeof chunk, settle_ms);
    if (n < 0) return false;
    if (n == 0 || MsSince(start) > 10 * static_cast<int64_t>(settle_ms)) {
      return true;
    }
  }
}

}  // namespace

const char* ProtocolName(int number) {
  switch (number) {
    case 1:
      return "Zmodem";
    case 2:
      return "XModem/crc";
    case 3:
      return "XModem/1k";
    case 5:
      return "YModem";
    case 6:
      return "YModem/G";
    default:
      return "an unknown protocol";
  }
}

TransferResult SendFileOver(Connection& connection, int protocol,
                            const std::string& path,
                            const TransferOptions& options,
                            std::string_view pending) {
  TransferResult result;
  result.end = TransferResult::End::kRefused;
  std::vector<std::string> args = ProgramArgs(protocol);
  if (args.empty()) {
    result.reason = "protocol " + std::to_string(protocol) + " is not offered";
    return result;
  }
  // The request names the file; no file outside the store is the door's
  // to hand out, whatever links lead there.
  const std::string real = platform::RealPath(path);
  const std::string inside = options.store_dir + "/";
  if (real.empty() || !platform::FileExists(real)) {
    result.reason = "no such file: " + path;
    return result;
  }
  result.file = real;
  if (options.store_dir.empty() ||
      real.compare(0, inside.size(), inside) != 0) {
    result.reason = "the file is outside the store directory";
    return result;
  }
  result.file_bytes = FileSize(real);

  // The program runs in the store directory, in its restricted mode, with
  // the file's path below it and an environment of its own.
  const std::string program_path = options.programs_dir + "/" + args[0];
  args.push_back("./" + real.substr(inside.size()));
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "ZMODEM_RESTRICTED=1"};
  platform::ChildProgram program;
  std::string error;
  result.end = TransferResult::End::kFailed;
  if (!platform::StartChildProgram(program_path, args, options.store_dir, env,
                                   &program, &error)) {
    result.reason = error;
    return result;
  }
  result.program_pid = program.pid;

  connection.SetRawMode(true);
  Relay relay{connection, program, options, result, {}, 0, false, {}};
  relay.FromCaller(pending.data(), pending.size());
  const Stop stop = relay.Run();
  platform::ChildExit ended;
  if (stop == Stop::kProgramEnded) {
    ended = platform::WaitChildProgram(&program, kExitWaitMs);
  }
  // Ends whatever still runs, reaps it and closes the stream.
  const platform::ChildExit stopped =
      platform::StopChildProgram(&program, kStopGraceMs);
  if (!ended.ended) ended = stopped;

  switch (stop) {
    case Stop::kCallerGone:
      result.caller_gone = true;
      result.reason = "the caller hung up";
      break;
    case Stop::kStalled:
      result.reason = "the caller's receiver sent nothing for " +
                      std::to_string(options.stall_ms) + " ms";
      break;
    case Stop::kCancelOverdue:
      result.end = TransferResult::End::kCancelled;
      result.reason = args[0] + " did not end after the cancel; stopped";
      break;
    case Stop::kProgramEnded:
      if (ended.ended && ended.status == 0) {
        result.end = TransferResult::End::kCompleted;
      } else if (relay.cancelled) {
        result.end = TransferResult::End::kCancelled;
      } else if (ended.signal != 0) {
        result.reason = args[0] + " ended by signal " +
                        std::to_string(ended.signal);
      } else {
        result.reason = args[0] + " ended with status " +
                        std::to_string(ended.status);
      }
      break;
  }
  if (!result.caller_gone && !Settle(connection, options.settle_ms)) {
    result.caller_gone = true;
  }
  connection.SetRawMode(false);
  return result;
}

std::string TransferLogLine(int protocol, const TransferResult& result) {
  std::string line = std::string(ProtocolName(protocol)) + " transfer of " +
                     (result.file.empty() ? "a file" : result.file);
  if (result.end != TransferResult::End::kRefused) {
    line += " (" + std::to_string(result.file_bytes) + " bytes)";
  }
  switch (result.end) {
    case TransferResult::End::kCompleted:
      return line + ": completed";
    case TransferResult::End::kCancelled:
      line += ": cancelled by the caller";
      break;
    case TransferResult::End::kFailed:
      line += ": failed";
      break;
    case TransferResult::End::kRefused:
      return line + ": refused: " + result.reason;
  }
  if (!result.reason.empty()) line += ": " + result.reason;
  return line + " after " + std::to_string(result.line_bytes) +
         " bytes on the line";
}

}  // namespace harbex
