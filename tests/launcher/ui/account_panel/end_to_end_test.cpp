// The panel over the real account state and the scripted accounts service: a sign-in typed
// through the keys, refused once, then stored.
#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "launcher/ui/account_panel/account_service.hpp"
#include "tests/launcher/ui/account_panel/harness.hpp"
#include "tests/support/fake_accounts.hpp"
#include "tests/support/temp_dir.hpp"

namespace orvane_launcher::account_ui::testing {
namespace {

using test_support::accounts::FakeService;
using test_support::accounts::json_answer;
using test_support::accounts::SessionAnswer;

// Joins the real AccountState to a PanelRoot in a headless window, with FakeService answering the
// requests. Tests type through key(), wait with settle(), then look at the panel, the recorded
// requests and the stored file.
class AccountPanelEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto accounts = launcher_core::accounts::Accounts::create(*runtime.handle().executor(), service.origin(),
                                                              "OrvaneLauncher/0.1.140",
                                                              test_support::accounts::test_settings());
    ASSERT_TRUE(accounts) << accounts.error();
    state = account::AccountState::create(runtime.handle(), std::move(*accounts), data.path(), [this] { ++changed; },
                                          [](const std::string&) {});
    // Discovery is finished before the window opens, so the first frame is drawn from its result
    // and the test can start typing at once.
    ASSERT_TRUE(runtime.block_on(state->fetch_discovery()));
    // Without these bindings the tab and enter keystrokes would not be tied to the launcher's
    // actions.
    for (auto& batch : ui::key_binding_batches()) app.keymap().add(batch);
    root = std::make_shared<PanelRoot>(runtime.handle(), account_service(state));
    auto opened = app.open_window({toolkit::Rect{0, 0, 1180, 740}, {}, "panel"}, [this](toolkit::Window&) { return root; });
    ASSERT_TRUE(opened);
    window = *opened;
    frame();
  }
  void TearDown() override {
    // The window is still null if an assertion stopped SetUp early.
    if (window) window->close();
    app.run_until_idle();
  }
  // Runs the pending app work before painting, so the painted tree reflects it.
  void frame() {
    app.run_until_idle();
    text_field::testing::RecordingCanvas canvas;
    window->paint(canvas);
  }
  // The keystroke must be one that parse accepts, since its result is dereferenced directly.
  void key(std::string_view keystroke, std::string text = {}) {
    window->dispatch_key_down({*toolkit::Keystroke::parse(keystroke), std::move(text)});
    frame();
  }
  // Sends one key per byte, so the text has to be ASCII. A space is sent by its key name but still
  // carries " " as its text.
  void type(std::string_view text) {
    for (char c : text) key(c == ' ' ? "space" : std::string(1, c), std::string(1, c));
  }
  // Pumps frames until the panel is no longer busy, or returns false after 60 seconds. It returns
  // true at once if the panel is idle, so the job must already have been started by the key press
  // before it.
  bool settle() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      frame();
      if (!root->panel->busy) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Members are destroyed in reverse order, so the runtime and the service outlast the state, and
  // the app outlasts the window.
  platform::runtime::Runtime runtime = platform::runtime::Runtime::create(2);
  FakeService service;
  test_support::TempDir data;
  std::atomic<int> changed{0};
  std::shared_ptr<account::AccountState> state;
  toolkit::HeadlessApp app;
  std::shared_ptr<PanelRoot> root;
  std::shared_ptr<toolkit::Window> window;
};

TEST_F(AccountPanelEndToEndTest, RefusedThenSignedIn) {
  service.answer("POST /v1/sign-in", json_answer(R"({"error":{"code":"invalid_credentials"}})", 401));
  AccountPanel& p = *root->panel;
  ASSERT_TRUE(window->is_focused(p.email_field->focus_handle()));
  type(" ada@example.com ");
  key("tab");
  type("pass word");
  key("enter");
  ASSERT_TRUE(settle());
  EXPECT_EQ(p.error, launcher_core::accounts::user_message(
                         launcher_core::accounts::AccountsError::failure(401, "invalid_credentials")));
  // A refusal leaves both fields as typed, which is why the second attempt below needs nothing but
  // Enter.
  EXPECT_EQ(p.email_field->content(), " ada@example.com ");
  EXPECT_EQ(p.password_field->content(), "pass word");
  EXPECT_FALSE(state->is_signed_in());

  service.answer("POST /v1/sign-in", json_answer(SessionAnswer{}.json()));
  // Taken before the second attempt, so that earlier change callbacks do not satisfy the last
  // check.
  const int changed_before = changed;
  key("enter");
  ASSERT_TRUE(settle());
  EXPECT_FALSE(p.error);
  auto requests = service.requests("POST", "/v1/sign-in");
  ASSERT_EQ(requests.size(), 2u);
  for (const char* part : {"\"launcher\"", "\"ada@example.com\"", "\"pass word\""}) {
    EXPECT_NE(requests[1].body.find(part), std::string::npos) << part << " in " << requests[1].body;
  }
  const auto file = data.path() / "account.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  // The mask leaves the permission bits for owner, group and others, which must come to exactly
  // 0600.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(state->is_signed_in());
  EXPECT_EQ(p.password_field->content(), "");
  EXPECT_EQ(p.email_field->content(), " ada@example.com ");
  EXPECT_GT(changed.load(), changed_before);
}

}  // namespace
}  // namespace orvane_launcher::account_ui::testing
