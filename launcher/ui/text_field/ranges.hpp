#pragma once

#include <cstddef>

#include "toolkit/geometry.hpp"
#include "toolkit/input.hpp"

namespace orvane_launcher::text_field {

// Byte offsets into UTF-8 text, each on a character boundary; start <= end.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;

  bool empty() const { return start >= end; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Offsets in UTF-16 code units: only the input method counts this way.
using Utf16Range = toolkit::Utf16Range;
// Window pixels.
using Point = toolkit::Point;
using Bounds = toolkit::Rect;

}  // namespace orvane_launcher::text_field
