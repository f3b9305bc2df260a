// Pictures of every card at the window's full and minimum sizes, for a reviewer, written to
// build/screenshots/account-*.png.
#include <functional>
#include <string>

#include <QTest>

#include <gtest/gtest.h>

#include "tests/launcher/ui/account_panel/qt/qt_panel.hpp"

namespace orvane_launcher::account_ui::testing {
namespace {

using Kind = account::PanelStatus::Kind;

// The rest of the snapshot keeps its defaults, so the status alone decides the card.
account::PanelSnapshot with_status(Kind kind) {
  account::PanelSnapshot s;
  s.status.kind = kind;
  return s;
}

void fill(text_field::TextField& field, std::string_view text) {
  field.select_all();
  field.replace_text(std::nullopt, text);
}

TEST(AccountPanelScreenshots, EveryCardAtBothSizes) {
  auto flow_failed = usable(true, true);
  flow_failed.flow_error = "Signing in with Google didn't finish. Try again.";
  auto signed_out = usable(true, true);
  signed_out.notice = std::string(account::kSignedOutNotice);
  auto browser = usable(true, true);
  browser.flow_provider = account::Provider::Apple;

  // A null setup means that the snapshot alone produces the card. The others bring the panel into
  // a state that no snapshot holds, such as typed text or a running job.
  const struct {
    const char* name;
    account::PanelSnapshot snapshot;
    std::function<void(QtPanel&)> setup;
  } shots[] = {
      {"connecting", with_status(Kind::Connecting), nullptr},
      {"unusable", with_status(Kind::Unusable), nullptr},
      {"sign-in", usable(true, true), nullptr},
      {"sign-in-email-only", usable(true, false), nullptr},
      {"sign-in-providers-only", usable(false, true), nullptr},
      {"sign-in-neither", usable(false, false), nullptr},
      {"sign-in-error", usable(true, true),
       [](QtPanel& qt) {
         fill(*qt.panel().email_field, "ada@example.com");
         // Set directly, so the error card needs no job.
         qt.panel().error = "That email and password don't match.";
       }},
      {"sign-in-flow-error", flow_failed, nullptr},
      {"sign-in-signed-out-notice", signed_out, nullptr},
      {"sign-in-busy", usable(true, true),
       [](QtPanel& qt) {
         fill(*qt.panel().email_field, "ada@example.com");
         fill(*qt.panel().password_field, "secret words");
         // Starts a job and leaves it running, so the picture shows the busy form. The loop below
         // ends it after the shot.
         qt.window->click("submit");
       }},
      {"browser", browser, nullptr},
      {"create-length-error", usable(),
       [](QtPanel& qt) {
         // The switch comes first because it empties the password fields. Filled before it,
         // "short" would be gone and the check would fail for another reason.
         qt.panel().show_create(*qt.window);
         fill(*qt.panel().email_field, "ada@example.com");
         fill(*qt.panel().password_field, "short");
         fill(*qt.panel().password_again_field, "short");
         qt.window->click("submit");
       }},
      {"verify-notice-long-address", usable(),
       [](QtPanel& qt) {
         qt.panel().show_screen(*qt.window,
                                screen::VerifyCode{"ada.lovelace.analytical.engine.notes@mathematics.example.org"});
         // Set after the switch, which clears any notice.
         qt.panel().notice = std::string(kCodeSentNotice);
       }},
      {"reset", usable(),
       [](QtPanel& qt) {
         // Filling before the switch works here, since the address is the one text a switch keeps.
         fill(*qt.panel().email_field, "ada@example.com");
         qt.panel().show_forgot(*qt.window);
       }},
      {"new-password", usable(),
       [](QtPanel& qt) {
         qt.panel().show_screen(*qt.window, screen::NewPassword{"ada@example.com"});
         qt.panel().notice = std::string(kCodeSentNotice);
       }},
      {"tab-focused-button", usable(true, true),
       [](QtPanel& qt) {
         qt.window->focus_next();  // Password
         qt.window->focus_next();  // "submit"
       }},
      {"tab-to-create", usable(true, true),
       [](QtPanel& qt) {
         for (int i = 0; i < 4; ++i) qt.window->focus_next();  // Password, "submit", "forgot", "create"
       }},
      {"typed-after-connecting", with_status(Kind::Connecting),
       [](QtPanel& qt) {
         // Starts on the connecting card and lets a redraw bring the form. The keys then have to
         // land in Email without a click.
         qt.fake->set_snapshot(usable(true, true));
         qt.redraw();
         for (const char c : std::string_view("ada@example.com")) QTest::keyClick(qt.qwindow(), c);
       }},
  };
  const struct {
    const char* suffix;
    toolkit::Size size;
  } sizes[] = {{"1180x740", {1180, 740}}, {"900x600", {900, 600}}};
  for (const auto& size : sizes) {
    for (const auto& shot : shots) {
      SCOPED_TRACE(shot.name);
      // Each picture gets a new panel, so no text, focus or job carries over from the one before.
      // The size goes into the file name too, as in "account-sign-in-busy-900x600".
      QtPanel qt(shot.snapshot, size.size, std::string("account ") + shot.name);
      if (shot.setup) shot.setup(qt);
      // Some setups write straight to the panel's members, so the window is told to redraw before
      // the picture is taken.
      qt.redraw();
      const QImage image = qt.grab();
      // The height is not compared, only the width.
      EXPECT_EQ(image.width(), static_cast<int>(size.size.width));
      const auto path = qt_test::save_screenshot(image, std::string("account-") + shot.name + "-" + size.suffix);
      EXPECT_FALSE(path.empty());
      // A job still running is ended and its outcome awaited before the panel is destroyed. The
      // picture has been saved by then, so the failure text appears in none.
      if (qt.panel().busy) {
        qt.fake->finish(0, Outcome::failed("Never shown."));
        EXPECT_TRUE(qt.settle());
      }
    }
  }
}

}  // namespace
}  // namespace orvane_launcher::account_ui::testing
