// The world as the launcher meets it: orvane-world started as its own process, reached
// through real HTTPS with the CA it made, with the core's store, installer and accounts client.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sodium.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/accounts.hpp"
#include "core/installer.hpp"
#include "core/signing.hpp"
#include "core/store.hpp"
#include "launcher/shipped.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/no_proxies.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;
namespace rt = platform::runtime;

// orvane-world on a pipe: its address line, then the lines it prints later.
class World {
 public:
  explicit World(const fs::path& folder) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::string program = ORVANE_WORLD, option = "--folder", where = folder.string();
    char* argv[] = {program.data(), option.data(), where.data(), nullptr};
    const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (failed != 0) throw std::runtime_error("cannot start " + program);
    ready = Json::parse(next_line());
  }
  ~World() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }

  // The next line it prints; generous, as the machine may be loaded.
  std::string next_line() {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd waiting{out_, POLLIN, 0};
      if (::poll(&waiting, 1, 120'000) <= 0) throw std::runtime_error("orvane-world printed nothing");
      char chunk[4096];
      const ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) throw std::runtime_error("orvane-world ended");
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  std::string text(const char* key) const { return ready.at(key).get<std::string>(); }

  Json ready;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

class WorldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test_support::TempDir();
    world_ = new World(folder_->path());
  }
  static void TearDownTestSuite() {
    delete world_;
    delete folder_;
  }

  std::shared_ptr<launcher_core::store::Store> store() {
    auto key = launcher_core::signing::TrustedKey::from_pem(test_support::read_file(world_->text("releaseKeyFile")));
    if (!key) throw std::runtime_error(key.error());
    EXPECT_EQ(key->id(), world_->text("releaseKeyId"));
    launcher_core::store::StoreOptions options;
    options.extra_ca_file = world_->text("caFile");
    auto store = launcher_core::store::Store::create(*runtime_.handle().executor(), world_->text("releaseHost"), {*key},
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
  template <class T>
  T run(rt::Task<T> task) {
    auto result = runtime_.block_on(std::move(task));
    if (!result) throw std::runtime_error(result.error().reason);
    return std::move(*result);
  }

  static inline test_support::TempDir* folder_ = nullptr;
  static inline World* world_ = nullptr;
  rt::Runtime runtime_ = rt::Runtime::create(2);
};

TEST_F(WorldTest, CatalogVerifiesWithTheWorldKeyAndIsLaterThanTheShippedOne) {
  auto fetched = run(store()->fetch_catalog());
  ASSERT_TRUE(fetched) << fetched.error().message;
  ASSERT_TRUE(*fetched);
  const auto& catalog = (*fetched)->catalog;
  const auto shipped = orvane_launcher::shipped::catalog().catalog;
  ASSERT_EQ(catalog.games.size(), shipped.games.size());
  for (std::size_t i = 0; i < shipped.games.size(); ++i) {
    EXPECT_EQ(catalog.games[i].id, shipped.games[i].id);
    EXPECT_EQ(catalog.games[i].cover, shipped.games[i].cover) << "the same cover objects as the shipped images";
  }
  EXPECT_GT(catalog.issued_at, shipped.issued_at);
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
  EXPECT_EQ(installed->release.version, "1.0.0");

  const fs::path program = installer->version_dir(*installed) / "bin" / "ember-tide";
  std::vector<std::string> words{program.string()};
  for (const auto& arg : installed->release.launch.args) words.push_back(arg);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  const fs::path report = fs::path(world_->text("reports")) / "ember-tide.json";
  for (int i = 0; i < 1200 && !fs::exists(report); ++i) std::this_thread::sleep_for(50ms);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(fs::exists(report));
  const Json shown = Json::parse(test_support::read_file(report));
  EXPECT_EQ(shown["shows"], "Ember Tide · not signed in");
  EXPECT_TRUE(shown["handoff"].is_null());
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
  auto sent = run(accounts.sign_up(*guest->session_token, " new@orvane.test ", "a long password"));
  ASSERT_TRUE(sent) << sent.error().text();
  const std::string line = world_->next_line();
  const std::string prefix = "code sign-up new@orvane.test ";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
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

// The S256 code challenge of a PKCE verifier.
std::string challenge_of(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return encoded;
}

// What a browser gets for an address: with `redirect`, only where it is sent next.
std::string browse(const std::string& url, const std::string& ca_file, bool redirect) {
  const std::string command = "curl -s --noproxy '*' --cacert '" + ca_file + "' " +
                              (redirect ? "-o /dev/null -w '%{redirect_url}' " : "") + "'" + url + "'";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST_F(WorldTest, BrowserSignInGoesThroughTheProviderPageBackToTheLoopbackReturn) {
  auto accounts = this->accounts();
  const std::string verifier = launcher_core::accounts::random_token();
  const std::uint16_t port = 45678;  // never visited: the test reads the address the browser is sent to
  auto flow = run(accounts.provider_sign_in("google", challenge_of(verifier), port));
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

  auto wrong = run(accounts.provider_result(flow->flow, "another verifier", proof));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code(), "invalid_flow");
  auto done = run(accounts.provider_result(flow->flow, verifier, proof));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->status, 200);
}

}  // namespace
