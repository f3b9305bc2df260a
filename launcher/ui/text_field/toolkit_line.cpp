#include "launcher/ui/text_field/toolkit_line.hpp"

#include <algorithm>

namespace orvane_launcher::text_field {

namespace {

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Neighbouring stretches that touch are one, as a layout draws a selection over runs of
// two fonts in one direction.
std::vector<LineSpan> joined(const std::vector<toolkit::ShapedLine::Span>& pieces) {
  constexpr float kTouching = 0.01f;
  std::vector<LineSpan> spans;
  for (const auto& piece : pieces) {
    if (!spans.empty() && piece.left <= spans.back().right + kTouching) {
      spans.back().right = std::max(spans.back().right, piece.right);
    } else {
      spans.push_back({piece.left, piece.right});
    }
  }
  return spans;
}

}  // namespace

const std::vector<std::size_t>& ToolkitLine::cluster_starts() const {
  if (!starts_) starts_ = cluster_starts_();
  return *starts_;
}

std::span<const LineStop> ToolkitLine::stops() const {
  if (!stops_.empty()) return stops_;
  const std::string& text = line_.text;
  const std::vector<std::size_t>& starts = cluster_starts();
  stops_.reserve(starts.size() + 1);
  if (line_.edge_at) {
    for (const std::size_t start : starts) {
      if (start < text.size()) stops_.push_back({line_.edge_at(start), start});
    }
  } else {
    // One glyph per character: the marks and modifiers inside a cluster are no stops.
    for (const auto& glyph : line_.glyphs) {
      if (std::binary_search(starts.begin(), starts.end(), glyph.index)) stops_.push_back({glyph.x, glyph.index});
    }
  }
  stops_.push_back({line_.end_x, text.size()});
  std::stable_sort(stops_.begin(), stops_.end(), [](const LineStop& a, const LineStop& b) { return a.x < b.x; });
  return stops_;
}

float ToolkitLine::x_of(std::size_t display_offset) const {
  if (!line_.edge_at) return ShapedLine::x_of(display_offset);
  const std::string& text = line_.text;
  while (display_offset < text.size() && is_continuation_byte(text[display_offset])) ++display_offset;
  if (display_offset >= text.size()) return line_.end_x;
  return line_.edge_at(display_offset);
}

bool ToolkitLine::mixes_directions() const {
  if (mixed_) return *mixed_;
  bool left_to_right = false;
  bool right_to_left = false;
  if (line_.spans_of && line_.cursor_at && line_.character_at) {
    for (const auto& piece : line_.spans_of(0, line_.text.size())) {
      (piece.right_to_left ? right_to_left : left_to_right) = true;
    }
  }
  mixed_ = left_to_right && right_to_left;
  return *mixed_;
}

std::vector<LineSpan> ToolkitLine::spans(std::size_t start, std::size_t end) const {
  if (!mixes_directions()) return ShapedLine::spans(start, end);
  return joined(line_.spans_of(start, end));
}

std::size_t ToolkitLine::offset_at(float x) const {
  if (!mixes_directions()) return ShapedLine::offset_at(x);
  const std::size_t size = line_.text.size();
  const std::size_t under = line_.character_at(x);
  if (under >= size) return size;
  const auto [start, end] = cluster_around(under);
  // The edge of the cluster under the press nearer to it, its start being the right edge
  // in a right-to-left run. The layout's own cursor can step past a letter with marks.
  const std::vector<toolkit::ShapedLine::Span> pieces = line_.spans_of(start, end);
  const std::vector<LineSpan> drawn = joined(pieces);
  if (drawn.size() == 1 && drawn.front().left <= x && x <= drawn.front().right) {
    const bool nearer_left = x - drawn.front().left <= drawn.front().right - x;
    return nearer_left != pieces.front().right_to_left ? start : end;
  }
  // Part of a glyph that draws two clusters (lam-alef), whose share of it the layout
  // cannot tell: its own cursor, on a cluster boundary.
  return cluster_around(line_.cursor_at(x)).first;
}

std::pair<std::size_t, std::size_t> ToolkitLine::cluster_around(std::size_t offset) const {
  const std::size_t size = line_.text.size();
  if (offset >= size) return {size, size};
  const std::vector<std::size_t>& starts = cluster_starts();
  const auto next = std::upper_bound(starts.begin(), starts.end(), offset);
  return {next == starts.begin() ? 0 : *(next - 1), next == starts.end() ? size : *next};
}

}  // namespace orvane_launcher::text_field
