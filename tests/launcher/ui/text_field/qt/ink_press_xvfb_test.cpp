// Presses on a real X server where a player sees each word end: at the first and last
// column of its ink in a screenshot of the window, never from the field's own layout.
// xdotool presses there and types a letter; the letter must land at the word's end.
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/launcher/ui/text_field/qt/qt_fields.hpp"
#include "tests/support/xvfb.hpp"

namespace orvane_launcher::text_field {
namespace {

using testing::QtFields;
using testing::qt_app;

// Runs a command in the background so the loop can answer it, and waits for it.
void run_answered(const std::string& command) {
  const std::string done = "/tmp/orvane-ink-press-" + std::to_string(getpid()) + ".done";
  std::remove(done.c_str());
  std::system(("( " + command + " > /dev/null 2>&1; echo $? > " + done + " ) &").c_str());
  qt_app().process_until([&] { return std::ifstream(done).good() && std::ifstream(done).peek() != EOF; }, 20000);
  std::remove(done.c_str());
}

// The text's colour over the field's background: grey, unlike the gold caret and border.
bool is_ink(QColor c) { return c.blue() > 0x50 && std::abs(c.red() - c.blue()) < 0x28; }

struct Word {
  int left;   // first ink column, in window pixels
  int right;  // last ink column
};

// Stretches of ink columns within the text area's rows; a gap of 4 columns or more (a
// space) parts two words, a narrower one lies between letters of one word.
std::vector<Word> words_of(const QImage& image, const Bounds& text) {
  std::vector<Word> words;
  int last_ink = -100;
  for (int x = static_cast<int>(text.x) - 2; x < static_cast<int>(text.right()); ++x) {
    bool ink = false;
    for (int y = static_cast<int>(text.y); y < static_cast<int>(text.y + text.height) && !ink; ++y) {
      ink = is_ink(image.pixelColor(x, y));
    }
    if (!ink) continue;
    if (x - last_ink > 4) {
      words.push_back({x, x});
    } else {
      words.back().right = x;
    }
    last_ink = x;
  }
  return words;
}

TEST(InkPressXvfbTest, APressAtEitherEndOfAWordsInkTypesThere) {
  if (std::system("command -v Xvfb xdotool > /dev/null") != 0) GTEST_SKIP() << "needs Xvfb and xdotool";
  static test_support::Xvfb server;
  ASSERT_FALSE(server.display().empty());
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);

  const struct {
    const char* name;
    std::string line;
    std::vector<std::string> typed_at_left;   // Q typed at each word's left end, words left to right
    std::vector<std::string> typed_at_right;  // and at its right end
  } cases[] = {
      {"an Arabic word inside Latin",
       "ab \u0645\u0631\u062d\u0628\u0627 cd",
       {"Qab \u0645\u0631\u062d\u0628\u0627 cd", "ab Q\u0645\u0631\u062d\u0628\u0627 cd", "ab \u0645\u0631\u062d\u0628\u0627 Qcd"},
       {"abQ \u0645\u0631\u062d\u0628\u0627 cd", "ab \u0645\u0631\u062d\u0628\u0627Q cd", "ab \u0645\u0631\u062d\u0628\u0627 cdQ"}},
      // On screen: a, إله, لا, b; the lam-alef, one glyph, at the Arabic's right end.
      {"an Arabic phrase beginning with a lam-alef",
       "a \u0644\u0627 \u0625\u0644\u0647 b",
       {"Qa \u0644\u0627 \u0625\u0644\u0647 b", "a Q\u0644\u0627 \u0625\u0644\u0647 b", "a \u0644\u0627Q \u0625\u0644\u0647 b",
        "a \u0644\u0627 \u0625\u0644\u0647 Qb"},
       {"aQ \u0644\u0627 \u0625\u0644\u0647 b", "a \u0644\u0627 Q\u0625\u0644\u0647 b", "a \u0644\u0627 \u0625\u0644\u0647Q b",
        "a \u0644\u0627 \u0625\u0644\u0647 bQ"}},
      // Laid out right to left: ok at the line's left end, the Persian word right of it.
      {"Latin closing a right-to-left line",
       "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645 ok",
       {"\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645 Qok", "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645Q ok"},
       {"\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645 okQ", "Q\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645 ok"}},
  };

  auto field = TextField::create("E-mail", false);
  QtFields fields({field}, {420, 76});
  fields.window->activate();
  fields.focus(0);
  ASSERT_TRUE(qt_app().process_until([&] { return QGuiApplication::focusWindow() != nullptr; }, 10000));
  QWindow* window = fields.qwindow();
  ASSERT_NE(window, nullptr);
  const auto shown = [&](const std::string& line) {
    field->clear();
    field->replace_text(std::nullopt, line);
    fields.wait_for_frame();
    fields.wait_for_frame();
  };
  for (const auto& c : cases) {
    // Ink read with the caret at the line's start, where no word's ink stands.
    shown(c.line);
    field->move_to(0);
    fields.wait_for_frame();
    qt_app().process_until([] { return false; }, 100);
    const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
    const Bounds text = *field->last_bounds();
    const std::vector<Word> words = words_of(shot, text);
    ASSERT_EQ(words.size(), c.typed_at_left.size()) << c.name;
    const int y = static_cast<int>(text.y + text.height / 2);
    for (std::size_t i = 0; i < words.size(); ++i) {
      for (const bool left : {true, false}) {
        shown(c.line);
        const int x = left ? words[i].left : words[i].right;
        const QPoint at = window->mapToGlobal(QPoint(x, y));
        run_answered("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
        run_answered("xdotool type Q");
        const std::string& expected = left ? c.typed_at_left[i] : c.typed_at_right[i];
        EXPECT_TRUE(qt_app().process_until([&] { return field->content() != c.line; }, 10000)) << c.name;
        EXPECT_EQ(field->content(), expected)
            << c.name << ": a press at the " << (left ? "left" : "right") << " end of word " << i << "'s ink (column "
            << x - text.x << " of the text)";
      }
    }
  }
}

}  // namespace
}  // namespace orvane_launcher::text_field
