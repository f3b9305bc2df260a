/*
 * Checks that text measurements are remembered under the right key, dropped in the right order and
 * equal to new ones. The TextCache tests pass a counter as the measuring function, so a returned
 * number tells which call produced it and a repeated number means a cache hit. The last test
 * compares a QtTextSystem that is used again and again with new ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "toolkit/qt/text_cache.hpp"
#include "toolkit/qt/text_system.hpp"

using namespace toolkit;
using toolkit::qt::TextCache;

namespace {

const Font kBody{"DejaVu Sans", 15, 400};

TEST(TextCache, MeasuresEachQueryOnce) {
  TextCache<int> cache;
  int measured = 0;
  const auto measure = [&] { return ++measured; };
  EXPECT_EQ(cache.get({"Game 1", kBody, std::nullopt}, measure), 1);
  EXPECT_EQ(cache.get({"Game 1", kBody, std::nullopt}, measure), 1);
  EXPECT_EQ(measured, 1);
}

TEST(TextCache, TextFontAndWidthEachMakeAnotherQuery) {
  TextCache<int> cache;
  int measured = 0;
  const auto measure = [&] { return ++measured; };
  const Font bold{"DejaVu Sans", 15, 700};
  const Font larger{"DejaVu Sans", 18, 400};
  const Font other{"Noto Sans", 15, 400};
  cache.get({"Game 1", kBody, std::nullopt}, measure);
  cache.get({"Game 2", kBody, std::nullopt}, measure);
  cache.get({"Game 1", bold, std::nullopt}, measure);
  cache.get({"Game 1", larger, std::nullopt}, measure);
  cache.get({"Game 1", other, std::nullopt}, measure);
  cache.get({"Game 1", kBody, 100.f}, measure);
  cache.get({"Game 1", kBody, 100.5f}, measure);
  EXPECT_EQ(measured, 7);
  // Seven distinct queries came before, so width 0 is the eighth. It also differs from no width at
  // all, which was the first.
  EXPECT_EQ(cache.get({"Game 1", kBody, 0.f}, measure), 8);
  EXPECT_EQ(cache.get({"Game 1", kBody, -0.f}, measure), 8) << "0 and -0 are one width";
}

TEST(TextCache, KeepsWhatIsAskedForAndForgetsTheRest) {
  // Four entries fill a generation, and two generations are held at most, hence the limit of 8 at
  // the end.
  TextCache<int> cache(4);
  int measured = 0;
  const auto measure = [&] { return ++measured; };
  const auto get = [&](std::string text) { return cache.get({text, kBody, std::nullopt}, measure); };
  get("kept");
  // "kept" and a0 to a2 make up the four entries of the first generation.
  for (int i = 0; i < 3; ++i) get("a" + std::to_string(i));
  // The first generation is full: the next query starts a second one.
  get("b0");
  EXPECT_EQ(get("kept"), 1) << "asked for again: it moves to the newer generation";
  get("b1");
  get("b2");
  // The second generation fills up and the first goes: "a0" is measured again, "kept" is not.
  get("c0");
  EXPECT_EQ(get("kept"), 1);
  // Eight texts have been measured by now: kept, a0 to a2, b0 to b2 and c0. Asking for a0 again
  // must make it nine.
  const int before = measured;
  get("a0");
  EXPECT_EQ(measured, before + 1);
  EXPECT_LE(cache.size(), 8u);
}

TEST(QtTextMeasures, AnswerAsFreshOnesDo) {
  // This one lives through all rounds and can answer from its caches, while a new system in each
  // round has to measure.
  toolkit::qt::QtTextSystem cached;
  const std::string text = "One of many games with a cover each, and a long line that wraps.";
  const auto first = cached.wrap(text, kBody, 120.f);
  for (int i = 0; i < 3; ++i) {
    toolkit::qt::QtTextSystem fresh;
    const auto again = cached.wrap(text, kBody, 120.f);
    const auto expected = fresh.wrap(text, kBody, 120.f);
    ASSERT_EQ(again.size(), expected.size());
    for (std::size_t l = 0; l < again.size(); ++l) {
      EXPECT_EQ(again[l].start, expected[l].start);
      EXPECT_EQ(again[l].end, expected[l].end);
      EXPECT_EQ(again[l].text, expected[l].text);
      EXPECT_FLOAT_EQ(again[l].width, expected[l].width);
    }
    EXPECT_FLOAT_EQ(cached.width_of(text, kBody), fresh.width_of(text, kBody));
    EXPECT_EQ(cached.elide(text, kBody, 90.f), fresh.elide(text, kBody, 90.f));
    EXPECT_FLOAT_EQ(cached.metrics(kBody).line_spacing, fresh.metrics(kBody).line_spacing);
  }
  // Makes sure the text really wraps at 120, or the line by line comparison would show little.
  EXPECT_GT(first.size(), 2u);
  EXPECT_NE(cached.wrap(text, kBody, std::nullopt).size(), first.size()) << "no width: one line";
}

}  // namespace
