#include "launcher/ui/text_field/toolkit_line.hpp"

#include <algorithm>

namespace orvane_launcher::text_field {

namespace {

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::span<const LineStop> ToolkitLine::stops() const {
  if (!stops_.empty()) return stops_;
  const std::string& text = line_.text;
  const std::vector<std::size_t> starts = cluster_starts_();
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

}  // namespace orvane_launcher::text_field
