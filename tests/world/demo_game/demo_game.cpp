// The world's demo game: one program published as every native game. It prints the game's
// name and who it plays as (the subject of its session handoff, or "not signed in"), writes
// what it was started with to its report file, and runs until SIGTERM or SIGINT.
//   orvane-demo-game --name NAME --report FILE [--orvane-launcher-session=PATH]
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/report_file.hpp"

namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view kSessionArgument = "--orvane-launcher-session=";

std::string link_target(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
  return length < 0 ? std::string("?") : std::string(buffer, static_cast<std::size_t>(length));
}

Json open_descriptors() {
  Json fds = Json::object();
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    fds[entry->d_name] = link_target(std::string("/proc/self/fd/") + entry->d_name);
  }
  closedir(dir);
  return fds;
}

// The handoff file's path, bytes, mode and subject, or null without one.
Json handoff(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (!std::string_view(arg).starts_with(kSessionArgument)) continue;
    const std::string path = arg.substr(kSessionArgument.size());
    struct stat info {};
    std::ifstream file(path, std::ios::binary);
    if (stat(path.c_str(), &info) != 0 || !file) return Json{{"path", path}, {"bytes", nullptr}};
    std::ostringstream bytes;
    bytes << file.rdbuf();
    Json parsed = Json::parse(bytes.str(), nullptr, false);
    Json subject = parsed.is_object() && parsed.contains("subject") ? parsed["subject"] : Json(nullptr);
    return Json{{"path", path}, {"bytes", bytes.str()}, {"mode", info.st_mode & 07777}, {"subject", subject}};
  }
  return nullptr;
}

std::string value_after(const std::vector<std::string>& args, std::string_view option) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == option) return args[i + 1];
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // Taken synchronously, so one that arrives early is not lost.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);

  const std::string name = value_after(args, "--name");
  char cwd[PATH_MAX];
  Json report{{"name", name},
              {"pid", getpid()},
              {"argv", args},
              {"cwd", getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("?")},
              {"fds", open_descriptors()},
              {"handoff", handoff(args)}};
  const Json& given = report["handoff"];
  const std::string who = given.is_object() && given["subject"].is_string() ? given["subject"].get<std::string>()
                                                                             : std::string("not signed in");
  report["shows"] = name + " · " + who;
  if (const std::string path = value_after(args, "--report"); !path.empty()) test_support::write_report(path, report.dump());
  std::printf("%s\n", report["shows"].get<std::string>().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
