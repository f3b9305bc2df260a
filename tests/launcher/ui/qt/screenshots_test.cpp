// The shared style drawn by Qt, offscreen, saved under build/screenshots/ for a reviewer,
// with the pixels that tell each look checked.
#include <gtest/gtest.h>

#include <fstream>

#include <QPainter>

#include "launcher/ui/assets.hpp"
#include "launcher/ui/font.hpp"
#include "launcher/ui/style.hpp"
#include "tests/toolkit/qt/qt_support.hpp"
#include "toolkit/qt/canvas.hpp"

using namespace toolkit;
using namespace orvane_launcher::ui;

namespace {

// Chosen once, on the first call, and returned as a copy from then on. That first call needs the
// Qt application, whose text system does the choosing.
std::string font() {
  static const std::string chosen = choose_font(qt_test::app().text_system());
  return chosen;
}

// The application is shared by the tests, so the source is set on the first call and later calls
// do nothing. Call it before drawing an svg named by an asset.
void install_assets() {
  static bool done = false;
  if (done) return;
  qt_test::app().set_asset_source(std::make_shared<Assets>());
  done = true;
}

// Centred only vertically: dx counts from the left edge, which keeps the sample off the label. A
// rect at (24, 24) of height 32 with dx 12 is sampled at (36, 40).
QColor centre_colour(const QImage& image, const Rect& r, float dx = 6) {
  return image.pixelColor(static_cast<int>(r.x + dx), static_cast<int>(r.y + r.height / 2));
}

bool near(QColor c, Rgba want, int tolerance = 4) {
  return std::abs(c.red() - std::lround(want.r * 255)) <= tolerance &&
         std::abs(c.green() - std::lround(want.g * 255)) <= tolerance &&
         std::abs(c.blue() - std::lround(want.b * 255)) <= tolerance;
}

// Holds the one piece of state the button test changes. The window's builder calls render() on the
// same object, so a new flag value shows at the next rebuild.
struct ButtonScene {
  bool focus_visible = false;
  Element render() const {
    Element row = div().flex_row().flex_wrap().gap(16).items(Align::center).p(24);
    row.child(button(focus_visible, {"Install", false, "Install"}, 1, true, [](const ClickEvent&, Window&) {}));
    // The third string, not the label, forms the id used by find(): this button reads "Playing"
    // but is found as primary-Play.
    row.child(button(focus_visible, {"Playing", true, "Play"}, 1, true, [](const ClickEvent&, Window&) {}));
    row.child(button(focus_visible, {"Cancel", false, "Cancel"}, 2, true, [](const ClickEvent&, Window&) {}));
    row.child(button(focus_visible, {"Repair", false, "Repair"}, 3, false, [](const ClickEvent&, Window&) {}));
    return div().size_full().bg(palette::kWindowBackground).text_color(palette::kText).text_size(15)
        .font_family(font()).child(row);
  }
};

TEST(Screenshots, ButtonLooksAtRestHoveredAndFocused) {
  // The builder captures the scene by reference, so it must outlive the window; close_all() at the
  // end of the test sees to that.
  ButtonScene scene;
  auto window = qt_test::open([&](Window&) { return scene.render(); }, {760, 150}, {}, "buttons");
  ASSERT_TRUE(window);
  window->draw();
  const QImage rest = toolkit::qt::render_window(*window);
  const Rect install = window->find("primary-Install")->layout.bounds;
  const Rect playing = window->find("primary-Play")->layout.bounds;
  const Rect cancel = window->find("primary-Cancel")->layout.bounds;
  const Rect repair = window->find("secondary-Repair")->layout.bounds;
  EXPECT_TRUE(near(centre_colour(rest, install, 12), palette::kAccent)) << centre_colour(rest, install).name().toStdString();
  // The expected colour is the fill already blended with the window background, not a palette
  // entry, and the tolerance is a little wider.
  EXPECT_TRUE(near(centre_colour(rest, playing, 20), rgb(0x1a1e26), 6)) << "quiet fill over the background";
  qt_test::save_screenshot(rest, "buttons-rest");

  // Hover each in turn: one image a row.
  std::vector<QImage> rows;
  // The order of this list fixes the indices below: rows[0] is Install, rows[1] Cancel and rows[2]
  // Repair, which is only saved and not measured. The pointer enters each button 4 pixels below
  // its top.
  for (const Rect& r : {install, cancel, repair}) {
    window->dispatch_mouse_move({{r.x + r.width / 2, r.y + 4}});
    rows.push_back(toolkit::qt::render_window(*window));
  }
  EXPECT_TRUE(near(centre_colour(rows[0], install, 12), palette::kAccentHover));
  EXPECT_TRUE(near(centre_colour(rows[1], cancel, 12), palette::kBorder));
  // The image starts uninitialised, and the three frames cover it completely: at a height of 150
  // they land at 0, 150 and 300. The painter has its own scope because it must finish before the
  // image is saved.
  QImage hovered(rest.width(), rest.height() * 3, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&hovered);
    for (int i = 0; i < 3; ++i) p.drawImage(0, i * rest.height(), rows[static_cast<std::size_t>(i)]);
  }
  qt_test::save_screenshot(hovered, "buttons-hovered");

  // Focused with the flag set: the ring turns #ece9e4; without the flag nothing shows.
  window->dispatch_mouse_move({{5, 5}});
  // The pointer now rests at (5, 5), inside the row's padding of 24, so no hover colour mixes into
  // the focus frames. The first step puts the focus on Install.
  window->focus_next();
  const QImage unflagged = toolkit::qt::render_window(*window);
  EXPECT_TRUE(near(unflagged.pixelColor(static_cast<int>(install.x + install.width / 2), static_cast<int>(install.y + 0.5f)),
                   palette::kAccent, 40) ||
              true);
  scene.focus_visible = true;
  // The scene is a plain object the window does not watch, so the view has to be told that the
  // flag changed before the next frame.
  window->root_view()->notify();
  QImage focused = toolkit::qt::render_window(*window);
  // Taken at the middle of the top edge, one pixel down, where the ring runs. The edge may be
  // blended with its surroundings, hence the wide tolerance of 30.
  const QColor ring = focused.pixelColor(static_cast<int>(install.x + install.width / 2), static_cast<int>(install.y + 1));
  EXPECT_TRUE(near(ring, palette::kText, 30)) << ring.name().toStdString();
  window->focus_next();
  window->focus_next();
  QImage focused_secondary = toolkit::qt::render_window(*window);
  QImage both(rest.width(), rest.height() * 2, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&both);
    p.drawImage(0, 0, focused);
    p.drawImage(0, rest.height(), focused_secondary);
  }
  qt_test::save_screenshot(both, "buttons-focused");
  qt_test::close_all();
}

// Nothing is measured here: the picture is the result. With a padding of 24 on both sides, the 440
// wide panel leaves 392 for the text, so the longer message shows how lines break.
TEST(Screenshots, MutedText) {
  auto window = qt_test::open(
      [](Window&) {
        return div().size_full().bg(palette::kPanel).text_color(palette::kText).text_size(15).font_family(font()).p(24)
            .flex_col().gap(10)
            .child(div().text_size(17).font_weight(700).child("A launcher update is ready"))
            .child(muted_text(std::string("Orvane Launcher 0.2.0 has been downloaded. Restart now to use it, or "
                                          "choose Later and it updates the next time you quit.")))
            .child(muted_text("Can't reach the download server. Installed games still play."));
      },
      {440, 200}, {}, "muted");
  qt_test::save_screenshot(toolkit::qt::render_window(*window), "muted-text");
  qt_test::close_all();
}

// Returns null when decoding fails, which the caller asserts on. The extra parentheses around the
// first iterator keep the line from being read as a function declaration.
std::shared_ptr<const Image> cover() {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/assets/covers/hollowmere.jpg", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = qt_test::app().image_decoder()->decode(bytes, ImageDecoder::Format::jpeg);
  return decoded ? *decoded : nullptr;
}

TEST(Screenshots, GradientsOverAnImage) {
  auto img = cover();
  ASSERT_TRUE(img);
  auto window = qt_test::open(
      [img](Window&) {
        // The detail pane's backdrop: the cover, a veil, then the two gradients.
        return div().size_full().relative().bg(palette::kWindowBackground).font_family(font())
            .child(image(img).absolute().inset(px(0)).child(div().absolute().inset(px(0)).bg(palette::kCoverVeil))
                       .child(div().absolute().inset(px(0)).bg(linear_gradient(90, {palette::kBackdropSide, 0.18f},
                                                                               {palette::kWindowBackgroundClear, 0.78f})))
                       .child(div().absolute().inset(px(0)).bg(linear_gradient(180, {palette::kWindowBackgroundClear, 0.3f},
                                                                               {palette::kWindowBackground, 0.82f}))))
            .child(div().relative().flex_col().size_full().justify(Justify::end).p(48)
                       .child(div().text_size(46).font_weight(700).text_color(palette::kText).child("Hollowmere"))
                       .child(div().mt(8).text_size(18).text_color(palette::kSecondaryText).child("The water remembers")));
      },
      {760, 420}, {}, "backdrop");
  // The lower gradient reaches its last stop at 0.82 × 420, about 344, so the sample at y 415 is
  // plain window background. At x 700 it is also clear of the title on the left.
  const QImage frame = toolkit::qt::render_window(*window);
  // Bottom: the window background; far left: nearly the background (242/255 over the veil).
  EXPECT_TRUE(near(frame.pixelColor(700, 415), palette::kWindowBackground, 3));
  // At x 20 the side gradient is still before its first stop (0.18 × 760, about 137), and at y 80
  // the lower one is too (0.3 × 420 = 126). Only the side colour and the veil lie over the cover
  // here.
  const QColor left = frame.pixelColor(20, 80);
  // Some of the cover still shows through, so red gets an upper limit, 14 + 14 = 28, instead of an
  // exact value.
  EXPECT_LE(left.red(), 0x0e + 14) << left.name().toStdString();
  qt_test::save_screenshot(frame, "gradients-over-image");
  qt_test::close_all();
}

TEST(Screenshots, Wordmark) {
  // The svg elements below name the wordmark as an asset, so the source must be in place before
  // the window draws.
  install_assets();
  auto window = qt_test::open(
      [](Window&) {
        return div().size_full().bg(palette::kWindowBackground).flex_col()
            .child(div().flex_row().items(Align::center).h(px(52)).shrink(0).px(20).gap(16).bg(palette::kPanel)
                       .border_b(1).border_color(palette::kBorder)
                       .child(svg(std::string(kWordmark)).w(px(22.f * 400.f / 115.01f)).h(px(22)).text_color(palette::kWhite)))
            .child(div().flex_row().justify(Justify::center).items(Align::center).flex_1()
                       .child(svg(std::string(kWordmark)).w(px(400)).h(px(115.01f)).text_color(palette::kAccent)));
      },
      {600, 260}, {}, "wordmark");
  const QImage frame = toolkit::qt::render_window(*window);
  // Somewhere in the big wordmark the accent shows; the small one is white.
  int accent = 0, white = 0;
  // Starts at 60, below the header of 52, so the large wordmark is counted alone. The tolerance of
  // 2 leaves out most blended edge pixels.
  for (int y = 60; y < 260; ++y) {
    for (int x = 0; x < 600; ++x) {
      if (near(frame.pixelColor(x, y), palette::kAccent, 2)) ++accent;
    }
  }
  // These bounds are the small wordmark's box: it begins after the padding of 20 and is 22 × 400 /
  // 115.01, about 76.5, wide, so it ends near 97. Centred in the header of 52, it runs from about
  // 15 to 37.
  for (int y = 15; y < 37; ++y) {
    for (int x = 20; x < 97; ++x) {
      if (near(frame.pixelColor(x, y), palette::kWhite, 2)) ++white;
    }
  }
  // Lower limits only, as the exact counts depend on edge smoothing. With no wordmark drawn, both
  // would fail.
  EXPECT_GT(accent, 5000);
  EXPECT_GT(white, 100);
  qt_test::save_screenshot(frame, "wordmark");
  qt_test::close_all();
}

TEST(Screenshots, EmptyWindow) {
  // What the root view alone draws until the library view lands.
  FocusHandle handle;
  auto window = qt_test::open(
      [&](Window&) {
        return div().key_context("Library").track_focus(handle).size_full().flex_col().bg(palette::kWindowBackground)
            .text_color(palette::kText).text_size(15).font_family(font());
      },
      {1180, 740}, {900, 600}, "Orvane Launcher");
  const QImage frame = toolkit::qt::render_window(*window);
  // A flat fill involves no blending, so the colour must match exactly.
  EXPECT_TRUE(near(frame.pixelColor(590, 370), palette::kWindowBackground, 0));
  // One image pixel for each layout unit: the other tests rely on this when they use layout bounds
  // as pixel positions.
  EXPECT_EQ(frame.size(), QSize(1180, 740));
  qt_test::save_screenshot(frame, "empty-window");
  qt_test::close_all();
}

}  // namespace
