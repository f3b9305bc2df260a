#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {

// Appends the JSON string form of text: between double quotes, with \" \\ \b \t \n
// \f \r for those characters, \u00xx (lower-case hex) for the other control
// characters U+0000 to U+001F, and every other byte as it is ("/" and U+007F included).
void write_string(std::string& out, std::string_view text);

// A JSON writer that emits members in the order they are given.
//
// Compact: no whitespace at all. Pretty: serde_json's to_string_pretty shape, two
// spaces per level, "key": value, and "[]" / "{}" for empty containers:
//   {
//     "a": 1,
//     "b": [
//       1
//     ]
//   }
// No line end follows the last bracket. The caller keeps the calls balanced: key()
// before each value inside an object, and one top-level value.
class Writer {
 public:
  enum class Style : std::uint8_t { Compact, Pretty };

  explicit Writer(Style style = Style::Compact) : style_(style) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& string(std::string_view text);
  Writer& number(std::uint64_t value);
  Writer& number(std::int64_t value);
  Writer& number(std::uint32_t value) { return number(std::uint64_t{value}); }
  Writer& number(int value) { return number(std::int64_t{value}); }
  // Shortest form that reads back ("1.0", "1e300"); NaN and infinities as null.
  Writer& number(double value);
  // At most `decimals` (0 to 9) digits after the point, rounded as printf's "%.Nf" rounds,
  // without trailing zeros or a trailing point, and 0 for what rounds to -0: "12.5", "3",
  // "0.333" for 3 decimals. NaN and infinities as null.
  Writer& rounded_number(double value, int decimals);
  Writer& boolean(bool value);
  Writer& null();

  // Shorthands for a member: key then value.
  Writer& member(std::string_view name, std::string_view text) { return key(name).string(text); }
  Writer& member(std::string_view name, const char* text) { return key(name).string(text); }
  Writer& member(std::string_view name, std::uint64_t value) { return key(name).number(value); }
  Writer& member(std::string_view name, bool value) { return key(name).boolean(value); }

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();
  Writer& open(char bracket);
  Writer& close(char bracket);

  std::string out_;
  Style style_;
  std::vector<bool> has_value_;  // per open container: whether it holds anything yet
  bool after_key_ = false;
};

}  // namespace platform::json
