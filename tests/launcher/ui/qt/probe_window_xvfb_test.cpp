// The launcher's window as a desktop sees it: `orvane-probe window` under Xvfb (no window
// manager). Skipped with a message where the X tools are missing.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <QImage>

#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

namespace {

TEST(ProbeWindowXvfb, TitleClassMinimumAndSize) {
  for (const char* tool : {"Xvfb", "xprop", "xwininfo", "xdotool"}) {
    if (!test_support::on_path(tool)) GTEST_SKIP() << tool << " is missing (scripts/deps installs xvfb, x11-utils, xdotool)";
  }
  test_support::TempDir temp;
  test_support::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

  const auto tree = temp.path() / "tree.jsonl";
  test_support::Child probe;
  ASSERT_TRUE(x.start(probe, {ORVANE_PROBE, "window", "--data", (temp.path() / "data").string(), "--tree", tree.string()}));
  ASSERT_TRUE(test_support::wait_for_text(tree, "\"title\":\"Orvane Launcher\"")) << test_support::read_text_file(tree);

  std::string id = x.run("xdotool search --onlyvisible --name '^Orvane Launcher$'");
  id = id.substr(0, id.find('\n'));
  ASSERT_FALSE(id.empty());

  const std::string props = x.run("xprop -id " + id + " WM_NAME WM_CLASS WM_NORMAL_HINTS");
  EXPECT_NE(props.find("WM_NAME(STRING) = \"Orvane Launcher\""), std::string::npos) << props;
  EXPECT_NE(props.find(", \"com.orvane.launcher\""), std::string::npos) << props;
  EXPECT_NE(props.find("program specified minimum size: 900 by 600"), std::string::npos) << props;

  const std::string info = x.run("xwininfo -id " + id);
  EXPECT_NE(info.find("Absolute upper-left X:  50"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  142"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 1180"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 740"), std::string::npos) << info;

  // The tree names the root element with its size.
  EXPECT_NE(test_support::read_text_file(tree).find("{\"id\":\"library\",\"x\":0,\"y\":0,\"w\":1180,\"h\":740"),
            std::string::npos)
      << test_support::read_text_file(tree);

  // The header's wordmark comes from the application's asset source: white strokes in its box.
  // Grabbed until it shows: the frame with the wordmark may follow the first.
  if (test_support::on_path("import")) {
    const auto shot = temp.path() / "window.png";
    int white = 0;
    for (int attempt = 0; attempt < 100 && white <= 100; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      x.run("import -window " + id + " " + shot.string());
      const QImage image(QString::fromStdString(shot.string()));
      ASSERT_FALSE(image.isNull());
      white = 0;
      for (int yy = 10; yy < 42; ++yy) {
        for (int xx = 16; xx < 100; ++xx) white += image.pixelColor(xx, yy).lightness() > 200;
      }
    }
    EXPECT_GT(white, 100) << "near-white pixels where the wordmark is drawn";
  }
}

}  // namespace
