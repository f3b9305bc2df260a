#pragma once

#include <vector>

#include "launcher/ui/text_field/shaped_line.hpp"
#include "toolkit/text.hpp"

namespace orvane_launcher::text_field {

// The window's shaped line as the field's geometry reads it: its glyph starts and its
// end, ordered by x, so right-to-left runs hit-test where they are drawn. A line shaped
// with edges on request answers x_of directly and gathers its stops only when a press or
// the input method first asks for them (on the UI thread, like every use of the field).
class ToolkitLine final : public ShapedLine {
 public:
  explicit ToolkitLine(toolkit::ShapedLine line) : line_(std::move(line)) {}

  float width() const override { return line_.width; }
  std::span<const LineStop> stops() const override;
  float x_of(std::size_t display_offset) const override;
  const toolkit::ShapedLine& shaped() const { return line_; }

 private:
  toolkit::ShapedLine line_;
  mutable std::vector<LineStop> stops_;  // empty until first asked for
};

}  // namespace orvane_launcher::text_field
