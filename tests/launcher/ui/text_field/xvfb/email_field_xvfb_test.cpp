// The launcher's e-mail field as a player uses it: `orvane-probe window` under Xvfb, signed
// out against the fake accounts service, keys and clicks from xdotool, where things lie
// read from the element tree and the window's pixels. Screenshots go to build/screenshots/.
// Skipped where the X tools are missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <QColor>
#include <QImage>

#include "platform/json/value.hpp"
#include "platform/unicode/unicode.hpp"
#include "tests/support/fake_accounts.hpp"
#include "tests/support/probe_window_xvfb.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The caret is #f2c46d; where its edges fall between pixels it blends with the field's
// dark background and keeps that warm hue.
bool is_accent(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return c.red() > c.blue() + 40 && c.green() > c.blue() + 20 && c.red() >= c.green();
}

// A field's background, #0e1014, darker than the card's #151820.
bool is_field_background(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return std::abs(c.red() - 0x0e) <= 3 && std::abs(c.green() - 0x10) <= 3 && std::abs(c.blue() - 0x14) <= 3;
}

struct Box {
  int left = 0;
  int top = 0;
  int right = 0;  // exclusive
  int bottom = 0;
};

// Letters in the field's text colour, #ece9e4, brighter than its placeholder's #9a9ea8 ever
// gets: the field holds text, not the placeholder.
bool shows_text(const QImage& image, const Box& area) {
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.lightness() > 200 && c.hsvSaturationF() < 0.15) return true;
    }
  }
  return false;
}

// Where the window's tree puts the element `id`, in whole pixels.
std::optional<Box> element_box(const std::string& tree, std::string_view id) {
  std::istringstream lines(tree);
  for (std::string line; std::getline(lines, line);) {
    const auto element = platform::json::parse_document(line);
    if (!element || !element->is_object()) continue;
    const platform::json::Value* found = element->find("id");
    if (!found || !found->is_string() || found->as_string() != id) continue;
    const auto number = [&](std::string_view key) {
      const platform::json::Number& n = element->find(key)->as_number();
      using Kind = platform::json::Number::Kind;
      return static_cast<int>(n.kind == Kind::Float ? n.f : n.kind == Kind::Signed ? static_cast<double>(n.i)
                                                                                     : static_cast<double>(n.u));
    };
    const int x = number("x");
    const int y = number("y");
    return Box{x, y, x + number("w"), y + number("h")};
  }
  return std::nullopt;
}

// The e-mail field's text area: the card holds the fields 32 px in from its sides, the
// e-mail field the first above the submit button. Its inside shows the field's background
// in the right padding, where no text is drawn; less 10 px of padding above and below and
// 12 px at the sides (after the 1 px border) it is the text area.
std::optional<Box> email_text_area(const QImage& image, const Box& card, int submit_top) {
  const int field_left = card.left + 32;
  const int field_right = card.right - 32;
  const int probe_x = field_right - 6;
  int y = std::max(card.top, 0);
  const int end = std::min(submit_top, image.height());
  for (; y < end; ++y) {
    if (!is_field_background(image, probe_x, y)) continue;
    int bottom = y;
    while (bottom < end && is_field_background(image, probe_x, bottom)) ++bottom;
    if (bottom - y >= 30) return Box{field_left + 1 + 12, y + 10, field_right - 1 - 12, bottom - 10};
    y = bottom;
  }
  return std::nullopt;
}

// The columns of the first run of coloured pixels in the area wider than the caret: a
// colour emoji among grey letters.
std::optional<std::pair<int, int>> first_colour_run(const QImage& image, const Box& area) {
  int first = -1;  // the run's first column, while in one
  for (int x = area.left; x < area.right; ++x) {
    bool coloured = false;
    for (int y = area.top; y < area.bottom && !coloured; ++y) {
      const QColor c = image.pixelColor(x, y);
      coloured = c.hsvSaturationF() > 0.25 && c.valueF() > 0.3;
    }
    if (coloured && first < 0) first = x;
    if (!coloured && first >= 0) {
      if (x - first >= 6) return std::pair{first, x};
      first = -1;
    }
  }
  return std::nullopt;
}

// The column of the caret: #f2c46d from the top of the text area to its bottom (a pixel
// or two short where its ends blend).
std::optional<int> caret_column(const QImage& image, const Box& area) {
  for (int x = area.left - 2; x < area.right + 2; ++x) {
    int accent = 0;
    for (int y = area.top; y < area.bottom; ++y) accent += is_accent(image, x, y);
    if (accent >= area.bottom - area.top - 3) return x;
  }
  return std::nullopt;
}

// The selection highlight, #f2c46d at alpha 64/255 over the field's #0e1014.
bool is_highlight(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return std::abs(c.red() - 71) <= 6 && std::abs(c.green() - 61) <= 6 && std::abs(c.blue() - 42) <= 6;
}

// The stretches of highlighted columns in the area, from its left: a column counts when
// one of its top rows, above the glyphs, shows the highlight.
std::vector<std::pair<int, int>> highlight_runs(const QImage& image, const Box& area) {
  std::vector<std::pair<int, int>> runs;
  int first = -1;
  for (int x = area.left; x <= area.right; ++x) {
    bool lit = false;
    for (int y = area.top; y < area.top + 3 && x < area.right && !lit; ++y) lit = is_highlight(image, x, y);
    if (lit && first < 0) first = x;
    if (!lit && first >= 0) {
      runs.emplace_back(first - area.left, x - area.left);
      first = -1;
    }
  }
  return runs;
}

class EmailFieldXvfb : public ::testing::Test, protected test_support::SignedOutProbeWindow {
 protected:
  // A short settle before each screenshot: callers grab again until what they wait for shows.
  EmailFieldXvfb()
      : SignedOutProbeWindow({{}, fs::path(ORVANE_BUILD_DIR) / "screenshots", "text-field-xvfb-", 100ms, ""}) {}

  void SetUp() override {
    const std::string missing = test_support::missing_tool({"Xvfb", "xdotool", "xclip", "import"});
    if (!missing.empty()) {
      GTEST_SKIP() << missing << " is missing (scripts/deps installs xvfb, xdotool, xclip, imagemagick)";
    }
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    accounts_.answer("POST /v1/sign-in",
                     test_support::accounts::json_answer(R"({"error":{"code":"invalid_credentials"}})", 401));
    ASSERT_TRUE(start_signed_out(ORVANE_PROBE, {}, "\"id\":\"submit\"")) << tree();
    window_.focus();
  }

  std::string tree() const { return window_.tree(); }
  QImage grab(const std::string& name) { return QImage(QString::fromStdString(window_.shot(name).string())); }
  // The e-mail field's text area in a screenshot, found from where the tree puts the card
  // and the submit button.
  std::optional<Box> text_area(const QImage& shot) const {
    const std::string current = tree();
    const std::optional<Box> card = element_box(current, "account-card");
    const std::optional<Box> submit = element_box(current, "submit");
    if (!card || !submit) return std::nullopt;
    return email_text_area(shot, *card, submit->top);
  }
  // Grabs until the caret shows somewhere else than `previous`; its x in the text area.
  std::optional<int> caret_moved_from(std::optional<int> previous, const std::string& name) {
    std::optional<int> found;
    for (int attempt = 0; attempt < 30 && (!found || found == previous); ++attempt) {
      const QImage shot = grab(name);
      const std::optional<Box> area = text_area(shot);
      const std::optional<int> x = area ? caret_column(shot, *area) : std::nullopt;
      found = x ? std::optional(*x - area->left) : std::nullopt;
    }
    return found;
  }
  // Grabs until the e-mail field shows text (`text`) or only its placeholder; whether it did.
  bool field_shows_text(bool text, const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const QImage shot = grab(name);
      const std::optional<Box> area = text_area(shot);
      if (area && shows_text(shot, *area) == text) return true;
    }
    return false;
  }
  // Replaces the field's text by pasting `text`, then presses Home: the caret's x after
  // the paste (it moves away from `before`) and at Home.
  std::pair<std::optional<int>, std::optional<int>> paste_then_home(const std::string& text, std::optional<int> before,
                                                                    const std::string& name) {
    key("ctrl+a BackSpace");
    // The cleared field first: the first frame with text after it is the pasted one.
    if (!field_shows_text(false, name + "-cleared")) return {};
    paste(text);
    if (!field_shows_text(true, name + "-pasted")) return {};
    const std::optional<int> pasted = caret_moved_from(before, name + "-pasted");
    key("Home");
    return {pasted, caret_moved_from(pasted, name + "-home")};
  }
  void key(const std::string& names) { window_.key(names); }
  // Letters on the keyboard map; xdotool maps others to a spare key one at a time, which
  // the window may read before or after the change.
  void type(const std::string& text) { window_.type(text); }
  // Anything else goes in through the desktop clipboard.
  void paste(const std::string& text) {
    const fs::path file = temp_.write("clipboard.txt", text);
    x_.run("xclip -selection clipboard -i " + file.string() + " > /dev/null");
    // xclip serves the text from a child of its own, which may take the clipboard late.
    for (int attempt = 0; attempt < 100 && x_.run("xclip -o -selection clipboard") != text; ++attempt) {
      std::this_thread::sleep_for(20ms);
    }
    key("ctrl+v");
  }
  // Reads the desktop clipboard until it holds `expected` (a copy reaches it a little
  // later); what it held last.
  std::string clipboard_once_it_holds(const std::string& expected) {
    std::string held;
    for (int attempt = 0; attempt < 100 && held != expected; ++attempt) {
      held = x_.run("xclip -o -selection clipboard");
      if (held != expected) std::this_thread::sleep_for(50ms);
    }
    return held;
  }
  void click(int x, int y) { window_.click_at(x, y); }
  // A press in the e-mail field gives it the focus; its text area.
  std::optional<Box> focus_email_field(const std::string& name) {
    const std::optional<Box> area = text_area(grab(name));
    if (area) click(area->right - 4, (area->top + area->bottom) / 2);
    return area;
  }
  void resize(int width, int height) { ASSERT_TRUE(window_.resize(width, height, 20s)) << tree(); }
};

// A click in the right half of a thumb with its skin tone puts the cursor after the whole
// cluster: the X typed there follows the modifier instead of splitting it from the thumb.
TEST_F(EmailFieldXvfb, AClickInTheRightHalfOfAClusterTypesAfterIt) {
  ASSERT_TRUE(focus_email_field("cluster-empty")) << tree();
  paste("a\U0001F44D\U0001F3FDb");
  std::optional<Box> area;
  std::optional<std::pair<int, int>> thumb;
  for (int attempt = 0; attempt < 30 && !thumb; ++attempt) {
    const QImage shot = grab("cluster-typed");
    area = text_area(shot);
    if (area) thumb = first_colour_run(shot, *area);
  }
  ASSERT_TRUE(thumb) << "the thumb never showed";

  click(thumb->first + (thumb->second - thumb->first) * 3 / 4, (area->top + area->bottom) / 2);
  type("X");
  grab("cluster-click-typed");
  key("Tab");
  type("pw");
  key("Return");
  ASSERT_TRUE(accounts_.wait_for("POST", "/v1/sign-in", 1));
  EXPECT_EQ(accounts_.requests("POST", "/v1/sign-in")[0].body,
            "{\"game\":\"launcher\",\"email\":\"a\U0001F44D\U0001F3FDXb\",\"password\":\"pw\"}");
}

// What a keyboard sends reaches the fields as it was typed: a Persian word with its
// zero-width non-joiner (a key of its own there), the joiner, the directional marks, a soft
// hyphen and a word joiner, each typed by xdotool into the e-mail and the password field,
// at both window sizes. The sign-in request carries them as typed.
TEST_F(EmailFieldXvfb, FormatCharactersTypedReachTheEmailAndPasswordFields) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a Persian word with its non-joiner", "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645"},
      {"zero-width joiner", "a\u200db"},
      {"left-to-right mark", "a\u200eb"},
      {"right-to-left mark", "a\u200fb"},
      {"soft hyphen", "a\u00adb"},
      {"word joiner", "a\u2060b"},
  };
  // Two refusals in turn, so each attempt's own shows once it is over.
  const std::pair<const char*, const char*> refusals[] = {
      {"invalid_credentials", "That email address or password isn't right."},
      {"invalid_email", "That isn't an email address Orvane accounts can use."},
  };
  std::atomic<std::size_t> answered{0};
  accounts_.set("POST /v1/sign-in", [&](const test_support::RecordedRequest&) {
    return test_support::accounts::json_answer(
        std::string(R"({"error":{"code":")") + refusals[answered++ % 2].first + "\"}}", 400);
  });
  if (!test_support::on_path("xmodmap")) GTEST_SKIP() << "xmodmap is missing (scripts/deps installs x11-xserver-utils)";
  std::string all;
  for (const auto& c : cases) all += c.text;
  ASSERT_TRUE(window_.map_keys_for(all));
  std::size_t sent = 0;
  for (const auto& [width, height] : {std::pair{1180, 740}, std::pair{900, 600}}) {
    resize(width, height);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    for (std::size_t row = 0; row < std::size(cases); ++row) {
      const auto& c = cases[row];
      SCOPED_TRACE(size + ": " + c.name);
      // The window has read the new keymap by the time it handles the click that follows it.
      ASSERT_TRUE(focus_email_field("typed-" + size + "-" + std::to_string(row) + "-start")) << tree();
      key("ctrl+a BackSpace");
      type(c.text);
      key("Tab ctrl+a BackSpace");
      type(c.text);
      key("Return");
      ASSERT_TRUE(accounts_.wait_for("POST", "/v1/sign-in", ++sent));
      EXPECT_EQ(accounts_.requests("POST", "/v1/sign-in")[sent - 1].body,
                "{\"game\":\"launcher\",\"email\":\"" + c.text + "\",\"password\":\"" + c.text + "\"}");
      ASSERT_TRUE(window_.wait_for(refusals[(sent - 1) % 2].second, 30s)) << tree();
      grab("typed-" + size + "-" + std::to_string(row));
    }
  }
}

// A right-to-left line at both window sizes: the caret at Home stands at the line's right
// end and at End where the text ends, right of "abcd" and left of the Hebrew; a line longer
// than the field keeps its caret in view at either end.
TEST_F(EmailFieldXvfb, RightToLeftCaretsAtHomeAndEnd) {
  const std::string word = "\u05e9\u05dc\u05d5\u05dd abcd";
  std::string long_line;
  for (int i = 0; i < 5; ++i) long_line += "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd ";
  long_line += "\u05e1\u05d5\u05e3";
  std::optional<int> last;
  for (const auto& [width, height] : {std::pair{1180, 740}, std::pair{900, 600}}) {
    resize(width, height);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    ASSERT_TRUE(focus_email_field("rtl-" + size + "-start")) << tree();
    const auto [typed, home] = paste_then_home(word, last, "rtl-" + size);
    key("End");
    const std::optional<int> end = caret_moved_from(home, "rtl-" + size + "-end");
    ASSERT_TRUE(home && end) << size;
    EXPECT_GT(*home, 60) << size << ": the right end of the line";
    EXPECT_GT(*end, 25) << size << ": right of abcd";
    EXPECT_LT(*end, *home - 25) << size << ": left of the Hebrew";
    EXPECT_EQ(end, typed) << size << ": where the pasted text ended";

    const auto [long_end, long_home] = paste_then_home(long_line, end, "rtl-long-" + size);
    ASSERT_TRUE(long_end && long_home) << size;
    EXPECT_LE(*long_end, 1) << size << ": the end of the line at the left edge";
    EXPECT_GT(*long_home, 300) << size << ": the start of the line at the right edge";
    last = long_home;
  }
}

// A line of Latin, emoji, CJK, Arabic and Hebrew at both window sizes. Home, Right x4 and
// Shift+Right x3 select 文 and the first two Arabic letters: the highlight shows as two
// stretches, one over 文 and one at the Arabic word's right end, and the copy holds exactly
// those letters. A click just inside that end, then Q, types the letter after the run,
// right of the word, where the click stood.
TEST_F(EmailFieldXvfb, AMixedLineIsHighlightedCopiedAndClickedWhereItShows) {
  const std::string line = "a\U0001F600b\u4e2d\u6587\u0645\u0631\u062d\u0628\u0627 \u05e9\u05dc\u05d5\u05dd \u00e9x";
  std::optional<int> last;
  for (const auto& [width, height] : {std::pair{1180, 740}, std::pair{900, 600}}) {
    resize(width, height);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    ASSERT_TRUE(focus_email_field("mixed-" + size + "-start")) << tree();
    const auto [pasted, home] = paste_then_home(line, last, "mixed-" + size);
    ASSERT_TRUE(pasted && home) << size;
    key("Right Right Right Right shift+Right shift+Right shift+Right");
    std::optional<Box> area;
    std::vector<std::pair<int, int>> runs;
    for (int attempt = 0; attempt < 30 && runs.size() != 2; ++attempt) {
      const QImage shot = grab("mixed-" + size + "-selected");
      area = text_area(shot);
      runs = area ? highlight_runs(shot, *area) : std::vector<std::pair<int, int>>{};
    }
    ASSERT_EQ(runs.size(), 2u) << size << ": one stretch over \u6587, one over \u0645\u0631";
    EXPECT_LT(runs[0].second, runs[1].first - 20) << size << ": the rest of the run lies between them unlit";
    key("ctrl+c");
    EXPECT_EQ(clipboard_once_it_holds("\u6587\u0645\u0631"), "\u6587\u0645\u0631") << size;

    click(area->left + runs[1].second - 2, (area->top + area->bottom) / 2);
    type("Q");
    grab("mixed-" + size + "-clicked-typed");
    key("ctrl+a ctrl+c");
    const std::string typed = "a\U0001F600b\u4e2d\u6587\u0645\u0631\u062d\u0628\u0627 \u05e9\u05dc\u05d5\u05ddQ \u00e9x";
    EXPECT_EQ(clipboard_once_it_holds(typed), typed) << size;
    last = home;
  }
}

// Right-to-left words and phrases inside Latin at both window sizes: a click 1 px inside
// either end of one draws the caret at that end, and the letter typed then goes in on that
// side of it, where the player clicked.
TEST_F(EmailFieldXvfb, AClickNearEitherEndOfARightToLeftWordTypesThere) {
  const struct {
    const char* name;
    std::string line;
    std::string word;  // after the line's first three characters
    std::string typed_left;
    std::string typed_right;
  } cases[] = {
      {"arabic", "ab \u0645\u0631\u062d\u0628\u0627 cd", "\u0645\u0631\u062d\u0628\u0627",
       "ab Q\u0645\u0631\u062d\u0628\u0627 cd", "ab \u0645\u0631\u062d\u0628\u0627Q cd"},
      {"hebrew", "ab \u05e2\u05d5\u05dc\u05dd cd", "\u05e2\u05d5\u05dc\u05dd", "ab Q\u05e2\u05d5\u05dc\u05dd cd",
       "ab \u05e2\u05d5\u05dc\u05ddQ cd"},
      // Its lam and alef are drawn as one glyph.
      {"arabic-phrase", "hi \u0633\u0644\u0627\u0645 \u0639\u0644\u064a\u0643\u0645 ok",
       "\u0633\u0644\u0627\u0645 \u0639\u0644\u064a\u0643\u0645",
       "hi Q\u0633\u0644\u0627\u0645 \u0639\u0644\u064a\u0643\u0645 ok",
       "hi \u0633\u0644\u0627\u0645 \u0639\u0644\u064a\u0643\u0645Q ok"},
  };
  // Grabs until the highlight shows as one stretch right of the line's first letters, the
  // same in two grabs in a row.
  std::optional<Box> area;
  const auto settled_highlight = [&](const std::string& name) -> std::optional<std::pair<int, int>> {
    std::optional<std::pair<int, int>> last;
    for (int attempt = 0; attempt < 30; ++attempt) {
      const QImage shot = grab(name);
      area = text_area(shot);
      const auto runs = area ? highlight_runs(shot, *area) : std::vector<std::pair<int, int>>{};
      const std::optional<std::pair<int, int>> run =
          runs.size() == 1 && runs.front().first > 10 ? std::optional(runs.front()) : std::nullopt;
      if (run && run == last) return run;
      last = run;
    }
    return std::nullopt;
  };
  for (const auto& [width, height] : {std::pair{1180, 740}, std::pair{900, 600}}) {
    resize(width, height);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    ASSERT_TRUE(focus_email_field("rtl-word-" + size + "-start")) << tree();
    for (const auto& c : cases) {
      for (const bool right_end : {true, false}) {
        const std::string name = "rtl-word-" + size + "-" + c.name + (right_end ? "-right" : "-left");
        key("ctrl+a BackSpace");
        paste(c.line);
        // The word selected letter by letter (each is one cluster), and copied: once the copy holds the word, the
        // highlight drawn is the word's.
        std::string select = "Home Right Right Right";
        for (std::size_t i = 0; i < platform::unicode::code_point_count(c.word); ++i) select += " shift+Right";
        key(select + " ctrl+c");
        ASSERT_EQ(clipboard_once_it_holds(c.word), c.word) << name;
        const std::optional<std::pair<int, int>> word = settled_highlight(name + "-selected");
        ASSERT_TRUE(word) << name;
        const auto [word_left, word_right] = *word;
        ASSERT_GT(word_right - word_left, 20) << name;

        // The highlight's last lit column is word_right - 1.
        const int end = right_end ? word_right : word_left;
        click(area->left + (right_end ? word_right - 2 : word_left + 1), (area->top + area->bottom) / 2);
        // The highlight gives way to the caret.
        const std::optional<int> caret = caret_moved_from(std::nullopt, name + "-clicked");
        ASSERT_TRUE(caret) << name;
        EXPECT_NEAR(*caret, end, 2) << name << ": the caret at the word's " << (right_end ? "right" : "left")
                                    << " end";
        type("Q");
        grab(name + "-typed");
        key("ctrl+a ctrl+c");
        const std::string& typed = right_end ? c.typed_right : c.typed_left;
        EXPECT_EQ(clipboard_once_it_holds(typed), typed) << name;
      }
    }
  }
}
}  // namespace
