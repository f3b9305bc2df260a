// The fixture window under a real X server: Xvfb started here with -displayfd, 1280x1024x24,
// no window manager. Checks what a desktop sees (xprop, xwininfo) and that xdotool's keys and
// clicks reach the element tree. Skipped with a message where Xvfb is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <QImage>

#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::on_path;
using test_support::read_text_file;

// The needle is a run of neighbouring JSON keys, so the checks below depend on the order and
// spacing the fixture writes them in.
bool wait_for(const std::filesystem::path& tree, const std::string& needle) {
  return test_support::wait_for_text(tree, needle);
}

struct Element {
  float x = 0, y = 0, w = 0, h = 0;
};

// Takes the first match in the text and returns an all-zero element when the id is not there, so
// callers test the width before using it. The id goes into the pattern as it is, so it must hold
// no regex characters.
Element element(const std::string& tree, const std::string& id) {
  std::regex line("\\{\"id\":\"" + id + "\",\"x\":([-0-9.]+),\"y\":([-0-9.]+),\"w\":([0-9.]+),\"h\":([0-9.]+)");
  std::smatch m;
  Element e;
  if (std::regex_search(tree, m, line)) e = {std::stof(m[1]), std::stof(m[2]), std::stof(m[3]), std::stof(m[4])};
  return e;
}

TEST(Xvfb, TitleClassGeometryKeysAndClicks) {
  for (const char* tool : {"Xvfb", "xprop", "xwininfo", "xdotool"}) {
    if (!on_path(tool)) GTEST_SKIP() << tool << " is missing (scripts/deps installs xvfb, x11-utils, xdotool)";
  }
  test_support::TempDir temp;
  test_support::Xvfb display;
  ASSERT_FALSE(display.display().empty()) << "Xvfb did not start";

  const auto tree = temp.path() / "tree.jsonl";
  const auto frame = temp.path() / "frame.png";
  test_support::Child fixture;
  // The directory is declared before the display and the fixture, so it is destroyed after both
  // and the two output paths stay valid while the fixture runs.
  ASSERT_TRUE(display.start(fixture, {ORVANE_FIXTURE_WINDOW, "--tree", tree.string(), "--frame", frame.string()}));
  ASSERT_TRUE(wait_for(tree, "\"title\":\"Orvane Launcher\"")) << read_text_file(tree);

  std::string id = display.run("xdotool search --onlyvisible --name '^Orvane Launcher$'");
  // xdotool prints one id per line. Only the first is kept, as a line break would split the
  // commands built from it below.
  id = id.substr(0, id.find('\n'));
  ASSERT_FALSE(id.empty());

  const std::string props = display.run("xprop -id " + id + " WM_NAME WM_CLASS WM_NORMAL_HINTS");
  EXPECT_NE(props.find("WM_NAME(STRING) = \"Orvane Launcher\""), std::string::npos) << props;
  // WM_CLASS holds two strings, the instance and then the class; the leading comma pins this match
  // to the class.
  EXPECT_NE(props.find(", \"com.orvane.launcher\""), std::string::npos) << props;
  EXPECT_NE(props.find("program specified minimum size: 900 by 600"), std::string::npos) << props;

  const std::string info = display.run("xwininfo -id " + id);
  // These numbers centre the window on the screen: (1280 - 1180) / 2 = 50 and (1024 - 740) / 2 =
  // 142. The pointer position below adds the same two offsets.
  EXPECT_NE(info.find("Absolute upper-left X:  50"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  142"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 1180"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 740"), std::string::npos) << info;

  // With no window manager nothing else hands out the focus, and the keys sent without --window
  // below go to whichever window has it.
  display.run("xdotool windowfocus --sync " + id);
  display.run("xdotool key --window " + id + " Tab");
  EXPECT_TRUE(wait_for(tree, "\"focused\":\"one\",\"last_key\":\"tab\"")) << read_text_file(tree);
  display.run("xdotool key Tab");
  EXPECT_TRUE(wait_for(tree, "\"focused\":\"two\",\"last_key\":\"tab\"")) << read_text_file(tree);
  display.run("xdotool key shift+Tab");
  EXPECT_TRUE(wait_for(tree, "\"focused\":\"one\",\"last_key\":\"shift-tab\"")) << read_text_file(tree);
  display.run("xdotool key ctrl+a");
  // The empty "clicked" shows that no click was recorded before the one sent further down.
  EXPECT_TRUE(wait_for(tree, "\"last_key\":\"ctrl-a\",\"clicked\":\"\",\"action\":\"select-all\"")) << read_text_file(tree);

  const Element three = element(read_text_file(tree), "three");
  // Zero means the element was not found; going on would click near the window's corner instead.
  ASSERT_GT(three.w, 0);
  // The element's centre in screen coordinates. With x 40, y 200, w 200 and h 60 that is 50 + 140
  // = 190 and 142 + 230 = 372.
  const int x = 50 + static_cast<int>(three.x + three.w / 2), y = 142 + static_cast<int>(three.y + three.h / 2);
  display.run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
  // Waiting for the hover first proves the pointer has arrived before the button is pressed.
  EXPECT_TRUE(wait_for(tree, "{\"id\":\"three\",\"x\":40,\"y\":200,\"w\":200,\"h\":60,\"focused\":false,\"hovered\":true"))
      << read_text_file(tree);
  display.run("xdotool click 1");
  EXPECT_TRUE(wait_for(tree, "\"focused\":\"three\",\"last_key\":\"ctrl-a\",\"clicked\":\"three\"")) << read_text_file(tree);

  // What the X server shows is the in-process frame: compared again until they agree, as
  // the two are written a moment apart.
  if (on_path("import")) {
    const auto shot = temp.path() / "screen.png";
    int differing = -1;
    // Starting from -1 forces a first comparison. The loop ends at the first one with fewer than
    // 20 differing samples, or after 50 tries with 200 ms of sleep in each.
    for (int attempt = 0; attempt < 50 && (differing < 0 || differing >= 20); ++attempt) {
      std::this_thread::sleep_for(200ms);
      display.run("import -window " + id + " " + shot.string());
      QImage screen(QString::fromStdString(shot.string()));
      QImage ours(QString::fromStdString(frame.string()));
      ASSERT_FALSE(screen.isNull());
      ASSERT_FALSE(ours.isNull());
      ASSERT_EQ(screen.size(), QSize(1180, 740));
      differing = 0;
      // Every seventh pixel both ways gives 106 rows of 169 samples, 17914 in all, so the limit of
      // 20 is about one in 900.
      for (int yy = 0; yy < 740; yy += 7) {
        for (int xx = 0; xx < 1180; xx += 7) {
          const QColor a = screen.pixelColor(xx, yy), b = ours.pixelColor(xx, yy);
          // A channel may be off by up to 3 before the sample counts as different.
          if (std::abs(a.red() - b.red()) > 3 || std::abs(a.green() - b.green()) > 3 ||
              std::abs(a.blue() - b.blue()) > 3) {
            ++differing;
          }
        }
      }
    }
    EXPECT_LT(differing, 20) << "samples that differ between import and the in-process frame";
  }
  fixture.stop();
}

// Offscreen Qt opens no addresses: the hand-over to the desktop's handler runs on this display.
TEST(Xvfb, TheDesktopsUrlHandlerIsGivenEachAddressAsChecked) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is missing (scripts/deps installs xvfb)";
  test_support::Xvfb display;
  ASSERT_FALSE(display.display().empty()) << "Xvfb did not start";
  const std::string out = display.run(std::string("QT_QPA_PLATFORM=xcb ") + ORVANE_DESKTOP_URL_TEST +
                                      " --gtest_filter=DesktopHandler.* 2>&1");
  // GoogleTest counts only tests that ran and passed, so a filter that matches nothing, or a
  // skipped test, does not give this line.
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

}  // namespace
