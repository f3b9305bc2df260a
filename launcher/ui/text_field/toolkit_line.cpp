#include "launcher/ui/text_field/toolkit_line.hpp"

#include <algorithm>
#include <cmath>

namespace orvane_launcher::text_field {

namespace {

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

constexpr float kTouching = 0.01f;

// Neighbouring stretches that touch are one, as a layout draws a selection over runs of
// two fonts in one direction.
std::vector<LineSpan> joined(const std::vector<toolkit::ShapedLine::Span>& pieces) {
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

// One glyph draws both: the characters of a ligature.
bool shares_a_glyph(const toolkit::ShapedLine::Drawing& a, const toolkit::ShapedLine::Drawing& b) {
  return std::any_of(a.glyphs.begin(), a.glyphs.end(), [&](const toolkit::ShapedLine::GlyphKey& glyph) {
    return std::find(b.glyphs.begin(), b.glyphs.end(), glyph) != b.glyphs.end();
  });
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

float ToolkitLine::edge(std::size_t offset) const {
  return line_.edge_at ? line_.edge_at(offset) : line_.x_for_index(offset);
}

float ToolkitLine::x_position(std::size_t display_offset) const {
  if (!line_.edge_at && !mixes_directions()) return DisplayLine::x_position(display_offset);
  const std::string& text = line_.text;
  while (display_offset < text.size() && is_continuation_byte(text[display_offset])) ++display_offset;
  if (display_offset >= text.size()) return line_.end_x;
  // The line's start, lines of one direction and offsets inside a cluster (which only the
  // input method sets) as the layout has them.
  if (display_offset == 0 || !mixes_directions() || cluster_around(display_offset).first != display_offset) {
    return edge(display_offset);
  }
  if (const auto found = carets_.find(display_offset); found != carets_.end()) return found->second;
  return carets_.emplace(display_offset, caret_between_clusters(display_offset)).first->second;
}

float ToolkitLine::caret_between_clusters(std::size_t boundary) const {
  const std::optional<Placed> before = placed(cluster_around(boundary - 1).first);
  const std::optional<Placed> after = placed(boundary);
  if (!before || !after) return edge(boundary);
  if (before->right_to_left == after->right_to_left) {
    const float before_edge = before->right_to_left ? before->left : before->right;
    const float after_edge = after->right_to_left ? after->right : after->left;
    // Apart, they are of one direction at two embedding levels, which only the layout knows.
    return std::abs(before_edge - after_edge) <= kTouching ? after_edge : edge(boundary);
  }
  // At a seam: after the cluster before it, or before the one after it. The side of the
  // line's direction, unless the line's start or end is drawn there: a run of the other
  // direction at an end of the line (Latin closing a right-to-left line) puts that end
  // inside the line, and the run's outer edge would hold no caret.
  const float trailing = before->right_to_left ? before->left : before->right;
  const float leading = after->right_to_left ? after->right : after->left;
  const bool before_leads = before->right_to_left == line_.right_to_left;
  const float preferred = before_leads ? trailing : leading;
  const float other = before_leads ? leading : trailing;
  const auto held_by_an_end = [&](float x) {
    return std::abs(x - line_.end_x) <= kTouching || std::abs(x - edge(0)) <= kTouching;
  };
  return held_by_an_end(preferred) && !held_by_an_end(other) ? other : preferred;
}

bool ToolkitLine::inside_a_glyph(std::size_t boundary) const {
  if (boundary == 0 || boundary >= line_.text.size()) return false;
  return shares_a_glyph(drawing(cluster_around(boundary - 1).first), drawing(boundary));
}

std::optional<ToolkitLine::Placed> ToolkitLine::placed(std::size_t start) const {
  const std::size_t end = cluster_around(start).second;
  const auto [first, last] = sharing_glyphs(start);
  const bool alone = first == start && last == end;
  const std::vector<toolkit::ShapedLine::Span> spans = alone ? drawing(start).spans : line_.spans_of(first, last);
  if (spans.empty()) return std::nullopt;
  Placed whole{spans.front().left, spans.front().right, spans.front().right_to_left};
  for (const auto& span : spans) {
    whole.left = std::min(whole.left, span.left);
    whole.right = std::max(whole.right, span.right);
  }
  if (alone) return whole;
  // Clusters drawn by one glyph (a lam-alef) share it by their characters in the run's
  // direction, as the layout's own cursor does inside a ligature; the layout's stretch for
  // part of one can lie beside the glyph.
  const std::string_view text = line_.text;
  const auto along = [&](std::size_t offset) {
    const float share = static_cast<float>(toolkit::utf8_count_chars(text.substr(first, offset - first))) /
                        static_cast<float>(toolkit::utf8_count_chars(text.substr(first, last - first)));
    const float width = whole.right - whole.left;
    return whole.right_to_left ? whole.right - share * width : whole.left + share * width;
  };
  const float from = along(start);
  const float to = along(end);
  return Placed{std::min(from, to), std::max(from, to), whole.right_to_left};
}

const toolkit::ShapedLine::Drawing& ToolkitLine::drawing(std::size_t cluster_start) const {
  if (const auto found = drawings_.find(cluster_start); found != drawings_.end()) return found->second;
  return drawings_.emplace(cluster_start, line_.drawing_of(cluster_start, cluster_around(cluster_start).second))
      .first->second;
}

std::pair<std::size_t, std::size_t> ToolkitLine::sharing_glyphs(std::size_t start) const {
  const std::size_t size = line_.text.size();
  auto [first, end] = cluster_around(start);
  while (first > 0) {
    const std::size_t previous = cluster_around(first - 1).first;
    if (!shares_a_glyph(drawing(previous), drawing(first))) break;
    first = previous;
  }
  while (end < size && shares_a_glyph(drawing(cluster_around(end - 1).first), drawing(end))) {
    end = cluster_around(end).second;
  }
  return {first, end};
}

bool ToolkitLine::mixes_directions() const {
  return line_.both_directions && line_.spans_of && line_.drawing_of && line_.cursor_at && line_.character_at;
}

std::vector<LineSpan> ToolkitLine::spans(std::size_t start, std::size_t end) const {
  if (!mixes_directions()) return DisplayLine::spans(start, end);
  return joined(line_.spans_of(start, end));
}

std::size_t ToolkitLine::closest_display_index(float x) const {
  if (!mixes_directions()) return DisplayLine::closest_display_index(x);
  // At the seam of two directions one x can hold two offsets, each drawn at another edge:
  // the press takes the boundary whose caret, as x_position draws it, is nearest. Such a caret
  // stands at an edge of a cluster next to its boundary, so the clusters under the press and
  // beside it on screen, with their neighbours in the text (which share a ligature with them,
  // or stand under x where the layout names the character beside the one drawn there), hold
  // it: a few layout queries each, whatever the line's length.
  constexpr float kBeside = 0.5f;
  std::vector<std::size_t> candidates;
  const auto add_around = [&](std::size_t offset) {
    const auto [start, end] = cluster_around(offset);
    candidates.insert(candidates.end(), {start, end, cluster_around(end).second});
    if (start > 0) candidates.push_back(cluster_around(start - 1).first);
    return std::pair{start, end};
  };
  const float inside = std::clamp(x, 0.0f, std::max(width() - kBeside, 0.0f));
  const auto [start, end] = add_around(line_.character_at(inside));
  const std::vector<LineSpan> drawn = joined(line_.spans_of(start, end));
  const float left = drawn.empty() ? inside : drawn.front().left;
  const float right = drawn.empty() ? inside : drawn.back().right;
  add_around(line_.character_at(left - kBeside));
  add_around(line_.character_at(right + kBeside));
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  // A tie goes to the caret further left, then to the earlier offset. A press reads the
  // glyphs' edges: the caret halfway across a ligature, which keys reach, is none of them.
  std::optional<LineStop> best;
  for (const std::size_t candidate : candidates) {
    if (inside_a_glyph(candidate)) continue;
    const LineStop stop{x_position(candidate), candidate};
    const float distance = std::abs(stop.x - x);
    const float best_distance = best ? std::abs(best->x - x) : distance;
    if (!best || distance < best_distance || (distance == best_distance && stop.x < best->x)) best = stop;
  }
  return best ? best->offset : DisplayLine::closest_display_index(x);
}

std::pair<std::size_t, std::size_t> ToolkitLine::cluster_around(std::size_t offset) const {
  const std::size_t size = line_.text.size();
  if (offset >= size) return {size, size};
  const std::vector<std::size_t>& starts = cluster_starts();
  const auto next = std::upper_bound(starts.begin(), starts.end(), offset);
  return {next == starts.begin() ? 0 : *(next - 1), next == starts.end() ? size : *next};
}

}  // namespace orvane_launcher::text_field
