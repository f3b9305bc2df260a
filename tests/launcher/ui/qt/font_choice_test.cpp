/*
 * Checks which interface font choose_font picks from a given set of installed fonts. Tests with a
 * fixed font set start the helper program as a separate process, under a fontconfig file written
 * for that run, and compare the line it prints; the last test asks this process's own text system
 * instead.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "launcher/ui/font.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/toolkit/qt/qt_support.hpp"

namespace {

// Runs the font-choice helper with a private fontconfig configuration listing `dirs`.
std::string choice_with_fonts(const std::vector<std::string>& dirs) {
  test_support::TempDir temp;
  const auto conf = temp.path() / "fonts.conf";
  {
    // The inner block closes the stream, so the whole configuration is on disk before the helper
    // reads it.
    std::ofstream out(conf);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
    for (const auto& d : dirs) out << "  <dir>" << d << "</dir>\n";
    out << "  <cachedir>" << (temp.path() / "cache").string() << "</cachedir>\n</fontconfig>\n";
  }
  const auto output = temp.path() / "out.txt";
  const std::string command = std::string("FONTCONFIG_FILE='") + conf.string() + "' QT_QPA_PLATFORM=offscreen '" +
                              ORVANE_FONT_CHOICE + "' > '" + output.string() + "' 2>/dev/null";
  // A failed run does not stop here: the caller still gets the first line of output, or an empty
  // string if there is none.
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(output);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(FontChoiceWithFontconfig, DejaVuOnly) {
  ASSERT_TRUE(std::filesystem::exists("/usr/share/fonts/truetype/dejavu")) << "fonts-dejavu-core (scripts/deps)";
  EXPECT_EQ(choice_with_fonts({"/usr/share/fonts/truetype/dejavu"}), "DejaVu Sans");
}

TEST(FontChoiceWithFontconfig, NoFontsAtAll) { EXPECT_EQ(choice_with_fonts({}), ".SystemUIFont"); }

// DejaVu's folder is listed first, so Noto does not win by folder order.
TEST(FontChoiceWithFontconfig, NotoAndDejaVuTakeNoto) {
  if (!std::filesystem::exists("/usr/share/fonts/truetype/noto")) GTEST_SKIP() << "fonts-noto-core is missing";
  EXPECT_EQ(choice_with_fonts({"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/noto"}), "Noto Sans");
}

TEST(FontChoiceWithFontconfig, ThroughThisProcessTextSystem) {
  // Whatever this machine has, the choice is one of the candidates or the fallback.
  const std::string chosen = orvane_launcher::ui::choose_font(qt_test::app().text_system());
  bool known = chosen == orvane_launcher::ui::kFallbackFont;
  for (auto c : orvane_launcher::ui::kFontCandidates) known = known || chosen == c;
  EXPECT_TRUE(known) << chosen;
}

}  // namespace
