// What each card shows: its texts, its buttons' ids and labels, and its Tab order.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/launcher/ui/account_panel/harness.hpp"

namespace orvane_launcher::account_ui::testing {
namespace {

using Kind = account::PanelStatus::Kind;

// Leaves the rest of the snapshot at its defaults, since the connecting and unusable cards are
// expected to show no sign-in choices.
account::PanelSnapshot with_status(Kind kind) {
  account::PanelSnapshot s;
  s.status.kind = kind;
  return s;
}
// Both sign-in methods stay on offer, so the browser case shows that a flow under way takes
// precedence over them and over the chosen screen.
account::PanelSnapshot flowing(account::Provider provider) {
  auto s = usable(true, true);
  s.flow_provider = provider;
  return s;
}

class AccountCardsTest : public PanelHarness {};

TEST_F(AccountCardsTest, EachCardsTextsButtonsAndTabOrder) {
  // Serves two purposes below: it picks the buttons out of the drawn elements, and it tells
  // buttons from text fields in the Tab order. A new button has to be added here, or its Tab stop
  // would be read as "field".
  const std::set<std::string> button_ids = {"retry", "reopen", "cancel-flow", "apple", "google", "submit",
                                            "forgot", "create", "resend", "back"};
  const struct {
    const char* name;
    account::PanelSnapshot snapshot;
    AccountScreen screen;
    // Where this is set but the card has no message line, the text must not appear. Where it
    // should appear, it has to be the last entry of texts, because the check below looks there.
    std::optional<std::string> error;
    // Looked up as substrings of the card's text, so this list need not be complete, but it must
    // not be empty.
    std::vector<std::string> texts;
    // Labels are checked just for the buttons listed here. The e-mail only case names submit
    // alone, and its forgot and create buttons are still covered through tab_order.
    std::vector<std::pair<std::string, std::string>> buttons;  // id, label
    std::vector<std::string> tab_order;                       // "field" for a text field
  } cases[] = {
      {"connecting", with_status(Kind::Connecting), screen::SignIn{}, "hidden error",
       {"Sign in to Orvane", "Connecting to Orvane accounts…"}, {}, {}},
      {"unusable", with_status(Kind::Unusable), screen::SignIn{}, "hidden error",
       {"Sign in to Orvane", "Can't reach Orvane accounts right now. Check your internet connection, then try again."},
       {{"retry", "Try again"}}, {"retry"}},
      {"sign in, everything", usable(true, true), screen::SignIn{}, {},
       {"Sign in to Orvane",
        "Sign in to see your games. One account for every Orvane game, and the games you start here sign in with it "
        "too.",
        "or", "Email", "Password"},
       {{"apple", "Continue with Apple"}, {"google", "Continue with Google"}, {"submit", "Sign in"},
        {"forgot", "Forgot your password?"}, {"create", "Create an account"}},
       {"apple", "google", "field", "field", "submit", "forgot", "create"}},
      {"sign in, e-mail only", usable(true, false), screen::SignIn{}, {}, {"Email", "Password"},
       {{"submit", "Sign in"}}, {"field", "field", "submit", "forgot", "create"}},
      {"sign in, providers only", usable(false, true), screen::SignIn{}, "An error.", {"An error."},
       {{"apple", "Continue with Apple"}, {"google", "Continue with Google"}}, {"apple", "google"}},
      {"sign in, neither", usable(false, false), screen::SignIn{}, "An error.",
       {"Signing in isn't available right now. Try again later.", "An error."}, {}, {}},
      {"browser", flowing(account::Provider::Google), screen::CreateAccount{}, "hidden error",
       {"Continue in your browser",
        "Finish signing in with Google on the page that opened, then come back here. The launcher signs in by itself."},
       {{"reopen", "Open the page again"}, {"cancel-flow", "Cancel"}}, {"reopen", "cancel-flow"}},
      {"create", usable(), screen::CreateAccount{}, {},
       {"Create an Orvane account", "Use it in the launcher and in every Orvane game, on any device.", "Email",
        "Password (8 or more characters)", "Password again"},
       {{"submit", "Create account"}, {"back", "Back to sign in"}}, {"field", "field", "field", "submit", "back"}},
      {"verify", usable(), screen::VerifyCode{"ada@example.com"}, {},
       {"Check your email", "Enter the 6-digit code from the email we sent to ada@example.com.", "Code"},
       {{"submit", "Finish"}, {"resend", "Send a new code"}, {"back", "Back to sign in"}},
       {"field", "submit", "resend", "back"}},
      {"reset", usable(), screen::ResetPassword{}, {},
       {"Reset your password", "We'll email you a code to choose a new one.", "Email"},
       {{"submit", "Send code"}, {"back", "Back to sign in"}}, {"field", "submit", "back"}},
      {"new password", usable(), screen::NewPassword{"ada@example.com"}, {},
       {"Choose a new password",
        "Enter the 6-digit code from the email we sent to ada@example.com. A new password signs this account out "
        "everywhere else.",
        "Code", "New password (8 or more characters)", "New password again"},
       {{"submit", "Set password and sign in"}, {"back", "Back to sign in"}},
       {"field", "field", "field", "submit", "back"}},
  };
  // One window serves all the cases, so each one must set the snapshot, screen and error again to
  // replace what the previous case left.
  open(usable());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->set_snapshot(c.snapshot);
    panel().screen = c.screen;
    panel().error = c.error;
    // The screen and error were written straight into the panel, so the test asks for the redraw
    // itself before inspecting.
    window->refresh();
    frame();
    const toolkit::Inspection inspection = window->inspect();
    const auto* card = inspection.find("account-card");
    ASSERT_TRUE(card);
    for (const auto& text : c.texts) EXPECT_NE(card->text.find(text), std::string::npos) << text;
    // In the unusable case the last text differs from "hidden error", so its absence is checked.
    // In the "sign in, neither" case the last text is the error itself, already found above, and
    // the check is skipped.
    if (c.error && c.texts.back() != *c.error) {
      EXPECT_EQ(card->text.find(*c.error), std::string::npos);  // no message line on this card
    }
    std::vector<std::string> shown;
    // Keeps the order of the inspected elements, which lets the final comparison cover order as
    // well as presence.
    for (const auto& element : inspection.elements) {
      if (button_ids.contains(element.id)) shown.push_back(element.id);
    }
    for (const auto& [id, label] : c.buttons) {
      const auto* button = inspection.find(id);
      ASSERT_TRUE(button) << id;
      EXPECT_EQ(button->text, label);
    }
    std::vector<std::string> order;
    // Text fields are reduced to the word "field", so the table fixes their number and position
    // without depending on their ids.
    for (const auto& stop : window->tab_order()) order.push_back(button_ids.contains(stop) ? stop : "field");
    EXPECT_EQ(order, c.tab_order);
    std::vector<std::string> tab_ids;
    // Dropping the fields leaves the buttons expected on the card: for verify, field, submit,
    // resend, back becomes submit, resend, back. Comparing that with shown catches both a button
    // that Tab cannot reach and an extra one.
    for (const auto& stop : c.tab_order) {
      if (stop != "field") tab_ids.push_back(stop);
    }
    EXPECT_EQ(shown, tab_ids);  // no other button is drawn
  }
}

TEST_F(AccountCardsTest, MessageLineColours) {
  open(usable());
  panel().error = "An error.";
  window->refresh();
  frame();
  const auto* submit = window->find("submit");
  ASSERT_TRUE(submit && submit->layout.parent);
  // The message line is reached by position, as the first child of the submit button's parent.
  // Moving it or wrapping the button would make this look at another node.
  const toolkit::Node& line = *submit->layout.parent->children.front();
  EXPECT_EQ(line.style.text.color, ui::palette::kError);
  // The error is cleared first so that the notice alone can fill the line.
  panel().error.reset();
  panel().notice = "A notice.";
  window->refresh();
  frame();
  // Looked up again after the redraw instead of reusing the node found before it.
  const toolkit::Node& notice = *window->find("submit")->layout.parent->children.front();
  EXPECT_EQ(notice.style.text.color, ui::palette::kMutedText);
}

}  // namespace
}  // namespace orvane_launcher::account_ui::testing
