#pragma once

// What the harnesses share: the input as bytes or as text, a stop that libFuzzer counts
// as a crash, and the compact form of a parsed JSON value.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"
#include "platform/unicode/unicode.hpp"

namespace fuzz_support {

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Text inputs reach the readers only as well-formed UTF-8 (the store turns every document
// into it first), so the raw bytes are made well-formed the same way.
inline std::string text_of(const std::uint8_t* data, std::size_t size) {
  return platform::unicode::to_well_formed_utf8(bytes_of(data, size));
}

// A broken property: reported and counted as a crash with the input that caused it.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

inline void write_value(platform::json::Writer& writer, const platform::json::Value& value) {
  using Kind = platform::json::Value::Kind;
  switch (value.kind()) {
    case Kind::Null:
      writer.null();
      return;
    case Kind::Bool:
      writer.boolean(value.as_bool());
      return;
    case Kind::Number: {
      const platform::json::Number& number = value.as_number();
      if (number.kind == platform::json::Number::Kind::Unsigned) writer.number(number.u);
      else if (number.kind == platform::json::Number::Kind::Signed) writer.number(number.i);
      else writer.number(number.f);
      return;
    }
    case Kind::String:
      writer.string(value.as_string());
      return;
    case Kind::Array:
      writer.begin_array();
      for (const platform::json::Value& element : value.as_array()) write_value(writer, element);
      writer.end_array();
      return;
    case Kind::Object:
      writer.begin_object();
      for (const platform::json::Value::Member& member : value.as_object()) {
        writer.key(member.key);
        write_value(writer, member.value);
      }
      writer.end_object();
      return;
  }
}

// Two parsed values alike, floating-point numbers within a few units in the last place:
// the reader turns long decimal texts into doubles as serde_json does without its exact
// float mode, which may land a step away from the correctly rounded double, and the
// shortest form of that double may read back a step further still.
inline constexpr std::int64_t kFloatSteps = 4;
inline bool alike(const platform::json::Value& a, const platform::json::Value& b) {
  using Kind = platform::json::Value::Kind;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Number: {
      const platform::json::Number& x = a.as_number();
      const platform::json::Number& y = b.as_number();
      if (x.kind != platform::json::Number::Kind::Float || y.kind != platform::json::Number::Kind::Float) return x == y;
      if (x.f == y.f) return true;
      if (std::signbit(x.f) != std::signbit(y.f)) return false;
      const auto bits_x = std::bit_cast<std::int64_t>(x.f);
      const auto bits_y = std::bit_cast<std::int64_t>(y.f);
      return (bits_x > bits_y ? bits_x - bits_y : bits_y - bits_x) <= kFloatSteps;
    }
    case Kind::Array: {
      if (a.as_array().size() != b.as_array().size()) return false;
      for (std::size_t i = 0; i < a.as_array().size(); ++i) {
        if (!alike(a.as_array()[i], b.as_array()[i])) return false;
      }
      return true;
    }
    case Kind::Object: {
      if (a.as_object().size() != b.as_object().size()) return false;
      for (std::size_t i = 0; i < a.as_object().size(); ++i) {
        if (a.as_object()[i].key != b.as_object()[i].key) return false;
        if (!alike(a.as_object()[i].value, b.as_object()[i].value)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

inline std::string compact(const platform::json::Value& value) {
  platform::json::Writer writer;
  write_value(writer, value);
  return writer.take();
}

}  // namespace fuzz_support
