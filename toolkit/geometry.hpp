/*
 * Small value types for positions, sizes, rectangles and values per side or corner, compared
 * member by member with exact float equality. Nothing stops a negative width or radius from being
 * stored; the helpers that compute with them treat it as empty or zero.
 */
#pragma once

#include <algorithm>
#include <cmath>

namespace toolkit {

// Logical pixels, 32-bit floats, y growing downwards.
struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
  Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  Point operator-(Point o) const { return {x - o.x, y - o.y}; }
};

struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  friend bool operator==(const Rect&, const Rect&) = default;
  float left() const { return x; }
  float top() const { return y; }
  float right() const { return x + width; }
  float bottom() const { return y + height; }
  Size size() const { return {width, height}; }
  Point origin() const { return {x, y}; }
  bool empty() const { return width <= 0 || height <= 0; }
  // Edges count as inside.
  bool contains(Point p) const { return p.x >= x && p.x <= right() && p.y >= y && p.y <= bottom(); }
  // Rectangles that don't overlap give a zero width or height, not a negative one: {0, 0, 10, 10}
  // with {20, 5, 10, 10} gives {20, 5, 0, 5}, which is empty().
  Rect intersect(const Rect& o) const {
    const float l = std::max(x, o.x), t = std::max(y, o.y);
    const float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    return {l, t, std::max(0.f, r - l), std::max(0.f, b - t)};
  }
};

// Per side: top, right, bottom, left.
template <class T>
struct Sides {
  T top{};
  T right{};
  T bottom{};
  T left{};
  friend bool operator==(const Sides&, const Sides&) = default;
  static Sides all(T v) { return {v, v, v, v}; }
  // `x` goes to left and right, `y` to top and bottom: xy(8, 2) has top 2, right 8, bottom 2, left
  // 8.
  static Sides xy(T x, T y) { return {y, x, y, x}; }
};
using Edges = Sides<float>;

// Corner radii: top left, top right, bottom right, bottom left.
struct Corners {
  float top_left = 0;
  float top_right = 0;
  float bottom_right = 0;
  float bottom_left = 0;
  friend bool operator==(const Corners&, const Corners&) = default;
  static Corners all(float r) { return {r, r, r, r}; }
  bool any() const { return top_left > 0 || top_right > 0 || bottom_right > 0 || bottom_left > 0; }
  // Each radius clamped to half the shorter side of `size` (9999 means fully rounded).
  Corners clamped(Size size) const {
    // For a size of 40 by 20 the limit is 10, so 9999 becomes 10 and 4 stays 4. The outer max
    // keeps the limit from going below zero, as std::clamp needs its bounds in order.
    const float limit = std::max(0.f, std::min(size.width, size.height) / 2);
    return {std::clamp(top_left, 0.f, limit), std::clamp(top_right, 0.f, limit),
            std::clamp(bottom_right, 0.f, limit), std::clamp(bottom_left, 0.f, limit)};
  }
};

}  // namespace toolkit
