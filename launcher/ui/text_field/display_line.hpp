#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "launcher/ui/text_field/ranges.hpp"

namespace orvane_launcher::text_field {

// A cursor position of the shaped display text: its x from the line's left edge and
// its byte offset into the display text.
struct LineStop {
  float x = 0;
  std::size_t offset = 0;
};

// A stretch of the line in px from its left edge, left <= right.
struct LineSpan {
  float left = 0;
  float right = 0;
  friend bool operator==(const LineSpan&, const LineSpan&) = default;
};

// The display text shaped as one line, as the field's geometry needs it.
class DisplayLine {
 public:
  virtual ~DisplayLine() = default;
  virtual float width() const = 0;
  // Every cursor position of the display text, its start and end included, ordered by
  // x (so right-to-left runs hit-test by where they are drawn); never empty.
  virtual std::span<const LineStop> stops() const = 0;
  // The x of a display offset: that of the first cursor position at or beyond it; the
  // end's is where the layout puts the end of the text, the line's width when it runs left
  // to right. From the stops unless the line can answer directly.
  virtual float x_position(std::size_t display_offset) const;
  // What the display range [start, end) covers on screen, left to right. Text of one
  // direction covers the one stretch between the x positions of its ends; a line that
  // mixes directions answers one stretch per visual run instead.
  virtual std::vector<LineSpan> spans(std::size_t start, std::size_t end) const;
  // The display offset a press at x lands on: the closest cursor position, a tie going
  // left; beyond either end of the line, the position at that end. A line that mixes
  // directions, where one place can hold two positions and another none, answers from its
  // layout instead.
  virtual std::size_t closest_display_index(float x) const;
};

// The display offset of the character under x, for the input method: the last glyph
// start at or left of x; none at or beyond the line's width.
std::optional<std::size_t> display_index_at(const DisplayLine& line, float x, std::size_t display_length);

// The horizontal scroll that keeps the cursor in view, starting from the last one.
float scroll_offset(float scroll_x, float cursor_x, float line_width, float bounds_width);

// What a frame fills: the cursor on an empty selection, else the selection, one
// rectangle per stretch of the line it covers.
struct FieldRects {
  std::optional<Bounds> cursor;
  std::vector<Bounds> selection;
  float scroll = 0;
};

// Display offsets of one frame, as the prepare step reads them from the field.
struct DisplaySelection {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t cursor = 0;
};

inline constexpr float kCursorWidth = 2.0f;

// The cursor or selection rectangles and the scroll offset of a frame; an empty content
// puts the cursor at x 0 and gives the line no width, whatever the placeholder's.
FieldRects field_rects(const DisplayLine& line, bool content_empty, DisplaySelection selection, Bounds bounds,
                       float scroll_x);

}  // namespace orvane_launcher::text_field
