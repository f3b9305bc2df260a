/*
 * Checks what the account state shows, keeps on disk and gives up: the panel snapshot, the
 * discovery document, adopting and removing an account, the restore at start-up, and sign-out.
 * Tests set up memory through the lock or the file in the data folder, run an operation, and
 * compare memory, account.json, the change callbacks and the requests the fake service saw. The
 * session token ties an operation to an account, so work begun for an old token must leave a newer
 * account in place. A second state over the same folder plays the launcher's next start.
 */
#include "launcher/account/account_state.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/programming_error.hpp"
#include "tests/launcher/account/account_state_fixture.hpp"
#include "tests/support/not_regular.hpp"
#include "tests/support/promptly.hpp"
#include "tests/support/refused_unlink.hpp"

namespace orvane_launcher::account::testing {
namespace {

// Takes just the parts the snapshot table varies. The lists stay apart because a provider needs
// both: its own clients must name the launcher, and the launcher's returns must name the loopback.
Discovery discovery_of(bool launcher, bool email_accounts, std::vector<std::string> apple_clients,
                       std::vector<std::string> google_clients, std::vector<std::string> launcher_returns) {
  Discovery document;
  document.issuer = "https://accounts.example";
  document.launcher = launcher;
  document.email_accounts = email_accounts;
  document.providers["apple"] = std::move(apple_clients);
  document.providers["google"] = std::move(google_clients);
  document.provider_return["launcher"] = std::move(launcher_returns);
  return document;
}

// Tells whether account.json was written again. A save that renames a new file into place changes
// the inode number, even when the content is the same. The check is EXPECT because ASSERT cannot
// be used in a function that returns a value; on failure the zeroed number comes back.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Runs `read` on a thread of its own and tells whether it came back in time: a read
// that waits for the account lock while a network wait holds it never would.
template <class F>
bool returns_promptly(F read) {
  // The future of a packaged_task does not block when destroyed, and the thread is detached, so a
  // read that is stuck gives false after five seconds instead of hanging the test.
  std::packaged_task<void()> task(std::move(read));
  auto done = task.get_future();
  std::thread(std::move(task)).detach();
  return done.wait_for(5s) == std::future_status::ready;
}

// ---------------------------------------------------------------------------------------
// Panel snapshot

TEST_F(AccountStateTest, PanelSnapshotTable) {
  using Kind = PanelStatus::Kind;
  const std::vector<std::string> launcher{"launcher"};
  const std::vector<std::string> web{"web"};
  const std::vector<std::string> loopback{"loopback"};
  struct Case {
    const char* name;
    DiscoveryState discovery;
    bool signed_in;
    PanelStatus status;
    std::vector<Provider> providers;
    bool email_accounts;
  };
  // Being signed in wins over discovery: the label shows while the document is loading or failed,
  // though with no providers. A provider is offered when its client list has "launcher" and the
  // launcher's returns have "loopback". With apple listing "launcher" and google listing "web",
  // Apple alone is offered. E-mail accounts don't depend on the return list.
  const std::vector<Case> cases = {
      {"nothing yet", DiscoveryState::loading(), false, {Kind::Connecting, ""}, {}, false},
      {"fetch failed", DiscoveryState::failed(), false, {Kind::Unusable, ""}, {}, false},
      {"launcher false", DiscoveryState::ready(discovery_of(false, true, launcher, launcher, loopback)), false,
       {Kind::Unusable, ""}, {}, false},
      {"usable with both", DiscoveryState::ready(discovery_of(true, true, launcher, launcher, loopback)), false,
       {Kind::SignedOut, ""}, {Provider::Apple, Provider::Google}, true},
      {"only apple lists the launcher", DiscoveryState::ready(discovery_of(true, false, launcher, web, loopback)),
       false, {Kind::SignedOut, ""}, {Provider::Apple}, false},
      {"no loopback return", DiscoveryState::ready(discovery_of(true, true, launcher, launcher, web)), false,
       {Kind::SignedOut, ""}, {}, true},
      {"signed in while loading", DiscoveryState::loading(), true, PanelStatus::signed_in("ada@example.com"), {},
       false},
      {"signed in while failed", DiscoveryState::failed(), true, PanelStatus::signed_in("ada@example.com"), {},
       false},
      {"signed in, providers as when signed out",
       DiscoveryState::ready(discovery_of(true, true, launcher, launcher, loopback)), true,
       PanelStatus::signed_in("ada@example.com"), {Provider::Apple, Provider::Google}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block gives the lock back before panel_snapshot, which needs it too.
      auto locked = state_->lock();
      locked->discovery = c.discovery;
      // The rows share one state, so an account left by an earlier row has to go first.
      locked->stored.reset();
      if (c.signed_in) locked->stored = stored_account();
    }
    const PanelSnapshot snapshot = state_->panel_snapshot();
    EXPECT_EQ(snapshot.status, c.status);
    EXPECT_EQ(snapshot.providers, c.providers);
    EXPECT_EQ(snapshot.email_accounts, c.email_accounts);
    EXPECT_EQ(snapshot.flow_provider, std::nullopt);
  }
}

TEST_F(AccountStateTest, PanelSnapshotCopiesTheFlowAndTheNotices) {
  {
    auto locked = state_->lock();
    locked->browser = BrowserSignIn{"f1", "https://provider.example/page", {}, Provider::Google};
    locked->flow_error = "Sign-in was cancelled.";
    locked->notice = std::string(kSignedOutNotice);
  }
  const PanelSnapshot snapshot = state_->panel_snapshot();
  EXPECT_EQ(snapshot.flow_provider, Provider::Google);
  EXPECT_EQ(snapshot.flow_error, "Sign-in was cancelled.");
  EXPECT_EQ(snapshot.notice, std::string(kSignedOutNotice));
}

// ---------------------------------------------------------------------------------------
// Discovery

TEST_F(AccountStateTest, AFetchedDocumentIsKeptThroughLaterFailures) {
  service_.answer("GET /.well-known/orvane-accounts.json", Answer::status(503, "<html>down</html>"));
  run(state_->fetch_discovery());
  EXPECT_EQ(state_->lock()->discovery.kind, DiscoveryState::Kind::Failed);
  // A failed fetch is a change as well: the panel has to move on from "connecting".
  EXPECT_EQ(changed_, 1);

  service_.answer("GET /.well-known/orvane-accounts.json", json_answer(discovery_json()));
  run(state_->fetch_discovery());
  EXPECT_TRUE(state_->lock()->discovery.is_usable());

  // An answer that cannot be parsed comes after a good one. The good document must stay in use, so
  // a passing fault doesn't take sign-in away from the panel.
  service_.answer("GET /.well-known/orvane-accounts.json", json_answer("not json"));
  run(state_->fetch_discovery());
  EXPECT_TRUE(state_->lock()->discovery.is_usable());
  EXPECT_EQ(state_->panel_snapshot().status.kind, PanelStatus::Kind::SignedOut);
  // One callback for each of the three fetches, including the last, which left the document as it
  // was.
  EXPECT_EQ(changed_, 3);
}

TEST_F(AccountStateTest, RefreshFetchesOnlyWhileTheDocumentIsUnusable) {
  const std::string path = "/.well-known/orvane-accounts.json";
  service_.answer("GET " + path, json_answer(discovery_json(false)));
  run(state_->refresh_discovery());
  run(state_->refresh_discovery());
  // A document with launcher false is no failure, but it is not usable either, so a second refresh
  // asks again in case the service has changed.
  EXPECT_EQ(service_.requests("GET", path).size(), 2u);  // launcher false: fetched again

  service_.answer("GET " + path, json_answer(discovery_json(true)));
  run(state_->refresh_discovery());
  auto retried = run(state_->retry_discovery());
  EXPECT_TRUE(retried.has_value());
  // Two fetches of the unusable document and one that brought the usable one. retry_discovery then
  // succeeds on the document it has, without a fourth.
  EXPECT_EQ(service_.requests("GET", path).size(), 3u);
}

// ---------------------------------------------------------------------------------------
// Label, adoption, removal, standing

TEST(AccountLabelTest, Table) {
  struct Case {
    std::optional<std::string> email;
    std::optional<std::string> provider_email;
    std::vector<std::string> providers;
    std::string label;
  };
  // The session's own e-mail wins if it is present, even when empty: "" gives an empty label and
  // not the provider's address. Next comes the provider's e-mail, then the providers. There the
  // first entry decides: apple before google gives the Apple text, while github before apple gives
  // the general one.
  const std::vector<Case> cases = {
      {"ada@example.com", "p@example.com", {"google"}, "ada@example.com"},
      {"", "p@example.com", {}, ""},
      {std::nullopt, "p@example.com", {"google"}, "p@example.com"},
      {std::nullopt, std::nullopt, {"apple", "google"}, "your Apple account"},
      {std::nullopt, std::nullopt, {"google"}, "your Google account"},
      {std::nullopt, std::nullopt, {"github", "apple"}, "your Orvane account"},
      {std::nullopt, std::nullopt, {}, "your Orvane account"},
  };
  for (const auto& c : cases) {
    Session session;
    session.email = c.email;
    session.provider_email = c.provider_email;
    session.providers = c.providers;
    EXPECT_EQ(account_label(session), c.label);
  }
}

TEST(HandoffPathTest, LiesInTheHandoffFolder) {
  EXPECT_EQ(handoff_path("/d", "g1"), std::filesystem::path("/d/Handoff/g1.json"));
}

TEST(HasListedTest, NeedsTheKeyAndAnExactEntry) {
  const std::unordered_map<std::string, std::vector<std::string>> map{{"apple", {"web", "launcher"}}};
  EXPECT_TRUE(launcher_core::accounts::has_listed(map, "apple", "launcher"));
  // The comparison is by exact case. The next check uses a key the map lacks, which must give
  // false and not throw.
  EXPECT_FALSE(launcher_core::accounts::has_listed(map, "apple", "Launcher"));
  EXPECT_FALSE(launcher_core::accounts::has_listed(map, "google", "launcher"));
}

TEST_F(AccountStateTest, AdoptionRefusesWhatIsNoLauncherSessionAndKeepsTheEarlierAccount) {
  sign_in_directly(stored_account("t-old"));
  Session other_game;
  other_game.subject = "u2";
  other_game.game = "ember-tide";
  // A good token with the wrong game, then the right game with an empty token: each fault is
  // enough by itself for Malformed.
  EXPECT_EQ(state_->adopt_session("t-new", other_game), tl::unexpected(AdoptFailure::Malformed));
  Session launcher = other_game;
  launcher.game = "launcher";
  EXPECT_EQ(state_->adopt_session("", launcher), tl::unexpected(AdoptFailure::Malformed));
  // The callback gets the guarded state and can veto the adoption. Its refusal has a failure value
  // of its own, so a caller can tell it from a bad session.
  EXPECT_EQ(state_->adopt_session("t-new", launcher, [](AccountState::Guarded&) { return false; }),
            tl::unexpected(AdoptFailure::Refused));
  EXPECT_EQ(stored_now()->token, "t-old");
  EXPECT_EQ(changed_, 0);
}

TEST_F(AccountStateTest, AdoptionClearsTheNoticesAndEndsTheOldAccountsSessions) {
  Stored old = stored_account("t-old");
  old.game_api["g1"] = {service_.origin(), "gs-1"};
  sign_in_directly(old);
  {
    auto locked = state_->lock();
    locked->notice = std::string(kSignedOutNotice);
    locked->flow_error = "Sign-in was cancelled.";
    // Check times belong to the account they were taken for. Kept over an adoption, this one would
    // make g1 look already checked for the new account.
    locked->access_check_times["g1"] = kFixedNow;
  }
  Session session;
  session.subject = "u2";
  session.game = "launcher";
  session.providers = {"google"};

  ASSERT_TRUE(state_->adopt_session("t-new", session));

  auto fresh = read_stored(data_.read("account.json"));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->token, "t-new");
  // The session has no e-mail of either kind, so the label falls back to its first provider.
  EXPECT_EQ(fresh->label, "your Google account");
  // Stays unknown, not false, until a session check tells; the next start fills it in.
  EXPECT_EQ(fresh->admin, std::nullopt);
  EXPECT_EQ(stored_now(), *fresh);
  {
    auto locked = state_->lock();
    EXPECT_EQ(locked->notice, std::nullopt);
    EXPECT_EQ(locked->flow_error, std::nullopt);
    EXPECT_TRUE(locked->access_check_times.empty());
  }
  EXPECT_EQ(changed_, 1);
  ASSERT_TRUE(service_.wait_for("DELETE", "/v1/session", 1));
  ASSERT_TRUE(service_.wait_for("POST", "/api/auth/sign-out", 1));
  EXPECT_EQ(service_.bearers("DELETE", "/v1/session"), std::vector<std::string>{bearer("t-old")});
  EXPECT_EQ(service_.bearers("POST", "/api/auth/sign-out"), std::vector<std::string>{bearer("gs-1")});
}

TEST_F(AccountStateTest, RemoveActsOnlyOnTheTokenItWasGiven) {
  Stored stored = stored_account("t-old");
  stored.game_api["g1"] = {service_.origin(), "gs-1"};
  sign_in_directly(stored);
  state_->lock()->notice = "an earlier notice";

  // With a token that is not the current one the call does nothing at all: even the notice passed
  // in does not replace the earlier one.
  EXPECT_FALSE(state_->remove("t-other", std::string(kSignedOutNotice)));
  EXPECT_TRUE(state_->is_signed_in());
  EXPECT_EQ(state_->lock()->notice, "an earlier notice");
  EXPECT_EQ(changed_, 0);

  EXPECT_TRUE(state_->remove("t-old", std::nullopt));
  EXPECT_FALSE(state_->is_signed_in());
  EXPECT_EQ(state_->lock()->notice, std::nullopt);  // a removal without a notice clears one
  EXPECT_FALSE(account_file_exists());
  EXPECT_EQ(changed_, 1);
  ASSERT_TRUE(service_.wait_for("POST", "/api/auth/sign-out", 1));
  // The game server's session was still to be ended, but the accounts session was not. The pause
  // gives a wrong DELETE time to show up.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(service_.requests("DELETE", "/v1/session").empty());  // the service refused it already
}

TEST_F(AccountStateTest, RecordStandingWritesOnlyAChange) {
  sign_in_directly(stored_account("t-old"));
  const auto file = data_ / "account.json";
  const ino_t before = inode_of(file);

  // A standing learned with another token belongs to another account and is dropped.
  state_->record_standing("t-other", "g1", true);
  EXPECT_TRUE(stored_now()->allowed.empty());

  state_->record_standing("t-old", "g1", true);
  const ino_t written = inode_of(file);
  // A change must reach the file. The repeat below brings the same value, and the unchanged inode
  // number shows that nothing was written for it.
  EXPECT_NE(written, before);
  EXPECT_EQ(read_stored(data_.read("account.json"))->allowed.at("g1"), true);

  state_->record_standing("t-old", "g1", true);
  EXPECT_EQ(inode_of(file), written);
  // Recording a standing does not call the change callback, not even when it writes.
  EXPECT_EQ(changed_, 0);
}

// ---------------------------------------------------------------------------------------
// Start-up restore

TEST_F(AccountStateTest, RestoreTable) {
  enum class File { None, Good, OtherIssuer, Garbage, TextAfter, Empty };
  struct Case {
    const char* name;
    File file;
    std::optional<Answer> session;  // GET /v1/session; none: must not be asked
    bool signed_in;                 // after the restore
    std::optional<std::string> notice;
    bool file_deleted;              // else unchanged
    std::vector<std::string> ended;  // DELETE /v1/session bearers
    std::size_t game_server_sign_outs;
  };
  SessionAnswer matching;
  SessionAnswer other_subject;
  other_subject.subject = "u2";
  SessionAnswer other_game;
  other_game.game = "ember-tide";

  // The file goes when the service clearly says that the stored session is not valid or not this
  // account's: a 401 with invalid_session, or a session of another subject or game. Of these the
  // 401 alone leaves a notice. An unreachable service, a malformed answer or another 401 proves
  // nothing, so the user stays signed in. A file that cannot be read as this service's account is
  // left as it is, and no session is asked for.
  const std::vector<Case> cases = {
      {"no file", File::None, std::nullopt, false, std::nullopt, false, {}, 0},
      {"another issuer", File::OtherIssuer, std::nullopt, false, std::nullopt, false, {}, 0},
      {"garbage", File::Garbage, std::nullopt, false, std::nullopt, false, {}, 0},
      {"text after the object", File::TextAfter, std::nullopt, false, std::nullopt, false, {}, 0},
      {"empty file", File::Empty, std::nullopt, false, std::nullopt, false, {}, 0},
      {"matching session", File::Good, json_answer(matching.json()), true, std::nullopt, false, {}, 0},
      {"unreachable", File::Good, Answer::status(503, "<html/>"), true, std::nullopt, false, {}, 0},
      {"malformed", File::Good, json_answer("[1]"), true, std::nullopt, false, {}, 0},
      {"401 of another code", File::Good, failure(401, "expired"), true, std::nullopt, false, {}, 0},
      {"401 invalid_session", File::Good, failure(401, "invalid_session"), false, std::string(kSignedOutNotice),
       true, {}, 1},
      // Signed out here; the session the service still holds is not the launcher's to end.
      {"another subject", File::Good, json_answer(other_subject.json()), false, std::nullopt, true, {}, 1},
      {"another game", File::Good, json_answer(other_game.json()), false, std::nullopt, true, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    test_support::TempDir data;
    Stored good = stored_account("t-old");
    // stored_account names the fixture's service as issuer. Each row has its own, and a file of
    // another issuer would be passed over.
    good.issuer = service.origin();
    // Already known, so the matching row has nothing to learn and the file must stay the same byte
    // for byte.
    good.admin = false;
    good.game_api["g1"] = {service.origin(), "gs-1"};
    Stored elsewhere = good;
    elsewhere.issuer = "https://accounts.elsewhere.example";
    switch (c.file) {
      case File::None: break;
      case File::Good: data.write("account.json", stored_json(good)); break;
      case File::OtherIssuer: data.write("account.json", stored_json(elsewhere)); break;
      case File::Garbage: data.write("account.json", "{\"issuer\": "); break;
      case File::TextAfter: data.write("account.json", stored_json(good) + " x"); break;
      case File::Empty: data.write("account.json", ""); break;
    }
    // A handoff file left from an earlier run. The restore has to clear the folder in each row,
    // with or without an account.
    data.write("Handoff/g1.json", "{}");
    if (c.session) service.answer("GET /v1/session", *c.session);
    auto state = make_state(data.path(), service.origin());
    const bool had_file = c.file != File::None;
    const std::string before = had_file ? data.read("account.json") : "";
    // The counter is shared by the rows, so a row looks at the difference.
    const int changed_before = changed_;

    run(state->restore());

    EXPECT_FALSE(std::filesystem::exists(data / "Handoff"));
    EXPECT_EQ(service.requests("GET", "/.well-known/orvane-accounts.json").size(), 1u);
    EXPECT_EQ(service.requests("GET", "/v1/session").size(), c.session ? 1u : 0u);
    EXPECT_EQ(state->is_signed_in(), c.signed_in);
    EXPECT_EQ(state->lock()->notice, c.notice);
    if (had_file && !c.file_deleted) {
      EXPECT_EQ(data.read("account.json"), before);
    } else {
      EXPECT_FALSE(std::filesystem::exists(data / "account.json"));
    }
    // A lower bound: the exact number of callbacks is left open, but the panel must hear of at
    // least two changes.
    EXPECT_GE(changed_ - changed_before, 2);
    if (!c.ended.empty()) {
      ASSERT_TRUE(service.wait_for("DELETE", "/v1/session", c.ended.size()));
    }
    if (c.game_server_sign_outs > 0) {
      // Waits for the first sign-out. After the pause below the exact count is checked, so a
      // second one would be noticed.
      ASSERT_TRUE(service.wait_for("POST", "/api/auth/sign-out", 1));
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(service.bearers("DELETE", "/v1/session"), c.ended);
    EXPECT_EQ(service.requests("POST", "/api/auth/sign-out").size(), c.game_server_sign_outs);
  }
}

// What cannot be an account file of ours reads as no account, at once: a FIFO (which
// would block the read), a socket, a device that never ends, an account past 1 MiB.
TEST_F(AccountStateTest, RestoreReadsOnlyASmallRegularFile) {
  std::vector<std::optional<test_support::NotRegularKind>> cases(std::begin(test_support::kNotRegularKinds),
                                                                 std::end(test_support::kNotRegularKinds));
  // An empty entry stands for the oversized file, as the others name a kind of thing that is not a
  // regular file.
  cases.emplace_back();  // an account past 1 MiB
  for (const auto& kind : cases) {
    FakeService service;
    test_support::TempDir data;
    Stored good = stored_account("t-old");
    good.issuer = service.origin();
    const auto file = data / "account.json";
    // Lives outside the if so that what it planted stays in place through the restore and the
    // checks.
    std::optional<test_support::NotRegular> planted;
    if (kind) planted.emplace(test_support::NotRegular::at(*kind, file));
    // White space after the object is allowed: only the size is wrong.
    if (!kind) data.write("account.json", stored_json(good) + std::string(1 << 20, ' '));
    SCOPED_TRACE(planted ? planted->name() : "over 1 MiB");
    // A good session is ready, so a file accepted by mistake would end signed in and fail the
    // checks below.
    service.answer("GET /v1/session", json_answer(SessionAnswer{}.json()));
    auto state = make_state(data.path(), service.origin());

    // Opening a FIFO for reading normally blocks until someone writes to it; the time limit turns
    // such a wait into a failure.
    test_support::promptly([&] { run(state->restore()); });

    EXPECT_FALSE(state->is_signed_in());
    EXPECT_TRUE(service.requests("GET", "/v1/session").empty());
    // What was found is not deleted. symlink_status looks at the entry without opening it or
    // following a link, so the check itself cannot block.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file)));
  }
}

TEST_F(AccountStateTest, FirstStartAfterASignInLearnsAdminOnceAndASecondStartWritesNothing) {
  Stored fresh = stored_account("t-old");  // admin unknown, as after a sign-in
  ASSERT_TRUE(write_stored(data_.path(), fresh));
  SessionAnswer answer;
  answer.email = "ada@example.com";
  answer.admin = true;
  service_.answer("GET /v1/session", json_answer(answer.json()));

  run(state_->restore());
  const auto file = data_ / "account.json";
  auto written = read_stored(data_.read("account.json"));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->admin, true);
  EXPECT_EQ(stored_now(), *written);
  // The session check also answers the admin question, so its time is noted from the state's
  // clock, which the fixture fixes at kFixedNow.
  EXPECT_EQ(state_->lock()->access_check_times.at(kAdminCheckKey), kFixedNow);

  const ino_t first = inode_of(file);
  auto second = make_state(data_.path(), service_.origin());
  run(second->restore());
  // The second start gets the same answer and finds admin and label already stored, so there is
  // nothing to write.
  EXPECT_EQ(inode_of(file), first);
  EXPECT_EQ(second->lock()->stored, *written);
}

TEST_F(AccountStateTest, ANewLabelFromTheSessionCheckIsWritten) {
  ASSERT_TRUE(write_stored(data_.path(), stored_account("t-old")));
  SessionAnswer answer;
  answer.email = std::nullopt;  // no e-mail, no providers
  service_.answer("GET /v1/session", json_answer(answer.json()));
  run(state_->restore());
  EXPECT_EQ(read_stored(data_.read("account.json"))->label, "your Orvane account");
  EXPECT_EQ(state_->panel_snapshot().status, PanelStatus::signed_in("your Orvane account"));
}

TEST_F(AccountStateTest, AnOfflineStartStaysSignedInFromTheFile) {
  auto [state, stored] = offline_with_stored_account();
  const std::string before = data_.read("account.json");

  run(state->restore());

  EXPECT_EQ(state->panel_snapshot().status, PanelStatus::signed_in("ada@example.com"));
  // Discovery failed too, which shows that the sign-in comes from the file and does not hang on
  // reaching the service.
  EXPECT_EQ(state->lock()->discovery.kind, DiscoveryState::Kind::Failed);
  EXPECT_EQ(data_.read("account.json"), before);
}

// The session check is held at the service: meanwhile the restored account is visible,
// the lock is free, and a new sign-in is not undone by the late answer.
TEST_F(AccountStateTest, ALateSessionAnswerNeitherHoldsTheLockNorUndoesANewSignIn) {
  ASSERT_TRUE(write_stored(data_.path(), stored_account("t-old")));
  auto gate = std::make_shared<test_support::Gate>();
  SessionAnswer other_subject;
  // The stored subject is u1. Had no one signed in meanwhile, this answer would remove the
  // account, as in the restore table.
  other_subject.subject = "u9";
  service_.answer("GET /v1/session", json_answer(other_subject.json()).held(gate));

  auto restoring = runtime_.handle().spawn(state_->restore(), "restore");
  ASSERT_TRUE(service_.wait_for("GET", "/v1/session", 1));

  PanelSnapshot meanwhile;
  EXPECT_TRUE(returns_promptly([&] { meanwhile = state_->panel_snapshot(); }));
  // The account from the file is shown before the service has confirmed it, so a slow check does
  // not leave the panel signed out.
  EXPECT_EQ(meanwhile.status, PanelStatus::signed_in("ada@example.com"));

  Session session;
  session.subject = "u2";
  session.game = "launcher";
  session.email = "grace@example.com";
  // Adopted while the check for t-old is still held. This also needs the lock, so a restore that
  // kept it during the request would block here.
  ASSERT_TRUE(state_->adopt_session("t-new", session));

  gate->open();
  ASSERT_TRUE(restoring.wait());
  EXPECT_EQ(stored_now()->token, "t-new");
  EXPECT_EQ(read_stored(data_.read("account.json"))->token, "t-new");
  EXPECT_EQ(state_->lock()->access_check_times.size(), 0u);  // the old session's answer does not count
}

TEST_F(AccountStateTest, TheAdminCheckTimeIsRecordedEvenWhenTheAccountChangedMeanwhile) {
  ASSERT_TRUE(write_stored(data_.path(), stored_account("t-old")));
  auto gate = std::make_shared<test_support::Gate>();
  // Here the answer fits the stored account, unlike the u9 answer of the test before, and that
  // decides whether the check time is noted.
  service_.answer("GET /v1/session", json_answer(SessionAnswer{}.json()).held(gate));

  auto restoring = runtime_.handle().spawn(state_->restore(), "restore");
  ASSERT_TRUE(service_.wait_for("GET", "/v1/session", 1));
  Session session;
  session.subject = "u2";
  session.game = "launcher";
  ASSERT_TRUE(state_->adopt_session("t-new", session));
  gate->open();
  ASSERT_TRUE(restoring.wait());

  EXPECT_EQ(stored_now()->token, "t-new");
  // The answer was about t-old, so its admin value must not be put on the new account: the time
  // counts, the value does not.
  EXPECT_EQ(stored_now()->admin, std::nullopt);
  EXPECT_EQ(state_->lock()->access_check_times.at(kAdminCheckKey), kFixedNow);
}

// ---------------------------------------------------------------------------------------
// Sign-out

TEST_F(AccountStateTest, SignOutForgetsAtOnceThenEndsTheSessions) {
  Stored stored = stored_account("t-old");
  stored.game_api["g1"] = {service_.origin(), "gs-1"};
  // This address has a path, yet its sign-out is looked for below under the same route as that of
  // g1.
  stored.game_api["g2"] = {service_.origin() + "/games/two", "gs-2"};
  // Cannot be used as an address, so gs-3 gets no request, and the other two must go out all the
  // same.
  stored.game_api["g3"] = {"not an address", "gs-3"};
  stored.games["g1"] = "game-session-1";
  sign_in_directly(stored);
  state_->lock()->access_check_times["g1"] = kFixedNow;
  state_->lock()->notice = "kept";

  run(state_->sign_out());

  EXPECT_FALSE(state_->is_signed_in());
  EXPECT_FALSE(account_file_exists());
  EXPECT_TRUE(state_->lock()->access_check_times.empty());
  // A sign-out leaves the notice alone, whereas remove without a notice clears it.
  EXPECT_EQ(state_->lock()->notice, "kept");
  EXPECT_EQ(changed_, 1);
  // Checked without a wait: sign_out has the DELETE behind it when its task ends. The game
  // servers' sign-outs may still be on their way, hence the wait below.
  EXPECT_EQ(service_.bearers("DELETE", "/v1/session"), std::vector<std::string>{bearer("t-old")});
  ASSERT_TRUE(service_.wait_for("POST", "/api/auth/sign-out", 2));
  std::this_thread::sleep_for(100ms);
  auto sign_outs = service_.bearers("POST", "/api/auth/sign-out");
  // The sign-outs to different game servers may arrive in either order.
  std::sort(sign_outs.begin(), sign_outs.end());
  EXPECT_EQ(sign_outs, (std::vector<std::string>{bearer("gs-1"), bearer("gs-2")}));
  for (const auto& request : service_.requests("POST", "/api/auth/sign-out")) EXPECT_EQ(request.body, "{}");
}

TEST_F(AccountStateTest, SignOutWithoutAnAccountDeletesTheFileAndSendsNothing) {
  // Not an account that could be read, but a sign-out has to leave no file behind, whatever is in
  // it.
  data_.write("account.json", "left by another service");
  run(state_->sign_out());
  EXPECT_FALSE(account_file_exists());
  EXPECT_EQ(changed_, 1);
  std::this_thread::sleep_for(50ms);
  // With no account in memory there is no token to end, so not a single request may go out.
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(AccountStateTest, SignOutOfflineStillSignsOut) {
  auto [state, stored] = offline_with_stored_account();
  // The helper writes the file alone; a sign-out ends the account in memory, so it is put there
  // too.
  state->lock()->stored = stored;
  run(state->sign_out());
  EXPECT_FALSE(state->is_signed_in());
  EXPECT_FALSE(account_file_exists());
}

// account.json that cannot be deleted is emptied instead; an empty file restores nothing.
TEST_F(AccountStateTest, ASignOutHoldsWhenTheFileCannotBeDeleted) {
  sign_in_directly(stored_account("t-old"));
  // Stands in for the delete and fails as the system would with EPERM, so that forget_stored has
  // to take its second way, emptying the file.
  const StoredRemover refusing = [](const std::filesystem::path&) {
    return tl::expected<void, launcher_core::IoError>(tl::unexpected(launcher_core::IoError::from_errno(EPERM)));
  };
  AccountLog::get().clear();
  // True although the delete failed: an emptied file forgets the account just as well, as the next
  // start shows.
  EXPECT_TRUE(forget_stored(data_.path(), refusing));
  EXPECT_EQ(data_.read("account.json"), "");
  const std::string refusal = launcher_core::IoError::from_errno(EPERM).text();
  EXPECT_EQ(AccountLog::get().lines(), (std::vector<std::string>{"error removing the account: " + refusal,
                                                                 "info emptied the account file instead"}));

  auto next_start = make_state(data_.path(), service_.origin());
  run(next_start->restore());
  EXPECT_FALSE(next_start->is_signed_in());
  EXPECT_TRUE(service_.requests("GET", "/v1/session").empty());
}

TEST_F(AccountStateTest, ASignOutWhoseFileCanNeitherBeDeletedNorEmptiedStillForgetsInMemory) {
  state_->lock()->stored = stored_account("t-old");
  // Makes account.json a folder with something in it. It can neither be removed like a file nor
  // opened for writing, so both ways fail.
  data_.write("account.json/inside", "a folder where the file should be");
  EXPECT_FALSE(forget_stored(data_.path()));

  run(state_->sign_out());
  // The account must be gone from memory and its session ended even though the disk refused.
  // Otherwise the user would still be signed in after asking not to be.
  EXPECT_FALSE(state_->is_signed_in());
  EXPECT_EQ(changed_, 1);
  EXPECT_EQ(service_.bearers("DELETE", "/v1/session"), std::vector<std::string>{bearer("t-old")});
}

// After the service refused the session, account.json that cannot be deleted is emptied
// instead: an offline next start, which cannot ask the service, must not bring it back.
TEST_F(AccountStateTest, ARemovalHoldsOfflineWhenTheFileCannotBeDeleted) {
  auto [state, stored] = offline_with_stored_account();
  state->lock()->stored = stored;
  AccountLog::get().clear();

  bool removed = false;
  // remove takes no replacement for the delete, so the unlink call itself is made to fail while
  // the function runs.
  const bool refused = test_support::run_refusing_unlink(
      [&] { removed = state->remove("t-old", std::string(kSignedOutNotice)); });
  // Where the filter could not be installed the delete was not refused, and the checks below would
  // not be about the fallback.
  if (!refused) GTEST_SKIP() << "this kernel installs no seccomp filters";

  EXPECT_TRUE(removed);
  EXPECT_FALSE(state->is_signed_in());
  EXPECT_EQ(data_.read("account.json"), "");
  const std::string refusal = launcher_core::IoError::from_errno(EPERM).text();
  EXPECT_EQ(AccountLog::get().lines(), (std::vector<std::string>{"error removing the account: " + refusal,
                                                                 "info emptied the account file instead"}));

  // Uses the issuer from the file, where nothing listens. With another origin the account would be
  // passed over for its issuer, and the test would prove nothing about the emptied file.
  auto next_start = make_state(data_.path(), stored.issuer);
  run(next_start->restore());
  EXPECT_FALSE(next_start->is_signed_in());
}

TEST_F(AccountStateTest, ABrokenLockStopsTheNextOperation) {
  // The exception leaves while the guard is held, with the state perhaps half changed. That marks
  // the lock as broken.
  EXPECT_THROW(
      {
        auto locked = state_->lock();
        locked->notice = "half done";
        throw std::runtime_error("failure while held");
      },
      std::runtime_error);
  // Reading on could act on a half-made change, so the next use of the lock throws a
  // ProgrammingError, even for a plain question such as this one.
  EXPECT_THROW(state_->is_signed_in(), platform::ProgrammingError);
}

}  // namespace
}  // namespace orvane_launcher::account::testing
