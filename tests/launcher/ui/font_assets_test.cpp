/*
 * Checks which family choose_font settles on for a given text system, and which bytes Assets
 * serves. The font tests pass a callable that answers each requested family with the family it
 * would really use, so a substitute shows up as a name differing from the request. The asset test
 * compares the compiled-in wordmark with the file in the source tree.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "launcher/ui/assets.hpp"
#include "launcher/ui/font.hpp"

using namespace orvane_launcher::ui;

namespace {

auto installed(std::set<std::string> families) {
  // A text system that substitutes its first family for one it does not have.
  return [families = std::move(families)](std::string_view family) -> std::string {
    // The returned lambda owns the set, so it outlives the call to installed().
    if (families.count(std::string(family))) return std::string(family);
    return families.empty() ? std::string("Fallback Sans") : *families.begin();
  };
}

TEST(FontChoice, NothingInstalledGivesTheSystemFont) { EXPECT_EQ(choose_font(installed({})), ".SystemUIFont"); }

TEST(FontChoice, LetterCaseCounts) {
  EXPECT_EQ(choose_font([](std::string_view family) -> std::string {
              return family == "Inter" ? "inter" : "Fallback Sans";
            }),
            ".SystemUIFont");
  // The set sorts "Ubuntu" before "inter", so a request for "Inter" is answered "Ubuntu" and must
  // not count as a match.
  EXPECT_EQ(choose_font(installed({"inter", "Ubuntu"})), "Ubuntu");
}

TEST(FontChoice, ListOrderWins) {
  // "DejaVu Sans" is also the substitute here, so it comes back for missing families too.
  EXPECT_EQ(choose_font(installed({"DejaVu Sans", "Noto Sans"})), "Noto Sans");
  EXPECT_EQ(choose_font(installed({"Liberation Sans", "Inter"})), "Inter");
}

TEST(Assets, OnlyTheWordmark) {
  Assets assets;
  auto bytes = assets.load("wordmark.svg");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 2417u);
  const std::string text(bytes->begin(), bytes->end());
  EXPECT_NE(text.find("viewBox=\"0 0 400 115.01\""), std::string::npos);
  EXPECT_NE(text.find("fill=\"#ffffff\""), std::string::npos);
  std::size_t paths = 0;
  // Starting one past the last match keeps the search from finding the same tag forever.
  for (std::size_t at = text.find("<path"); at != std::string::npos; at = text.find("<path", at + 1)) ++paths;
  EXPECT_EQ(paths, 1u);
  EXPECT_FALSE(assets.load("Wordmark.svg"));
  EXPECT_FALSE(assets.load("./wordmark.svg"));
  EXPECT_FALSE(assets.load("covers/ember-tide.jpg"));
  EXPECT_EQ(assets.list(""), std::vector<std::string>{"wordmark.svg"});
  EXPECT_EQ(assets.list("some/folder"), std::vector<std::string>{"wordmark.svg"});
  // The compiled-in bytes are the file's.
  std::ifstream in(std::string(ORVANE_SOURCE_DIR_FOR_ASSETS) + "/assets/wordmark.svg", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file, text);
}

}  // namespace
