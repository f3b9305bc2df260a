/*
 * Version texts are parsed, written back and compared, to pin down which forms are accepted and
 * how they are ordered. Comparisons go through a helper that reports a text that does not parse,
 * while the refusal test calls the parser directly.
 */
#include "platform/semver/semver.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::semver {
namespace {

// On failure the text is reported and an empty version returned, so the test goes on to its other
// checks.
Version read(const std::string& text) {
  auto version = Version::parse(text);
  EXPECT_TRUE(version) << text;
  return version.value_or(Version{});
}

TEST(Semver, ReadsTheFullFormAndWritesItBack) {
  const auto version = read("1.22.333-rc.1.x-y+build.007");
  EXPECT_EQ(version.major, 1u);
  EXPECT_EQ(version.minor, 22u);
  EXPECT_EQ(version.patch, 333u);
  // The pre-release splits at dots into rc, 1 and x-y: only the 1 counts as a number, and the
  // inner hyphen stays part of its identifier.
  ASSERT_EQ(version.pre_release.size(), 3u);
  EXPECT_EQ(version.pre_release[1].number, 1u);
  EXPECT_FALSE(version.pre_release[2].number);
  EXPECT_EQ(version.to_string(), "1.22.333-rc.1.x-y+build.007");
}

TEST(Semver, RefusesWhatIsNotASemanticVersion) {
  // Leading zeros are refused in the core numbers and in numeric pre-release parts, though build
  // metadata may have them. The last entry is too large for 64 bits.
  for (const char* text : {"", "1.2", "v1.2.3", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+",
                           "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a..b", " 1.2.3", "1.2.3 ", "banana",
                           "1.2.-3", "1.2.+3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(Version::parse(text)) << text;
  }
}

// Each is older than the next: semver.org's precedence list, then build metadata.
TEST(Semver, OrdersByPrecedenceThenBuildMetadata) {
  const std::vector<std::string> ascending = {
      "0.1.139",      "0.1.140",          "0.1.141",         "0.2.0",         "1.0.0-alpha",
      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",      "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",    "1.0.0",            "1.0.0+1",         "1.0.0+2",       "1.0.0+10",
      "1.0.0+10.a",    "1.0.0+a",          "1.0.0+b",         "2.0.0",         "2.1.0",
      "2.1.1",         "10.0.0"};
  // Comparing neighbours covers 21 pairs. Numeric parts go by value, so beta.2 precedes beta.11.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(read(ascending[i]), read(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(read(ascending[i + 1]), read(ascending[i]));
  }
  EXPECT_EQ(read("1.0.0-rc.1+x"), read("1.0.0-rc.1+x"));
  EXPECT_NE(read("1.0.0+01"), read("1.0.0+1"));
}

}  // namespace
}  // namespace platform::semver
