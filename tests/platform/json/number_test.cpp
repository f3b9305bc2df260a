/*
 * Pins the error text and column that malformed or oversized numbers give, once skipped and once
 * parsed, by handing a table to expect_texts, where an empty third text means that both agree.
 */
#include "platform/json/number.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/json/error_texts.hpp"

namespace platform::json {
namespace {

using error_texts::Case;

// Skipping checks only the form of a number; reading it also checks its range.
TEST(NumberTest, SyntaxAndRangeErrorsCarryTheirTextAndPlace) {
  // 1e99999999999999999999 fails at column 12, its tenth exponent digit, before the number ends; a
  // zero in front of the same exponent passes. A number cut short is an EOF error only when
  // parsed.
  const Case cases[] = {
      {"01", "invalid number at line 1 column 2", ""},
      {"-", "invalid number at line 1 column 1", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2", ""},
      {"1.", "invalid number at line 1 column 2", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3", ""},
      {"1e", "invalid number at line 1 column 2", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4", ""},
      {"1e400", "ok", "number out of range at line 1 column 5"},
      {"-1e400", "ok", "number out of range at line 1 column 6"},
      {"1e-400", "ok", ""},
      {"0e99999999999999999999", "ok", ""},
      {"1e99999999999999999999", "ok", "number out of range at line 1 column 12"},
  };
  error_texts::expect_texts(cases);
}

}  // namespace
}  // namespace platform::json
