#pragma once

#include <cstddef>

namespace orvane_launcher::text_field {

// Byte offsets into UTF-8 text, each on a character boundary; start <= end.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;

  bool empty() const { return start >= end; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Offsets in UTF-16 code units: only the input method counts this way.
struct Utf16Range {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

// Window pixels.
struct Point {
  float x = 0;
  float y = 0;
};

struct Bounds {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  float right() const { return x + width; }
  float bottom() const { return y + height; }
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

}  // namespace orvane_launcher::text_field
