/*
 * Builds the element tree below the header: the selected game's cover as a backdrop, its details
 * over that, and the shelf of cards at the bottom. render_library finds the selected game and
 * passes the same snapshot on to the shelf, so both parts show one state. Building is not free of
 * effects: cover_image marks covers as drawn and may start loads, so these methods belong to a
 * render on the UI thread. Clicks reach the view later through weak pointers.
 */
#include <algorithm>
#include <variant>

#include "launcher/ui/library_view/buttons.hpp"
#include "launcher/ui/library_view/format.hpp"
#include "launcher/ui/library_view/library_action.hpp"
#include "launcher/ui/library_view/library_view.hpp"
#include "launcher/ui/style.hpp"

namespace orvane_launcher::ui {

using namespace toolkit;
using library::GameStatus;
using library::GameView;

namespace {

// The focus ring state is read from the view now, while the listener keeps its own copy of the
// game id and a weak view for later.
Element make_button(const LibraryView& view, const WeakView<LibraryView>& weak_view, const std::string& game,
                    const PlannedButton& planned) {
  return button(view.focus_visible, planned.spec, planned.index, planned.primary,
                library_action_listener(game, planned.action, weak_view));
}

// The zero minimum height lets the column shrink below its content, so that the scrolling part
// inside gives way and not the shelf.
Element grow_column() { return div().flex_col().flex_1().min_h(px(0)); }

}  // namespace

Element LibraryView::render_library(const std::vector<GameView>& snapshot, Window& window, float width) {
  // With nothing selected the test fails for each game, so the result is the end and must not be
  // dereferenced before the check below.
  const auto chosen = std::find_if(snapshot.begin(), snapshot.end(),
                                   [&](const GameView& game) { return selected && game.id == *selected; });
  if (chosen == snapshot.end()) {
    return grow_column()
        .child(div().flex_1().min_h(px(0)).p(48).text_color(palette::kMutedText).child("No games yet."))
        .child(render_shelf(snapshot, window, width));
  }
  // The backdrop spans the whole area below the header.
  const float area_height = std::max(0.f, window.viewport().height - kHeaderHeight);
  // The box size is also the decode size, so the backdrop and the shelf card of one game are
  // separate entries in `covers`, and resizing the window asks for a new backdrop.
  Element backdrop = cover_image(*chosen, window, 120, {width, area_height});
  // Takes the box out of the column's flow, in place of the relative position cover_image gave it,
  // so the details and the shelf are laid out over it.
  backdrop.absolute().inset(px(0));
  // The veil and the two gradients come after the image in the box and so are painted over it,
  // which keeps the text in front readable.
  backdrop.child(div().absolute().inset(px(0)).bg(palette::kCoverVeil));
  backdrop.child(div().absolute().inset(px(0)).bg(linear_gradient(90, {palette::kBackdropSide, 0.18f},
                                                                      {palette::kWindowBackgroundClear, 0.78f})));
  backdrop.child(div().absolute().inset(px(0)).bg(linear_gradient(180, {palette::kWindowBackgroundClear, 0.30f},
                                                                       {palette::kWindowBackground, 0.82f})));
  Element detail = div();
  // The details scroll within the height the shelf leaves them.
  detail.id(std::string("detail")).relative().flex_col().flex_1().min_h(px(0)).overflow_y_scroll();
  detail.child(render_detail(*chosen, window));
  return grow_column()
      .relative()
      .bg(palette::kWindowBackground)
      .child(std::move(backdrop))
      .child(std::move(detail))
      .child(div().relative().child(render_shelf(snapshot, window, width)));
}

Element LibraryView::render_shelf(const std::vector<GameView>& snapshot, Window& window, float width) {
  auto self = std::static_pointer_cast<LibraryView>(shared_from_this());
  // The cards' listeners hold this weak pointer, so an element tree does not keep the view alive.
  WeakView<LibraryView> weak_view = self;
  // One width serves all cards and depends on how many there are. With 3 games at width 900 the
  // share is 258.7, held at 236, and the cover is 132.75 high.
  const float card = card_width(width, snapshot.size());
  const float cover = cover_height(card);

  Element heading = div().flex_row().items(Align::center).gap(8).mb(12).text_size(12).font_weight(700).text_color(
      palette::kMutedText);
  heading.child("ALL GAMES")
      .child(div().font_weight(400).child(std::to_string(snapshot.size())))
      .child(div().flex_1().h(px(1)).ml(6).bg(palette::kBorder));

  Element shelf = div();
  shelf.id(std::string("shelf")).flex_row().gap(14).overflow_x_scroll().track_scroll(shelf_scroll);
  for (const GameView& game : snapshot) {
    const bool is_selected = selected && *selected == game.id;
    Element card_box = div();
    // Cards neither grow nor shrink, so those that do not fit overflow the row and are reached by
    // scrolling.
    card_box.id("game-" + game.id)
        .flex_col()
        .w(px(card))
        .gap(8)
        .grow(0)
        .shrink(0)
        .cursor(Cursor::pointing_hand)
        .on_click([weak_view, id = game.id](const ClickEvent&, Window&) { select_game(weak_view, id); });
    // Only unselected cards are dimmed, and the pointer brings them to full opacity; the selected
    // one also has the accent border.
    if (!is_selected) {
      card_box.opacity(0.72f).hover([](PaintRefinement& r) { r.opacity = 1.f; });
    }
    // The image fills the box inside its 2 px border.
    Element cover_box = cover_image(game, window, 22, {card - 4, cover - 4});
    // The size set here includes the border, hence the 4 less asked of cover_image: a 236 by
    // 132.75 box holds an image of 232 by 128.75.
    cover_box.w(px(card)).h(px(cover)).rounded(10).border(2).border_color(is_selected ? palette::kAccent
                                                                                        : palette::kCardBorder);
    // The label is empty while the status is pending. The minimum height of its line below keeps
    // the card from changing height when text arrives.
    const CardLabel label = card_label(game);
    card_box.child(std::move(cover_box))
        .child(div().w(px(card)).text_size(14).font_weight(600).nowrap().ellipsis().overflow_hidden().child(game.name))
        .child(div()
                   .w(px(card))
                   .mt(-6)
                   .text_size(12)
                   .min_h(px(16))
                   .nowrap()
                   .ellipsis()
                   .overflow_hidden()
                   .text_color(label.color)
                   .child(label.text));
    shelf.child(std::move(card_box));
  }

  Element section = div();
  section.grow(0).shrink(0).pt(10).pr(48).pb(22).pl(48).child(std::move(heading)).child(std::move(shelf));
  return section;
}

Element LibraryView::render_detail(const GameView& game, Window& window) {
  (void)window;
  auto self = std::static_pointer_cast<LibraryView>(shared_from_this());
  WeakView<LibraryView> weak_view = self;
  // The plan is made once per render, and its parts decide which of the forms below is built.
  const DetailButtons buttons = detail_buttons(game);

  Element column = div();
  // At least as high as the pane and packed to its end, so short details sit just above the shelf
  // while long ones grow and scroll.
  column.flex_col().min_h(percent(100)).justify(Justify::end).pt(40).pr(48).pb(18).pl(48);
  column.child(div().text_size(46).font_weight(700).line_height(line_height_factor(1.1f)).child(game.name));
  if (!game.tagline.empty()) {
    column.child(div().mt(8).text_size(18).text_color(palette::kSecondaryText).child(game.tagline));
  }

  // Takes one of three forms: an access block, the primary button with the status text beside it,
  // or the status text alone in a pill. The block comes first and brings its own text, so
  // status_text is not shown with it.
  Element status_area;
  if (buttons.block) {
    Element block = div().flex_col().gap(16);
    Element line = div().flex_row().items(Align::center).gap(12);
    if (buttons.block->title) {
      line.child(div().text_size(34).font_weight(700).text_color(palette::kAccent).child(*buttons.block->title));
    }
    line.child(div().text_size(17).text_color(palette::kSecondaryText).child(buttons.block->text));
    block.child(std::move(line));
    // An empty row would still add the block's gap of 16 under the text.
    if (!buttons.block->buttons.empty()) {
      Element row = div().flex_row().flex_wrap().gap(12);
      for (const PlannedButton& planned : buttons.block->buttons) row.child(make_button(*this, weak_view, game.id, planned));
      block.child(std::move(row));
    }
    status_area = std::move(block);
  } else if (buttons.primary) {
    status_area = div().flex_row().items(Align::center).gap(18);
    status_area.child(make_button(*this, weak_view, game.id, *buttons.primary))
        .child(div().min_w(px(0)).text_color(palette::kSecondaryText).child(status_text(game)));
  } else {
    // The outer row lets the pill be as wide as its text and not as the whole column.
    status_area = div().flex_row().child(div()
                                             .py(10)
                                             .px(18)
                                             .rounded(9999)
                                             .border(1)
                                             .border_color(palette::kBorder)
                                             .bg(palette::kStatusPillFill)
                                             .text_color(palette::kSecondaryText)
                                             .child(status_text(game)));
  }
  column.child(div().mt(26).child(std::move(status_area)));

  // Only a busy game has a bar. A fraction of 0.25 fills 25 percent of the track, and a job that
  // has not reported yet shows it empty. The track clips the fill to its round ends.
  if (const auto* busy = std::get_if<GameStatus::Busy>(&game.status.value)) {
    const float fraction = job_progress(busy->progress);
    column.child(div()
                     .mt(14)
                     .h(px(6))
                     .max_w(px(420))
                     .rounded(9999)
                     .bg(palette::kQuietFill)
                     .overflow_hidden()
                     .child(div().h(percent(100)).w(percent(fraction * 100.f)).bg(palette::kAccent)));
  }
  if (game.notice) column.child(div().mt(14).text_color(palette::kError).child(*game.notice));
  // Secondary buttons do not depend on the form chosen above and can appear under any of them.
  if (!buttons.secondary.empty()) {
    Element row = div().mt(18).flex_row().flex_wrap().gap(8);
    for (const PlannedButton& planned : buttons.secondary) row.child(make_button(*this, weak_view, game.id, planned));
    column.child(std::move(row));
  }
  // An empty description yields no blocks, so nothing is added.
  for (Element& paragraph : paragraphs(game.description)) column.child(std::move(paragraph));
  return column;
}

}  // namespace orvane_launcher::ui
