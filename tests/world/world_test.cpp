// The world as the launcher meets it: orvane-world started as its own process, reached
// through real HTTPS with the CA it made, with the core's store, installer and accounts client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sodium.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/accounts_client/accounts.hpp"
#include "core/installer/installer.hpp"
#include "core/trust/signing.hpp"
#include "core/store/store.hpp"
#include "launcher/self_update.hpp"
#include "launcher/shipped.hpp"
#include "platform/semver/semver.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/no_proxies.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/world/pkce.hpp"

// These tests start orvane-world as a child process and drive it the way a launcher would: they
// read its JSON address line, build stores and account clients from the addresses, keys and files
// named there, and send it signals. Tests on the WorldTest fixture share one world, so accounts,
// waitlist places and published releases left by one test are still there for the next. Its later
// output arrives on one pipe in order, so a test that makes the world print a line has to read
// that line itself. The tests of ports and of an early launcher offer start worlds of their own.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;
namespace rt = platform::runtime;

// orvane-world on a pipe: its address line, then the lines it prints later.
class World {
 public:
  // Returns only once the address line has been read and parsed. The world prints that line after
  // its servers are up and its releases published, so a caller can use the addresses at once.
  explicit World(const fs::path& folder, std::vector<std::string> extra = {}) {
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of programs started later. The copy that dup2 puts on
    // the child's standard output doesn't carry the flag, so that one survives the exec.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::vector<std::string> words{ORVANE_WORLD, "--folder", folder.string()};
    for (auto& word : extra) words.push_back(std::move(word));
    // These pointers lead into the strings of `words`, so they are taken only after the last
    // push_back: a growing vector would move short strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int failed = posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's own write end is closed right after this. While this process held it, read()
    // could never report the end of the stream and a dead world would look like a silent one.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (failed != 0) throw std::runtime_error("cannot start " + words[0]);
    ready = Json::parse(next_line());
  }
  // SIGTERM takes the world out of its signal loop, where it removes its world.json before it
  // exits. Waiting for it means that nothing is using the folder when the caller deletes it.
  ~World() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }

  // The next line it prints; generous, as the machine may be loaded.
  std::string next_line() {
    // One read may bring part of a line or several lines. Only the text up to the first newline is
    // returned; the rest stays in buffer_ for the next call. With "a\nb" buffered, this call gives
    // "a", and "b" waits until its own newline arrives.
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd waiting{out_, POLLIN, 0};
      // The two minutes count for each wait, not for the whole line, so every chunk that arrives
      // starts them again. Zero means the time ran out, a negative value that poll failed.
      if (::poll(&waiting, 1, 120'000) <= 0) throw std::runtime_error("orvane-world printed nothing");
      char chunk[4096];
      const ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) throw std::runtime_error("orvane-world ended");
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // Works for top-level string entries only. A missing key or a value of another type throws, so a
  // renamed entry in the address line fails the test loudly.
  std::string text(const char* key) const { return ready.at(key).get<std::string>(); }
  void signal(int number) const { ::kill(pid_, number); }

  // The state at start: it is parsed once and not updated afterwards. A launcher release published
  // later by SIGUSR2 doesn't change launcherUpdate.published here.
  Json ready;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// GoogleTest makes a new fixture object for each test, so the world and its folder are static to
// outlive them, while every test gets its own runtime.
class WorldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test_support::TempDir();
    world_ = new World(folder_->path());
  }
  static void TearDownTestSuite() {
    // The world goes first, as its destructor waits for the process to end, and that process still
    // works in the folder while it shuts down.
    delete world_;
    delete folder_;
  }

  std::shared_ptr<launcher_core::store::Store> store() { return store_of(*world_); }
  // Takes the key, the CA and the address from the world passed in, so a test with its own world
  // can use it too. The id check ties the key file to the releaseKeyId in the address line: both
  // must describe the same key.
  std::shared_ptr<launcher_core::store::Store> store_of(const World& world) {
    auto key = launcher_core::signing::TrustedKey::from_pem(test_support::read_file(world.text("releaseKeyFile")));
    if (!key) throw std::runtime_error(key.error());
    EXPECT_EQ(key->id(), world.text("releaseKeyId"));
    launcher_core::store::StoreOptions options;
    options.extra_ca_file = world.text("caFile");
    auto store = launcher_core::store::Store::create(*runtime_.handle().executor(), world.text("releaseHost"), {*key},
                                                     "OrvaneLauncher/0.1.140", std::move(options));
    if (!store) throw std::runtime_error(store.error());
    return *store;
  }
  launcher_core::accounts::Accounts accounts() {
    launcher_core::accounts::AccountsSettings settings;
    settings.connect_timeout = 30s;
    settings.request_timeout = 60s;
    settings.extra_ca_file = world_->text("caFile");
    auto accounts = launcher_core::accounts::Accounts::create(*runtime_.handle().executor(), world_->text("accounts"),
                                                              "OrvaneLauncher/0.1.140", settings);
    if (!accounts) throw std::runtime_error(accounts.error());
    return std::move(*accounts);
  }
  // Unwraps only the outer result, which says whether the task ran to its end; a failure there
  // throws. The value inside is often a result of its own, so a refusal by a server comes back to
  // the test, which checks it separately.
  template <class T>
  T run(rt::Task<T> task) {
    auto result = runtime_.block_on(std::move(task));
    if (!result) throw std::runtime_error(result.error().reason);
    return std::move(*result);
  }

  static inline test_support::TempDir* folder_ = nullptr;
  static inline World* world_ = nullptr;
  // Stores and clients hold work on this runtime's executor. They are locals of the test body, so
  // they are gone before this member is destroyed.
  rt::Runtime runtime_ = rt::Runtime::create(2);
};

TEST_F(WorldTest, CatalogVerifiesWithTheWorldKeyAndIsLaterThanTheShippedOne) {
  auto fetched = run(store()->fetch_catalog());
  ASSERT_TRUE(fetched) << fetched.error().message;
  // The fetch can succeed and still bring nothing, so this second check has to come before the
  // catalog is dereferenced.
  ASSERT_TRUE(*fetched);
  const auto& catalog = (*fetched)->catalog;
  const auto shipped = orvane_launcher::shipped::catalog().catalog;
  // Stops the test on a mismatch, since the loop below uses one index for both lists. The games
  // must also come in the same order.
  ASSERT_EQ(catalog.games.size(), shipped.games.size());
  for (std::size_t i = 0; i < shipped.games.size(); ++i) {
    EXPECT_EQ(catalog.games[i].id, shipped.games[i].id);
    EXPECT_EQ(catalog.games[i].cover, shipped.games[i].cover) << "the same cover objects as the shipped images";
  }
  EXPECT_GT(catalog.issued_at, shipped.issued_at);

  // One game decides who plays, through the world's own server for it.
  const auto& server = world_->ready["gameServer"];
  const auto deciding = std::find_if(catalog.games.begin(), catalog.games.end(),
                                     [&](const auto& game) { return game.id == server["game"]; });
  ASSERT_NE(deciding, catalog.games.end());
  ASSERT_TRUE(deciding->access);
  EXPECT_EQ(deciding->access->who, launcher_core::Who::Game);
  EXPECT_EQ(deciding->access->api, server["origin"].get<std::string>());
  ASSERT_TRUE(deciding->access->waitlist);
  EXPECT_EQ(deciding->access->waitlist->api, server["waitlistApi"].get<std::string>());
  EXPECT_EQ(deciding->access->waitlist->page, server["waitlistPage"].get<std::string>());
  // No account takes part here: the release host hands out the build even though the game's own
  // server decides who may play.
  auto release = run(store()->fetch_release(deciding->id, "stable", launcher_core::Platform::LinuxX64));
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_TRUE(*release) << "playable on Linux once let in";
}

TEST_F(WorldTest, ANativeGameInstallsAndItsDemoGameReportsNotSignedIn) {
  auto store = this->store();
  auto release = run(store->fetch_release("ember-tide", "stable", launcher_core::Platform::LinuxX64));
  ASSERT_TRUE(release) << release.error().message;
  ASSERT_TRUE(*release);
  test_support::TempDir games;
  auto installer = launcher_core::Installer::create(games.path(), store);
  auto installed = run(installer->install(**release, {}, {}));
  ASSERT_TRUE(installed) << installed.error().message;
  // The first build. SIGUSR1 would publish 1.1.0 into this shared world, so a test that sends it
  // would change what this one finds.
  EXPECT_EQ(installed->release.version, "1.0.0");

  const fs::path program = installer->version_dir(*installed) / "bin" / "ember-tide";
  std::vector<std::string> words{program.string()};
  for (const auto& arg : installed->release.launch.args) words.push_back(arg);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Started where no display is named: the game runs without a window.
  std::vector<std::string> entries;
  // Everything but the two display variables is passed on. Both need their own check, because
  // "WAYLAND_DISPLAY=" doesn't start with "DISPLAY=".
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text = *entry;
    if (!text.starts_with("DISPLAY=") && !text.starts_with("WAYLAND_DISPLAY=")) entries.emplace_back(text);
  }
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  const fs::path report = fs::path(world_->text("reports")) / "ember-tide.json";
  // The report's appearance is the sign that the game is up; 1200 waits of 50 ms allow it a
  // minute. The file is read only after the game has been stopped and reaped, so nothing is still
  // writing it.
  for (int i = 0; i < 1200 && !fs::exists(report); ++i) std::this_thread::sleep_for(50ms);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(fs::exists(report));
  const Json shown = Json::parse(test_support::read_file(report));
  EXPECT_EQ(shown["shows"], "Ember Tide · Not signed in");
  EXPECT_TRUE(shown["handoff"].is_null());
  EXPECT_TRUE(shown["window"].is_null());
  // A process ended by the signal itself would fail WIFEXITED, so the demo game has to catch
  // SIGTERM and leave with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(WorldTest, TheDemoAccountSignsInAndGetsAGameSession) {
  auto accounts = this->accounts();
  const Json& player = world_->ready["player"];
  auto session = run(accounts.sign_in(player["email"].get<std::string>(), player["password"].get<std::string>()));
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_EQ(session->email, "player@orvane.test");
  EXPECT_FALSE(session->admin);
  ASSERT_TRUE(session->session_token);

  // Two levels of token: the account's session token buys a session for one game, and only that
  // game session's token is used to ask for the assertion. The subject stays the same across both.
  auto game = run(accounts.game_session(*session->session_token, "ember-tide"));
  ASSERT_TRUE(game) << game.error().text();
  EXPECT_EQ(game->subject, session->subject);
  EXPECT_EQ(game->game, "ember-tide");
  ASSERT_TRUE(game->session_token);
  auto grant = run(accounts.game_assertion(*game->session_token, "ember-tide"));
  EXPECT_TRUE(grant) << grant.error().text();

  auto wrong = run(accounts.sign_in("player@orvane.test", "not the password"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code(), "invalid_credentials");
  auto admin = run(accounts.sign_in("admin@orvane.test", world_->ready["admin"]["password"].get<std::string>()));
  ASSERT_TRUE(admin) << admin.error().text();
  EXPECT_TRUE(admin->admin);
}

TEST_F(WorldTest, SignUpWorksWithTheCodeTheWorldPrints) {
  auto accounts = this->accounts();
  auto guest = run(accounts.guest_session());
  ASSERT_TRUE(guest) << guest.error().text();
  ASSERT_TRUE(guest->session_token);
  // The address is given with a space on either side. The printed line and the finished account
  // must both show it trimmed.
  auto sent = run(accounts.sign_up(*guest->session_token, " new@orvane.test ", "a long password"));
  ASSERT_TRUE(sent) << sent.error().text();
  // Taken from the shared pipe, so this is the oldest unread line. If another test left one
  // behind, the prefix check below would fail.
  const std::string line = world_->next_line();
  const std::string prefix = "code sign-up new@orvane.test ";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  // A wrong code comes first on purpose: it must be refused without using up the right one, which
  // is tried next on the same guest session.
  auto wrong = run(accounts.verify_code(*guest->session_token, "not it"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code(), "invalid_code");
  auto account = run(accounts.verify_code(*guest->session_token, line.substr(prefix.size())));
  ASSERT_TRUE(account) << account.error().text();
  EXPECT_EQ(account->email, "new@orvane.test");
  EXPECT_FALSE(account->is_anonymous);
  auto again = run(accounts.sign_in("new@orvane.test", "a long password"));
  EXPECT_TRUE(again) << again.error().text();
}

// What a browser gets for an address: with `redirect`, only where it is sent next.
std::string browse(const std::string& url, const std::string& ca_file, bool redirect) {
  // The single quotes keep the shell from acting on "?" and "&" in the address, so neither
  // argument may contain a single quote. Proxies from the environment are bypassed, as the world
  // is on loopback. curl isn't told to follow redirects, so redirect_url is the next address,
  // unvisited.
  const std::string command = "curl -s --noproxy '*' --cacert '" + ca_file + "' " +
                              (redirect ? "-o /dev/null -w '%{redirect_url}' " : "") + "'" + url + "'";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // Callers see an empty string here, as they do when curl can't connect, and their checks on the
  // content then fail.
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// A loopback port that nothing listens on right now.
std::uint16_t unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  // The port in `address` is 0, which asks the system to pick one; getsockname then overwrites it
  // with the number picked. If any step fails, the function returns 0.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

std::string port_of(const std::string& address) {
  const std::string rest = address.substr(address.rfind(':') + 1);
  return rest.substr(0, rest.find('/'));
}

TEST(WorldPorts, TheGivenPortsWhenFreeAndOthersWhenTaken) {
  const std::string release = std::to_string(unused_port());
  std::string accounts;
  // The first port is already closed again, so the system may hand out the same number twice.
  do accounts = std::to_string(unused_port());
  while (accounts == release);
  test_support::TempDir folders;
  const std::vector<std::string> asked{"--release-port", release, "--accounts-port", accounts};
  // Lives until the end of the test, so it still holds both ports when the second world asks for
  // them.
  World first(folders / "first", asked);
  EXPECT_EQ(first.text("releaseHost"), "https://127.0.0.1:" + release + "/");
  EXPECT_EQ(first.text("accounts"), "https://127.0.0.1:" + accounts);

  // The same ports asked for again while the first world holds them.
  World second(folders / "second", asked);
  EXPECT_NE(port_of(second.text("releaseHost")), release);
  EXPECT_NE(port_of(second.text("accounts")), accounts);
  EXPECT_NE(port_of(second.text("releaseHost")), port_of(second.text("accounts")));
  // The release host's address ends in a slash, unlike the accounts address, so the file name is
  // simply appended.
  EXPECT_NE(browse(second.text("releaseHost") + "catalog.json", second.text("caFile"), false).find("\"signatures\""),
            std::string::npos)
      << "the second world's release host serves on its own port";
}

TEST_F(WorldTest, BrowserSignInGoesThroughTheProviderPageBackToTheLoopbackReturn) {
  auto accounts = this->accounts();
  const std::string verifier = launcher_core::accounts::random_token();
  const std::uint16_t port = 45678;  // never visited: the test reads the address the browser is sent to
  // The service gets only the challenge derived from the verifier. The verifier itself stays with
  // the client and is shown when the result is collected, which ties the result to whoever began
  // the flow.
  auto flow = run(accounts.provider_sign_in("google", orvane_world::challenge_of(verifier), port));
  ASSERT_TRUE(flow) << flow.error().text();
  auto pending = run(accounts.provider_result(flow->flow, verifier, std::nullopt));
  ASSERT_TRUE(pending) << pending.error().text();
  EXPECT_EQ(pending->status, 202);

  const std::string page = browse(flow->url, world_->text("caFile"), false);
  ASSERT_NE(page.find("/approve"), std::string::npos) << page;
  const std::string back = browse(flow->url + "/approve", world_->text("caFile"), true);
  const std::string prefix = "http://127.0.0.1:" + std::to_string(port) + "/orvane-return?flow=" + flow->flow + "&proof=";
  ASSERT_TRUE(back.starts_with(prefix)) << back;
  const std::string proof = back.substr(prefix.size());
  EXPECT_EQ(proof.size(), 43u);

  auto unproven = run(accounts.provider_result(flow->flow, verifier, std::nullopt));
  ASSERT_TRUE(unproven) << unproven.error().text();
  EXPECT_EQ(unproven->status, 202) << "approved, but the browser has not come back";
  // The right proof with the wrong verifier is refused, and the refusal must not end the flow,
  // since the next call finishes it with the right pair.
  auto wrong = run(accounts.provider_result(flow->flow, "another verifier", proof));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code(), "invalid_flow");
  auto done = run(accounts.provider_result(flow->flow, verifier, proof));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->status, 200);
}

// Expects the player to be absent from the waitlist at the start. The world is shared, so no other
// test may let that account join.
TEST_F(WorldTest, TheGameServerLetsInFromItsWaitlist) {
  auto accounts = this->accounts();
  const auto& server = world_->ready["gameServer"];
  const std::string game = server["game"].get<std::string>();
  const std::string ca = world_->text("caFile");
  const std::uint64_t others = server["othersWaiting"].get<std::uint64_t>();
  auto game_server = accounts.with_base(server["origin"].get<std::string>());
  auto waitlist = accounts.with_base(server["waitlistApi"].get<std::string>());
  ASSERT_TRUE(game_server && waitlist);

  // The launcher's road: a game session, an assertion, the exchange, then who plays.
  const auto sign_in_to_game = [&](const char* who) {
    const Json& account = world_->ready[who];
    auto session = run(accounts.sign_in(account["email"].get<std::string>(), account["password"].get<std::string>()));
    // EXPECT rather than ASSERT throughout this lambda: ASSERT returns without a value, which a
    // function that returns one can't do.
    EXPECT_TRUE(session) << session.error().text();
    auto game_session = run(accounts.game_session(*session->session_token, game));
    EXPECT_TRUE(game_session) << game_session.error().text();
    auto grant = run(accounts.game_assertion(*game_session->session_token, game));
    EXPECT_TRUE(grant) << grant.error().text();
    auto exchanged = run(game_server->exchange(grant->assertion));
    EXPECT_TRUE(exchanged) << exchanged.error().text();
    auto again = run(game_server->exchange(grant->assertion));
    EXPECT_FALSE(again) << "an assertion is used once";
    // The two tokens go to different places: the game session token to the waitlist, and the one
    // from the exchange's header to the game's server. A missing header becomes an empty string,
    // which the player's check below catches.
    return std::pair{*game_session->session_token, std::string(exchanged->header("set-auth-token").value_or(""))};
  };
  const auto [session_token, server_token] = sign_in_to_game("player");
  ASSERT_FALSE(server_token.empty());
  // The init capture copies the token out of the structured binding, which not every compiler lets
  // a lambda capture directly.
  const auto can_play = [&, server_token = server_token] {
    auto me = run(game_server->me(server_token));
    EXPECT_TRUE(me) << me.error().text();
    return me && me->access.can_play;
  };
  const auto place = [&, session_token = session_token] {
    auto answer = run(waitlist->waitlist(session_token));
    EXPECT_TRUE(answer) << answer.error().text();
    return answer ? *answer : launcher_core::accounts::Answer{};
  };
  const std::string page = server["waitlistPage"].get<std::string>();
  // Gives the address the browser is sent to after the action. The "@" of the account is written
  // as %40 in the query.
  const auto follow = [&](const std::string& action) { return browse(server["origin"].get<std::string>() + "/waitlist/" + action + "?account=player%40orvane.test", ca, true); };

  EXPECT_FALSE(can_play());
  EXPECT_EQ(place(), (launcher_core::accounts::Answer{"not_joined", {}, {}}));
  EXPECT_NE(browse(page, ca, false).find("Join the waitlist"), std::string::npos);

  EXPECT_EQ(follow("join"), page + "?account=player%40orvane.test");
  // Joining puts the player last: with 10 others waiting the answer holds 11 and 11, and after
  // moving up 1 and 11.
  EXPECT_EQ(place(), (launcher_core::accounts::Answer{"waiting", others + 1, others + 1}));
  follow("move-up");
  EXPECT_EQ(place(), (launcher_core::accounts::Answer{"waiting", 1, others + 1}));
  follow("switch");
  EXPECT_EQ(place(), (launcher_core::accounts::Answer{"off", {}, {}}));
  // Turns the waitlist back on. The player keeps the front place through both switches but can't
  // play yet; only the next move up, from place 1, opens the game.
  follow("switch");
  EXPECT_FALSE(can_play());
  follow("move-up");
  EXPECT_TRUE(can_play()) << "moving up from the front lets the player in";
  EXPECT_NE(browse(page, ca, false).find("can play"), std::string::npos);

  auto wrong = run(game_server->me("not a token"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().status(), 401);
  EXPECT_TRUE(run(game_server->sign_out(server_token)));
  EXPECT_FALSE(run(game_server->me(server_token))) << "signed out";

  // The admin never joins the waitlist, so being let in can only come from the account itself.
  const auto [admin_session, admin_token] = sign_in_to_game("admin");
  auto admin = run(game_server->me(admin_token));
  ASSERT_TRUE(admin) << admin.error().text();
  EXPECT_TRUE(admin->access.can_play) << "the team always plays";
}

// Every line must be a complete JSON value, or parse throws. An empty log gives an empty list.
std::vector<Json> lines_of(const fs::path& file) {
  std::vector<Json> lines;
  std::istringstream text(test_support::read_file(file));
  for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
  return lines;
}

// All three values must match on the same line. Earlier tests write to the same logs, so a match
// shows that such a request was logged, not which test sent it.
bool logged(const std::vector<Json>& lines, const std::string& method, const std::string& path, int status) {
  return std::any_of(lines.begin(), lines.end(), [&](const Json& line) {
    return line["method"] == method && line["path"] == path && line["status"] == status;
  });
}

TEST_F(WorldTest, TheRequestLogsNameEveryAnsweredRequestAndNoSecret) {
  auto accounts = this->accounts();
  const Json& player = world_->ready["player"];
  const std::string password = player["password"].get<std::string>();
  auto session = run(accounts.sign_in(player["email"].get<std::string>(), password));
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_FALSE(run(accounts.sign_in("player@orvane.test", "a wrong password")));
  auto game = run(accounts.game_session(*session->session_token, "ember-tide"));
  ASSERT_TRUE(game) << game.error().text();
  auto catalog = run(store()->fetch_catalog());
  ASSERT_TRUE(catalog);
  const auto& server = world_->ready["gameServer"];
  auto game_server = accounts.with_base(server["origin"].get<std::string>());
  EXPECT_FALSE(run(game_server->me("not a token")));

  const auto& logs = world_->ready["requestLogs"];
  const auto account_lines = lines_of(logs["accounts"].get<std::string>());
  EXPECT_TRUE(logged(account_lines, "POST", "/v1/sign-in", 200));
  EXPECT_TRUE(logged(account_lines, "POST", "/v1/sign-in", 401));
  EXPECT_TRUE(logged(account_lines, "POST", "/v1/launcher/game-sessions", 200));
  // The game session request is this test's last call to the accounts service; the catalog and the
  // "me" request go to other servers. The log notes that a bearer token was present as a plain
  // true, not the token.
  EXPECT_EQ(account_lines.back()["userAgent"], "OrvaneLauncher/0.1.140");
  EXPECT_EQ(account_lines.back()["bearer"], true);
  EXPECT_TRUE(logged(lines_of(logs["gameServer"].get<std::string>()), "GET", "/v1/me", 401));
  // nginx writes its line once the answer is sent, a moment after the client has it.
  std::vector<Json> host_lines;
  // Starts with an empty list, so the log is read at least once, and gives nginx up to 10 seconds
  // (200 times 50 ms).
  for (int i = 0; i < 200 && !logged(host_lines, "GET", "/catalog.json", 200); ++i) {
    std::this_thread::sleep_for(50ms);
    host_lines = lines_of(logs["releaseHost"].get<std::string>());
  }
  EXPECT_TRUE(logged(host_lines, "GET", "/catalog.json", 200));

  for (const auto& file : {logs["accounts"], logs["gameServer"], logs["releaseHost"]}) {
    const std::string text = test_support::read_file(file.get<std::string>());
    for (const std::string& secret : {password, *session->session_token, *game->session_token}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << file << " holds a secret";
    }
  }
}

// Runs a program with extra environment entries, its standard error to a file.
pid_t start(const std::vector<std::string>& words, const std::vector<std::string>& environment,
            const fs::path& errors) {
  // The extra entries go in front of the inherited ones. getenv takes the first match, so they win
  // over a variable of the same name.
  std::vector<std::string> entries = environment;
  for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // posix_spawn wants pointers to mutable characters, and `words` is const.
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (auto& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

TEST_F(WorldTest, TheLauncherUpdateRestartsIntoAProgramThatReportsTheNewVersion) {
  world_->signal(SIGUSR2);
  // The world prints this after publishing, so reading it first guarantees that the check below
  // finds the release. It also takes the line off the shared pipe.
  ASSERT_EQ(world_->next_line(), "published orvane-launcher 0.1.141");

  // A copy of the launcher in a folder of its own is the one updated, as a player's is.
  test_support::TempDir temp;
  const fs::path executable = temp / "bin" / "orvane-launcher";
  fs::create_directories(executable.parent_path());
  fs::copy_file(ORVANE_WORLD_LAUNCHER, executable);
  const fs::path data = temp / "data" / "Orvane Launcher";
  auto updates = launcher_core::Installer::create(data / "Updates", store());
  auto update = orvane_launcher::self_update::SelfUpdate::create(
      {updates, {launcher_core::Platform::LinuxX64}, store(), *platform::semver::Version::parse("0.1.140"), [] {},
       {}, [executable]() -> tl::expected<fs::path, launcher_core::IoError> { return executable; }});
  ASSERT_TRUE(runtime_.block_on(update->check()));
  ASSERT_EQ(update->ready_version(), "0.1.141");
  auto applied = update->apply();
  ASSERT_TRUE(applied) << applied.error();
  ASSERT_EQ(*applied, executable);
  // The install must still be there after apply(). Otherwise its absence later would say nothing
  // about the restarted launcher having cleaned up.
  ASSERT_TRUE(fs::exists(data / "Updates" / "orvane-launcher" / "state.json"));

  // Restarted as the launcher restarts itself: the new file, "--after-update", the environment.
  const fs::path errors = temp / "launcher.err";
  // XDG_DATA_HOME points at the parent of `data`, so the new process finds the Updates folder used
  // above. The offscreen platform lets Qt start without a display.
  const pid_t launcher = start({executable.string(), "--after-update"},
                               {"ORVANE_WORLD=" + world_->text("folder"), "XDG_DATA_HOME=" + (temp / "data").string(),
                                "QT_QPA_PLATFORM=offscreen"},
                               errors);
  ASSERT_GT(launcher, 0);
  const fs::path host_log = world_->ready["requestLogs"]["releaseHost"].get<std::string>();
  bool reported = false, came_back = false, cleared = false;
  for (int i = 0; i < 1200 && !(reported && came_back && cleared); ++i) {
    std::this_thread::sleep_for(50ms);
    reported = test_support::read_file(errors).find("Orvane Launcher 0.1.141") != std::string::npos;
    // The clients built in these tests call themselves 0.1.140, so this user agent can only come
    // from the restarted launcher.
    came_back = test_support::read_file(host_log).find("\"userAgent\":\"OrvaneLauncher/0.1.141\"") != std::string::npos;
    // The update now running is no longer offered: its install under Updates is removed.
    cleared = !fs::exists(data / "Updates" / "orvane-launcher" / "state.json");
  }
  ::kill(launcher, SIGTERM);
  int status = 0;
  ::waitpid(launcher, &status, 0);
  EXPECT_TRUE(reported) << test_support::read_file(errors);
  EXPECT_TRUE(came_back) << "the restarted launcher reaches the same world";
  EXPECT_TRUE(cleared);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test_support::read_file(errors);
}

// With --offer-launcher the update is there before the address line, so a launcher started
// after it finds the update at its start-up check.
TEST_F(WorldTest, OfferedFromTheStartTheLauncherUpdateIsThereBeforeTheAddressLine) {
  test_support::TempDir folder;
  // Declared after its folder, so it is destroyed first and the process has ended before the
  // folder is removed.
  const World offering(folder.path(), {"--offer-launcher"});
  EXPECT_EQ(offering.ready["launcherUpdate"]["published"], true);
  test_support::TempDir temp;
  auto updates = launcher_core::Installer::create(temp / "Updates", store_of(offering));
  // Only check() is called on this one, so the executable path it is given doesn't have to exist.
  auto update = orvane_launcher::self_update::SelfUpdate::create(
      {updates, {launcher_core::Platform::LinuxX64}, store_of(offering), *platform::semver::Version::parse("0.1.140"),
       [] {}, {}, [&temp]() -> tl::expected<fs::path, launcher_core::IoError> { return temp / "orvane-launcher"; }});
  ASSERT_TRUE(runtime_.block_on(update->check()));
  EXPECT_EQ(update->ready_version(), "0.1.141");
}

}  // namespace
