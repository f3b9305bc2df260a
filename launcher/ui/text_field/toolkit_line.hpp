#pragma once

#include <functional>
#include <vector>

#include "launcher/ui/text_field/shaped_line.hpp"
#include "toolkit/text.hpp"

namespace orvane_launcher::text_field {

// The window's shaped line as the field's geometry reads it: a stop at each grapheme
// cluster start and one at the end, ordered by x, so right-to-left runs hit-test where
// they are drawn. The cluster starts come from `cluster_starts` and, like the edges of a
// line shaped with edges on request, only when a press or the input method first asks for
// the stops (on the UI thread, like every use of the field).
class ToolkitLine final : public ShapedLine {
 public:
  // Display offsets short of the end, ascending (display_cluster_starts).
  using ClusterStarts = std::function<std::vector<std::size_t>()>;

  ToolkitLine(toolkit::ShapedLine line, ClusterStarts cluster_starts)
      : line_(std::move(line)), cluster_starts_(std::move(cluster_starts)) {}

  float width() const override { return line_.width; }
  std::span<const LineStop> stops() const override;
  float x_of(std::size_t display_offset) const override;
  const toolkit::ShapedLine& shaped() const { return line_; }

 private:
  toolkit::ShapedLine line_;
  ClusterStarts cluster_starts_;
  mutable std::vector<LineStop> stops_;  // empty until first asked for
};

}  // namespace orvane_launcher::text_field
