#include "launcher/ui/text_field/toolkit_line.hpp"

#include <algorithm>

namespace orvane_launcher::text_field {

namespace {

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::span<const LineStop> ToolkitLine::stops() const {
  if (!stops_.empty()) return stops_;
  const std::string& text = line_.text;
  if (line_.edge_at) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!is_continuation_byte(text[i])) stops_.push_back({line_.edge_at(i), i});
    }
  } else {
    stops_.reserve(line_.glyphs.size() + 1);
    for (const auto& glyph : line_.glyphs) stops_.push_back({glyph.x, glyph.index});
  }
  stops_.push_back({line_.width, text.size()});
  std::stable_sort(stops_.begin(), stops_.end(), [](const LineStop& a, const LineStop& b) { return a.x < b.x; });
  return stops_;
}

float ToolkitLine::x_of(std::size_t display_offset) const {
  if (!line_.edge_at) return ShapedLine::x_of(display_offset);
  const std::string& text = line_.text;
  while (display_offset < text.size() && is_continuation_byte(text[display_offset])) ++display_offset;
  if (display_offset >= text.size()) return line_.width;
  return line_.edge_at(display_offset);
}

}  // namespace orvane_launcher::text_field
