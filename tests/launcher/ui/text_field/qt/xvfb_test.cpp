// The field on a real X server: xdotool types and copies, xclip reads the desktop
// clipboard, and the primary selection stays empty.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/launcher/ui/text_field/qt/qt_fields.hpp"
#include "tests/support/xvfb.hpp"

namespace orvane_launcher::text_field {
namespace {

using testing::QtFields;
using testing::qt_app;

// Runs a command in the background so the loop can answer it, waits for it and gives its output.
std::string run_answered(const std::string& command, int& status) {
  const std::string out = "/tmp/orvane-text-field-xvfb-" + std::to_string(getpid());
  const std::string done = out + ".done";
  std::remove(done.c_str());
  std::system(("( " + command + " > " + out + " 2>/dev/null; echo $? > " + done + " ) &").c_str());
  qt_app().process_until([&] { return std::ifstream(done).good() && std::ifstream(done).peek() != EOF; }, 20000);
  std::ifstream(done) >> status;
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  std::remove(out.c_str());
  std::remove(done.c_str());
  return text.str();
}

TEST(TextFieldXvfbTest, XdotoolTypesAndCopiesToTheClipboardOnly) {
  if (std::system("command -v Xvfb xdotool xclip > /dev/null") != 0) GTEST_SKIP() << "needs Xvfb, xdotool, xclip";
  // The shared test X server: no reset when a client leaves, no key auto-repeat that a loaded
  // machine turns into doubled letters.
  static test_support::Xvfb server;
  ASSERT_FALSE(server.display().empty());
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);

  auto field = TextField::create("E-mail", false);
  QtFields fields({field}, {420, 76});
  fields.window->activate();
  fields.focus(0);
  ASSERT_TRUE(qt_app().process_until([&] { return QGuiApplication::focusWindow() != nullptr; }, 10000));

  int status = -1;
  run_answered("xdotool type --delay 20 'hello world'", status);
  ASSERT_TRUE(qt_app().process_until([&] { return field->content() == "hello world"; }, 20000)) << field->content();
  run_answered("xdotool key ctrl+a ctrl+c", status);
  ASSERT_TRUE(qt_app().process_until([&] { return field->selected_range() == ByteRange{0, 11}; }, 20000));
  // The copy may take the clipboard after the selection shows: read until it holds the text.
  std::string copied;
  for (int attempt = 0; attempt < 100 && copied != "hello world"; ++attempt) {
    qt_app().process_until([] { return false; }, 100);
    copied = run_answered("xclip -o -selection clipboard", status);
  }
  EXPECT_EQ(copied, "hello world");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run_answered("xclip -o -selection primary", status), "");
}

}  // namespace
}  // namespace orvane_launcher::text_field
