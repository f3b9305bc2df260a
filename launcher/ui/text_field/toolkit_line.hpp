#pragma once

#include <vector>

#include "launcher/ui/text_field/shaped_line.hpp"
#include "toolkit/text.hpp"

namespace orvane_launcher::text_field {

// The window's shaped line as the field's geometry reads it: its glyph starts and its
// end, ordered by x, so right-to-left runs hit-test where they are drawn.
class ToolkitLine final : public ShapedLine {
 public:
  explicit ToolkitLine(toolkit::ShapedLine line);

  float width() const override { return line_.width; }
  std::span<const LineStop> stops() const override { return stops_; }
  const toolkit::ShapedLine& shaped() const { return line_; }

 private:
  toolkit::ShapedLine line_;
  std::vector<LineStop> stops_;
};

}  // namespace orvane_launcher::text_field
