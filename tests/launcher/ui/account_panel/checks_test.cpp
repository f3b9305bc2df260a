/*
 * Runs the form checks as plain functions, without a window or an account state, over tables of
 * inputs. A check returns either a value or the text to show the user, and the tests compare both
 * outcomes. The cases set the limits: a new password has 8 to 128 code points, with both ends
 * allowed.
 */
#include <string>

#include <gtest/gtest.h>

#include "launcher/ui/account_panel/checks.hpp"

namespace orvane_launcher::account_ui {
namespace {

// Repeats whole pieces, not bytes, so a two-byte character given 8 times makes 16 bytes but 8 code
// points.
std::string times(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(AccountChecksTest, NewPasswordCountsCodePointsOfTheFirstField) {
  const std::string length(kPasswordLengthText);
  const std::string differ(kPasswordsDifferText);
  const struct {
    std::string first;
    std::string second;
    std::string error;  // empty: passes
  } cases[] = {
      {times("a", 7), times("a", 7), length},
      {times("a", 8), times("a", 8), ""},
      {times("a", 128), times("a", 128), ""},
      {times("a", 129), times("a", 129), length},
      {times("\xC3\xA9", 7), times("\xC3\xA9", 7), length},  // 14 bytes, 7 code points
      {times("\xC3\xA9", 8), times("\xC3\xA9", 8), ""},
      {times("a", 129), "", length},  // the length is checked before the match
      {"password", "password ", differ},
      {"password", "Password", differ},
      {"password", "", differ},
      {"        ", "        ", ""},  // spaces are characters like any other
  };
  for (const auto& c : cases) {
    auto checked = check_new_password(c.first, c.second);
    if (c.error.empty()) {
      ASSERT_TRUE(checked) << c.first;
      // A pass hands back the first field unchanged; the case of eight spaces shows that nothing
      // is trimmed.
      EXPECT_EQ(*checked, c.first);
    } else {
      ASSERT_FALSE(checked) << c.first << " / " << c.second;
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// The two fields treat blanks differently: an e-mail of white space counts as missing, while a
// password of three spaces is accepted.
TEST(AccountChecksTest, SignInNeedsAPasswordAndANonBlankEmail) {
  const struct {
    std::string email;
    std::string password;
    bool passes;
  } cases[] = {
      {"", "secret", false},
      {"  \t ", "secret", false},
      {"\xE2\x80\x83", "secret", false},  // em space: White_Space
      {"ada@example.com", "", false},
      {"ada@example.com", "   ", true},
      {"x", "p", true},
  };
  for (const auto& c : cases) {
    auto checked = check_sign_in(c.email, c.password);
    EXPECT_EQ(checked.has_value(), c.passes) << '"' << c.email << "\" / \"" << c.password << '"';
    if (!checked) {
      EXPECT_EQ(checked.error(), kMissingSignInText);
    }
  }
}

}  // namespace
}  // namespace orvane_launcher::account_ui
