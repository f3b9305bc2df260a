// The account card: what the panel draws from its state and one account snapshot.
#include <fmt/format.h>
#include <utility>

#include "launcher/ui/account_panel/account_panel.hpp"
#include "launcher/ui/actions.hpp"
#include "launcher/ui/style.hpp"

namespace orvane_launcher::account_ui {

namespace palette = ui::palette;
using toolkit::Align;
using toolkit::ClickListener;
using toolkit::Cursor;
using toolkit::Element;
using toolkit::Justify;
using toolkit::PaintRefinement;
using toolkit::Window;
using toolkit::div;
using toolkit::px;

namespace {

// Every provider other than Apple reads as Google, so a further provider needs its own case here.
std::string_view provider_label(account::Provider provider) {
  return provider == account::Provider::Apple ? "Apple" : "Google";
}

// primary and secondary are full-width filled buttons that differ in colour and border; link is
// bare text that brightens under the pointer.
enum class Look : std::uint8_t { primary, secondary, link };

// Every button of the card is a focus stop at a fixed index that shows the focus colour
// whenever it holds the focus; the filled ones dim while a job runs.
Element button(Look look, std::string id, std::string label, std::int64_t tab_index, bool busy,
               ClickListener on_click) {
  Element e = div().id(std::move(id));
  e.child(div().child(std::move(label)));
  // The index is cast to an unsigned type, so callers must not pass a negative one.
  e = ui::focus_ring(true, e, static_cast<std::uint64_t>(tab_index));
  // The listener is attached even while busy, because dimming is only a look. The panel's
  // job-starting methods test busy themselves, and the screen-switching ones may run during a job,
  // since a switch makes that job's outcome stale.
  e.on_click(std::move(on_click));
  if (look == Look::link) {
    e.px(2).rounded(4).text_color(palette::kMutedText).cursor(Cursor::pointing_hand).hover([](PaintRefinement& r) {
      r.text_color = palette::kText;
    });
    // Links return before the busy styling, so the busy argument changes nothing for them.
    return e;
  }
  e.w(toolkit::full()).py(11).rounded(10).flex_row().justify(Justify::center).items(Align::center).font_weight(600);
  if (look == Look::primary) {
    e.bg(palette::kAccent).text_color(palette::kTextOnAccent);
  } else {
    e.bg(palette::kRaised).text_color(palette::kText).border_color(palette::kBorder);
  }
  if (busy) {
    e.opacity(0.6f).cursor(Cursor::arrow);
  } else {
    e.cursor(Cursor::pointing_hand);
  }
  return e;
}

// Errors and notices differ only in colour.
Element message_element(const MessageLine& message) {
  return div()
      .text_color(message.kind == MessageLine::Kind::error ? palette::kError : palette::kMutedText)
      .line_height(toolkit::line_height_factor(1.5f))
      .child(message.text);
}

Element link_row(Element start, Element end) {
  return div().flex_row().justify(Justify::space_between).items(Align::center).child(std::move(start)).child(
      std::move(end));
}

Element divider() {
  // A lambda rather than one shared element, since each side needs its own. Both lines are flex_1,
  // so they split the width left over and "or" stays in the middle.
  const auto line = [] { return div().flex_1().h(px(1)).bg(palette::kBorder); };
  return div()
      .flex_row()
      .items(Align::center)
      .gap_x(12)
      .text_size(13)
      .text_color(palette::kMutedText)
      .child(line())
      .child("or")
      .child(line());
}

}  // namespace

Element heading(std::string text) { return div().text_size(22).font_weight(700).child(std::move(text)); }

// The row is rebuilt on every render, but the typed text lives in the TextField the panel owns, so
// redrawing does not lose it.
Element field_row(std::string label, const std::shared_ptr<text_field::TextField>& field) {
  return div()
      .flex_col()
      .gap_y(6)
      .child(div().text_size(13).text_color(palette::kMutedText).child(std::move(label)))
      .child(toolkit::view(field));
}

Element submit_button(bool busy, std::string label, const std::optional<MessageLine>& message,
                      ClickListener on_click) {
  Element block = div().flex_col().gap_y(12).mt(4);
  if (message) block.child(message_element(*message));
  // Index 10 leaves 1 to 9 for the provider buttons above the form; the links below it use 11 and
  // up.
  block.child(button(Look::primary, "submit", std::move(label), 10, busy, std::move(on_click)));
  return block;
}

Element back_button(ClickListener on_click) {
  // Index 20 puts it after the submit button and the other links. It works during a job too:
  // show_sign_in raises the generation, so a late answer cannot pull the user back.
  return button(Look::link, "back", "Back to sign in", 20, false, std::move(on_click));
}

std::optional<MessageLine> message_line(const AccountPanel& panel, const account::PanelSnapshot& snapshot) {
  const bool on_sign_in = std::holds_alternative<screen::SignIn>(panel.screen);
  if (panel.error) return MessageLine{MessageLine::Kind::error, *panel.error};
  // show_screen resets only the panel's own error and notice. The snapshot's texts belong to the
  // account state, so the screen test is what keeps them off the other screens.
  if (on_sign_in && !snapshot.flow_provider && snapshot.flow_error) {
    return MessageLine{MessageLine::Kind::error, *snapshot.flow_error};
  }
  if (panel.notice) return MessageLine{MessageLine::Kind::notice, *panel.notice};
  if (on_sign_in && snapshot.notice) return MessageLine{MessageLine::Kind::notice, *snapshot.notice};
  return std::nullopt;
}

// Chooses the card in a fixed order: account status, then a running browser sign-in, then the
// panel's screen. The earlier cases leave screen untouched, so if the status turns Unusable on
// VerifyCode the retry card covers the code form, and the form returns with its text once the
// status recovers.
Element AccountPanel::render(Window& window) {
  window_ = window.weak_from_this();
  // The message line and the card are both built from this one copy, so they cannot disagree about
  // whether a browser sign-in is running.
  const account::PanelSnapshot snapshot = account->panel_snapshot();
  const std::optional<MessageLine> message = message_line(*this, snapshot);
  const std::weak_ptr<AccountPanel> weak = std::static_pointer_cast<AccountPanel>(shared_from_this());
  // Listeners act through a weak handle and do nothing once the panel is gone.
  const auto on = [weak](void (AccountPanel::*act)(Window&)) -> ClickListener {
    return [weak, act](const toolkit::ClickEvent&, Window& w) {
      // The locked pointer keeps the panel alive for the whole call, even if the action drops its
      // last other owner.
      if (auto panel = weak.lock()) ((*panel).*act)(w);
    };
  };
  // The same for actions that need no window, as they neither start a job nor move the focus.
  const auto on_plain = [weak](void (AccountPanel::*act)()) -> ClickListener {
    return [weak, act](const toolkit::ClickEvent&, Window&) {
      if (auto panel = weak.lock()) ((*panel).*act)();
    };
  };

  Element card = div().id("account-card");
  // In a window too low for the card, the height limit and shrink hold it to the space there is
  // and its content scrolls. card_scroll_ is a member, so the scroll position outlasts the
  // elements rebuilt by each render.
  card.w(px(420))
      .max_h(toolkit::full())
      .overflow_y_scroll()
      .track_scroll(card_scroll_)
      .p(32)
      .flex_col()
      .gap_y(14)
      .rounded(16)
      .border(1)
      .border_color(palette::kBorder)
      .bg(palette::kPanel)
      .shrink(1);

  using Kind = account::PanelStatus::Kind;
  // Until the accounts service is usable no form is drawn, whichever screen the panel is on.
  if (snapshot.status.kind == Kind::Connecting) {
    card.child(heading("Sign in to Orvane")).child(ui::muted_text("Connecting to Orvane accounts…"));
  } else if (snapshot.status.kind == Kind::Unusable) {
    card.child(heading("Sign in to Orvane"))
        .child(ui::muted_text("Can't reach Orvane accounts right now. Check your internet connection, then try again."))
        .child(button(Look::primary, "retry", "Try again", 1, busy, on(&AccountPanel::retry_discovery)));
  } else if (snapshot.flow_provider) {
    // Both buttons act on the account directly, without a job, and are offered only while the
    // snapshot names a provider.
    card.child(heading("Continue in your browser"))
        .child(ui::muted_text(fmt::format("Finish signing in with {} on the page that opened, then come back here. "
                                          "The launcher signs in by itself.",
                                          provider_label(*snapshot.flow_provider))))
        .child(div()
                   .flex_col()
                   .gap_y(10)
                   .mt(8)
                   .child(button(Look::primary, "reopen", "Open the page again", 1, busy,
                                 on_plain(&AccountPanel::reopen_provider_page)))
                   .child(button(Look::secondary, "cancel-flow", "Cancel", 2, busy,
                                 on_plain(&AccountPanel::cancel_provider_flow))));
  } else if (std::holds_alternative<screen::SignIn>(screen)) {
    card.child(heading("Sign in to Orvane"))
        .child(ui::muted_text(
            "Sign in to see your games. One account for every Orvane game, and the games you start here sign in "
            "with it too."));
    if (!snapshot.providers.empty()) {
      Element providers = div().flex_col().gap_y(10).mt(6);
      // Counts up in the order of the snapshot, so two providers get the indexes 1 and 2, ahead of
      // the submit button's 10.
      std::int64_t index = 1;
      for (account::Provider provider : snapshot.providers) {
        // The provider's name serves as the element id, while the label is what the user reads.
        // The listener is written out because on() has no room for the extra argument; it copies
        // provider, as the loop variable is gone by the time of a click.
        providers.child(button(Look::secondary, std::string(account::provider_name(provider)),
                               fmt::format("Continue with {}", provider_label(provider)), index++, busy,
                               [weak, provider](const toolkit::ClickEvent&, Window& w) {
                                 if (auto panel = weak.lock()) panel->start_provider_sign_in(w, provider);
                               }));
      }
      card.child(std::move(providers));
    }
    if (snapshot.email_accounts) {
      // "or" only makes sense between two ways to sign in, so it is left out when the form stands
      // alone.
      if (!snapshot.providers.empty()) card.child(divider());
      card.child(field_row("Email", email_field))
          .child(field_row("Password", password_field))
          .child(submit_button(busy, "Sign in", message, on(&AccountPanel::on_submit_click)))
          .child(link_row(button(Look::link, "forgot", "Forgot your password?", 11, busy, on(&AccountPanel::show_forgot)),
                          button(Look::link, "create", "Create an account", 12, busy, on(&AccountPanel::show_create))));
    } else {
      // With neither providers nor e-mail accounts, this sentence is all the card can offer.
      if (snapshot.providers.empty()) card.child(ui::muted_text("Signing in isn't available right now. Try again later."));
      // There is no submit block to carry the message here, yet a failed browser sign-in still has
      // to be shown.
      if (message) card.child(message_element(*message));
    }
  } else if (std::holds_alternative<screen::CreateAccount>(screen)) {
    // The first field drawn on each screen has to match focus_first_field: the e-mail field here
    // and on ResetPassword, the code field on VerifyCode and NewPassword.
    card.child(heading("Create an Orvane account"))
        .child(ui::muted_text("Use it in the launcher and in every Orvane game, on any device."))
        .child(field_row("Email", email_field))
        .child(field_row("Password (8 or more characters)", password_field))
        .child(field_row("Password again", password_again_field))
        .child(submit_button(busy, "Create account", message, on(&AccountPanel::on_submit_click)))
        .child(back_button(on(&AccountPanel::show_sign_in)));
  } else if (const auto* verify = std::get_if<screen::VerifyCode>(&screen)) {
    // The address comes from the screen's state, as the service reported it, and not from the
    // e-mail field, whose text may differ.
    card.child(heading("Check your email"))
        .child(ui::muted_text(fmt::format("Enter the 6-digit code from the email we sent to {}.", verify->email)))
        .child(field_row("Code", code_field))
        .child(submit_button(busy, "Finish", message, on(&AccountPanel::on_submit_click)))
        .child(link_row(button(Look::link, "resend", "Send a new code", 11, busy, on(&AccountPanel::resend_code)),
                        back_button(on(&AccountPanel::show_sign_in))));
  } else if (std::holds_alternative<screen::ResetPassword>(screen)) {
    card.child(heading("Reset your password"))
        .child(ui::muted_text("We'll email you a code to choose a new one."))
        .child(field_row("Email", email_field))
        .child(submit_button(busy, "Send code", message, on(&AccountPanel::on_submit_click)))
        .child(back_button(on(&AccountPanel::show_sign_in)));
  } else if (const auto* reset = std::get_if<screen::NewPassword>(&screen)) {
    card.child(heading("Choose a new password"))
        .child(ui::muted_text(fmt::format("Enter the 6-digit code from the email we sent to {}. A new password signs "
                                          "this account out everywhere else.",
                                          reset->email)))
        .child(field_row("Code", code_field))
        .child(field_row("New password (8 or more characters)", password_field))
        .child(field_row("New password again", password_again_field))
        .child(submit_button(busy, "Set password and sign in", message, on(&AccountPanel::on_submit_click)))
        .child(back_button(on(&AccountPanel::show_sign_in)));
  }

  // The form appears after "Connecting…", the retry card or the browser view: its first field
  // takes the focus then, as on a screen switch, so what the player types lands in it.
  const bool form_shown = snapshot.status.kind != Kind::Connecting && snapshot.status.kind != Kind::Unusable &&
                          !snapshot.flow_provider;
  // Acts only on the change from hidden to shown. If it ran on every render, each redraw would
  // pull the focus from the password field back to the first one.
  if (form_shown && !form_shown_) focus_first_field(window);
  form_shown_ = form_shown;

  Element root = div();
  // The root tracks focus_handle, the one focus_first_field uses when no field is drawn, so the
  // focus stays inside the "Account" key context during the browser view as well.
  root.size_full()
      .p(24)
      .flex_row()
      .items(Align::center)
      .justify(Justify::center)
      .key_context("Account")
      .track_focus(focus_handle)
      .on_action<ui::actions::account::Ignore>([](const ui::actions::account::Ignore&, Window&) {})
      .child(std::move(card));
  return root;
}

}  // namespace orvane_launcher::account_ui
