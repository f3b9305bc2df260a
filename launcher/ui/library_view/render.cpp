/*
 * Builds the window's element tree from the current account, library and update state: a header
 * above either the shelf or the sign-in panel. Drawing also changes state, because render creates
 * and drops the account panel, repairs the selection, scrolls to it once and starts a refresh on
 * sign-in. The handlers attached here hold the view weakly and call its navigation methods, which
 * change its fields and ask for another frame. The flags was_signed_in and selection_scrolled keep
 * one-time work from being repeated on each frame.
 */
#include <algorithm>

#include "launcher/ui/account_panel/account_panel.hpp"
#include "launcher/ui/actions.hpp"
#include "launcher/ui/assets.hpp"
#include "launcher/ui/library_view/library_view.hpp"
#include "launcher/ui/style.hpp"

namespace orvane_launcher::ui {

using namespace toolkit;

namespace {

constexpr std::string_view kOfflineNotice = "Can't reach the download server. Installed games still play.";

// The pointer is taken by value so that the library lives in the coroutine's frame until the wait
// is over; the task is detached and may outlast the view.
Task<void> refresh_library(std::shared_ptr<library::Library> library) { co_await library->refresh().wait(); }

Element panel_body(std::shared_ptr<account_ui::AccountPanel> panel) {
  return div().flex_row().flex_1().min_h(px(0)).child(view(std::move(panel)));
}

}  // namespace

Element LibraryView::render(Window& window) {
  // Start-up always supplies the account state and the library; views built without them
  // (the prompts' own tests) draw the header over an empty main area.
  const bool signed_in = account && account->is_signed_in();
  // The header's label follows the panel snapshot, while the choice of main area follows
  // is_signed_in. With no label, the header leaves out the whole account area, sign-out button
  // included.
  std::optional<std::string> account_label;
  if (account) {
    const account::PanelSnapshot panel = account->panel_snapshot();
    if (panel.status.kind == account::PanelStatus::Kind::SignedIn) account_label = panel.status.label;
  }
  const bool offline = library && library->lock()->offline;

  std::optional<std::string> notice_text = notice;
  // A notice already set on the view wins over the offline one. The offline text also needs an
  // account label, so it stays hidden from a user who is still signing in.
  if (!notice_text && account_label && offline) notice_text = std::string(kOfflineNotice);
  std::optional<std::string> ready_version;
  if (update) ready_version = update->ready_version();

  Element header = render_header(window, account_label, notice_text, ready_version);

  Element main_area;
  if (!account || !library) {
    main_area = div().flex_1().min_h(px(0));
  } else if (signed_in) {
    // The sign-in panel still exists only in the first frame after signing in. Dropping it removes
    // the focused content, so focus goes back to the library's own handle, which the root tracks
    // together with its key context.
    if (account_panel) {
      account_panel.reset();
      window.focus(focus_handle);
    }
    // Compared with the previous frame's value, so the refresh starts on the change to signed in
    // and not on each redraw. was_signed_in must therefore be updated after this test, as it is
    // below.
    if (!was_signed_in) runtime.spawn_detached(refresh_library(library), "sign-in refresh");
    const std::vector<library::GameView> snapshot = library->status();
    auto shown = std::find_if(snapshot.begin(), snapshot.end(),
                              [&](const library::GameView& game) { return selected && game.id == *selected; });
    if (snapshot.empty()) {
      selected.reset();
    } else if (shown == snapshot.end()) {
      // When the selected game has left the library, or none was chosen, the first game takes its
      // place. Only the field changes: the choice saved on disk stays as it was until
      // remember_selection runs.
      selected = snapshot.front().id;
      shown = snapshot.begin();
    }
    // A remembered game can lie far along the shelf: its card is brought into view once,
    // as the arrow keys would.
    if (selected && !selection_scrolled) {
      shelf_scroll.scroll_to_item(static_cast<std::size_t>(shown - snapshot.begin()));
      selection_scrolled = true;
    }
    covers_drawn.clear();
    main_area = render_library(snapshot, window, window.viewport().width);
    forget_undrawn_covers();
  } else {
    // Created on the first signed-out frame and kept for the following ones, so that the panel's
    // state survives redraws.
    if (!account_panel) account_panel = account_ui::AccountPanel::create(window, runtime, account);
    main_area = panel_body(account_panel);
  }
  was_signed_in = signed_in;

  auto self = std::static_pointer_cast<LibraryView>(shared_from_this());
  WeakView<LibraryView> weak_view = self;
  // Adapts a callable taking the view to the toolkit's handler signature, for whatever action type
  // is passed. The returned lambda copies both the weak pointer and the handler, since it outlives
  // this call. Because the pointer is weak, the element tree doesn't keep the view alive, and an
  // action that arrives too late does nothing.
  const auto on = [&](auto handler) {
    return [weak_view, handler](const auto&, Window& w) {
      if (auto view = weak_view.lock()) handler(*view, w);
    };
  };
  Element root = div();
  root.id(std::string("library"))
      .key_context("Library")
      .track_focus(focus_handle)
      .flex_col()
      .size_full()
      .bg(palette::kWindowBackground)
      .text_color(palette::kText)
      .text_size(15)
      .font_family(font ? *font : std::string())
      .on_action<actions::launcher::SelectPrevious>(on([](LibraryView& v, Window&) { v.select_previous(); }))
      .on_action<actions::launcher::SelectNext>(on([](LibraryView& v, Window&) { v.select_next(); }))
      .on_action<actions::launcher::FocusNext>(on([](LibraryView& v, Window& w) { v.focus_next(w); }))
      .on_action<actions::launcher::FocusPrevious>(on([](LibraryView& v, Window& w) { v.focus_previous(w); }))
      .on_action<actions::launcher::Minimize>([](const actions::launcher::Minimize&, Window& w) { minimize(w); })
      .on_action<actions::launcher::CloseWindow>(
          [](const actions::launcher::CloseWindow&, Window& w) { close_window(w); })
      .capture_any_mouse_down([weak_view](const MouseDownEvent&, EventContext&) {
        if (auto view = weak_view.lock()) view->hide_focus_rings();
      });
  root.child(std::move(header)).child(std::move(main_area));
  return root;
}

Element LibraryView::render_header(Window& window, const std::optional<std::string>& account_label,
                                   const std::optional<std::string>& notice_text,
                                   const std::optional<std::string>& ready_version) {
  (void)window;
  auto self = std::static_pointer_cast<LibraryView>(shared_from_this());
  WeakView<LibraryView> weak_view = self;

  Element header = div();
  header.id(std::string("header"))
      .flex_row()
      .items(Align::center)
      .h(px(kHeaderHeight))
      .grow(0)
      .shrink(0)
      .gap(16)
      .px(20)
      .border_b(1)
      .border_color(palette::kBorder)
      .bg(palette::kPanel);
  // At the narrowest window the notice gives way: it takes the width the others leave and
  // ends in "…", while the restart button and the account area keep one line each.
  header.child(svg(std::string(kWordmark))
                   .size(px(22.f * 400.f / 115.01f), px(22))
                   .shrink(0)
                   .text_color(palette::kWhite));
  // An empty stretching element takes up the free width and pushes what follows to the right edge.
  header.child(div().flex_1());
  if (notice_text) {
    header.child(div()
                     .id(std::string("notice"))
                     .min_w(px(0))
                     .overflow_hidden()
                     .nowrap()
                     .ellipsis()
                     .text_size(13)
                     .text_color(palette::kMutedText)
                     .child(*notice_text));
  }
  if (ready_version) {
    Element restart = div().id(std::string("restart"));
    restart.child("Restart to update the launcher to " + *ready_version);
    // focus_ring returns the element to go on with, so it has to come before the styling and the
    // click handler, which are applied to its result.
    restart = focus_ring(focus_visible, restart, 0);
    restart.shrink(0)
        .nowrap()
        .px(12)
        .py(5)
        .rounded(9999)
        .bg(palette::kAccent)
        .text_color(palette::kTextOnAccent)
        .font_weight(600)
        .cursor(Cursor::pointing_hand)
        .on_click([weak_view](const ClickEvent&, Window& w) {
          if (auto view = weak_view.lock()) view->restart_clicked(w);
        });
    header.child(std::move(restart));
  }
  if (account_label) {
    Element area = div().flex_row().items(Align::center).shrink(0).gap(10).text_size(13);
    area.child(div().size(px(8), px(8)).grow(0).shrink(0).rounded(9999).bg(palette::kSuccess));
    // Long account names are cut at 240 pixels with an ellipsis, so they can't push out the
    // sign-out button beside them.
    area.child(div()
                   .id(std::string("account-label"))
                   .max_w(px(240))
                   .overflow_hidden()
                   .nowrap()
                   .ellipsis()
                   .child(*account_label));
    Element sign_out_button = div().id(std::string("sign-out"));
    sign_out_button.child("Sign out");
    sign_out_button = focus_ring(focus_visible, sign_out_button, 0);
    sign_out_button.shrink(0)
        .nowrap()
        .px(2)
        .rounded(4)
        .text_color(palette::kMutedText)
        .hover([](PaintRefinement& r) { r.text_color = palette::kText; })
        .cursor(Cursor::pointing_hand)
        .on_click([weak_view](const ClickEvent&, Window& w) {
          if (auto view = weak_view.lock()) view->confirm_sign_out(w);
        });
    area.child(std::move(sign_out_button));
    header.child(std::move(area));
  }
  return header;
}

}  // namespace orvane_launcher::ui
