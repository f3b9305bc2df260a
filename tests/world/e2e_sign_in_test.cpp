// End-to-end sign-ins through the real window under Xvfb, each against a world of its own:
// e-mail by keys alone, the browser sign-in through the world's provider page, and the
// sign-up, reset, wrong-password and sign-out roads of the account panel.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/world/e2e_support.hpp"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// Each test drives the launcher's window with keys and clicks, then checks the outcome in up to
// three places: the window's tree file read through Frame, account.json in the run's data folder,
// and the request logs of the world's servers. Run::SetUp has made the world before a test body
// begins, and start brings up the launcher on that world's services. Steps that later input
// depends on are ASSERTs that wait for the next screen, because keys sent too early would land in
// the wrong field.
class SignInRun : public Run {
 protected:
  // Hides Run::start and fills in the services from world_, which must already be set. A second
  // call in one test would end the launcher that the earlier reference named.
  Launcher& start(std::vector<std::string> extra_env = {}) {
    return Run::start(Services::of(*world_), std::move(extra_env));
  }
  fs::path account_file() const { return temp_ / "data" / "account.json"; }
  // Text that does not parse to a JSON object gives an empty label, so a comparison with an
  // address fails plainly instead of throwing.
  std::string stored_label() const {
    const Json stored = read_json(account_file());
    return stored.is_object() ? stored.value("label", "") : std::string();
  }

};

TEST_F(SignInRun, EmailSignInByKeysShowsFiveGamesWithCoversAndTheArrowsMoveTheSelection) {
  Launcher& launcher = start();
  ASSERT_TRUE(launcher.wait_for_element("submit")) << launcher.dump();
  launcher.screenshot("sign-in-panel");
  ASSERT_TRUE(sign_in_by_keys(launcher, "player@orvane.test", world_->player_password())) << launcher.dump();

  EXPECT_EQ(test_support::mode_of(account_file()), 0600u);
  EXPECT_EQ(stored_label(), "player@orvane.test");
  // The log is matched by method and path prefix. Exactly one entry shows that Enter submitted
  // once, and the ASSERT on the count guards the index below.
  const auto sign_ins = requests_to(*world_, "accounts", "POST", "/v1/sign-in");
  ASSERT_EQ(sign_ins.size(), 1u);
  EXPECT_EQ(sign_ins[0]["status"], 200);
  // The comparison covers ids, count and order, since ids_starting keeps the tree's order. The
  // arrow steps further down rely on this same order.
  const std::vector<std::string> cards{"game-ember-tide", "game-hollowmere", "game-signal-drift", "game-paperwing",
                                       "game-tiny-orchard"};
  ASSERT_TRUE(launcher.wait_for([&](const Frame& f) { return f.ids_starting("game-") == cards; })) << launcher.dump();
  EXPECT_NE(launcher.frame().text().find("ALL GAMES 5"), std::string::npos);

  // Every card's cover box shows its picture, not the flat placeholder with the initial.
  EXPECT_TRUE(covers_drawn(launcher, "signed-in-library")) << "a card shows no cover picture";
  // The catalog may be fetched more than once, so the latest answer is judged; the ASSERT keeps
  // back() off an empty vector.
  const auto catalogs = requests_to(*world_, "releaseHost", "GET", "/catalog.json");
  ASSERT_FALSE(catalogs.empty());
  EXPECT_EQ(catalogs.back()["status"], 200);
  EXPECT_EQ(catalogs.back()["protocol"], "HTTP/2.0");
  // Compared in full, version included, so a change of the launcher's version must be made here
  // too.
  EXPECT_EQ(catalogs.back()["userAgent"], "OrvaneLauncher/0.1.140");

  const fs::path selected = temp_ / "data" / "selected-game";
  EXPECT_FALSE(fs::exists(selected)) << "only a player's choice writes the selection";
  // The file and the detail pane can change at different moments, so each gets its own wait. The
  // file must hold the bare id, with no newline after it.
  const auto selection_is = [&](const std::string& id, const std::string& title) {
    return eventually([&] { return test_support::read_text_file(selected) == id; }) &&
           launcher.wait_for([&](const Frame& f) { return f.text_of("detail").starts_with(title); });
  };
  launcher.key("Right");
  EXPECT_TRUE(selection_is("hollowmere", "Hollowmere")) << launcher.dump();
  // From Hollowmere at index 1, three presses reach Tiny Orchard at index 4 and the fourth has
  // nowhere to go. Wrapping round would end on Ember Tide instead.
  launcher.key("Right Right Right Right");
  EXPECT_TRUE(selection_is("tiny-orchard", "Tiny Orchard")) << "the selection stops at the last game";
  // One step back must land on index 3, which shows that the surplus press to the right was not
  // remembered.
  launcher.key("Left");
  EXPECT_TRUE(selection_is("paperwing", "Paperwing")) << launcher.dump();
  launcher.screenshot("selection-moved");
}

// A URL handler that only writes down what it was asked to open.
fs::path recording_url_handler(const fs::path& bin, const fs::path& record) {
  fs::create_directories(bin);
  const fs::path handler = bin / "xdg-open";
  // Appending keeps an earlier address if the handler runs again. The record path is quoted
  // because it becomes part of the script's own text.
  test_support::write_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + shell_quoted(record.string()) + "\n");
  // This replaces the file's mode with 0750; without an execute bit the script could not be run by
  // name from PATH.
  fs::permissions(handler, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return handler;
}

TEST_F(SignInRun, BrowserSignInFollowsTheProviderPageBackToTheLoopbackReturn) {
  const fs::path opened = temp_ / "opened.txt";
  recording_url_handler(temp_ / "bin", opened);
  const char* path = std::getenv("PATH");
  // The folder goes first in PATH so that this xdg-open is found before an installed one. Only the
  // launcher is given this PATH; the test's own is unchanged.
  Launcher& launcher = start({"PATH=" + (temp_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")});

  ASSERT_TRUE(launcher.click("google")) << launcher.dump();
  ASSERT_TRUE(launcher.wait_for_text("Continue in your browser")) << launcher.dump();
  EXPECT_TRUE(launcher.wait_for_text("Finish signing in with Google"));
  ASSERT_TRUE(eventually([&] { return !test_support::read_text_file(opened).empty(); })) << "no address was opened";
  launcher.screenshot("browser-sign-in-waiting");
  std::string url = test_support::read_text_file(opened);
  // Keeps the first recorded address without its newline, which would otherwise end up inside the
  // quoted curl argument.
  url = url.substr(0, url.find('\n'));
  const std::string origin = world_->text("accounts");
  ASSERT_TRUE(url.starts_with(origin + "/provider/")) << url;

  // As a browser: the provider's page, its link, and the way back to the launcher.
  const std::string curl = "curl -s --noproxy '*' --max-time 30 --cacert " + shell_quoted(world_->text("caFile")) + " ";
  // shell() drops error output, so a failed request leaves an empty page and the href check below
  // stops the test.
  const std::string page = shell(curl + shell_quoted(url));
  const auto href = page.find("href=\"");
  ASSERT_NE(href, std::string::npos) << page;
  // href=" is six characters long. If it starts at 10 and the closing quote is at 18, the link
  // starts at 16 and has 18 - 10 - 6 = 2 characters. It is appended to the origin, so it must be a
  // path from the root.
  const std::string link = page.substr(href + 6, page.find('"', href + 6) - href - 6);
  // Without -L curl does not follow the redirect but prints its target, so the return address can
  // be checked before it is visited. The body is thrown away to leave only that address.
  const std::string back = shell(curl + "-o /dev/null -w '%{redirect_url}' " + shell_quoted(origin + link));
  ASSERT_TRUE(back.starts_with("http://127.0.0.1:") && back.find("/orvane-return?flow=") != std::string::npos) << back;
  // This request reaches the launcher's own loopback listener. The status is printed on a line
  // after the body, hence the check for an ending of newline and 200.
  const std::string returned = shell(curl + "-w '\n%{http_code}' " + shell_quoted(back));
  EXPECT_TRUE(returned.ends_with("\n200")) << returned;

  ASSERT_TRUE(launcher.wait_for_element("sign-out")) << launcher.dump();
  EXPECT_EQ(stored_label(), "player@orvane.test");
  EXPECT_EQ(test_support::mode_of(account_file()), 0600u);
  EXPECT_TRUE(launcher.wait_for_element("game-ember-tide"));
  EXPECT_TRUE(covers_drawn(launcher, "browser-sign-in-done"));
  const auto started = requests_to(*world_, "accounts", "POST", "/v1/provider-sign-in");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["status"], 200);
  bool finished = false;
  // The prefix matches whatever flow id follows it. Requests with another status are allowed, and
  // one 200 is enough.
  for (const auto& asked : requests_to(*world_, "accounts", "POST", "/v1/provider-flows/")) {
    finished = finished || asked["status"] == 200;
  }
  EXPECT_TRUE(finished) << "the flow's result was never fetched";
  EXPECT_TRUE(requests_to(*world_, "accounts", "POST", "/v1/sign-in").empty());
}

TEST_F(SignInRun, WrongPasswordThenPasswordResetAndSignOutBehindItsQuestion) {
  Launcher& launcher = start();
  ASSERT_TRUE(launcher.wait_for_element("submit")) << launcher.dump();
  // sign_in_by_keys cannot be used here, as it waits for "sign-out", which a refused password
  // never brings. The e-mail field is reached as one Tab past "google".
  ASSERT_TRUE(tab_to(launcher, "google")) << launcher.dump();
  launcher.key("Tab");
  launcher.type("player@orvane.test");
  launcher.key("Tab");
  launcher.type("not the password");
  launcher.key("Return");
  ASSERT_TRUE(launcher.wait_for_text("That email address or password isn't right.")) << launcher.dump();
  EXPECT_FALSE(fs::exists(account_file()));
  launcher.screenshot("wrong-password");

  // Password reset with the e-mailed code, which signs in.
  ASSERT_TRUE(launcher.click("forgot"));
  ASSERT_TRUE(launcher.wait_for_text("Reset your password")) << launcher.dump();
  // Selects whatever the field already holds, so the typed address replaces it rather than being
  // added to it.
  launcher.key("ctrl+a");
  launcher.type("player@orvane.test");
  launcher.key("Return");
  const std::string reset = "code reset player@orvane.test ";
  // The prefix ends in a space, so cutting it off leaves the code alone. line_starting discards
  // the lines before the match and throws if the world goes quiet for too long.
  const std::string reset_code = world_->line_starting(reset).substr(reset.size());
  ASSERT_TRUE(launcher.wait_for_text("Choose a new password")) << launcher.dump();
  EXPECT_TRUE(launcher.wait_for_text("The code works for 10 minutes."));
  launcher.type(reset_code);
  launcher.key("Tab");
  launcher.type("a brand new password");
  launcher.key("Tab");
  launcher.type("a brand new password");
  launcher.screenshot("new-password");
  launcher.key("Return");
  ASSERT_TRUE(launcher.wait_for_element("sign-out")) << launcher.dump();
  EXPECT_EQ(stored_label(), "player@orvane.test");
  EXPECT_EQ(test_support::mode_of(account_file()), 0600u);

  // Sign-out behind its question: "Cancel" keeps the account, "Sign out" ends it.
  ASSERT_TRUE(launcher.click("sign-out"));
  ASSERT_TRUE(launcher.wait_for([](const Frame& f) { return asks(f, "Sign out", "Cancel"); })) << launcher.dump();
  launcher.screenshot("sign-out-question");
  ASSERT_TRUE(launcher.click("1")) << launcher.dump();
  // The prompt must be gone before "sign-out" is clicked again, or the click could meet the
  // question still on the screen.
  ASSERT_TRUE(launcher.wait_for([](const Frame& f) { return !f.has("0"); }));
  EXPECT_TRUE(launcher.frame().has("sign-out"));
  EXPECT_EQ(stored_label(), "player@orvane.test");
  ASSERT_TRUE(launcher.click("sign-out"));
  ASSERT_TRUE(launcher.wait_for([](const Frame& f) { return asks(f, "Sign out", "Cancel"); })) << launcher.dump();
  ASSERT_TRUE(launcher.click("0")) << launcher.dump();
  ASSERT_TRUE(launcher.wait_for_element("submit")) << launcher.dump();
  // The panel can return before the file is removed, so the removal is polled for.
  EXPECT_TRUE(eventually([&] { return !fs::exists(account_file()); }));
  launcher.screenshot("signed-out");

  // In again with the new password, and out by keys (Enter confirms the question).
  ASSERT_TRUE(sign_in_by_keys(launcher, "player@orvane.test", "a brand new password")) << launcher.dump();
  ASSERT_TRUE(launcher.click("sign-out"));
  ASSERT_TRUE(launcher.wait_for([](const Frame& f) { return asks(f, "Sign out", "Cancel"); })) << launcher.dump();
  launcher.key("Return");
  ASSERT_TRUE(launcher.wait_for_element("submit")) << launcher.dump();
  EXPECT_TRUE(eventually([&] { return !fs::exists(account_file()); }));

  EXPECT_EQ(requests_to(*world_, "accounts", "POST", "/v1/password-reset/confirm").size(), 1u);
  // Each confirmed sign-out ends its session at the service; the cancelled one did not.
  EXPECT_TRUE(eventually([&] { return requests_to(*world_, "accounts", "DELETE", "/v1/session").size() == 2; }))
      << requests_to(*world_, "accounts", "DELETE", "/v1/session").size();
}

// The verified code turns the guest session into the new account's: the launcher keeps its token.
TEST_F(SignInRun, SignUpWithTheEmailedCodeStaysSignedIn) {
  Launcher& launcher = start();
  ASSERT_TRUE(launcher.click("create")) << launcher.dump();
  ASSERT_TRUE(launcher.wait_for_text("Create an Orvane account")) << launcher.dump();
  launcher.type("new@orvane.test");
  launcher.key("Tab");
  launcher.type("a long password");
  launcher.key("Tab");
  launcher.type("a long password");
  launcher.key("Return");
  // The screen first, so a sign-up that went wrong shows what the window said.
  ASSERT_TRUE(launcher.wait_for_text("Enter the 6-digit code from the email we sent to new@orvane.test."))
      << launcher.dump();
  const std::string sent = "code sign-up new@orvane.test ";
  // With the 29-character prefix removed, a line ending in 123456 yields just 123456.
  const std::string code = world_->line_starting(sent).substr(sent.size());
  EXPECT_TRUE(launcher.wait_for_text("The code works for 10 minutes."));
  launcher.screenshot("sign-up-code");
  launcher.type(code);
  launcher.key("Return");
  // Either outcome ends the wait, so a lost session is reported at once instead of after the full
  // time limit. The next check tells the two apart.
  ASSERT_TRUE(launcher.wait_for(
      [](const Frame& f) { return f.has("sign-out") || f.text().find("You were signed out") != std::string::npos; }))
      << launcher.dump();
  ASSERT_TRUE(launcher.frame().has("sign-out")) << "the new account was signed out at once: the service must keep "
                                                   "the guest token as the account's session";
  EXPECT_EQ(stored_label(), "new@orvane.test");

  // The admins-only game's check asks the service about the new session; it must hold.
  ASSERT_TRUE(launcher.wait_for([](const Frame& f) {
    // "Not available" shows that the access check has been answered; looking for "sign-out" any
    // sooner could pass before the session was tested. A vanished "sign-out" also ends the wait,
    // and the check after it then fails.
    return f.text_of("game-hollowmere").find("Not available") != std::string::npos || !f.has("sign-out");
  })) << launcher.dump();
  EXPECT_TRUE(launcher.frame().has("sign-out")) << "signed out again right after the sign-up: " << launcher.dump();
  EXPECT_EQ(stored_label(), "new@orvane.test");
  launcher.screenshot("signed-up");
}

}  // namespace
