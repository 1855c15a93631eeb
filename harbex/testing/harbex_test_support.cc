#include "harbex/testing/harbex_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gtest/gtest.h"

namespace harbex_test {

namespace fs = std::filesystem;

std::string BuildDir() {
  const char* dir = std::getenv("VENDORIA_BUILD_DIR");
  return dir != nullptr ? dir : VENDORIA_BUILD_DIR;
}
std::string HarbexPath() { return BuildDir() + "/harbex/harbex"; }
std::string DoorPath() { return BuildDir() + "/door/libvndra.so"; }
std::string DemoPath(const std::string& name) {
  return std::string(VENDORIA_SOURCE_DIR) + "/demo/" + name;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string MakeTempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

std::string DatePlusDays(int days, const char* format) {
  std::time_t now = std::time(nullptr);
  struct tm t = {};
  localtime_r(&now, &t);
  t.tm_mday += days;
  t.tm_hour = 12;
  std::mktime(&t);
  char text[32];
  std::strftime(text, sizeof text, format, &t);
  return text;
}

std::string ScreenText(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      i += 2;
      while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7e)) ++i;
      continue;
    }
    if (raw[i] != '\r') out += raw[i];
  }
  return out;
}

Result RunProgram(const std::vector<std::string>& argv, double seconds,
                  const std::string& input) {
  Result r;
  // Output goes to files, not pipes, so a program that writes much never
  // blocks on a reader that only looks once it has ended.
  const std::string out_path =
      fs::temp_directory_path() / ("hx_out_" + std::to_string(getpid()));
  const std::string err_path = out_path + ".err";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(input.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  int status = 0;
  bool ended = false;
  while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    usleep(10000);
  }
  if (pid > 0 && !ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  r.out = ReadAll(out_path);
  r.err = ReadAll(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return r;
}

Result RunHarbex(const std::vector<std::string>& args, double seconds,
                 const std::string& input) {
  std::vector<std::string> argv = {HarbexPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, seconds, input);
}

Result InstallDemoStore(const std::string& store, double seconds) {
  return RunHarbex({"store", "install", store, "--from", DemoPath("store.txt"),
                    "--display", DemoPath("display"), "--door", DoorPath()},
                   seconds);
}

harbex::UserRow StoredUser(const std::string& db_path, const std::string& name) {
  harbex::HostDb db;
  std::string error;
  harbex::UserRow user;
  bool found = false;
  EXPECT_TRUE(harbex::OpenHostDb(db, db_path, false, &error)) << error;
  EXPECT_TRUE(harbex::FindUser(db, name, &user, &found, &error)) << error;
  harbex::CloseHostDb(db);
  // The lookup ignores case; the name must be stored as written.
  if (!found || user.name != name) {
    ADD_FAILURE() << "no user " << name;
    return harbex::UserRow();
  }
  return user;
}

}  // namespace harbex_test
