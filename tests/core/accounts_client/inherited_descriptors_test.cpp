// What a process started by a starter that closes no descriptor (as Qt's QProcess, or another
// library's own way of starting a child) gets from the launcher while a browser sign-in's
// return server listens and the HTTP client holds a pooled connection.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/accounts_client/loopback_server.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/time.hpp"
#include "tests/support/fake_game_report.hpp"
#include "tests/support/no_proxies.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

// Checks, from inside a running process, which of its descriptors a plainly spawned child ends up
// with. The helpers join two views under /proc/self: the TCP table, keyed by inode, and the
// descriptor links, whose "socket:[inode]" targets lead back into that table. The fixture records
// what was open before its runtime starts, spawns children that report their own descriptors, and
// ends them on teardown. One test sets up live connections first and then examines the child's
// report; the other stops the return server while a child is running and tries its port again.
extern char** environ;

namespace launcher_core::accounts {
namespace {

using namespace std::chrono_literals;

struct TcpSocket {
  std::uint16_t local_port = 0;
  std::uint16_t remote_port = 0;
  bool listening = false;
};

// This process's view of the machine's TCP sockets on IPv4, by inode.
std::map<std::string, TcpSocket> tcp_sockets() {
  std::map<std::string, TcpSocket> sockets;
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeouts >> inode;
    // Both addresses are hex "address:port" with eight address digits, so a full one has 13
    // characters and the port starts at offset 9: "0100007F:1F90" gives 0x1F90, port 8080. Shorter
    // fields would make substr or stoul throw.
    if (local.size() < 13 || remote.size() < 13) continue;
    TcpSocket socket;
    socket.local_port = static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16));
    socket.remote_port = static_cast<std::uint16_t>(std::stoul(remote.substr(9), nullptr, 16));
    // The kernel prints the state as a hex number, and 0A is TCP_LISTEN.
    socket.listening = state == "0A";
    sockets[inode] = socket;
  }
  return sockets;
}

// "socket:[123]" -> "123"; empty for anything else.
std::string socket_inode(const std::string& target) {
  if (!target.starts_with("socket:[") || !target.ends_with("]")) return {};
  // The 8 characters of "socket:[" and the closing bracket make the 9 taken off: a 12-character
  // "socket:[123]" leaves 3.
  return target.substr(8, target.size() - 9);
}

// Whether this process holds a socket that `wanted` picks.
template <class Wanted>
bool holds_socket(const Wanted& wanted) {
  const auto sockets = tcp_sockets();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // Another thread may close a descriptor between the listing and this read. The error overload
    // then gives an empty path, which counts as no socket instead of throwing.
    const auto found = sockets.find(socket_inode(std::filesystem::read_symlink(entry.path(), error).string()));
    if (found != sockets.end() && wanted(found->second)) return true;
  }
  return false;
}

bool holds_connection_to(std::uint16_t port) {
  // Matching on the remote port picks the client's end; the server's own end of the same
  // connection has this port as its local one.
  return holds_socket([&](const TcpSocket& socket) { return socket.remote_port == port; });
}

// Waits (in real time) until the server on `port` in this process has accepted a connection.
bool wait_for_accepted(std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // An accepted socket shares the listener's local port, so only the state tells them apart. A
  // connection still in the backlog has no descriptor and doesn't count.
  while (!holds_socket([&](const TcpSocket& socket) { return socket.local_port == port && !socket.listening; })) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// "fd target" of each descriptor open here.
std::set<std::string> open_descriptors() {
  std::set<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // Number and target together form the key, so a number later reused for something else doesn't
    // match an earlier entry.
    open.insert(entry.path().filename().string() + " " + std::filesystem::read_symlink(entry.path(), error).string());
  }
  return open;
}

// Client and URL are taken by value so that they live in the coroutine's frame across its
// suspensions.
platform::runtime::Task<tl::expected<std::string, platform::http::Error>> get_body(platform::http::Client client,
                                                                                 std::string url) {
  auto response = co_await client.send(platform::http::Request(std::move(url)));
  if (!response) co_return tl::unexpected(response.error());
  std::string body;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return tl::unexpected(chunk.error());
    // A chunk that is present but holds no value marks the end of the body, unlike the error case
    // above.
    if (!*chunk) co_return body;
    body += **chunk;
  }
}

// Closes the descriptor even when a failed ASSERT leaves the test early; a negative one from a
// failed connect is left alone. Don't copy it, as each copy would close the same number.
struct ClosedAtEnd {
  int fd;
  ~ClosedAtEnd() {
    if (fd >= 0) ::close(fd);
  }
};

class InheritedDescriptorsTest : public ::testing::Test {
 protected:
  // Runs before any member is destroyed, so the children are ended and reaped while the temporary
  // directory still exists.
  ~InheritedDescriptorsTest() override {
    for (const pid_t child : children_) {
      ::kill(child, SIGTERM);
      ::waitpid(child, nullptr, 0);
    }
  }

  // Starts the fake game with nothing closed or changed, as QProcess starts a program, and
  // waits for what it found open.
  std::optional<test_support::FakeGameReport> start_inheriting_child() {
    // Numbered by the children started so far, so the first writes report-0.json and a second
    // can't be mistaken for it.
    const auto report = temp_ / ("report-" + std::to_string(children_.size()) + ".json");
    std::vector<std::string> settings;
    for (char** variable = environ; *variable != nullptr; ++variable) settings.emplace_back(*variable);
    settings.push_back("ORVANE_FAKE_GAME_REPORT=" + report.string());
    // Pointers are taken only once `settings` is complete: a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (std::string& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);
    std::string program = ORVANE_FAKE_GAME;
    char* argv[] = {program.data(), nullptr};
    pid_t child = 0;
    // With null file actions and attributes, the child receives every descriptor not marked
    // close-on-exec.
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return std::nullopt;
    // Recorded before the wait, so a child that never reports is still ended by the destructor.
    children_.push_back(child);
    return test_support::wait_for_fake_game_report(report);
  }

  LoopbackServer bind() {
    auto bound = bind_loopback(*runtime_.handle().executor());
    EXPECT_TRUE(bound.has_value()) << bound.error().message();
    return std::move(*bound);
  }

  // What whoever started the test left open for it: no part of the launcher.
  const std::set<std::string> given_ = open_descriptors();
  // Must stay below `given_`: members are initialised in declaration order, and descriptors opened
  // by the runtime would otherwise be excused as already there.
  platform::runtime::Runtime runtime_ = platform::runtime::Runtime::create(2);
  test_support::TempDir temp_;
  std::vector<pid_t> children_;
};

TEST_F(InheritedDescriptorsTest, AChildGetsOnlyItsStandardDescriptors) {
  test_support::ScriptedServer server;
  server.otherwise([](const test_support::RecordedRequest&) { return test_support::Answer::ok("kept"); });
  auto client = platform::http::Client::create(
      *runtime_.handle().executor(),
      {.user_agent = "OrvaneLauncher/test", .connect_timeout = 15s, .extra_ca_file = test_support::test_ca().ca_file});
  ASSERT_TRUE(client) << client.error();
  const auto body = runtime_.block_on(platform::runtime::with_timeout(20s, get_body(*client, server.url("/"))));
  // Three layers can fail separately, the innermost being get_body's own result; all are checked
  // before `***body` reads the text.
  ASSERT_TRUE(body && *body && **body) << "the request failed";
  ASSERT_EQ(***body, "kept");
  ASSERT_TRUE(holds_connection_to(server.port())) << "the connection was not kept in the pool";
  const LoopbackServer loopback = bind();
  // A browser's connection still on its way in.
  const ClosedAtEnd browser{test_support::connect_loopback(loopback.port)};
  ASSERT_GE(browser.fd, 0) << "connect: " << errno;
  // Without this wait the child could start before the accepted socket exists, and the test would
  // pass without having covered it.
  ASSERT_TRUE(wait_for_accepted(loopback.port)) << "the return server never accepted the connection";

  const auto report = start_inheriting_child();
  ASSERT_TRUE(report) << "the child wrote no report";

  // An inherited descriptor refers to the same socket and so shows the same inode, which lets this
  // process's table identify what the child reported.
  const auto sockets = tcp_sockets();
  std::vector<std::string> inherited;
  for (const auto& [fd, target] : report->fds) {
    if (fd <= 2) continue;
    // The test's own HTTPS server is no part of the launcher.
    const auto found = sockets.find(socket_inode(target));
    // Only the server's own sockets have its port as local; the pooled client end has it as remote
    // and is still checked.
    if (found != sockets.end() && found->second.local_port == server.port()) continue;
    std::string what = std::to_string(fd) + " " + target;
    if (given_.contains(what)) continue;
    if (found != sockets.end() && found->second.local_port == loopback.port)
      what += found->second.listening ? " (the return server)" : " (a return connection)";
    if (found != sockets.end() && found->second.remote_port == server.port()) what += " (the pooled connection)";
    inherited.push_back(what);
  }
  // Comparing with an empty list makes a failure print each leaked descriptor with its label.
  EXPECT_EQ(inherited, std::vector<std::string>{});
}

// The child starts while the server is listening, because a listening socket it inherited would
// keep the port open after the launcher closed its own.
TEST_F(InheritedDescriptorsTest, ADroppedReturnServerRefusesConnectionsWhileAChildStillRuns) {
  std::optional<LoopbackServer> loopback = bind();
  const std::uint16_t port = loopback->port;
  ASSERT_TRUE(start_inheriting_child()) << "the child wrote no report";

  loopback->task.stop();
  // Stopping is only a request; the join waits for the task to finish before the server is dropped
  // and the port tried.
  const auto joined = runtime_.block_on(platform::runtime::with_timeout(10s, loopback->task.join()));
  ASSERT_TRUE(joined && *joined) << "the listener did not stop";
  loopback.reset();

  const int fd = test_support::connect_loopback(port);
  // Saved at once, since later calls may overwrite errno.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  EXPECT_LT(fd, 0) << "a connection to the ended flow's port was taken";
  if (fd < 0) {
    // A refusal shows that nothing listens on the port any more; another error, such as a timeout,
    // wouldn't prove that.
    EXPECT_EQ(error, ECONNREFUSED);
  }
}

}  // namespace
}  // namespace launcher_core::accounts
