#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::json {

// A number as the reader parsed it: an unsigned or negative integer, or a double for
// anything written with a fraction or exponent or outside the 64-bit integers.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Signed (always negative)
  double f = 0;         // Float
  // Float -0.0 written as the integer -0: its value 0 still fits an unsigned field.
  bool integer_zero = false;
};

// Why reading a number failed. The reader reports it at the index where reading
// stopped, or at the byte after that one.
struct NumberFailure {
  std::string_view message;
  bool at_next = false;
};

// Reads the number whose first byte ('-' or a digit) is input[index], leaving index
// after it, or where it failed; a double too large for its type fails with "number out
// of range".
bool scan_number(std::string_view input, std::size_t& index, Number& out, NumberFailure& failure);
// The same grammar, checked but not evaluated: no number is out of range here.
bool skip_number(std::string_view input, std::size_t& index, NumberFailure& failure);

}  // namespace platform::json
