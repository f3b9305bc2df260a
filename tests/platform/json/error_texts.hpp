#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"

// What the reader's tests check a document against: the error text (or "ok") of skipping
// it and of parsing it.
namespace platform::json::error_texts {

// The text of reading one whole document as an undeclared member's value is read.
inline std::string skip_document(std::string_view input, Input mode = Input::Text) {
  Reader reader(input, mode);
  if (!reader.skip_value() || !reader.finish()) return reader.error().text();
  return "ok";
}

// The text of parsing one whole document into a value tree.
inline std::string parse(std::string_view input, Input mode = Input::Text) {
  auto value = parse_document(input, mode);
  return value ? "ok" : value.error().text();
}

struct Case {
  std::string input;
  std::string skipped;  // as a skipped value
  std::string parsed;   // as a parsed value ("" when the same)
};

inline void expect_texts(std::span<const Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(skip_document(c.input), c.skipped) << c.input;
    EXPECT_EQ(parse(c.input), c.parsed.empty() ? c.skipped : c.parsed) << c.input;
  }
}

}  // namespace platform::json::error_texts
