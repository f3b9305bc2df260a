/*
 * Appends JSON text to a string, compact or indented. Writer keeps one flag per open container in
 * has_value_: the flag tells whether a comma is due, and the number of flags gives the
 * indentation. Each value passes through before_value() before its own text, while key() writes
 * the separators for its member and leaves after_key_ set for the value that follows. Begin and
 * end calls must pair up, and within an object each value needs a key() call first.
 */
#include "platform/json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "platform/json/reader.hpp"

namespace platform::json {
namespace {

// 0: written as is; otherwise the letter after the backslash ('u' for \u00xx).
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  // These entries overwrite the 'u' set by the loop, so they must come after it.
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

template <class T>
void append_integer(std::string& out, T value) {
  // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot run
  // out of room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed. Their
    // entries are 0, so UTF-8 sequences pass through unchanged.
    const char escape = kEscape[static_cast<unsigned char>(text[i])];
    if (escape == 0) continue;
    // start marks the first byte not yet written, so plain runs are copied whole. For a, line
    // feed, b this appends "a", then the escape, and the final append adds "b".
    out.append(text.data() + start, i - start);
    out.push_back('\\');
    out.push_back(escape);
    if (escape == 'u') {
      constexpr char kHex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(text[i]);
      out.append("00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
  out.push_back('"');
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(has_value_.size() * 2, ' ');
}

void Writer::before_value() {
  // key() has already written the comma and the indentation, so a member's value adds neither.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_value_.empty()) return;  // the top-level value
  if (has_value_.back()) out_.push_back(',');
  if (style_ == Style::Pretty) newline_indent();
  has_value_.back() = true;
}

// Needs an open object, because back() has no meaning on an empty stack.
Writer& Writer::key(std::string_view name) {
  if (has_value_.back()) out_.push_back(',');
  if (style_ == Style::Pretty) newline_indent();
  has_value_.back() = true;
  write_string(out_, name);
  out_.append(style_ == Style::Pretty ? ": " : ":");
  after_key_ = true;
  return *this;
}

Writer& Writer::open(char bracket) {
  // Must run before the push, so that the comma and the flag go to the parent and not to the new
  // container.
  before_value();
  out_.push_back(bracket);
  has_value_.push_back(false);
  return *this;
}

Writer& Writer::close(char bracket) {
  const bool had_value = has_value_.back();
  // Popping before the newline puts the closing bracket one level further out than the contents.
  // An empty container gets no newline and stays "{}" or "[]".
  has_value_.pop_back();
  if (style_ == Style::Pretty && had_value) newline_indent();
  out_.push_back(bracket);
  return *this;
}

Writer& Writer::begin_object() { return open('{'); }
Writer& Writer::end_object() { return close('}'); }
Writer& Writer::begin_array() { return open('['); }
Writer& Writer::end_array() { return close(']'); }

Writer& Writer::string(std::string_view text) {
  before_value();
  write_string(out_, text);
  return *this;
}

Writer& Writer::number(std::uint64_t value) {
  before_value();
  append_integer(out_, value);
  return *this;
}

Writer& Writer::number(std::int64_t value) {
  before_value();
  append_integer(out_, value);
  return *this;
}

Writer& Writer::number(double value) {
  before_value();
  // JSON has no form for NaN or infinity.
  out_.append(std::isfinite(value) ? format_double(value) : "null");
  return *this;
}

Writer& Writer::rounded_number(double value, int decimals) {
  before_value();
  if (!std::isfinite(value)) {
    out_.append("null");
    return *this;
  }
  // The largest double in fixed form: 309 digits, a sign, a point and the decimals.
  char buffer[330];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                    std::clamp(decimals, 0, 9));
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // Zeros are cut only behind a decimal point, otherwise 100 would shrink to "1". With two
  // decimals 2.5 goes from "2.50" to "2.5", and 3 from "3.00" to "3".
  if (text.find('.') != std::string_view::npos) {
    while (text.back() == '0') text.remove_suffix(1);
    if (text.back() == '.') text.remove_suffix(1);
  }
  // Small negative values can round to zero and keep their sign: -0.001 with two decimals gives
  // "-0.00", trimmed to "-0", and is written as "0".
  out_.append(text == "-0" ? std::string_view("0") : text);
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}

}  // namespace platform::json
