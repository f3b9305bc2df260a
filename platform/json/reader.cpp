#include "platform/json/reader.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/unicode/unicode.hpp"

namespace platform::json {
namespace {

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
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kShortHexEscape = "unexpected end of hex escape";
constexpr std::string_view kControl = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kBadUnicode = "invalid unicode code point";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_whitespace(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Bytes that end the plain run of a string: the quote, the backslash, control characters.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// Sizes `buffer` to `size` bytes. A large fresh buffer is first offered huge pages, so
// that filling it takes a few page faults instead of one per 4 KiB.
void make_room(std::string& buffer, std::size_t size) {
  constexpr std::size_t kHugePage = 2 * 1024 * 1024;
  if (size >= 2 * kHugePage && buffer.capacity() < size) {
    buffer.clear();
    buffer.reserve(size);
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    // Only advice: where the system declines, the buffer works the same.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  buffer.resize(size);
}

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether value * 10 + digit would exceed limit.
template <class T>
constexpr bool overflows(T value, T digit, T limit) {
  return value >= limit / 10 && (value > limit / 10 || digit > limit % 10);
}


// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += length;
  }
  return true;
}

bool has_non_ascii(std::string_view bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

std::string concat(std::string_view a, std::string_view b, std::string_view c = {},
                   std::string_view d = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size() + d.size());
  out.append(a).append(b).append(c).append(d);
  return out;
}

}  // namespace

std::string format_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) return out + "0.0";
  // The shortest digits that read back, then laid out as serde_json (ryu) does.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int k = exponent - (length - 1);  // value = digits * 10^k
  const int kk = length + k;              // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return concat("integer `", std::to_string(number.u), "`");
    case Number::Kind::Signed:
      return concat("integer `", std::to_string(number.i), "`");
    case Number::Kind::Float:
      break;
  }
  return concat("floating point `", format_double(number.f), "`");
}

std::optional<std::uint64_t> unsigned_value(const Number& number) {
  if (number.kind == Number::Kind::Unsigned) return number.u;
  if (number.kind == Number::Kind::Float && number.integer_zero) return 0;
  return std::nullopt;
}

std::string describe_string(std::string_view decoded) { return "string " + unicode::quoted(decoded); }

Reader::Reader(std::string_view input, Input mode) : input_(input), mode_(mode) {}

// ---- Failure state ----

std::size_t Reader::line_of(std::size_t index, std::size_t& column) const {
  const std::string_view before = input_.substr(0, index);
  const std::size_t last_feed = before.rfind('\n');
  const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  column = index - line_start;
  std::size_t line = 1;
  for (std::size_t i = 0; i < line_start; ++i) {
    if (before[i] == '\n') ++line;
  }
  return line;
}

Error Reader::position_error(std::string message) const {
  Error error;
  error.message = std::move(message);
  error.line = line_of(index_, error.column);
  return error;
}

bool Reader::set_error(std::string message, std::size_t index, bool positioned) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = positioned;
  error_.message = std::move(message);
  if (positioned) error_.line = line_of(index, error_.column);
  return false;
}

bool Reader::fail(std::string message) { return set_error(std::move(message), index_, false); }

bool Reader::fail_here(std::string message) { return set_error(std::move(message), index_, true); }

bool Reader::fail_at_next(std::string message) {
  return set_error(std::move(message), std::min(input_.size(), index_ + 1), true);
}

bool Reader::fix_position() {
  if (failed_ && !positioned_) {
    positioned_ = true;
    error_.line = line_of(index_, error_.column);
  }
  return false;
}

bool Reader::fail_invalid_type(std::string_view expecting) {
  std::string found;
  switch (peek()) {
    case 'n':
      ++index_;
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++index_;
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++index_;
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      Number number;
      if (!read_number(number)) return false;
      found = describe_number(number);
      break;
    }
    case '"': {
      ++index_;
      std::string_view text;
      if (!parse_string(text)) return false;
      found = describe_string(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return fail_at_next("expected value");
  }
  fail(concat("invalid type: ", found, ", expected ", expecting));
  return fix_position();
}

// ---- Whole documents and looking ahead ----

bool Reader::finish() {
  if (failed_) return false;
  if (peek() != kEnd) return fail_at_next("trailing characters");
  return true;
}

int Reader::peek() {
  while (index_ < input_.size() && is_whitespace(static_cast<unsigned char>(input_[index_]))) ++index_;
  return peek_raw();
}

bool Reader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (index_ >= input_.size()) return fail_here(std::string(kEofValue));
    if (input_[index_++] != expected) return fail_here("expected ident");
  }
  return true;
}

// ---- Numbers ----

bool Reader::read_number(Number& out) {
  const int next = peek();
  if (next == '-') {
    ++index_;
    return parse_integer(false, out);
  }
  return parse_integer(true, out);
}

bool Reader::parse_integer(bool positive, Number& out) {
  if (index_ >= input_.size()) return fail_here(std::string(kEofValue));
  const char first = input_[index_++];
  if (first == '0') {
    if (is_digit(peek_raw())) return fail_at_next(std::string(kInvalidNumber));
    return parse_number_tail(positive, 0, out);
  }
  if (first < '1' || first > '9') return fail_here(std::string(kInvalidNumber));
  std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (;;) {
    const int c = peek_raw();
    if (!is_digit(c)) return parse_number_tail(positive, significand, out);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (overflows(significand, digit, kMax)) {
      out.kind = Number::Kind::Float;
      return parse_long_integer(positive, significand, out.f);
    }
    ++index_;
    significand = significand * 10 + digit;
  }
}

bool Reader::parse_number_tail(bool positive, std::uint64_t significand, Number& out) {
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
  const auto negated = static_cast<std::int64_t>(std::uint64_t{0} - significand);
  if (negated >= 0) {  // -0, or below the signed range
    out.kind = Number::Kind::Float;
    out.f = -static_cast<double>(significand);
    out.integer_zero = significand == 0;
    return true;
  }
  out.kind = Number::Kind::Signed;
  out.i = negated;
  return true;
}

bool Reader::parse_long_integer(bool positive, std::uint64_t significand, double& out) {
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

bool Reader::parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent_before, double& out) {
  ++index_;  // '.'
  std::int32_t exponent_after = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (;;) {
    const int c = peek_raw();
    if (!is_digit(c)) break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (overflows(significand, digit, kMax)) {
      // Further digits cannot change the double: skip them.
      while (is_digit(peek_raw())) ++index_;
      const std::int32_t exponent = exponent_before + exponent_after;
      const int after = peek_raw();
      if (after == 'e' || after == 'E') return parse_exponent(positive, significand, exponent, out);
      return f64_from_parts(positive, significand, exponent, out);
    }
    ++index_;
    significand = significand * 10 + digit;
    --exponent_after;
  }
  if (exponent_after == 0) {
    if (peek_raw() != kEnd) return fail_at_next(std::string(kInvalidNumber));
    return fail_at_next(std::string(kEofValue));
  }
  const std::int32_t exponent = exponent_before + exponent_after;
  const int c = peek_raw();
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
  return f64_from_parts(positive, significand, exponent, out);
}

bool Reader::parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting, double& out) {
  ++index_;  // 'e'
  bool positive_exponent = true;
  if (peek_raw() == '+') {
    ++index_;
  } else if (peek_raw() == '-') {
    ++index_;
    positive_exponent = false;
  }
  if (index_ >= input_.size()) return fail_here(std::string(kEofValue));
  const char first = input_[index_++];
  if (!is_digit(first)) return fail_here(std::string(kInvalidNumber));
  std::int32_t exponent = first - '0';
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  while (is_digit(peek_raw())) {
    const std::int32_t digit = input_[index_++] - '0';
    if (overflows(exponent, digit, kMax)) {
      if (significand != 0 && positive_exponent) return fail_here(std::string(kOutOfRange));
      while (is_digit(peek_raw())) ++index_;
      out = positive ? 0.0 : -0.0;
      return true;
    }
    exponent = exponent * 10 + digit;
  }
  const std::int64_t wide = positive_exponent ? std::int64_t{starting} + exponent : std::int64_t{starting} - exponent;
  const auto final_exponent = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(wide, std::numeric_limits<std::int32_t>::min(), kMax));
  return f64_from_parts(positive, significand, final_exponent, out);
}

bool Reader::f64_from_parts(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
  double f = static_cast<double>(significand);
  for (;;) {
    const std::int64_t magnitude = exponent < 0 ? -std::int64_t{exponent} : std::int64_t{exponent};
    if (magnitude <= 308) {
      const double power = kPow10[magnitude];
      if (exponent >= 0) {
        f *= power;
        if (std::isinf(f)) return fail_here(std::string(kOutOfRange));
      } else {
        f /= power;
      }
      break;
    }
    if (f == 0) break;
    if (exponent >= 0) return fail_here(std::string(kOutOfRange));
    f /= 1e308;
    exponent += 308;
  }
  out = positive ? f : -f;
  return true;
}

bool Reader::ignore_integer() {
  const int first = index_ < input_.size() ? input_[index_++] : 0;
  if (first == '0') {
    if (is_digit(peek_raw())) return fail_at_next(std::string(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek_raw())) ++index_;
  } else {
    return fail_here(std::string(kInvalidNumber));
  }
  const int c = peek_raw();
  if (c == '.') return ignore_decimal();
  if (c == 'e' || c == 'E') return ignore_exponent();
  return true;
}

bool Reader::ignore_decimal() {
  ++index_;
  bool any_digit = false;
  while (is_digit(peek_raw())) {
    ++index_;
    any_digit = true;
  }
  if (!any_digit) return fail_at_next(std::string(kInvalidNumber));
  const int c = peek_raw();
  if (c == 'e' || c == 'E') return ignore_exponent();
  return true;
}

bool Reader::ignore_exponent() {
  ++index_;
  if (peek_raw() == '+' || peek_raw() == '-') ++index_;
  const int first = index_ < input_.size() ? input_[index_++] : 0;
  if (!is_digit(first)) return fail_here(std::string(kInvalidNumber));
  while (is_digit(peek_raw())) ++index_;
  return true;
}

bool Reader::parse_unsigned(std::uint64_t limit, std::string_view expecting, std::uint64_t& out) {
  const int next = peek();
  if (next == kEnd) return fail_at_next(std::string(kEofValue));
  if (next != '-' && !is_digit(next)) return fail_invalid_type(expecting);
  Number number;
  if (!read_number(number)) return false;
  if (const auto value = unsigned_value(number); value && *value <= limit) {
    out = *value;
    return true;
  }
  const bool integer = number.kind != Number::Kind::Float;
  fail(concat(integer ? "invalid value: " : "invalid type: ", describe_number(number), ", expected ", expecting));
  return fix_position();
}

bool Reader::read_u32(std::uint32_t& out) {
  std::uint64_t value = 0;
  if (!parse_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32", value)) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool Reader::read_u64(std::uint64_t& out) {
  return parse_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

// ---- Literals ----

bool Reader::read_bool(bool& out) {
  const int next = peek();
  if (next == kEnd) return fail_at_next(std::string(kEofValue));
  if (next == 't') {
    ++index_;
    out = true;
    return parse_ident("rue");
  }
  if (next == 'f') {
    ++index_;
    out = false;
    return parse_ident("alse");
  }
  return fail_invalid_type("a boolean");
}

bool Reader::read_null(std::string_view expecting) {
  const int next = peek();
  if (next == kEnd) return fail_at_next(std::string(kEofValue));
  if (next == 'n') {
    ++index_;
    return parse_ident("ull");
  }
  return fail_invalid_type(expecting);
}

bool Reader::read_null_if_present(bool& is_null) {
  is_null = false;
  if (peek() != 'n') return true;
  ++index_;
  if (!parse_ident("ull")) return false;
  is_null = true;
  return true;
}

// ---- Strings ----

bool Reader::read_string_view(std::string_view& out, std::string_view expecting) {
  const int next = peek();
  if (next == kEnd) return fail_at_next(std::string(kEofValue));
  if (next != '"') return fail_invalid_type(expecting);
  ++index_;
  return parse_string(out);
}

bool Reader::read_string(std::string& out, std::string_view expecting) {
  std::string_view view;
  if (!read_string_view(view, expecting)) return false;
  // A large decoded string changes hands instead of being copied; small ones are
  // copied so that the scratch buffer keeps its room for the next string.
  constexpr std::size_t kMoveFrom = 64 * 1024;
  if (view.size() >= kMoveFrom && view.data() == scratch_.data()) {
    out = std::move(scratch_);
    scratch_ = std::string();
    return true;
  }
  out.assign(view);
  return true;
}

std::size_t Reader::escaped_string_bound(std::size_t from) const {
  // The decoded string is never longer than its escaped form, up to the closing quote.
  const std::size_t size = input_.size();
  std::size_t i = from;
  while (i < size) {
    const char c = input_[i];
    if (c == '"') break;
    i += c == '\\' ? 2 : 1;
  }
  return std::min(i, size) - from;
}

bool Reader::parse_string(std::string_view& out) {
  const std::size_t start = index_;
  const std::size_t size = input_.size();
  while (index_ < size && !kStringStop[static_cast<unsigned char>(input_[index_])]) ++index_;
  if (index_ < size && input_[index_] == '"') return end_string(input_.substr(start, index_ - start), out);
  if (index_ == size || input_[index_] != '\\') return fail_in_string();
  // Escapes: decode into scratch_, sized once to the longest the string can be, copying
  // plain bytes as they are scanned.
  make_room(scratch_, escaped_string_bound(start));
  cursor_ = scratch_.data();
  const std::size_t plain = index_ - start;
  std::memcpy(cursor_, input_.data() + start, plain);
  cursor_ += plain;
  for (;;) {
    // Here input_[index_] is a backslash.
    ++index_;
    if (!parse_escape()) return false;
    {
      // Locals: a store through a char pointer could alias the members, which would
      // then be reloaded for every byte.
      const char* const text = input_.data();
      std::size_t at = index_;
      char* to = cursor_;
      while (at < size && !kStringStop[static_cast<unsigned char>(text[at])]) *to++ = text[at++];
      index_ = at;
      cursor_ = to;
    }
    if (index_ < size && input_[index_] == '"') {
      scratch_.resize(static_cast<std::size_t>(cursor_ - scratch_.data()));
      return end_string(scratch_, out);
    }
    if (index_ == size || input_[index_] != '\\') return fail_in_string();
  }
}

bool Reader::end_string(std::string_view decoded, std::string_view& out) {
  out = decoded;
  ++index_;  // the closing quote
  if (mode_ == Input::Bytes && has_non_ascii(out) && !valid_utf8(out)) return fail_here(std::string(kBadUnicode));
  return true;
}

bool Reader::fail_in_string() {
  if (index_ == input_.size()) return fail_here(std::string(kEofString));
  ++index_;
  return fail_here(std::string(kControl));
}

bool Reader::parse_escape() {
  if (index_ >= input_.size()) return fail_here(std::string(kEofString));
  const char c = input_[index_++];
  char decoded = 0;
  switch (c) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u': return parse_unicode_escape();
    default: return fail_here(std::string(kInvalidEscape));
  }
  *cursor_++ = decoded;
  return true;
}

bool Reader::parse_unicode_escape() {
  std::uint16_t first = 0;
  if (!decode_hex_escape(first)) return false;
  // A trailing surrogate opens no pair: it is no character on its own.
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_here(std::string(kBadUnicode));
  if (first < 0xD800 || first > 0xDBFF) {
    cursor_ = platform::unicode::encode_utf8(cursor_, static_cast<char32_t>(first));
    return true;
  }
  // A leading surrogate: the trailing half must follow as another \u escape.
  for (const char expected : {'\\', 'u'}) {
    if (index_ >= input_.size()) return fail_here(std::string(kEofString));
    if (input_[index_++] != expected) return fail_here(std::string(kLoneSurrogate));
  }
  std::uint16_t second = 0;
  if (!decode_hex_escape(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail_here(std::string(kLoneSurrogate));
  const std::uint32_t c = ((static_cast<std::uint32_t>(first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000;
  cursor_ = platform::unicode::encode_utf8(cursor_, static_cast<char32_t>(c));
  return true;
}

bool Reader::decode_hex_escape(std::uint16_t& out) {
  if (input_.size() - index_ < 4) {
    // The rest is taken as the escape. Only when all of it is hex digits does the text
    // end inside the string; a byte that is not cuts the escape short.
    const bool all_hex = std::all_of(input_.begin() + static_cast<std::ptrdiff_t>(index_), input_.end(),
                                     [](char c) { return hex_value(c) >= 0; });
    index_ = input_.size();
    return fail_here(std::string(all_hex ? kEofString : kShortHexEscape));
  }
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(input_[index_ + static_cast<std::size_t>(i)]);
    if (digit < 0) {
      index_ += 4;
      return fail_here(std::string(kShortHexEscape));
    }
    value = value * 16 + digit;
  }
  index_ += 4;
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool Reader::ignore_escape() {
  if (index_ >= input_.size()) return fail_here(std::string(kEofString));
  const char c = input_[index_++];
  switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
      return true;
    case 'u': {
      std::uint16_t ignored = 0;
      return decode_hex_escape(ignored);
    }
    default:
      return fail_here(std::string(kInvalidEscape));
  }
}

bool Reader::ignore_string() {
  const std::size_t size = input_.size();
  for (;;) {
    while (index_ < size && !kStringStop[static_cast<unsigned char>(input_[index_])]) ++index_;
    if (index_ == size) return fail_here(std::string(kEofString));
    const char c = input_[index_];
    if (c == '"') {
      ++index_;
      return true;
    }
    if (c == '\\') {
      ++index_;
      if (!ignore_escape()) return false;
      continue;
    }
    return fail_here(std::string(kControl));
  }
}

// ---- Skipping ----

// Iterative, so that a deeply nested skipped value costs heap, not stack: the open
// brackets are kept in skip_stack_.
bool Reader::skip_value() {
  skip_stack_.clear();
  char enclosing = 0;  // the innermost open bracket, 0 at the top
  for (;;) {
    const int next = peek();
    if (next == kEnd) return fail_at_next(std::string(kEofValue));
    char frame = 0;
    switch (next) {
      case 'n': ++index_; if (!parse_ident("ull")) return false; break;
      case 't': ++index_; if (!parse_ident("rue")) return false; break;
      case 'f': ++index_; if (!parse_ident("alse")) return false; break;
      case '-': ++index_; if (!ignore_integer()) return false; break;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (!ignore_integer()) return false;
        break;
      case '"': ++index_; if (!ignore_string()) return false; break;
      case '[':
      case '{':
        if (enclosing != 0) skip_stack_.push_back(enclosing);
        enclosing = 0;
        ++index_;
        frame = static_cast<char>(next);
        break;
      default:
        return fail_at_next("expected value");
    }

    bool accept_comma = true;
    if (frame != 0) {
      accept_comma = false;
    } else if (enclosing != 0) {
      frame = enclosing;
      enclosing = 0;
    } else if (!skip_stack_.empty()) {
      frame = skip_stack_.back();
      skip_stack_.pop_back();
    } else {
      return true;
    }

    // Close every container that ends here; stop at a comma or a new value.
    for (;;) {
      const int c = peek();
      if (c == ',' && accept_comma) {
        ++index_;
        const int after = peek();
        if ((after == ']' && frame == '[') || (after == '}' && frame == '{')) return fail_at_next("trailing comma");
        break;
      }
      const bool closes = (c == ']' && frame == '[') || (c == '}' && frame == '{');
      if (!closes) {
        if (c == kEnd) return fail_at_next(std::string(frame == '[' ? kEofList : kEofObject));
        if (accept_comma) return fail_at_next(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        break;
      }
      ++index_;
      if (skip_stack_.empty()) return true;
      frame = skip_stack_.back();
      skip_stack_.pop_back();
      accept_comma = true;
    }

    if (frame == '{') {
      const int c = peek();
      if (c == kEnd) return fail_at_next(std::string(kEofObject));
      if (c != '"') return fail_at_next("key must be a string");
      ++index_;
      if (!ignore_string()) return false;
      const int colon_byte = peek();
      if (colon_byte == kEnd) return fail_at_next(std::string(kEofObject));
      if (colon_byte != ':') return fail_at_next("expected `:`");
      ++index_;
    }
    enclosing = frame;
  }
}

// ---- Containers ----

bool Reader::enter() {
  if (--remaining_depth_ == 0) return fail_at_next("recursion limit exceeded");
  ++index_;
  first_ = true;
  return true;
}

bool Reader::next_element(bool& more) {
  more = false;
  const int next = peek();
  if (next == kEnd) return fail_at_next(std::string(kEofList));
  if (next == ']') return true;
  if (first_) {
    first_ = false;
    more = true;
    return true;
  }
  if (next != ',') return fail_at_next("expected `,` or `]`");
  ++index_;
  const int after = peek();
  if (after == ']') return fail_at_next("trailing comma");
  if (after == kEnd) return fail_at_next(std::string(kEofValue));
  more = true;
  return true;
}

bool Reader::next_key(bool& more, std::string_view& key) {
  more = false;
  const int next = peek();
  if (next == kEnd) return fail_at_next(std::string(kEofObject));
  if (next == '}') return true;
  if (first_) {
    first_ = false;
    if (next != '"') return fail_at_next("key must be a string");
  } else {
    if (next != ',') return fail_at_next("expected `,` or `}`");
    ++index_;
    const int after = peek();
    if (after == '}') return fail_at_next("trailing comma");
    if (after == kEnd) return fail_at_next(std::string(kEofValue));
    if (after != '"') return fail_at_next("key must be a string");
  }
  ++index_;
  if (!parse_string(key)) return false;
  more = true;
  return true;
}

bool Reader::colon() {
  const int next = peek();
  if (next == ':') {
    ++index_;
    return true;
  }
  if (next == kEnd) return fail_at_next(std::string(kEofObject));
  return fail_at_next("expected `:`");
}

bool Reader::leave_array() {
  ++remaining_depth_;
  first_ = false;
  const int next = peek();
  if (next == ']') {
    ++index_;
    return true;
  }
  if (next == ',') {
    ++index_;
    if (peek() == ']') return fail_at_next("trailing comma");
    return fail_at_next("trailing characters");
  }
  if (next == kEnd) return fail_at_next(std::string(kEofList));
  return fail_at_next("trailing characters");
}

bool Reader::leave_object() {
  ++remaining_depth_;
  first_ = false;
  const int next = peek();
  if (next == '}') {
    ++index_;
    return true;
  }
  if (next == ',') return fail_at_next("trailing comma");
  if (next == kEnd) return fail_at_next(std::string(kEofObject));
  return fail_at_next("trailing characters");
}

bool Reader::leave_array_failed() {
  const int next = peek();
  if (next == ']') {
    ++index_;
  } else if (next == ',') {
    ++index_;
    peek();
  }
  return fix_position();
}

bool Reader::leave_object_failed() {
  if (peek() == '}') ++index_;
  return fix_position();
}

bool Reader::leave_variant_object() {
  ++remaining_depth_;
  first_ = false;
  const int next = peek();
  if (next == '}') {
    ++index_;
    return true;
  }
  if (next == kEnd) return fail_here(std::string(kEofObject));
  return fail_here("expected value");
}

}  // namespace platform::json
