// The panel's state, screens, submission and jobs, in a headless window over a fake
// account state whose jobs each test ends on cue.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/launcher/ui/account_panel/harness.hpp"

namespace orvane_launcher::account_ui::testing {
namespace {

using Kind = account::PanelStatus::Kind;

class AccountPanelTest : public PanelHarness {};

TEST_F(AccountPanelTest, StartsOnSignInWithItsFourFieldsAndFocusInEmail) {
  // usable takes two flags, e-mail accounts and then browser providers. With neither given, the
  // e-mail form is offered.
  open(usable());
  AccountPanel& p = panel();
  EXPECT_TRUE(std::holds_alternative<screen::SignIn>(p.screen));
  EXPECT_EQ(p.generation, 0u);
  EXPECT_FALSE(p.busy);
  EXPECT_FALSE(p.error);
  EXPECT_FALSE(p.notice);
  EXPECT_EQ(p.email_field->placeholder(), "you@example.com");
  EXPECT_FALSE(p.email_field->masked());
  EXPECT_EQ(p.password_field->placeholder(), "Password");
  EXPECT_TRUE(p.password_field->masked());
  EXPECT_EQ(p.password_again_field->placeholder(), "The same password again");
  EXPECT_TRUE(p.password_again_field->masked());
  EXPECT_EQ(p.code_field->placeholder(), "123456");
  EXPECT_FALSE(p.code_field->masked());
  EXPECT_EQ(p.subscriptions.size(), 4u);
  EXPECT_TRUE(focused(*p.email_field));
}

// With no form to show, the panel's own handle holds the focus, so keys still have somewhere to
// go.
TEST_F(AccountPanelTest, FocusGoesToEachScreensFirstField) {
  open({});  // discovery not known yet: no e-mail accounts
  AccountPanel& p = panel();
  EXPECT_TRUE(window->is_focused(p.focus_handle));

  fake->set_snapshot(usable());
  const struct {
    AccountScreen screen;
    const toolkit::FocusHandle* target;
  } cases[] = {
      {screen::SignIn{}, &p.email_field->focus_handle()},
      {screen::CreateAccount{}, &p.email_field->focus_handle()},
      {screen::VerifyCode{"a@b"}, &p.code_field->focus_handle()},
      {screen::ResetPassword{}, &p.email_field->focus_handle()},
      {screen::NewPassword{"a@b"}, &p.code_field->focus_handle()},
  };
  for (const auto& c : cases) {
    // Each row starts from the screen and focus the previous row left. Three of the targets are
    // the same Email field, with the code field in between, so the focus really has to move from
    // row to row.
    p.show_screen(*window, c.screen);
    frame();
    EXPECT_TRUE(window->is_focused(*c.target)) << c.screen.index();
  }
  fake->set_snapshot(usable(false, true));
  // No frame runs between this call and the check, so the focus has to move within the call
  // itself.
  p.show_sign_in(*window);
  EXPECT_TRUE(window->is_focused(p.focus_handle));

  // A running browser sign-in takes the focus to the panel whatever the screen.
  auto flowing = usable();
  flowing.flow_provider = account::Provider::Google;
  fake->set_snapshot(flowing);
  p.show_create(*window);
  EXPECT_TRUE(window->is_focused(p.focus_handle));
}

TEST_F(AccountPanelTest, AScreenSwitchResetsTheFormButKeepsTheEmail) {
  open(usable());
  AccountPanel& p = panel();
  fill(*p.email_field, "ada@example.com");
  fill(*p.password_field, "secret");
  fill(*p.password_again_field, "secret");
  fill(*p.code_field, "123");
  p.error = "old error";
  p.notice = "old notice";
  p.show_forgot(*window);
  EXPECT_TRUE(std::holds_alternative<screen::ResetPassword>(p.screen));
  // The generation goes up by one with each switch: 0 at the start, 1 here and 2 after the repeat
  // below.
  EXPECT_EQ(p.generation, 1u);
  EXPECT_FALSE(p.error);
  EXPECT_FALSE(p.notice);
  EXPECT_EQ(p.email_field->content(), "ada@example.com");
  // Selection and composition have to go with the text. A range left over from "secret" could
  // reach past the end of the now empty content.
  for (auto* field : {&p.password_field, &p.password_again_field, &p.code_field}) {
    EXPECT_EQ((*field)->content(), "");
    EXPECT_EQ((*field)->selected_range(), (text_field::ByteRange{0, 0}));
    EXPECT_FALSE((*field)->marked_range());
  }
  p.show_forgot(*window);  // the same screen again: every step
  EXPECT_EQ(p.generation, 2u);
}

TEST_F(AccountPanelTest, ClearingTheSecretFieldsLeavesTheRest) {
  open(usable());
  AccountPanel& p = panel();
  fill(*p.email_field, "ada@example.com");
  fill(*p.password_field, "secret");
  p.error = "an error";
  p.notice = "a notice";
  // This is not a screen switch: the password goes, but both messages stay and the generation is
  // still 0.
  p.clear_secret_fields();
  EXPECT_EQ(p.password_field->content(), "");
  EXPECT_EQ(p.email_field->content(), "ada@example.com");
  EXPECT_EQ(p.error, "an error");
  EXPECT_EQ(p.notice, "a notice");
  EXPECT_EQ(p.generation, 0u);
}

TEST_F(AccountPanelTest, LeavingTheSignUpAbandonsItOnlyFromItsOwnScreens) {
  open(usable());
  AccountPanel& p = panel();
  // In these rows, going on to VerifyCode continues the sign-up and counts nothing, while going
  // back to SignIn or opening CreateAccount afresh ends it once. The reset screens have no sign-up
  // to abandon.
  const struct {
    AccountScreen from;
    AccountScreen to;
    int abandons;
  } cases[] = {
      {screen::CreateAccount{}, screen::SignIn{}, 1},
      {screen::VerifyCode{"a@b"}, screen::SignIn{}, 1},
      {screen::CreateAccount{}, screen::VerifyCode{"a@b"}, 0},
      {screen::VerifyCode{"a@b"}, screen::VerifyCode{"a@b"}, 0},
      {screen::CreateAccount{}, screen::CreateAccount{}, 1},
      {screen::ResetPassword{}, screen::SignIn{}, 0},
      {screen::NewPassword{"a@b"}, screen::SignIn{}, 0},
      {screen::SignIn{}, screen::CreateAccount{}, 0},
  };
  for (const auto& c : cases) {
    // The starting screen is assigned directly, because reaching it through show_screen could
    // count an abandonment of its own.
    p.screen = c.from;
    // The fake's count runs on across the rows, so each row compares the difference.
    const int before = fake->abandons();
    p.show_screen(*window, c.to);
    EXPECT_EQ(fake->abandons() - before, c.abandons) << c.from.index() << " -> " << c.to.index();
  }
}

TEST_F(AccountPanelTest, MessageLinePriority) {
  open(usable());
  AccountPanel& p = panel();
  using MK = MessageLine::Kind;
  // The order is the panel's own error, the browser flow's error, the panel's notice, then the
  // snapshot's notice. The two from the snapshot count only on SignIn, and a running flow hides
  // the flow's error: with "n" and "f" both set, the second row shows "f" and the third, where a
  // flow runs, shows "n". A row without a kind expects no line at all.
  const struct {
    AccountScreen screen;
    std::optional<std::string> error, notice, flow_error, signed_out;
    bool flow_running;
    std::optional<MK> kind;
    std::string text;
  } cases[] = {
      {screen::SignIn{}, "e", "n", "f", "s", false, MK::error, "e"},
      {screen::SignIn{}, {}, "n", "f", "s", false, MK::error, "f"},
      {screen::SignIn{}, {}, "n", "f", "s", true, MK::notice, "n"},
      {screen::SignIn{}, {}, {}, {}, "s", false, MK::notice, "s"},
      {screen::CreateAccount{}, {}, {}, "f", "s", false, {}, ""},
      {screen::CreateAccount{}, {}, "n", "f", "s", false, MK::notice, "n"},
      {screen::SignIn{}, {}, {}, {}, {}, false, {}, ""},
  };
  for (const auto& c : cases) {
    // The fields are set directly and message_line is called on its own, so no redraw or job takes
    // part.
    p.screen = c.screen;
    p.error = c.error;
    p.notice = c.notice;
    auto s = usable();
    s.flow_error = c.flow_error;
    s.notice = c.signed_out;
    if (c.flow_running) s.flow_provider = account::Provider::Apple;
    auto line = message_line(p, s);
    // Presence is asserted first because both optionals are dereferenced below.
    ASSERT_EQ(line.has_value(), c.kind.has_value()) << c.text;
    if (line) {
      EXPECT_EQ(line->kind, *c.kind);
      EXPECT_EQ(line->text, c.text);
    }
  }
}

TEST_F(AccountPanelTest, EachFormSendsItsJobTheTextsAsTyped) {
  open(usable());
  AccountPanel& p = panel();
  // The index of the job under test. Each step waits for job + 1 calls, reads calls()[job], and
  // moves on through finish(job++).
  std::size_t job = 0;

  // SignIn, typed through the keys: Tab from Email to Password, Enter submits.
  type(" ada@example.com ");
  key("tab");
  EXPECT_TRUE(focused(*p.password_field));
  type("pass word");
  key("enter");
  ASSERT_TRUE(fake->wait_calls(job + 1));
  EXPECT_EQ(fake->calls()[job].name, "sign_in");
  // The spaces around the address arrive unchanged: nothing is trimmed on the way to the job.
  EXPECT_EQ(fake->calls()[job].args, (std::vector<std::string>{" ada@example.com ", "pass word"}));
  finish(job++, Outcome::failed("That email and password don't match."));
  EXPECT_EQ(p.error, "That email and password don't match.");
  EXPECT_EQ(p.password_field->content(), "pass word");  // a failure keeps the fields

  // CreateAccount: the answer's address, cased unlike the typed one, goes on the code screen.
  click("create");
  // Email still holds the spaced address from the sign-in, as a switch keeps it, so only the two
  // passwords need filling.
  fill(*p.password_field, "longer password");
  fill(*p.password_again_field, "longer password");
  click("submit");
  ASSERT_TRUE(fake->wait_calls(job + 1));
  EXPECT_EQ(fake->calls()[job].name, "sign_up");
  EXPECT_EQ(fake->calls()[job].args, (std::vector<std::string>{" ada@example.com ", "longer password"}));
  finish(job++, Outcome::code_sent("Ada@Example.com"));
  ASSERT_TRUE(std::holds_alternative<screen::VerifyCode>(p.screen));
  // The screen takes its address from the outcome, not from the Email field, which still has the
  // lower-case one.
  EXPECT_EQ(std::get<screen::VerifyCode>(p.screen).email, "Ada@Example.com");
  EXPECT_EQ(p.notice, kCodeSentNotice);
  EXPECT_TRUE(focused(*p.code_field));
  EXPECT_EQ(p.password_field->content(), "");
  // Moving on to the code screen is part of the sign-up, so it must not count as leaving it.
  EXPECT_EQ(fake->abandons(), 0);

  // VerifyCode: no check on the code, not even an empty one.
  key("enter");
  ASSERT_TRUE(fake->wait_calls(job + 1));
  EXPECT_EQ(fake->calls()[job].name, "verify_code");
  EXPECT_EQ(fake->calls()[job].args, (std::vector<std::string>{""}));
  finish(job++, Outcome::failed("That code isn't right, or it has expired."));
  EXPECT_EQ(p.error, "That code isn't right, or it has expired.");
  EXPECT_EQ(p.notice, kCodeSentNotice);  // a failure keeps the notice

  // ResetPassword, then NewPassword with the reset answer's address.
  click("back");
  click("forgot");
  // Replaces the spaced address that has been kept since the first form.
  fill(*p.email_field, "ada@example.com");
  key("enter");
  ASSERT_TRUE(fake->wait_calls(job + 1));
  EXPECT_EQ(fake->calls()[job].name, "reset_password");
  EXPECT_EQ(fake->calls()[job].args, (std::vector<std::string>{"ada@example.com"}));
  finish(job++, Outcome::code_sent("ADA@example.com"));
  ASSERT_TRUE(std::holds_alternative<screen::NewPassword>(p.screen));
  EXPECT_EQ(p.notice, kCodeSentNotice);
  EXPECT_TRUE(focused(*p.code_field));
  fill(*p.code_field, " 123456 ");
  fill(*p.password_field, "new password");
  fill(*p.password_again_field, "new password");
  click("submit");
  ASSERT_TRUE(fake->wait_calls(job + 1));
  EXPECT_EQ(fake->calls()[job].name, "confirm_reset");
  EXPECT_EQ(fake->calls()[job].args, (std::vector<std::string>{"ADA@example.com", " 123456 ", "new password"}));
  finish(job++, Outcome::ok());
  // Success empties the code and the password but leaves the address for the next sign-in.
  EXPECT_EQ(p.code_field->content(), "");
  EXPECT_EQ(p.password_field->content(), "");
  EXPECT_EQ(p.email_field->content(), "ada@example.com");
  EXPECT_FALSE(p.error);
}

TEST_F(AccountPanelTest, AFailedCheckShowsItsTextAndStartsNothing) {
  open(usable());
  AccountPanel& p = panel();
  // Three spaces count as a missing address, even though spaces around a real one are sent
  // untouched.
  fill(*p.email_field, "   ");
  fill(*p.password_field, "secret");
  key("enter");
  EXPECT_EQ(p.error, kMissingSignInText);
  EXPECT_FALSE(p.busy);
  click("create");
  // Both fields hold the same five characters, so the length is what fails here and not a mismatch
  // between them.
  fill(*p.password_field, "short");
  fill(*p.password_again_field, "short");
  click("submit");
  EXPECT_EQ(p.error, kPasswordLengthText);
  EXPECT_EQ(p.password_field->content(), "short");
  EXPECT_FALSE(p.busy);
  // No job was started by either form, so the fake has nothing to end.
  EXPECT_TRUE(fake->calls().empty());
}

TEST_F(AccountPanelTest, OneJobAtATimeAndEnterWhileBusyStillChecks) {
  // Both kinds of sign-in are offered, so the provider buttons are there to be clicked while the
  // job runs.
  open(usable(true, true));
  AccountPanel& p = panel();
  fill(*p.email_field, "ada@example.com");
  fill(*p.password_field, "secret");
  // Planted so that its disappearance shows the start of a job clearing it.
  p.error = "earlier";
  click("submit");
  EXPECT_TRUE(p.busy);
  EXPECT_FALSE(p.error);  // a job's start clears the error
  // The job has to be in the fake's list before the extra clicks, so that the final count of one
  // can only be this job.
  ASSERT_TRUE(fake->wait_calls(1));

  // Dimmed while busy; submit, providers and Enter with valid input start nothing.
  EXPECT_FLOAT_EQ(window->find("submit")->style.opacity, 0.6f);
  EXPECT_FLOAT_EQ(window->find("apple")->style.opacity, 0.6f);
  EXPECT_EQ(window->find("submit")->style.cursor, toolkit::Cursor::arrow);
  // Links that switch screens keep working during a job, so they are not dimmed.
  EXPECT_FLOAT_EQ(window->find("forgot")->style.opacity, 1.f);
  click("submit");
  click("google");
  // Puts the focus back in a field of the form, so that Enter submits the form instead of pressing
  // a button.
  window->focus(p.email_field->focus_handle());
  key("enter");
  // Enter with input that fails its check shows the error; busy stays.
  fill(*p.password_field, "");
  key("enter");
  EXPECT_EQ(p.error, kMissingSignInText);
  EXPECT_TRUE(p.busy);
  finish(0, Outcome::ok());
  EXPECT_FALSE(p.busy);
  // Neither click nor either Enter above added a second call.
  EXPECT_EQ(fake->calls().size(), 1u);
  EXPECT_FLOAT_EQ(window->find("submit")->style.opacity, 1.f);
  EXPECT_EQ(window->find("submit")->style.cursor, toolkit::Cursor::pointing_hand);
}

TEST_F(AccountPanelTest, ResendSetsTheNoticeEachTimeAndAFailureKeepsIt) {
  open(usable());
  AccountPanel& p = panel();
  p.show_screen(*window, screen::VerifyCode{"ada@example.com"});
  frame();
  click("resend");
  finish(0, Outcome::code_sent("ada@example.com"));
  EXPECT_EQ(p.notice, kCodeSentNotice);
  // Taken away so that the second answer has to set it again. Otherwise the first notice would
  // still be there and prove nothing.
  p.notice.reset();
  click("resend");
  finish(1, Outcome::code_sent("ada@example.com"));
  EXPECT_EQ(p.notice, kCodeSentNotice);
  click("resend");
  // The failure sets the error beside the notice and stays on the code screen, so the user can ask
  // again.
  finish(2, Outcome::failed("That took too long. Start again."));
  EXPECT_EQ(p.error, "That took too long. Start again.");
  EXPECT_EQ(p.notice, kCodeSentNotice);
  EXPECT_TRUE(std::holds_alternative<screen::VerifyCode>(p.screen));
}

TEST_F(AccountPanelTest, ALateOutcomeIsDroppedAfterASwitch) {
  open(usable());
  AccountPanel& p = panel();
  fill(*p.email_field, "ada@example.com");
  fill(*p.password_field, "secret");
  // The sign-in starts on one screen, and the next click leaves that screen before the job ends.
  click("submit");
  click("create");  // acts while busy
  EXPECT_TRUE(std::holds_alternative<screen::CreateAccount>(p.screen));
  EXPECT_TRUE(p.busy);
  // Typed after the switch, so a late success that cleared the secret fields would wipe it.
  fill(*p.password_field, "typed meanwhile");
  finish(0, Outcome::ok());
  // Only the effect of a late outcome is dropped. It still ends busy, or the panel could start no
  // further job.
  EXPECT_FALSE(p.busy);
  EXPECT_EQ(p.password_field->content(), "typed meanwhile");  // the late sign-in clears nothing

  click("back");
  click("forgot");
  // The address kept from the first form passes the reset check, so this starts job 1 without any
  // typing.
  click("submit");
  click("back");
  finish(1, Outcome::failed("Something the service said."));
  EXPECT_FALSE(p.error);
  EXPECT_TRUE(std::holds_alternative<screen::SignIn>(p.screen));

  click("forgot");
  click("submit");
  click("back");
  // On its own screen this outcome would open NewPassword with a notice. After the switch it does
  // neither.
  finish(2, Outcome::code_sent("ada@example.com"));
  EXPECT_TRUE(std::holds_alternative<screen::SignIn>(p.screen));
  EXPECT_FALSE(p.notice);
}

TEST_F(AccountPanelTest, AJobWithoutAnOutcomeSaysSomethingWentWrong) {
  open(usable());
  AccountPanel& p = panel();
  p.show_screen(*window, screen::VerifyCode{"a@b"});
  key("enter");
  // The job ends without handing over an outcome, and the panel has to stop being busy all the
  // same.
  finish(0, Outcome::thrown());
  EXPECT_EQ(p.error, kJobFailedText);
  EXPECT_FALSE(p.busy);
}

TEST_F(AccountPanelTest, AStoppedRuntimeSaysSomethingWentWrong) {
  std::optional<platform::runtime::Handle> stopped;
  {
    // The runtime is destroyed at the end of this block, while the handle copied out of it lives
    // on. The panel is therefore given a handle to a runtime that has already stopped.
    auto gone = platform::runtime::Runtime::create(2);
    stopped = gone.handle();
  }
  open(usable(), stopped);
  AccountPanel& p = panel();
  p.show_screen(*window, screen::VerifyCode{"a@b"});
  key("enter");
  // finish would wait for a call the fake never gets, so only the panel's busy flag is awaited.
  settle();
  EXPECT_EQ(p.error, kJobFailedText);
  EXPECT_FALSE(p.busy);
  EXPECT_TRUE(fake->calls().empty());
}

TEST_F(AccountPanelTest, AnOutcomeAfterThePanelIsDroppedDoesNothing) {
  open(usable());
  // A weak pointer lets the test see the panel go without keeping it alive.
  std::weak_ptr<AccountPanel> weak = root->panel;
  panel().show_screen(*window, screen::VerifyCode{"a@b"});
  key("enter");
  ASSERT_TRUE(fake->wait_calls(1));
  root->panel.reset();
  root->dropped = true;
  window->refresh();
  frame();
  // The job is still running at this point, so this also shows that a running job does not keep
  // the panel alive.
  EXPECT_TRUE(weak.expired());
  fake->finish(0, Outcome::ok());
  // With the panel gone there is no busy flag to wait for, and settle would return at once. Fifty
  // rounds of 2 ms give the outcome at least 100 ms to arrive, and the test passes if nothing
  // breaks meanwhile.
  for (int i = 0; i < 50; ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST_F(AccountPanelTest, ActionButtonsDoNothingWhileBusy) {
  auto flowing = usable();
  open(flowing);
  AccountPanel& p = panel();
  p.show_screen(*window, screen::VerifyCode{"a@b"});
  key("enter");  // a job runs
  // The code job keeps running across the switch, which leaves the sign-in card on show with busy
  // still set.
  p.show_sign_in(*window);
  fake->set_snapshot(usable(true, true));
  window->refresh();
  frame();
  click("apple");
  flowing.flow_provider = account::Provider::Apple;
  fake->set_snapshot(flowing);
  // The address that "reopen" is expected to open once the panel is idle.
  fake->set_page_url("https://appleid.example/auth");
  window->refresh();
  frame();
  click("reopen");
  click("cancel-flow");
  // Both buttons were on show and were clicked, but neither reached the account state.
  EXPECT_TRUE(fake->opened().empty());
  EXPECT_EQ(fake->cancels(), 0);
  // The outcome belongs to a screen that has been left, yet it ends busy, and the same two buttons
  // work from here on.
  finish(0, Outcome::ok());
  click("reopen");
  EXPECT_EQ(fake->opened(), (std::vector<std::string>{"https://appleid.example/auth"}));
  click("cancel-flow");
  EXPECT_EQ(fake->cancels(), 1);
  // The one call is the code check, so the click on "apple" started no sign-in.
  EXPECT_EQ(fake->calls().size(), 1u);
}

TEST_F(AccountPanelTest, ProviderAndRetryJobsFocusTheFirstField) {
  auto unusable = usable(false);
  unusable.status.kind = Kind::Unusable;
  open(unusable);
  AccountPanel& p = panel();
  click("retry");
  ASSERT_TRUE(fake->wait_calls(1));
  EXPECT_EQ(fake->calls()[0].name, "retry_discovery");
  // The new state goes in before the job ends, because the focus is chosen from the state found
  // when the outcome arrives. The other way round there would be no form yet to focus.
  fake->set_snapshot(usable(true, true));
  finish(0, Outcome::ok());
  EXPECT_TRUE(focused(*p.email_field));
  EXPECT_FALSE(p.error);

  click("google");
  ASSERT_TRUE(fake->wait_calls(2));
  EXPECT_EQ(fake->calls()[1].name, "start_browser_sign_in");
  EXPECT_EQ(fake->calls()[1].args, (std::vector<std::string>{"google"}));
  auto flowing = usable(true, true);
  flowing.flow_provider = account::Provider::Google;
  // Again set before the outcome: the browser view has no field, so the focus goes to the panel
  // itself.
  fake->set_snapshot(flowing);
  finish(1, Outcome::ok());
  EXPECT_TRUE(window->is_focused(p.focus_handle));
}

TEST_F(AccountPanelTest, CancelBringsBackTheFormAsItWas) {
  open(usable(true, true));
  AccountPanel& p = panel();
  fill(*p.email_field, "ada@example.com");
  fill(*p.password_field, "half typed");
  auto flowing = usable(true, true);
  flowing.flow_provider = account::Provider::Apple;
  fake->set_snapshot(flowing);
  window->refresh();
  frame();
  // The form is off the screen while the browser sign-in runs, but its fields live on in the panel
  // with their text.
  EXPECT_FALSE(window->find("submit"));
  ASSERT_TRUE(window->find("cancel-flow"));
  click("cancel-flow");
  EXPECT_EQ(fake->cancels(), 1);
  // The test puts the earlier state back itself. The redraw then has to show the same form with
  // nothing lost.
  fake->set_snapshot(usable(true, true));
  window->refresh();
  frame();
  ASSERT_TRUE(window->find("submit"));
  EXPECT_EQ(p.email_field->content(), "ada@example.com");
  EXPECT_EQ(p.password_field->content(), "half typed");
}

TEST_F(AccountPanelTest, TheFormThatAppearsTakesWhatIsTypedInItsFirstField) {
  auto flowing = usable(true, true);
  flowing.flow_provider = account::Provider::Apple;
  auto unusable = usable(false);
  unusable.status.kind = Kind::Unusable;
  // The card before the form: the service not known yet, not reachable, or a browser
  // sign-in running; the form then appears by a redraw alone.
  const struct {
    const char* name;
    account::PanelSnapshot before;
    AccountScreen screen;
  } cases[] = {
      {"connecting", {}, screen::SignIn{}},
      {"unusable", unusable, screen::SignIn{}},
      {"browser over SignIn", flowing, screen::SignIn{}},
      {"browser over CreateAccount", flowing, screen::CreateAccount{}},
      {"browser over NewPassword", flowing, screen::NewPassword{"a@b"}},
  };
  open({});
  AccountPanel& p = panel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->set_snapshot(c.before);
    p.show_screen(*window, c.screen);
    frame();
    // None of these cards has a field to type in, so the panel holds the focus until the form
    // appears.
    EXPECT_TRUE(window->is_focused(p.focus_handle));
    fake->set_snapshot(usable(true, true));
    // No screen switch and no click follow: the redraw that first shows the form has to move the
    // focus by itself.
    window->refresh();
    frame();
    text_field::TextField& first =
        std::holds_alternative<screen::NewPassword>(c.screen) ? *p.code_field : *p.email_field;
    EXPECT_TRUE(focused(first));
    // Email keeps its text across switches, so without this the second row would read "4242"
    // instead of "42".
    fill(first, "");
    type("42");
    EXPECT_EQ(first.content(), "42");
  }
}

TEST_F(AccountPanelTest, CancelInTheBrowserViewGivesTheFormsFieldTheFocus) {
  open(usable(true, true));
  AccountPanel& p = panel();
  click("google");
  ASSERT_TRUE(fake->wait_calls(1));
  auto flowing = usable(true, true);
  flowing.flow_provider = account::Provider::Google;
  fake->set_snapshot(flowing);
  // The outcome arrives with the flow already running, which leaves the focus on the panel and not
  // on the "google" button that was clicked.
  finish(0, Outcome::ok());
  click("cancel-flow");
  EXPECT_EQ(fake->cancels(), 1);
  fake->set_snapshot(usable(true, true));
  window->refresh();
  frame();
  // The form's return moves the focus, so the typing below needs no click first.
  EXPECT_TRUE(focused(*p.email_field));
  type("ada");
  EXPECT_EQ(p.email_field->content(), "ada");
}

TEST_F(AccountPanelTest, UpAndDownStayInThePanelWhileLeftAndRightOnAButtonDoNot) {
  open(usable(true, true));
  key("up");
  key("down");
  // A field keeps Up and Down for itself, so the root around the panel records no selection.
  EXPECT_TRUE(root->selections.empty());  // in a field
  window->focus_previous();  // from Email back to "google"
  frame();
  ASSERT_EQ(window->focused_id(), "google");
  key("up");
  key("down");
  // On a button they still don't get out, although a button has no caret to move.
  EXPECT_TRUE(root->selections.empty());
  key("left");
  key("right");
  // Left and Right do leave the panel from a button, and the root records them as one step back
  // and one step forward, in that order.
  EXPECT_EQ(root->selections, (std::vector<std::string>{"previous", "next"}));
}

}  // namespace
}  // namespace orvane_launcher::account_ui::testing
