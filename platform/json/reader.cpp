/*
 * Reads JSON on demand, moving one index, index_, forward through the input while the caller asks
 * for values in the order it expects them. Value readers skip whitespace, choose by the next byte
 * and return false once a failure is recorded; the first failure is the one kept. A container is
 * read by enter, then next_element or next_key with colon before each value, then the matching
 * leave method. Strings without escapes come back as views into the input, others are decoded into
 * the shared buffer scratch_. Values nobody wants go through skip_value, which checks their syntax
 * without decoding them.
 */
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

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kShortHexEscape = "unexpected end of hex escape";
constexpr std::string_view kControl = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kBadUnicode = "invalid unicode code point";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";

// Takes the int that peek() returns, so callers need no cast back to char.
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
// Just the four whitespace bytes of JSON; a form feed or vertical tab, which isspace would accept,
// counts as an unexpected byte.
constexpr bool is_whitespace(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Bytes that end the plain run of a string: the quote, the backslash, control characters.
constexpr std::array<bool, 256> kStringStop = [] {
  // All other entries stay false, including 0x80 and up, so UTF-8 sequences pass as plain bytes
  // and are left to end_string. Indexing needs the cast to unsigned char, since a negative char
  // would fall outside the table.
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
    // Emptied first, so that reserve has no old bytes to copy into the new pages before the advice
    // is given.
    buffer.clear();
    buffer.reserve(size);
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    // Advice must cover whole huge pages, so the start is rounded up and the end down. With begin
    // at 0x300000 and a size of 0x400000, first is 0x400000 and last is 0x600000: one huge page.
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    // Only advice: where the system declines, the buffer works the same.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  // The growth writes zeros and so touches the pages, which is why it follows the advice. It also
  // makes all `size` bytes part of the string, so that they may be written through data().
  buffer.resize(size);
}

// Gives 0 to 15, or -1 for a byte that is no hex digit; callers test for a negative result.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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
    // The range allowed for the second byte only. Four lead bytes narrow it below; later bytes
    // always use 0x80 to 0xBF.
    unsigned char low = 0x80, high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII. They end
    // in the final else, as do stray continuation bytes and leads above 0xF4.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // E0 A0 80 is U+0800, the first character that needs three bytes; a lower second byte would
      // be overlong.
      if (c == 0xE0) low = 0xA0;
      // ED 9F BF is U+D7FF; from ED A0 on, the surrogates begin.
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      // F0 90 80 80 is U+10000, the first character that needs four bytes, and F4 8F BF BF is
      // U+10FFFF, the last one there is.
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Must come before p[1] is read: a sequence cut off by the end of the text is malformed.
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += length;
  }
  return true;
}

// Lets end_string skip the full UTF-8 check for pure ASCII, which is always well formed.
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

// Works on the decimal digits and the place of the point: values from 1e-5 up to but not including
// 1e16 are written out in full, others with an exponent. The sign comes from signbit, so negative
// zero gives "-0.0".
std::string format_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) return out + "0.0";
  // The shortest digits that read back, then laid out as serde_json (ryu) does.
  char buffer[64];
  // Scientific form puts one digit before the point and always has an exponent. At most 17 digits,
  // a point and an exponent such as e-308 are written, so the buffer cannot run out.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars reads a minus sign but rejects a plus, which is therefore stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  // For 1234.5 the text is 1.2345e+03: digits "12345", exponent 3, length 5, so k is -1 and kk,
  // the count of digits before the point, is 4.
  const int k = exponent - (length - 1);  // value = digits * 10^k
  const int kk = length + k;              // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= 16) {
    // A whole number: 1e15 has k 15 and kk 16 and is padded with 15 zeros, while 1e16 has kk 17
    // and falls through to the exponent form.
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // Here k is negative, so kk is less than the number of digits and at least one digit follows
    // the point.
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // For 0.00012 the digits are "12" and kk is -3, so three zeros go between the point and the
    // digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // One digit before the point makes the exponent kk - 1: 1.5e300 has kk 301. No plus sign is
    // written.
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

// Empty when the number cannot be an unsigned value whatever its size: a negative integer or a
// real double. The upper limit is left to parse_unsigned.
std::optional<std::uint64_t> unsigned_value(const Number& number) {
  if (number.kind == Number::Kind::Unsigned) return number.u;
  if (number.kind == Number::Kind::Float && number.integer_zero) return 0;
  return std::nullopt;
}

std::string describe_string(std::string_view decoded) { return "string " + unicode::quoted(decoded); }

// The input is viewed, not copied, so it must outlive the reader and the string views taken from
// it. The mode decides whether end_string checks strings for UTF-8.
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

// Always returns false, so that callers can fail and return in one statement. Once a failure is
// stored, later ones are dropped, so an outer reader cannot overwrite the cause found further in.
bool Reader::set_error(std::string message, std::size_t index, bool positioned) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = positioned;
  error_.message = std::move(message);
  if (positioned) error_.line = line_of(index, error_.column);
  return false;
}

// Leaves the position open; fix_position fills it in later from wherever index_ stands by then.
bool Reader::fail(std::string message) { return set_error(std::move(message), index_, false); }

bool Reader::fail_here(std::string message) { return set_error(std::move(message), index_, true); }

// For a byte that was looked at but not consumed: the position counts it as read. At the end of
// input there is no such byte, hence the limit to the input's size.
bool Reader::fail_at_next(std::string message) {
  return set_error(std::move(message), std::min(input_.size(), index_ + 1), true);
}

// Acts only on a failure still without a position, and returns false in either case, so it can end
// a failing path.
bool Reader::fix_position() {
  if (failed_ && !positioned_) {
    positioned_ = true;
    error_.line = line_of(index_, error_.column);
  }
  return false;
}

// Consumes a scalar before reporting it, so the position falls after it; for an array or object,
// index_ stays at the opening bracket. A scalar that is itself malformed reports that error
// instead. With `true` where a u32 is wanted, the message is: invalid type: boolean `true`,
// expected u32.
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
  // Only whitespace may remain after the document's value.
  if (failed_) return false;
  if (peek() != kEnd) return fail_at_next("trailing characters");
  return true;
}

int Reader::peek() {
  while (index_ < input_.size() && is_whitespace(static_cast<unsigned char>(input_[index_]))) ++index_;
  // index_ now stands on the byte returned, so a caller consumes exactly that byte with ++index_.
  return peek_raw();
}

// Matches what is left of a literal whose first letter the caller has consumed. A wrong byte is
// consumed before failing, so the position includes it. What follows the literal is not looked at:
// after `nullx` the x is left for the next call.
bool Reader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (index_ >= input_.size()) return fail_here(std::string(kEofValue));
    if (input_[index_++] != expected) return fail_here("expected ident");
  }
  return true;
}

// ---- Numbers ----

bool Reader::read_number(Number& out) {
  // scan_number must start on the number's first byte, so whitespace is skipped here.
  peek();
  NumberFailure failure;
  return scan_number(input_, index_, out, failure) || fail_number(failure);
}

bool Reader::fail_number(const NumberFailure& failure) {
  return failure.at_next ? fail_at_next(std::string(failure.message)) : fail_here(std::string(failure.message));
}

// Separates a wrong type from a wrong value. Against the u32 limit, 4294967296 and -5 are integers
// and give "invalid value", while 1.5 is a double and gives "invalid type". `out` is written only
// on success.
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
  // The limit passed here is what makes the narrowing cast below lossless.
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
    // Set before the rest of the literal is checked, so `out` has a meaning only when the call
    // returns true.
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

// When no null is there it returns true without consuming the value, which the caller then reads.
// The end of input also counts as no null and is left for that next read to report.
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
  // The view may point into scratch_, which the next string with escapes overwrites, so it must be
  // used or copied before reading on.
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
  // The address tells a decoded string from a view into the input, which can only be copied.
  // parse_string has already cut scratch_ to the decoded length, so the whole buffer is the
  // string.
  if (view.size() >= kMoveFrom && view.data() == scratch_.data()) {
    out = std::move(scratch_);
    // A moved-from string has unspecified contents; this puts it back to a known empty state.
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
    // A backslash takes the next byte with it, so an escaped quote does not end the scan. If the
    // backslash is the last byte of the input, i passes the end, hence the limit below.
    i += c == '\\' ? 2 : 1;
  }
  return std::min(i, size) - from;
}

// Expects index_ just after the opening quote. A string without escapes is returned as a view with
// no copy; the first backslash switches to decoding into scratch_.
bool Reader::parse_string(std::string_view& out) {
  const std::size_t start = index_;
  const std::size_t size = input_.size();
  while (index_ < size && !kStringStop[static_cast<unsigned char>(input_[index_])]) ++index_;
  if (index_ < size && input_[index_] == '"') return end_string(input_.substr(start, index_ - start), out);
  if (index_ == size || input_[index_] != '\\') return fail_in_string();
  // Escapes: decode into scratch_, sized once to the longest the string can be, copying
  // plain bytes as they are scanned.
  make_room(scratch_, escaped_string_bound(start));
  // Writes through cursor_ are not checked against the buffer's end. They fit because the bound
  // covers the whole escaped text, and scratch_ must not be resized until the closing quote or the
  // pointer could dangle.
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
      // Drops the room that the escapes did not need: `a\nb` is four bytes in the input and three
      // once decoded.
      scratch_.resize(static_cast<std::size_t>(cursor_ - scratch_.data()));
      return end_string(scratch_, out);
    }
    if (index_ == size || input_[index_] != '\\') return fail_in_string();
  }
}

bool Reader::end_string(std::string_view decoded, std::string_view& out) {
  out = decoded;
  ++index_;  // the closing quote
  // Runs on the decoded text once the quote is consumed, so a failure is placed after the string,
  // not at the bad byte.
  if (mode_ == Input::Bytes && has_non_ascii(out) && !valid_utf8(out)) return fail_here(std::string(kBadUnicode));
  return true;
}

// Called where the scan stopped at neither a quote nor a backslash, which leaves the end of input
// or a control character. The latter is consumed so that the position includes it.
bool Reader::fail_in_string() {
  if (index_ == input_.size()) return fail_here(std::string(kEofString));
  ++index_;
  return fail_here(std::string(kControl));
}

// Starts after the backslash and writes the decoded character through cursor_. The escape's letter
// is consumed before it is judged, so an invalid one is included in the position.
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
  // Neither half of a surrogate pair: the four digits are the character itself.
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
  // index_ is at most the input's size here, as the `u` was just consumed, so the subtraction
  // cannot wrap.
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
      // All four bytes are consumed whichever one is bad, so the position is the same for each of
      // them.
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

// Starts after the opening quote and leaves scratch_ alone, so a view taken from it earlier stays
// valid. UTF-8 is not checked in skipped text.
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
  // Each round reads one value or opening bracket, then closes whatever ends there. For `[[1],2]`
  // the outer bracket is pushed when the inner one opens, the first `]` pops it again, the comma
  // leads on to 2, and the last `]` finds the stack empty and returns. The depth limit of enter
  // does not apply here.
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
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        NumberFailure failure;
        if (!skip_number(input_, index_, failure)) return fail_number(failure);
        break;
      }
      case '"': ++index_; if (!ignore_string()) return false; break;
      case '[':
      case '{':
        // The stack holds only the outer brackets; the innermost one is kept in `enclosing` or
        // `frame`.
        if (enclosing != 0) skip_stack_.push_back(enclosing);
        enclosing = 0;
        ++index_;
        frame = static_cast<char>(next);
        break;
      default:
        return fail_at_next("expected value");
    }

    // A comma or a closing bracket must follow a finished value. Just after an opening bracket a
    // comma is not allowed, but the container may close at once or go on to its first value.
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
        // Another value or key follows; a closing bracket of the wrong kind, as in `[1,}`, is
        // rejected when that is read.
        break;
      }
      const bool closes = (c == ']' && frame == '[') || (c == '}' && frame == '{');
      if (!closes) {
        if (c == kEnd) return fail_at_next(std::string(frame == '[' ? kEofList : kEofObject));
        if (accept_comma) return fail_at_next(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        break;
      }
      ++index_;
      // With no outer bracket left, the one just closed was the outermost and the value is
      // complete.
      if (skip_stack_.empty()) return true;
      frame = skip_stack_.back();
      skip_stack_.pop_back();
      // The closed container is itself a finished value of its parent, so a comma may now follow.
      accept_comma = true;
    }

    if (frame == '{') {
      // Key and colon are consumed here, so that the outer loop always starts at a value, in
      // objects as in arrays.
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
  // The caller must have seen the opening bracket with peek(), as it is consumed unchecked. The
  // count is taken before the test: with 3 left, two nested containers open and the third fails.
  // leave_array, leave_object and leave_variant_object give the level back.
  if (--remaining_depth_ == 0) return fail_at_next("recursion limit exceeded");
  ++index_;
  // One flag serves all levels. That works because it is cleared before a first element or key is
  // read, and again on leaving, so a parent never takes its next element for the first.
  first_ = true;
  return true;
}

// Returning true with `more` false means that `]` is next; it stays unconsumed for leave_array.
// The first element's opening byte is not checked here but by whatever reads the element.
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
  // After a comma a value is due, so `[1,` reports a missing value where `[1` reports an
  // unfinished list.
  if (after == kEnd) return fail_at_next(std::string(kEofValue));
  more = true;
  return true;
}

// Leaves `}` for leave_object in the same way. The key may be a view into scratch_, so it must be
// compared or copied before the value is read; colon() comes next.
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

// Also meets a caller that stopped reading early: after two elements, `[1,2,3]` fails with
// "trailing characters" and `[1,2,]` with "trailing comma". The level is given back even when this
// fails.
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

// For leaving after an element has failed: steps over a closing bracket or a comma first, so that
// a failure still without a position is placed after it. A position already set does not change.
bool Reader::leave_array_failed() {
  const int next = peek();
  if (next == ']') {
    ++index_;
  } else if (next == ',') {
    ++index_;
    // Called only to move index_ over the whitespace after the comma.
    peek();
  }
  return fix_position();
}

bool Reader::leave_object_failed() {
  if (peek() == '}') ++index_;
  return fix_position();
}

// Accepts nothing but the closing brace after the value, so a comma fails too. The position is
// index_ itself, one byte less than leave_object reports.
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
