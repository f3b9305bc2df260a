#pragma once

#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "launcher/ui/text_field/display_line.hpp"
#include "toolkit/text.hpp"

namespace orvane_launcher::text_field {

// The window's shaped line as the field's geometry reads it: a stop at each grapheme
// cluster start and one at the end, ordered by x, so right-to-left runs hit-test where
// they are drawn. The cluster starts come from `cluster_starts` and, like the edges of a
// line shaped with edges on request, only when a press or the input method first asks for
// the stops (on the UI thread, like every use of the field).
//
// Where the line mixes directions, the stops cannot serve: at the seam of two runs one x
// holds two positions and the run's far end none. There the text system's own layout
// places the selection, run by run, and finds the character under a press; the press
// lands on the grapheme-cluster boundary near it whose caret, as x_position draws it, is
// nearest, so that the caret shows where the player pressed; a caret inside a ligature
// glyph, which is no glyph edge, is left to the keys. The caret of a boundary is
// drawn from the glyphs of the two clusters beside it, since the layout's own cursor x
// stands a run away for some boundaries inside a right-to-left run.
class ToolkitLine final : public DisplayLine {
 public:
  // Display offsets short of the end, ascending (display_cluster_starts).
  using ClusterStarts = std::function<std::vector<std::size_t>()>;

  ToolkitLine(toolkit::ShapedLine line, ClusterStarts cluster_starts)
      : line_(std::move(line)), cluster_starts_(std::move(cluster_starts)) {}

  float width() const override { return line_.width; }
  std::span<const LineStop> stops() const override;
  float x_position(std::size_t display_offset) const override;
  std::vector<LineSpan> spans(std::size_t start, std::size_t end) const override;
  std::size_t closest_display_index(float x) const override;
  const toolkit::ShapedLine& shaped() const { return line_; }

 private:
  const std::vector<std::size_t>& cluster_starts() const;
  // The grapheme cluster that holds a display offset; at the end, the empty one there.
  std::pair<std::size_t, std::size_t> cluster_around(std::size_t offset) const;
  // Runs of both directions, as the text system tells from the characters; false when it
  // lays out nothing of its own.
  bool mixes_directions() const;

  // Where a cluster is drawn, in one direction.
  struct Placed {
    float left = 0;
    float right = 0;
    bool right_to_left = false;
  };
  // The caret of a cluster boundary in a line that mixes directions: between the clusters
  // beside it inside a run; at a seam on the side of the line's direction, unless an end
  // of the line is drawn at that side.
  float caret_between_clusters(std::size_t boundary) const;
  // The layout's cursor x at a display offset, measured up front or on request.
  float edge(std::size_t offset) const;
  // Between two clusters that one glyph draws (a lam-alef's lam and alef).
  bool inside_a_glyph(std::size_t boundary) const;
  // Where the cluster that starts at `start` is drawn; none when it draws nothing.
  std::optional<Placed> placed(std::size_t start) const;
  const toolkit::ShapedLine::Drawing& drawing(std::size_t cluster_start) const;
  // The clusters around the one at `start` that one glyph draws with it, as [first start, end).
  std::pair<std::size_t, std::size_t> sharing_glyphs(std::size_t start) const;

  toolkit::ShapedLine line_;
  ClusterStarts cluster_starts_;
  mutable std::optional<std::vector<std::size_t>> starts_;  // absent until first asked for
  mutable std::vector<LineStop> stops_;                    // empty until first asked for
  // By cluster start, as presses and frames ask for them.
  mutable std::unordered_map<std::size_t, toolkit::ShapedLine::Drawing> drawings_;
  mutable std::unordered_map<std::size_t, float> carets_;
};

}  // namespace orvane_launcher::text_field
