/*
 * Turns JSON number text into an unsigned, signed or double value, or steps over it with only its
 * grammar checked. Both entry functions build a short-lived scanner at the caller's index and
 * write back where it stopped, on success and on failure. Reading goes from the sign to the whole
 * digits and then, by the next character, to the fraction and exponent steps, which carry a 64-bit
 * significand and a power of ten until f64_from_parts joins them. What follows the number is left
 * for the caller to judge.
 */
#include "platform/json/number.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace platform::json {
namespace {

// Indexed by the size of the exponent, 0 to 308; 1e309 would no longer fit a double.
constexpr double kPow10[309] = {
1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39,
1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48, 1e49,
1e50, 1e51, 1e52, 1e53, 1e54, 1e55, 1e56, 1e57, 1e58, 1e59,
1e60, 1e61, 1e62, 1e63, 1e64, 1e65, 1e66, 1e67, 1e68, 1e69,
1e70, 1e71, 1e72, 1e73, 1e74, 1e75, 1e76, 1e77, 1e78, 1e79,
1e80, 1e81, 1e82, 1e83, 1e84, 1e85, 1e86, 1e87, 1e88, 1e89,
1e90, 1e91, 1e92, 1e93, 1e94, 1e95, 1e96, 1e97, 1e98, 1e99,
1e100, 1e101, 1e102, 1e103, 1e104, 1e105, 1e106, 1e107, 1e108, 1e109,
1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119,
1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139,
1e140, 1e141, 1e142, 1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149,
1e150, 1e151, 1e152, 1e153, 1e154, 1e155, 1e156, 1e157, 1e158, 1e159,
1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168, 1e169,
1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179,
1e180, 1e181, 1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189,
1e190, 1e191, 1e192, 1e193, 1e194, 1e195, 1e196, 1e197, 1e198, 1e199,
1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207, 1e208, 1e209,
1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219,
1e220, 1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227, 1e228, 1e229,
1e230, 1e231, 1e232, 1e233, 1e234, 1e235, 1e236, 1e237, 1e238, 1e239,
1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246, 1e247, 1e248, 1e249,
1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259,
1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269,
1e270, 1e271, 1e272, 1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279,
1e280, 1e281, 1e282, 1e283, 1e284, 1e285, 1e286, 1e287, 1e288, 1e289,
1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298, 1e299,
1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308
};

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";

// Outside the byte values: peek_raw widens through unsigned char, so a 0xFF byte reads as 255 and
// is not taken for the end.
constexpr int kEnd = -1;

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Whether value * 10 + digit would exceed limit.
template <class T>
constexpr bool overflows(T value, T digit, T limit) {
  // Dividing the limit keeps the test itself from overflowing. For the limit 18446744073709551615,
  // the value 1844674407370955161 still takes a digit of 5 but not 6, and a larger value takes
  // none.
  return value >= limit / 10 && (value > limit / 10 || digit > limit % 10);
}

// One number read from one place of the input. The first failure ends it, leaving
// index_ where the reader reports it from.
class NumberScanner {
 public:
  NumberScanner(std::string_view input, std::size_t from, NumberFailure& failure)
      : input_(input), index_(from), failure_(failure) {}

  // Reads the sign, then the rest.
  bool parse_number(Number& out) {
    if (peek_raw() == '-') {
      ++index_;
      return parse_integer(false, out);
    }
    return parse_integer(true, out);
  }
  // With no value computed there is no range check either: 1e999 passes here and fails in
  // parse_number.
  bool ignore_number() {
    if (peek_raw() == '-') ++index_;
    return ignore_integer();
  }
  std::size_t index() const { return index_; }
 private:
  bool parse_integer(bool positive, Number& out);
  bool parse_number_tail(bool positive, std::uint64_t significand, Number& out);
  bool parse_long_integer(bool positive, std::uint64_t significand, double& out);
  bool parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
  bool parse_exponent(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
  bool f64_from_parts(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
  bool ignore_integer();
  bool ignore_decimal();
  bool ignore_exponent();

  int peek_raw() const { return index_ < input_.size() ? static_cast<unsigned char>(input_[index_]) : kEnd; }
  // Steps over a run of digits. The index is counted in a local: the members stay in
  // memory, as calls between the steps take the scanner's address.
  void skip_digits() {
    std::size_t at = index_;
    while (at < input_.size() && is_digit(input_[at])) ++at;
    index_ = at;
  }
  // For a character already stepped over, input that ran out or a value out of range. Only the
  // message is written; the rest of failure_ stays as the caller passed it.
  bool fail_here(std::string_view message) {
    failure_.message = message;
    return false;
  }
  // For a character peeked at but not consumed: index_ still stands before it, and the flag
  // records that.
  bool fail_at_next(std::string_view message) {
    failure_ = {message, true};
    return false;
  }

  std::string_view input_;
  std::size_t index_;
  NumberFailure& failure_;
};

bool NumberScanner::parse_integer(bool positive, Number& out) {
  if (index_ >= input_.size()) return fail_here(kEofValue);
  const char first = input_[index_++];
  // A leading zero stands alone: 0, 0.5 and 0e1 pass, while 01 fails at the 1.
  if (first == '0') {
    if (is_digit(peek_raw())) return fail_at_next(kInvalidNumber);
    return parse_number_tail(positive, 0, out);
  }
  if (first < '1' || first > '9') return fail_here(kInvalidNumber);
  std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::size_t at = index_;  // a local, as in skip_digits
  for (;; ++at) {
    if (at == input_.size() || !is_digit(input_[at])) break;
    const auto digit = static_cast<std::uint64_t>(input_[at] - '0');
    if (overflows(significand, digit, kMax)) {
      // The digit that did not fit stays unread, so parse_long_integer counts it as the first one
      // dropped.
      index_ = at;
      out.kind = Number::Kind::Float;
      return parse_long_integer(positive, significand, out.f);
    }
    significand = significand * 10 + digit;
  }
  index_ = at;
  return parse_number_tail(positive, significand, out);
}

bool NumberScanner::parse_number_tail(bool positive, std::uint64_t significand, Number& out) {
  const int c = peek_raw();
  if (c == '.') {
    out.kind = Number::Kind::Float;
    return parse_decimal(positive, significand, 0, out.f);
  }
  if (c == 'e' || c == 'E') {
    out.kind = Number::Kind::Float;
    return parse_exponent(positive, significand, 0, out.f);
  }
  if (positive) {
    out.kind = Number::Kind::Unsigned;
    out.u = significand;
    return true;
  }
  // Unsigned subtraction wraps, which makes the sign a range test. 5 becomes -5 and
  // 9223372036854775808 the lowest int64, but 9223372036854775809 wraps to a positive
  // 9223372036854775807 and so has to become a double.
  const auto negated = static_cast<std::int64_t>(std::uint64_t{0} - significand);
  if (negated >= 0) {  // -0, or below the signed range
    out.kind = Number::Kind::Float;
    out.f = -static_cast<double>(significand);
    // Tells -0 from an integer too low for int64; -0.0 goes through parse_decimal, which does not
    // set this.
    out.integer_zero = significand == 0;
    return true;
  }
  out.kind = Number::Kind::Signed;
  out.i = negated;
  return true;
}

// Each digit dropped here raises the power of ten by one: 18446744073709551616 becomes
// 1844674407370955161 with an exponent of 1.
bool NumberScanner::parse_long_integer(bool positive, std::uint64_t significand, double& out) {
  std::int32_t exponent = 0;
  for (;;) {
    const int c = peek_raw();
    if (is_digit(c)) {
      ++index_;
      if (exponent < std::numeric_limits<std::int32_t>::max()) ++exponent;
      continue;
    }
    if (c == '.') return parse_decimal(positive, significand, exponent, out);
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
    return f64_from_parts(positive, significand, exponent, out);
  }
}

// Fraction digits join the significand and each lowers the exponent: 1.25 becomes 125 with -2.
// exponent_before is above zero only after parse_long_integer dropped digits.
bool NumberScanner::parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent_before, double& out) {
  ++index_;  // '.'
  std::int32_t exponent_after = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (;;) {
    const int c = peek_raw();
    if (!is_digit(c)) break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (overflows(significand, digit, kMax)) {
      // Further digits cannot change the double: skip them.
      skip_digits();
      const std::int32_t exponent = exponent_before + exponent_after;
      const int after = peek_raw();
      if (after == 'e' || after == 'E') return parse_exponent(positive, significand, exponent, out);
      return f64_from_parts(positive, significand, exponent, out);
    }
    ++index_;
    significand = significand * 10 + digit;
    --exponent_after;
  }
  // No digit followed the point. A first digit that did not fit has already returned above, so it
  // is not mistaken for a missing one.
  if (exponent_after == 0) {
    if (peek_raw() != kEnd) return fail_at_next(kInvalidNumber);
    return fail_at_next(kEofValue);
  }
  const std::int32_t exponent = exponent_before + exponent_after;
  const int c = peek_raw();
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
  return f64_from_parts(positive, significand, exponent, out);
}

// starting is the power of ten owed for dropped or fraction digits, and the written exponent is
// added to it: 1.25e3 comes in as 125 with -2 and leaves with 1.
bool NumberScanner::parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting, double& out) {
  ++index_;  // 'e'
  bool positive_exponent = true;
  if (peek_raw() == '+') {
    ++index_;
  } else if (peek_raw() == '-') {
    ++index_;
    positive_exponent = false;
  }
  if (index_ >= input_.size()) return fail_here(kEofValue);
  const char first = input_[index_++];
  if (!is_digit(first)) return fail_here(kInvalidNumber);
  std::int32_t exponent = first - '0';
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  while (is_digit(peek_raw())) {
    const std::int32_t digit = input_[index_++] - '0';
    if (overflows(exponent, digit, kMax)) {
      // An exponent past 32 bits settles the result by itself: a nonzero number is out of range
      // upwards and becomes zero downwards, and 0e99999999999 is simply zero.
      if (significand != 0 && positive_exponent) return fail_here(kOutOfRange);
      skip_digits();
      out = positive ? 0.0 : -0.0;
      return true;
    }
    exponent = exponent * 10 + digit;
  }
  // The sum can leave 32 bits, so it is formed in 64 and then clamped.
  const std::int64_t wide = positive_exponent ? std::int64_t{starting} + exponent : std::int64_t{starting} - exponent;
  const auto final_exponent = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(wide, std::numeric_limits<std::int32_t>::min(), kMax));
  return f64_from_parts(positive, significand, final_exponent, out);
}

// Exponents below the table are worked off in steps of 1e308: 1e-310 is divided by 1e308, then by
// 1e2.
bool NumberScanner::f64_from_parts(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
  double f = static_cast<double>(significand);
  for (;;) {
    // Widened before negating, since the lowest int32 has no positive counterpart in 32 bits.
    const std::int64_t magnitude = exponent < 0 ? -std::int64_t{exponent} : std::int64_t{exponent};
    if (magnitude <= 308) {
      const double power = kPow10[magnitude];
      if (exponent >= 0) {
        f *= power;
        // A power from the table can still be too much, as in 2e308.
        if (std::isinf(f)) return fail_here(kOutOfRange);
      } else {
        f /= power;
      }
      break;
    }
    // Zero stays zero at any scale, so 0e999 is accepted. This also ends the loop soon for tiny
    // numbers: even the largest significand, about 1.8e19, is zero after two divisions.
    if (f == 0) break;
    if (exponent >= 0) return fail_here(kOutOfRange);
    f /= 1e308;
    exponent += 308;
  }
  out = positive ? f : -f;
  return true;
}

bool NumberScanner::ignore_integer() {
  // At the end of input the character counts as 0, which is no digit, so it fails below as an
  // invalid number; parse_integer reports the end of input instead.
  const int first = index_ < input_.size() ? input_[index_++] : 0;
  if (first == '0') {
    if (is_digit(peek_raw())) return fail_at_next(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    skip_digits();
  } else {
    return fail_here(kInvalidNumber);
  }
  const int c = peek_raw();
  if (c == '.') return ignore_decimal();
  if (c == 'e' || c == 'E') return ignore_exponent();
  return true;
}

bool NumberScanner::ignore_decimal() {
  const std::size_t point = index_++;
  skip_digits();
  // The index moved by the point alone, so no digit followed it, as in "1.e5".
  if (index_ == point + 1) return fail_at_next(kInvalidNumber);
  const int c = peek_raw();
  if (c == 'e' || c == 'E') return ignore_exponent();
  return true;
}

bool NumberScanner::ignore_exponent() {
  ++index_;
  if (peek_raw() == '+' || peek_raw() == '-') ++index_;
  const int first = index_ < input_.size() ? input_[index_++] : 0;
  if (!is_digit(first)) return fail_here(kInvalidNumber);
  skip_digits();
  return true;
}

}  // namespace

// out counts only when this returns true: for 1e999 its kind is already Float while f is
// untouched.
bool scan_number(std::string_view input, std::size_t& index, Number& out, NumberFailure& failure) {
  NumberScanner scanner(input, index, failure);
  const bool read = scanner.parse_number(out);
  index = scanner.index();
  return read;
}

// failure is left as it was on success, so the return value decides, not the message.
bool skip_number(std::string_view input, std::size_t& index, NumberFailure& failure) {
  NumberScanner scanner(input, index, failure);
  const bool read = scanner.ignore_number();
  index = scanner.index();
  return read;
}

}  // namespace platform::json
