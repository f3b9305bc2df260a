#include "launcher/ui/text_field/toolkit_line.hpp"

#include <algorithm>

namespace orvane_launcher::text_field {

ToolkitLine::ToolkitLine(toolkit::ShapedLine line) : line_(std::move(line)) {
  stops_.reserve(line_.glyphs.size() + 1);
  for (const auto& glyph : line_.glyphs) stops_.push_back({glyph.x, glyph.index});
  stops_.push_back({line_.width, line_.text.size()});
  std::stable_sort(stops_.begin(), stops_.end(), [](const LineStop& a, const LineStop& b) { return a.x < b.x; });
}

}  // namespace orvane_launcher::text_field
