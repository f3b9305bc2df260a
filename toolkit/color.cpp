/*
 * Formats a colour as lowercase hex, each channel clamped and rounded to a byte: 0.5 gives 127.5,
 * so 128, written 80.
 */
#include "toolkit/color.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace toolkit {

std::string Rgba::hex() const {
  auto byte = [](float v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
  // Nine characters at most, plus the terminator.
  char text[10];
  if (a >= 1.f) {
    std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(r), byte(g), byte(b));
  } else {
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", byte(r), byte(g), byte(b), byte(a));
  }
  return text;
}

}  // namespace toolkit
