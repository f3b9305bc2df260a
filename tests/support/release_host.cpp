/*
 * Runs nginx over a temporary tree and publishes signed documents and hash-named objects into it.
 * The constructor makes the folders, then start_on() writes a config for one port, spawns nginx
 * and polls until that very child is listening; only then are pid_ and port_ set, which the URLs
 * and stop() rely on. Publishing only changes files through put() and never talks to the process.
 * read_request_log() takes apart the lines whose format access_log() sets, so those two must
 * change together.
 */
#include "tests/support/release_host.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "platform/programming_error.hpp"
#include "tests/support/test_ca.hpp"

// POSIX leaves it to the program to declare this; it is handed to posix_spawn so that nginx gets
// the test's environment.
extern char** environ;

namespace test_support {
namespace {

using namespace std::chrono_literals;

// An absolute path, because posix_spawn, unlike posix_spawnp, does not search PATH.
constexpr const char* nginx_program = "/usr/sbin/nginx";

// Port 0 is valid here too: bound to it, a socket gets a port of the kernel's choosing, as
// free_port() uses.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port the system considers free right now; nginx binds it a moment later,
// and a collision in between is handled by trying again.
std::uint16_t free_port() {
  // Binds to port 0 and asks the socket which port it got. The result is 0 when a step fails,
  // which the constructor takes as a wasted attempt.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Connects and hangs up without a TLS handshake, so true means only that something listens there;
// start_on() pairs it with the pid file to know who.
bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = loopback(port);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Compares the whole text, newline included, so a file caught half-written ("12" of "1234\n") does
// not match and is looked at again on the next poll. A missing file means not yet.
bool pid_file_names(const std::filesystem::path& file, pid_t pid) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return false;
  std::string text = read_file(file);
  return text == std::to_string(pid) + "\n";
}

// Written per request, unbuffered, so a reader sees each request once it is answered.
std::string access_log(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& request_log) {
  if (!request_log) return "  access_log " + dir.string() + "/access.log;\n";
  // The order and quoting of path, status, range and bytes are what read_request_log()'s pattern
  // expects. With escape=json a quote in a header cannot end its string early.
  return "  log_format requests escape=json '{\"time\":\"$time_iso8601\",\"method\":\"$request_method\","
         "\"path\":\"$uri\",\"status\":$status,\"range\":\"$http_range\",\"bytes\":$body_bytes_sent,"
         "\"protocol\":\"$server_protocol\",\"userAgent\":\"$http_user_agent\"}';\n"
         "  access_log " + request_log->string() + " requests;\n";
}

// Each answer from objects/ at `object_rate` bytes a second; 0: as fast as it goes.
std::string objects_location(std::size_t object_rate) {
  // Without this block the objects fall under "location /" like everything else, with no limit.
  if (object_rate == 0) return "";
  return "    location /objects/ { limit_rate " + std::to_string(object_rate) + "; }\n";
}

std::string nginx_config(const std::filesystem::path& dir, const std::filesystem::path& tree, std::uint16_t port,
                         const std::optional<std::filesystem::path>& request_log, std::size_t object_rate) {
  const TestCa& ca = test_ca();
  std::string d = dir.string();
  std::string port_text = std::to_string(port);
  // Staying in the foreground as a single process makes the pid that posix_spawn returned the one
  // in the pid file, and the one that stop()'s signals reach.
  return "daemon off;\n"
         "master_process off;\n"
         "worker_processes 1;\n"
         "pid " + d + "/nginx.pid;\n"
         "error_log " + d + "/error.log warn;\n"
         "events { worker_connections 256; }\n"
         "http {\n"
         + access_log(dir, request_log) +
         "  client_body_temp_path " + d + "/temp/body;\n"
         "  proxy_temp_path " + d + "/temp/proxy;\n"
         "  fastcgi_temp_path " + d + "/temp/fastcgi;\n"
         "  uwsgi_temp_path " + d + "/temp/uwsgi;\n"
         "  scgi_temp_path " + d + "/temp/scgi;\n"
         "  default_type application/octet-stream;\n"
         "  types { application/json json; }\n"
         "  server {\n"
         "    listen 127.0.0.1:" + port_text + " ssl http2;\n"
         "    ssl_certificate " + ca.server_cert_file.string() + ";\n"
         "    ssl_certificate_key " + ca.server_key_file.string() + ";\n"
         "    root " + tree.string() + ";\n"
         "    location / { }\n"
         + objects_location(object_rate) +
         "  }\n"
         "}\n";
}

}  // namespace

// tree_ is built from dir_, so dir_ must stay declared before it in the class.
ReleaseHost::ReleaseHost(EnvelopeSigner signer, std::optional<std::filesystem::path> request_log,
                         std::size_t object_rate, std::uint16_t preferred_port)
    : signer_(std::move(signer)), request_log_(std::move(request_log)), object_rate_(object_rate),
      tree_(dir_ / "tree") {
  std::filesystem::create_directories(tree_);
  std::filesystem::create_directories(dir_ / "temp");
  // A preferred port that cannot be had is no error; the host moves on to a free one.
  if (preferred_port != 0 && start_on(preferred_port)) return;
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::uint16_t port = free_port();
    if (port != 0 && start_on(port)) return;
  }
  // Gathers what nginx logged and what it printed, over all attempts. No child is left behind by
  // the throw: start_on() reaps its child before it returns false, which matters as the destructor
  // does not run for a constructor that throws.
  std::string log;
  std::error_code ignored;
  for (const char* name : {"error.log", "nginx.out"}) {
    if (std::filesystem::exists(dir_ / name, ignored)) log += read_file(dir_ / name);
  }
  throw platform::ProgrammingError(std::string("the release host starts (") + nginx_program + "): " + log);
}

ReleaseHost::~ReleaseHost() { stop(); }

// Makes one attempt on one port. True means that pid_ and port_ are set and nginx answers; on
// false both are unchanged and the child, if there was one, is gone.
bool ReleaseHost::start_on(std::uint16_t port) {
  std::error_code ignored;
  // A pid file left by an earlier attempt must not be taken for this child's.
  std::filesystem::remove(dir_ / "nginx.pid", ignored);
  std::filesystem::path config = dir_.write("nginx.conf", nginx_config(dir_.path(), tree_, port, request_log_, object_rate_));
  std::string prefix = dir_.path().string() + "/";
  std::string config_text = config.string();
  std::string error_log = (dir_ / "error.log").string();
  std::vector<std::string> arguments = {nginx_program, "-p", prefix, "-c", config_text, "-e", error_log};
  std::vector<char*> argv;
  // argv points into the strings of `arguments`, so that vector must not change until the spawn is
  // done.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string output = (dir_ / "nginx.out").string();
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Opened for appending, so the output of earlier attempts survives for the constructor's
  // message; descriptor 2 is then made a copy of 1, so errors land there too.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, nginx_program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;

  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;  // exited: the port was taken, or a bad config
    // nginx writes its pid file only after it has bound its port, so a listener
    // that answers before that may belong to someone else.
    if (pid_file_names(dir_ / "nginx.pid", pid) && accepts_connections(port)) {
      // Set only now, so stop() has nothing to signal for a host that never came up.
      pid_ = pid;
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

// Asks with SIGTERM, waits up to five seconds and then kills. pid_ is -1 afterwards, so a second
// call does nothing.
void ReleaseHost::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
    // A negative result means there is no such child to wait for any more, so waiting on would
    // only run into the deadline.
    if (done == pid_ || done < 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  pid_ = -1;
}

// A line holding "path":"/catalog.json","status":200,"range":"bytes=5-","bytes":1234 becomes
// {"/catalog.json", 200, "bytes=5-", 1234}. A file that cannot be opened gives an empty list.
std::vector<LoggedRequest> read_request_log(const std::filesystem::path& request_log) {
  static const std::regex line_form(
      R"re("path":"([^"]*)","status":([0-9]+),"range":"([^"]*)","bytes":([0-9]+))re");
  std::vector<LoggedRequest> requests;
  std::ifstream in(request_log);
  for (std::string line; std::getline(in, line);) {
    std::smatch found;
    // Skips what does not fit the pattern, such as a last line cut off before its byte count.
    if (!std::regex_search(line, found, line_form)) continue;
    requests.push_back({found[1], std::stoi(found[2]), found[3], std::stoull(found[4])});
  }
  return requests;
}

std::uint64_t object_bytes(const std::vector<LoggedRequest>& requests) {
  std::uint64_t bytes = 0;
  for (const LoggedRequest& request : requests) {
    if (request.path.starts_with("/objects/")) bytes += request.bytes;
  }
  return bytes;
}

std::string ReleaseHost::root_url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string ReleaseHost::url(std::string_view relative) const { return root_url() + std::string(relative); }

// ("g", "stable", "linux-x64") gives "games/g/stable/linux-x64.json".
std::string ReleaseHost::release_path(std::string_view game, std::string_view channel, std::string_view platform) {
  return "games/" + std::string(game) + "/" + std::string(channel) + "/" + std::string(platform) + ".json";
}

// The first two digits are the folder and are repeated in the file name: "ab12…" gives
// "objects/ab/ab12…".
std::string ReleaseHost::object_path(std::string_view sha256) {
  return "objects/" + std::string(sha256.substr(0, 2)) + "/" + std::string(sha256);
}

void ReleaseHost::publish_catalog(std::string_view catalog_json) const {
  put("catalog.json", signer_.envelope(catalog_json));
}

void ReleaseHost::publish_release(std::string_view game, std::string_view channel, std::string_view platform,
                                  std::string_view release_json) const {
  put(release_path(game, channel, platform), signer_.envelope(release_json));
}

// The path follows from the content, so publishing the same bytes twice rewrites one file with
// what it already held.
std::string ReleaseHost::publish_object(std::string_view content) const {
  std::string sha256 = sha256_hex(content);
  put(object_path(sha256), content);
  return sha256;
}

// `relative` must not start with a slash: joining an absolute path to tree_ would drop tree_ and
// write outside it.
void ReleaseHost::put(const std::filesystem::path& relative, std::string_view bytes) const {
  // Written beside the target and renamed, so nginx never serves a half-written file.
  std::filesystem::path target = tree_ / relative;
  // The temporary name is in the target's own folder, which keeps the rename within one file
  // system, where it replaces the target in one step.
  std::filesystem::path temporary = target;
  temporary += ".writing";
  write_file(temporary, bytes);
  std::filesystem::rename(temporary, target);
}

// Removing a file that is not there is no error.
void ReleaseHost::remove(const std::filesystem::path& relative) const {
  std::error_code ignored;
  std::filesystem::remove(tree_ / relative, ignored);
}

}  // namespace test_support
