#include "platform/json/number.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"

namespace platform::json {
namespace {

// The text of reading one whole document as an undeclared member's value is read.
std::string skip_document(std::string_view input) {
  Reader reader(input);
  if (!reader.skip_value() || !reader.finish()) return reader.error().text();
  return "ok";
}

// The text of parsing one whole document into a value tree.
std::string parse(std::string_view input) {
  auto value = parse_document(input);
  return value ? "ok" : value.error().text();
}

struct Case {
  std::string input;
  std::string skipped;  // as a skipped value
  std::string parsed;   // as a parsed value ("" when the same)
};

// Skipping checks only the form of a number; reading it also checks its range.
TEST(NumberTest, SyntaxAndRangeErrorsCarryTheirTextAndPlace) {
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
  for (const Case& c : cases) {
    EXPECT_EQ(skip_document(c.input), c.skipped) << c.input;
    EXPECT_EQ(parse(c.input), c.parsed.empty() ? c.skipped : c.parsed) << c.input;
  }
}

}  // namespace
}  // namespace platform::json
