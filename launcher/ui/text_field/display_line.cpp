#include "launcher/ui/text_field/display_line.hpp"

#include <algorithm>

namespace orvane_launcher::text_field {

float DisplayLine::x_position(std::size_t display_offset) const {
  // The nearest position at or after the offset in text order; in left-to-right text
  // that is also the first one in the line's order.
  std::optional<LineStop> best;
  for (const LineStop& stop : stops()) {
    if (stop.offset < display_offset) continue;
    if (!best || stop.offset < best->offset) best = stop;
  }
  return best ? best->x : width();
}

std::vector<LineSpan> DisplayLine::spans(std::size_t start, std::size_t end) const {
  const float start_x = x_position(start);
  const float end_x = x_position(end);
  return {LineSpan{std::min(start_x, end_x), std::max(start_x, end_x)}};
}

std::size_t DisplayLine::closest_display_index(float x) const {
  const std::span<const LineStop> stops = this->stops();
  // Left of the leftmost stop (offset 0 at x 0 in left-to-right text) and right of the
  // rightmost one (the end, in left-to-right text) the press takes that stop.
  LineStop previous = stops.front();
  for (const LineStop& stop : stops) {
    if (stop.x >= x) return (stop.x - x) < (x - previous.x) ? stop.offset : previous.offset;
    previous = stop;
  }
  return previous.offset;
}

std::optional<std::size_t> display_index_at(const DisplayLine& line, float x, std::size_t display_length) {
  if (x >= line.width()) return std::nullopt;
  std::size_t index = 0;
  for (const LineStop& stop : line.stops()) {
    if (stop.x > x) break;
    if (stop.offset < display_length) index = stop.offset;
  }
  return index;
}

float scroll_offset(float scroll_x, float cursor_x, float line_width, float bounds_width) {
  const float visible = std::max(bounds_width - 2.0f, 0.0f);
  float s = scroll_x;
  if (cursor_x - s > visible) s = cursor_x - visible;
  if (s > cursor_x) s = cursor_x;
  s = std::min(s, std::max(line_width - visible, 0.0f));
  return std::max(s, 0.0f);
}

FieldRects field_rects(const DisplayLine& line, bool content_empty, DisplaySelection selection, Bounds bounds,
                       float scroll_x) {
  const float cursor_x = content_empty ? 0.0f : line.x_position(selection.cursor);
  const float line_width = content_empty ? 0.0f : line.width();
  FieldRects rects;
  rects.scroll = scroll_offset(scroll_x, cursor_x, line_width, bounds.width);
  const float left = bounds.x - rects.scroll;
  if (selection.start >= selection.end) {
    rects.cursor = Bounds{left + cursor_x, bounds.y, kCursorWidth, bounds.height};
    return rects;
  }
  for (const LineSpan& span : line.spans(selection.start, selection.end)) {
    rects.selection.push_back(Bounds{left + span.left, bounds.y, span.right - span.left, bounds.height});
  }
  return rects;
}

}  // namespace orvane_launcher::text_field
