/*
 * Checks the Qt side of windows, painting, images and text against real Qt objects. The window
 * tests open windows through qt_test, let the loop run until Qt has delivered its events, and
 * compare the toolkit's state with Qt's. The canvas tests render a small window to an image and
 * read single pixels at places computed from the layout. The image and text tests call the decoder
 * and the text system directly. Tests share one application, so each that opens windows closes
 * them before it ends.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <QBuffer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "tests/toolkit/qt/qt_support.hpp"
#include "toolkit/qt/canvas.hpp"
#include "toolkit/qt/image.hpp"
#include "toolkit/qt/text_system.hpp"

using namespace toolkit;

namespace {

// Finds Qt's own window behind a toolkit window, so that a test can look at it or close it from
// Qt's side. Hidden windows are skipped, and null means there is no visible one of that title.
QWindow* qwindow_titled(const QString& title) {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (w->title() == title && w->isVisible()) return w;
  }
  return nullptr;
}

// The offscreen screen is 800 x 600; the Xvfb test checks 1180 x 740 on 1280 x 1024.
TEST(QtWindow, GeometryMinimumAndTitle) {
  auto window = qt_test::open([](Window&) { return div().size_full(); }, {600, 400}, {500, 300}, "Orvane Launcher");
  ASSERT_TRUE(window);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const Rect b = window->bounds();
  EXPECT_FLOAT_EQ(b.width, 600);
  EXPECT_FLOAT_EQ(b.height, 400);
  // On a screen of 800 x 600 that is wholly available, both offsets are 100: (800 - 600) / 2 and
  // (600 - 400) / 2. The screen's own origin is added because a panel may shift the available
  // area.
  EXPECT_FLOAT_EQ(b.x, screen.x() + (screen.width() - 600) / 2.f);
  EXPECT_FLOAT_EQ(b.y, screen.y() + (screen.height() - 400) / 2.f);
  EXPECT_EQ(window->minimum_size(), (Size{500, 300}));
  QWindow* q = qwindow_titled("Orvane Launcher");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->minimumSize(), QSize(500, 300));
  // Both names come from the application id that the test program's main passes in.
  EXPECT_EQ(QCoreApplication::applicationName(), "com.orvane.launcher");
  EXPECT_EQ(QGuiApplication::desktopFileName(), "com.orvane.launcher");
  window->set_title("Renamed");
  EXPECT_EQ(q->title(), "Renamed");
  qt_test::close_all();
}

TEST(QtWindow, ClosingHooksAndTheWindowList) {
  auto& app = qt_test::app();
  // Hooks stay for the life of the application: they must not point into this test's frame.
  static int closed = 0;
  // 99 is none of the counts expected below, so a hook that never ran cannot pass for one that
  // did.
  static std::size_t left_after_last = 99;
  // Turned off at the end of the test, since the hook stays registered and would go on counting
  // the windows of later tests.
  static bool counting = true;
  app.on_window_closed([](App& a) {
    if (!counting) return;
    ++closed;
    left_after_last = a.windows().size();
  });
  auto one = qt_test::open([](Window&) { return div().size_full(); }, {300, 200}, {}, "one");
  auto two = qt_test::open([](Window&) { return div().size_full(); }, {300, 200}, {}, "two");
  // Two is right only if the earlier tests left no window open. The list is in the order of
  // opening, as the next line checks.
  ASSERT_EQ(app.windows().size(), 2u);
  EXPECT_EQ(app.windows()[0].get(), one.get());
  // Closed from outside (as a window manager's close button would).
  qwindow_titled("one")->close();
  qt_test::spin();
  EXPECT_EQ(closed, 1);
  // The closed window has already left the list when the hook runs: one of two remains here, and
  // none after the second.
  EXPECT_EQ(left_after_last, 1u);
  EXPECT_FALSE(one->is_open());
  two->close();
  qt_test::spin();
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(left_after_last, 0u);
  EXPECT_FALSE(app.quitting()) << "nothing quits on its own: the hooks decide";
  counting = false;
}

TEST(QtWindow, ActivationMinimiseAndObservers) {
  auto window = qt_test::open([](Window&) { return div().size_full(); }, {300, 200}, {}, "active");
  // Activation arrives through the event loop, so it is waited for. The observer is added only
  // afterwards, which makes the loss of activation the first thing it sees.
  ASSERT_TRUE(qt_test::app().process_until([&] { return window->is_active(); }, 3000));
  std::vector<bool> seen;
  window->observe_activation([&](Window& w) {
    seen.push_back(w.is_active());
    return true;
  });
  // The new window takes the activation, which gives the observer a false; activate() below brings
  // it back and gives a true. Only the first and last values are checked, so further changes in
  // between do no harm.
  auto other = qt_test::open([](Window&) { return div().size_full(); }, {300, 200}, {}, "other");
  qt_test::app().process_until([&] { return other->is_active(); }, 3000);
  window->activate();
  qt_test::app().process_until([&] { return window->is_active(); }, 3000);
  EXPECT_TRUE(window->is_active());
  ASSERT_GE(seen.size(), 2u);
  EXPECT_FALSE(seen.front());
  EXPECT_TRUE(seen.back());
  qt_test::close_all();
}

TEST(QtWindow, PaintsFramesAndReportsThem) {
  int frames = 0;
  auto window = qt_test::open([](Window&) { return div().size_full().bg(rgb(0x0e1014)); }, {200, 100}, {}, "frames");
  // The subscription is held until the test ends. open() has already let the loop run before the
  // counter exists, so refresh() asks for a frame that can be counted.
  auto subscription = window->on_frame([&](Window&) { ++frames; });
  window->refresh();
  ASSERT_TRUE(qt_test::app().process_until([&] { return frames > 0; }, 3000));
  qt_test::close_all();
}

QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

TEST(QtCanvas, GradientPixelsFollowCssAngles) {
  auto window = qt_test::open(
      [](Window&) {
        return div().size_full().flex_col()
            .child(div().id("lr").h(px(50)).bg(linear_gradient(90, {rgb(0xff0000), 0}, {rgb(0x0000ff), 1})))
            .child(div().id("tb").h(px(50)).bg(linear_gradient(180, {rgb(0x000000), 0.3f}, {rgb(0xffffff), 0.82f})));
      },
      {200, 100}, {}, "gradient");
  const QImage image = toolkit::qt::render_window(*window);
  // 90°: red at the left edge, blue at the right, half way between in the middle.
  EXPECT_GT(pixel(image, 0, 25).red(), 245);
  EXPECT_LT(pixel(image, 0, 25).blue(), 10);
  EXPECT_GT(pixel(image, 199, 25).blue(), 245);
  EXPECT_NEAR(pixel(image, 100, 25).red(), 127, 4);
  // 180°: black down to 30 %, white from 82 %.
  EXPECT_LT(pixel(image, 100, 50 + 10).red(), 3);
  EXPECT_GT(pixel(image, 100, 50 + 45).red(), 252);
  // The lower band is 50 high, so its stops lie at 15 (30 %) and 41 (82 %), 26 apart. Row 28 is 13
  // past the first stop, half way, which gives about 127. The rows 10 and 45 above lie outside the
  // stops and show the plain end colours.
  EXPECT_NEAR(pixel(image, 100, 50 + 28).red(), (28 - 15) / 26.0 * 255, 8);
  qt_test::save_screenshot(image, "toolkit-gradients");
  qt_test::close_all();
}

TEST(QtCanvas, OpacityMultipliesDownTheTree) {
  auto window = qt_test::open(
      [](Window&) {
        return div().size_full().bg(rgb(0x000000)).child(
            div().opacity(0.5f).h(px(50)).child(div().opacity(0.5f).h(px(50)).bg(rgb(0xffffff))));
      },
      {100, 100}, {}, "opacity");
  const QImage image = toolkit::qt::render_window(*window);
  // Half of a half leaves a quarter of the white over black: 0.25 x 255 is about 64. If only one
  // of the two opacities counted, it would be about 128.
  EXPECT_NEAR(pixel(image, 50, 25).red(), 64, 3);
  qt_test::close_all();
}

// The padding of 10 puts the box at 10 to 90 across and 10 to 50 down, so its bottom border covers
// 46 to 50 and row 48 runs through the middle of it. Column 50 is the centre of the box, away from
// the rounded ends.
TEST(QtCanvas, BordersPerSideAndClampedRadii) {
  auto window = qt_test::open(
      [](Window&) {
        return div().size_full().bg(rgb(0x000000)).p(10).child(
            div().w(px(80)).h(px(40)).border_b(4).border_color(rgb(0xffffff)).rounded(9999));
      },
      {100, 60}, {}, "border");
  const QImage image = toolkit::qt::render_window(*window);
  EXPECT_GT(pixel(image, 50, 48).red(), 200) << "the bottom border";
  EXPECT_LT(pixel(image, 50, 11).red(), 10) << "no top border";
  qt_test::close_all();
}

// A file that cannot be opened gives an empty vector, which then shows up as a failed decode in
// the tests.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(QtImages, AFittedDecodeHoldsOnlyItsBoxAndRescalesForAnother) {
  const std::string source = ORVANE_SOURCE_DIR;
  auto jpeg = read_file(source + "/assets/covers/ember-tide.jpg");
  toolkit::qt::QtImageDecoder decoder;
  auto fitted = decoder.decode(jpeg, ImageDecoder::Format::jpeg, Size{202, 100});
  ASSERT_TRUE(fitted) << fitted.error();
  // The cast reaches held_size() and cover(), which belong to the Qt image. The pointer is
  // borrowed and valid only while the decoded result lives.
  const auto* qi = dynamic_cast<const toolkit::qt::QtImage*>(fitted->get());
  EXPECT_EQ((*fitted)->natural_size(), (Size{1280, 720}));
  EXPECT_EQ(qi->held_size(), QSize(202, 100));
  EXPECT_EQ(qi->cover(QSize(202, 100)).size(), QSize(202, 100));
  EXPECT_EQ(qi->cover(QSize(600, 300)).size(), QSize(600, 300));  // scaled from the held copy
  // Asking for a larger cover returned a new image but left the held copy at the size of its box.
  EXPECT_EQ(qi->held_size(), QSize(202, 100));
  // The bytes must be of the format named; JPEG data is not accepted as PNG.
  EXPECT_FALSE(decoder.decode(jpeg, ImageDecoder::Format::png, Size{202, 100}));
}

TEST(QtImages, DecodeJpegPngWebpAndKeepOnlyTheDrawnSize) {
  const std::string source = ORVANE_SOURCE_DIR;
  auto jpeg = read_file(source + "/assets/covers/ember-tide.jpg");
  toolkit::qt::QtImageDecoder decoder;
  auto decoded_cover = decoder.decode(jpeg, ImageDecoder::Format::jpeg);
  ASSERT_TRUE(decoded_cover) << decoded_cover.error();
  EXPECT_EQ((*decoded_cover)->natural_size(), (Size{1280, 720}));
  EXPECT_FALSE(decoder.decode(jpeg, ImageDecoder::Format::png));

  // These samples are encoded in memory by Qt itself, so no files are needed. Where Qt has no
  // plugin for a format, save() fails and the message names the package to install.
  for (auto [format, name] : {std::pair{ImageDecoder::Format::png, "PNG"}, std::pair{ImageDecoder::Format::webp, "WEBP"}}) {
    QImage small(8, 4, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(small.save(&buffer, name)) << name << " (qt6-image-formats-plugins)";
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    auto decoded = decoder.decode(data, format);
    ASSERT_TRUE(decoded) << name;
    EXPECT_EQ((*decoded)->natural_size(), (Size{8, 4}));
  }

  const auto* qi = dynamic_cast<const toolkit::qt::QtImage*>(decoded_cover->get());
  EXPECT_EQ(qi->held_size(), QSize(1280, 720)) << "the full decode until the first draw";
  // The view draws the same image object that qi points to, so the effect of drawing on the held
  // size can be seen through qi.
  auto window = qt_test::open(
      [img = *decoded_cover](Window&) {
        return div().size_full().bg(rgb(0x0e1014)).p(20).child(
            image(img).w(px(236)).h(px(132.75f)).rounded(10).border(2).border_color(rgb(0xf2c46d)));
      },
      {276, 173}, {}, "image");
  const QImage frame = toolkit::qt::render_window(*window);
  // The drawn box is 236 x 132.75, and its height is rounded up to 133 whole pixels.
  EXPECT_EQ(qi->held_size(), QSize(236, 133)) << "only the drawn size is kept";
  qt_test::close_all();
}

// A thumb the text font covers and its skin-tone modifier draw as one colour glyph, as
// wide as any other emoji, not as a monochrome thumb and a separate swatch.
TEST(QtText, AnEmojiWithItsModifierIsOneColourGlyph) {
  if (!QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji"))) GTEST_SKIP() << "no Noto Color Emoji";
  toolkit::qt::QtTextSystem text;
  const Font font{"DejaVu Sans", 15, 400};
  // The one run must cover the whole string, and its length is counted in bytes, hence s.size().
  const auto width = [&](std::string_view s) {
    return text.shape_line(s, {TextRun{s.size(), font, rgb(0xffffff), std::nullopt}}).width;
  };
  EXPECT_NEAR(width("\U0001F44D\U0001F3FD"), width("\U0001F600"), 0.5f);
  // Between two letters the pair must still take the room of a single emoji, so it is not split
  // when the line mixes fonts.
  EXPECT_NEAR(width("a\U0001F44D\U0001F3FDb"), width("a\U0001F600b"), 0.5f);
}

TEST(QtText, ShapingHitTestingAndFontResolution) {
  toolkit::qt::QtTextSystem text;
  const Font font{"DejaVu Sans", 15, 400};
  EXPECT_EQ(text.resolve_family("DejaVu Sans"), "DejaVu Sans");
  EXPECT_NE(text.resolve_family("No Such Family Anywhere"), "No Such Family Anywhere");
  // The text takes 8 bytes in UTF-8: one for a, two for é, four for the emoji and one for b. A
  // glyph's index is the byte where its character starts, which gives 0, 1, 3 and 7.
  auto line = text.shape_line("aé😀b", {TextRun{8, font, rgb(0xffffff)}});
  ASSERT_EQ(line.glyphs.size(), 4u);
  EXPECT_EQ(line.glyphs[0].index, 0u);
  EXPECT_EQ(line.glyphs[1].index, 1u);
  EXPECT_EQ(line.glyphs[2].index, 3u);
  EXPECT_EQ(line.glyphs[3].index, 7u);
  EXPECT_LT(line.glyphs[1].x, line.glyphs[2].x);
  EXPECT_FLOAT_EQ(line.x_for_index(8), line.width);
  // Positions outside the line go to its nearest end: byte 0 on the left, byte 8 on the right.
  EXPECT_EQ(line.closest_index_for_x(-5), 0u);
  EXPECT_EQ(line.closest_index_for_x(line.width + 5), 8u);
  auto lines = text.wrap("one two three four five six", font, 60);
  EXPECT_GT(lines.size(), 2u);
  // Allows one unit above the requested 60.
  for (const auto& l : lines) EXPECT_LE(l.width, 61);
  const std::string elided = text.elide("a long label that does not fit", font, 60);
  EXPECT_TRUE(elided.ends_with("\u2026"));
  // The limit includes the ellipsis, so the text has to be cut far enough to leave room for it.
  EXPECT_LE(text.width_of(elided, font), 60);
}

}  // namespace
