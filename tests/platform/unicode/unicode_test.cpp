#include "platform/unicode/unicode.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace platform::unicode {
namespace {

struct QuotedCase {
  std::string_view text;
  std::string_view expected;
};

TEST(QuotedTest, EscapesInPrecedenceOrder) {
  using namespace std::string_view_literals;
  const QuotedCase cases[] = {
      {"", R"("")"},
      {"game-1.0", R"("game-1.0")"},
      {"a b", R"("a b")"},                       // the space stays
      {"it's", R"("it's")"},                     // a single quote stays
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\games", R"("C:\\games")"},
      {"\0x"sv, R"("\0x")"},
      {"\t\r\n", R"("\t\r\n")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},      // Cc
      {"soft\u00adhyphen", R"("soft\u{ad}hyphen")"},   // Cf
      {"a\u200db", R"("a\u{200d}b")"},                 // zero width joiner, Cf
      {"\ufeff", R"("\u{feff}")"},                     // byte order mark, Cf
      {"e\u0301", R"("e\u{301}")"},                    // combining mark, Grapheme_Extend
      {"\u20dd", R"("\u{20dd}")"},                     // enclosing mark
      {"\u09be", R"("\u{9be}")"},                      // spacing mark with Grapheme_Extend
      {"\uff9e", R"("\u{ff9e}")"},                     // modifier letter with Grapheme_Extend
      {"\u0903", "\"\u0903\""},                        // spacing mark without it stays
      {"a\u00a0b\u3000c", R"("a\u{a0}b\u{3000}c")"},   // Zs other than the space
      {"\u2028\u2029", R"("\u{2028}\u{2029}")"},       // Zl, Zp
      {"\ue000\U000f0000\U0010fffd", R"("\u{e000}\u{f0000}\u{10fffd}")"},  // Co
      {"\u0378\ufdd0\uffff\U0010ffff", R"("\u{378}\u{fdd0}\u{ffff}\u{10ffff}")"},  // Cn
      {"héllo wörld 😀 Ωμέγα", "\"héllo wörld 😀 Ωμέγα\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted(c.text), c.expected) << c.expected;
  }
}

TEST(QuotedTest, WritesEachIllFormedSequenceAsOneReplacementCharacter) {
  const QuotedCase cases[] = {
      {"a\xff" "b", "\"a\uFFFDb\""},
      {"\xe2\x82", "\"\uFFFD\""},                    // truncated three-byte sequence
      {"\xc0\xaf", "\"\uFFFD\uFFFD\""},              // overlong slash
      {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},    // encoded surrogate
      {"\xf4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},  // above U+10FFFF
      {"\x80\\", "\"\uFFFD\\\\\""},                  // stray trail byte, then escapes resume
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted(c.text), c.expected) << c.expected;
  }
}

TEST(Utf8Test, AcceptsOnlyWellFormedText) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii\0"sv, true},
      {"é€😀", true},
      {"\U0010ffff", true},
      {"\xff", false},
      {"\x80", false},
      {"\xc3", false},                // truncated
      {"\xc0\x80", false},            // overlong NUL
      {"\xe0\x80\xaf", false},        // overlong
      {"\xed\xa0\x80", false},        // surrogate U+D800
      {"\xed\xbf\xbf", false},        // surrogate U+DFFF
      {"\xf4\x90\x80\x80", false},    // U+110000
      {"abc\xe2\x82", false},         // truncated at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << quoted(c.bytes);
  }
}

TEST(NfcTest, DecidesQuickAndUndecidedTexts) {
  const struct {
    std::string_view text;
    bool nfc;
  } cases[] = {
      {"", true},
      {"data/levels/1.bin", true},
      {"caf\u00e9", true},               // precomposed
      {"cafe\u0301", false},             // undecided by the quick check, composes
      {"q\u0301", true},                 // undecided, but no precomposed form exists
      {"\u0301", true},                  // a lone combining mark
      {"q\u0323\u0307", true},           // marks in canonical order
      {"q\u0307\u0323", false},          // marks out of canonical order
      {"\u212b", false},                 // ANGSTROM SIGN: the quick check says no
      {"\u0340", false},                 // singleton decomposition
      {"\u1100\u1161", false},           // conjoining jamo compose to a syllable
      {"\uac00", true},
      {"😀/\U0001d11e", true},
      {"caf\xff", false},                // invalid UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_nfc(c.text), c.nfc) << quoted(c.text);
  }
}

TEST(NfcTest, FindsADecomposedAccentFarIntoALongText) {
  std::string text(100000, 'a');
  text += "\u00e9";
  EXPECT_TRUE(is_nfc(text));
  text += "e\u0301";
  EXPECT_FALSE(is_nfc(text));
}

TEST(LowerTest, UsesTheDefaultConversionWithFinalSigma) {
  const struct {
    std::string_view text;
    std::string_view lower;
  } cases[] = {
      {"", ""},
      {"Game.EXE", "game.exe"},
      {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c2"},                  // ΣΑΣ -> σας
      {"\u0391\u03a3 \u0391\u03a3", "\u03b1\u03c2 \u03b1\u03c2"},   // final at each word end
      {"\u03a3", "\u03c3"},                                         // a lone capital sigma is not final
      {"\u0391\u03a3/x", "\u03b1\u03c2/x"},                        // "/" ends the word
      {"\u0391\u03a3.txt", "\u03b1\u03c3.txt"},                    // "." is case-ignorable: not final
      {"\u0130", "i\u0307"},                                        // no Turkish rule; longer result
      {"COM\u00b9", "com\u00b9"},
      {"\u00c9T\u00c9", "\u00e9t\u00e9"},
      {"A\xff", "a\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.text), c.lower) << quoted(c.text);
  }
}

TEST(LengthTest, CountsCodePointsAndUtf16Units) {
  const struct {
    std::string_view text;
    std::u32string code_points;
    std::size_t utf16;
  } cases[] = {
      {"", U"", 0},
      {"abc", U"abc", 3},
      {"\u00e9\u20ac", U"\u00e9\u20ac", 2},
      {"😀", U"😀", 2},
      {"a😀b\U0010ffff", U"a😀b\U0010ffff", 6},
      {"\xff\xe2\x82", U"\ufffd\ufffd", 2},   // each ill-formed sequence is one U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_points(c.text), c.code_points) << quoted(c.text);
    EXPECT_EQ(code_point_count(c.text), c.code_points.size()) << quoted(c.text);
    EXPECT_EQ(utf16_length(c.text), c.utf16) << quoted(c.text);
  }
}


TEST(ControlTest, OnlyAControlCharacterFirstCounts) {
  const struct {
    std::string_view text;
    bool control;
  } cases[] = {
      {"", false},          {"a", false},        {" ", false},        {"\x1b", true},     {"\r", true},
      {"\t", true},         {"\x7f", true},      {"\u0085", true},    {"\u009f", true},   {"\u00a0", false},
      {"\u200b", false},    {"\u200c", false},   {"\u00ad", false},   {"\ue000", false},  {"\U000F0000", false},
      {"\u0378", false},    {"\U0001FAE9", false}, {"\u00e9", false},  {"\U0001F600", false},
      {"a\x01", false},     {"\x01" "a", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(starts_with_control(c.text), c.control) << quoted(c.text);
  }
}

TEST(GraphemeBoundaryTest, StepsOverWholeExtendedClusters) {
  // Each case: a text, an offset, the boundary before it and the one after it.
  const struct {
    std::string_view name;
    std::string_view text;
    std::size_t offset;
    std::size_t previous;
    std::size_t next;
  } cases[] = {
      {"empty", "", 0, 0, 0},
      {"ascii start", "abc", 0, 0, 1},
      {"ascii middle", "abc", 1, 0, 2},
      {"ascii end", "abc", 3, 2, 3},
      {"past the end", "abc", 9, 2, 3},
      {"emoji with skin tone", "a\U0001F44D\U0001F3FD" "b", 9, 1, 10},
      {"emoji with skin tone, from its start", "a\U0001F44D\U0001F3FD" "b", 1, 0, 9},
      {"inside a cluster", "a\U0001F44D\U0001F3FD" "b", 5, 1, 9},
      {"zwj family", "\U0001F468\u200D\U0001F469\u200D\U0001F467x", 0, 0, 18},
      {"zwj family end", "\U0001F468\u200D\U0001F469\u200D\U0001F467x", 18, 0, 19},
      {"two flags", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 0, 0, 8},
      {"two flags, second", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 8, 0, 16},
      {"combining accent", "e\u0301x", 0, 0, 3},
      {"combining accent back", "e\u0301x", 3, 0, 4},
      {"hangul jamo", "\u1100\u1161\u11A8z", 0, 0, 9},
      {"hangul jamo back", "\u1100\u1161\u11A8z", 9, 0, 10},
      {"cr lf", "a\r\nb", 1, 0, 3},
      {"cr lf back", "a\r\nb", 3, 1, 4},
      {"line separator stands alone", "a\u2028b", 1, 0, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(previous_boundary(c.text, c.offset), c.previous) << c.name;
    EXPECT_EQ(next_boundary(c.text, c.offset), c.next) << c.name;
  }
}

// One walk over the text finds the starts that stepping with next_boundary finds.
TEST(GraphemeBoundaryTest, ClusterStartsAreTheStartsNextBoundaryStepsTo) {
  const std::string_view texts[] = {
      "",
      "abc",
      "a\U0001F44D\U0001F3FD" "b",
      "\U0001F468\u200D\U0001F469\u200D\U0001F467x",
      "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7",
      "e\u0301x\u1100\u1161\u11A8z",
      "a\r\nb\u2028c",
      "ab \u0645\u0631\u062d\u0628\u0627 \u0644\u0627 cd",
      "\xff\xfe" "a\xc3",
  };
  for (const std::string_view text : texts) {
    std::vector<std::size_t> stepped;
    for (std::size_t at = 0; at < text.size(); at = next_boundary(text, at)) stepped.push_back(at);
    EXPECT_EQ(cluster_starts(text), stepped) << quoted(text);
  }
}

}  // namespace
}  // namespace platform::unicode
