#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/color.hpp"
#include "toolkit/geometry.hpp"

namespace toolkit {

// A length: automatic, logical pixels, or a percentage of the containing size.
struct Length {
  enum class Kind : std::uint8_t { automatic, px, percent };
  Kind kind = Kind::automatic;
  float value = 0;

  friend bool operator==(const Length&, const Length&) = default;
  // Pixels, a percentage resolved against `base`, or nothing (auto, or a percentage of an unknown base).
  std::optional<float> resolve(std::optional<float> base) const {
    if (kind == Kind::px) return value;
    if (kind == Kind::percent && base) return *base * value / 100.f;
    return std::nullopt;
  }
};
constexpr Length px(float v) { return {Length::Kind::px, v}; }
constexpr Length percent(float v) { return {Length::Kind::percent, v}; }
constexpr Length full() { return percent(100); }

// Layout model: flex (row or column), or block (children stacked, as wide as the content box, never grown or shrunk).
enum class Display : std::uint8_t { block, flex };
enum class Direction : std::uint8_t { row, column };
enum class Justify : std::uint8_t { start, end, center, space_between, space_around, space_evenly };
enum class Align : std::uint8_t { automatic, start, end, center, stretch };
enum class Position : std::uint8_t { static_, relative, absolute };
enum class Overflow : std::uint8_t { visible, hidden, scroll };
enum class Cursor : std::uint8_t { arrow, pointing_hand, ibeam };

// Line height: the font's own ("normal"), pixels, or a factor of the text size.
struct LineHeight {
  enum class Kind : std::uint8_t { normal, px, factor };
  Kind kind = Kind::normal;
  float value = 0;
  friend bool operator==(const LineHeight&, const LineHeight&) = default;
};
constexpr LineHeight line_height_px(float v) { return {LineHeight::Kind::px, v}; }
constexpr LineHeight line_height_factor(float v) { return {LineHeight::Kind::factor, v}; }

// Text properties; every one that is set is inherited by the element's descendants.
struct TextStyle {
  std::optional<std::string> family;
  std::optional<float> size;
  std::optional<int> weight;  // 100..900
  std::optional<Rgba> color;
  std::optional<LineHeight> line_height;
  std::optional<bool> nowrap;    // one line, no wrapping
  std::optional<bool> ellipsis;  // a line that does not fit ends with "…"

  // Fills what this style leaves unset from `parent`.
  TextStyle inherit(const TextStyle& parent) const;
};

// The text style every window starts from.
struct ResolvedText {
  std::string family = ".SystemUIFont";
  float size = 16;
  int weight = 400;
  Rgba color = rgb(0x000000);
  LineHeight line_height;
  bool nowrap = false;
  bool ellipsis = false;
};
ResolvedText resolve(const TextStyle& style);

// The paint-only properties that hover and focus styles may change; layout never depends on them.
struct PaintRefinement {
  std::optional<Fill> background;
  std::optional<Rgba> border_color;
  std::optional<Rgba> text_color;
  std::optional<float> opacity;
  std::optional<Cursor> cursor;

  void apply_over(const PaintRefinement& other);  // other's set fields win
};

struct Style {
  Display display = Display::block;
  Direction direction = Direction::row;
  bool wrap = false;
  Justify justify = Justify::start;
  Align align_items = Align::stretch;
  Align align_self = Align::automatic;
  float row_gap = 0;     // between lines of a wrapping row, and between items of a column
  float column_gap = 0;  // between items of a row, and between lines of a wrapping column

  float grow = 0;
  float shrink = 1;
  Length basis;

  Length width, height;
  Length min_width, min_height;
  Length max_width, max_height;

  Edges padding;
  Edges margin;
  Edges border;  // widths
  Rgba border_color = transparent();
  Corners radii;

  Position position = Position::static_;
  Sides<Length> inset;  // top, right, bottom, left; auto where not set

  Overflow overflow_x = Overflow::visible;
  Overflow overflow_y = Overflow::visible;

  Fill background;
  float opacity = 1;
  std::optional<Cursor> cursor;

  TextStyle text;

  bool is_row() const { return display == Display::flex && direction == Direction::row; }
  bool clips() const { return overflow_x != Overflow::visible || overflow_y != Overflow::visible; }
  bool positioned() const { return position != Position::static_; }
};

}  // namespace toolkit
