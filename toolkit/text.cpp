/*
 * Provides UTF-8 stepping, position lookups on a shaped line, and a text system that needs no
 * fonts because every character advances by the font size times factor_. Indexes are byte offsets,
 * while widths count characters, so loops that measure step by utf8_char_length.
 */
#include "toolkit/text.hpp"

#include <algorithm>
#include <cmath>

namespace toolkit {

std::size_t utf8_char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  if ((lead >> 3) == 0x1e) return 4;
  // A continuation or invalid byte counts as one character, so loops that step by this length
  // always move forward.
  return 1;
}

std::size_t utf8_count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += utf8_char_length(static_cast<unsigned char>(text[i]))) ++count;
  return count;
}

float ShapedLine::x_for_index(std::size_t index) const {
  // With edge_at set, the edge is computed on demand and the glyph list is not consulted.
  if (edge_at) return index >= text.size() ? width : edge_at(index);
  for (const auto& glyph : glyphs) {
    // An index inside a character gets the next character's edge: with glyphs at bytes 0 and 3,
    // index 1 gives the x of byte 3.
    if (glyph.index >= index) return glyph.x;
  }
  return width;
}

// Reads only glyphs, which must be filled in and ordered by ascending x.
std::size_t ShapedLine::closest_index_for_x(float x) const {
  std::size_t previous_index = 0;
  float previous_x = 0;
  for (const auto& glyph : glyphs) {
    // With edges at 0 and 8, x = 5 is nearer to 8 and picks that glyph; x = 4 is a tie and stays
    // with the earlier one.
    if (glyph.x >= x) return (glyph.x - x) < (x - previous_x) ? glyph.index : previous_index;
    previous_index = glyph.index;
    previous_x = glyph.x;
  }
  // A single character has its only glyph edge at its start, so the middle of the line decides
  // between before and after.
  if (text.size() == 1) return x > width / 2 ? 1 : 0;
  return text.size();
}

Font font_of(const ResolvedText& text) { return Font{text.family, text.size, text.weight}; }

float line_height_px(const ResolvedText& text, TextSystem& system) {
  switch (text.line_height.kind) {
    case LineHeight::Kind::px:
      return text.line_height.value;
    case LineHeight::Kind::factor:
      return text.line_height.value * text.size;
    case LineHeight::Kind::normal:
      break;
  }
  return system.metrics(font_of(text)).line_spacing;
}

std::string FixedAdvanceTextSystem::resolve_family(std::string_view family) {
  for (const auto& name : installed) {
    if (name == family) return name;
  }
  return installed.empty() ? std::string() : installed.front();
}

FontMetrics FixedAdvanceTextSystem::metrics(const Font& font) {
  return {font.size * 0.8f, font.size * 0.2f, font.size * 1.25f};
}

float FixedAdvanceTextSystem::width_of(std::string_view text, const Font& font) {
  return static_cast<float>(utf8_count_chars(text)) * font.size * factor_;
}

std::vector<TextLine> FixedAdvanceTextSystem::wrap(std::string_view text, const Font& font,
                                                   std::optional<float> wrap_width) {
  std::vector<TextLine> lines;
  std::size_t paragraph = 0;
  for (;;) {
    const std::size_t newline = text.find('\n', paragraph);
    const std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
    // Greedy: words separated by single spaces; a word wider than the line stands alone.
    std::size_t line_start = paragraph;
    std::size_t last_break = std::string_view::npos;
    std::size_t i = paragraph;
    while (i <= stop) {
      const bool at_end = i == stop;
      if (at_end || text[i] == ' ') {
        const float w = width_of(text.substr(line_start, i - line_start), font);
        // With an advance of 10 and a wrap width of 50, "aa bb cc" measures 50 at the second space
        // and still fits. At the end it measures 80, so the line is cut at that space and "cc" is
        // measured again alone. The 0.01 absorbs float rounding.
        if (wrap_width && w > *wrap_width + 0.01f && last_break != std::string_view::npos) {
          lines.push_back({line_start, last_break, std::string(text.substr(line_start, last_break - line_start)),
                           width_of(text.substr(line_start, last_break - line_start), font)});
          // The space at the break belongs to neither line.
          line_start = last_break + 1;
          last_break = std::string_view::npos;
          continue;  // measure the same end again against the new line
        }
        if (at_end) break;
        last_break = i;
      }
      // Stepping by bytes is enough here, as a space or newline byte never occurs inside a
      // multi-byte UTF-8 character.
      ++i;
    }
    lines.push_back({line_start, stop, std::string(text.substr(line_start, stop - line_start)),
                     width_of(text.substr(line_start, stop - line_start), font)});
    // Checked after the push, so empty text gives one empty line and a trailing newline adds one.
    if (newline == std::string_view::npos) break;
    paragraph = newline + 1;
  }
  return lines;
}

std::string FixedAdvanceTextSystem::elide(std::string_view text, const Font& font, float width) {
  if (width_of(text, font) <= width + 0.01f) return std::string(text);
  const float advance = font.size * factor_;
  // With an advance of 10 and a width of 45, four characters fit, so three are kept before the
  // ellipsis. If keep is zero or negative, the ellipsis stands alone.
  const auto keep = static_cast<long>(std::floor((width + 0.01f) / advance)) - 1;  // room for "…"
  std::string out;
  std::size_t i = 0;
  for (long n = 0; n < keep && i < text.size(); ++n) {
    const std::size_t len = utf8_char_length(static_cast<unsigned char>(text[i]));
    out.append(text.substr(i, len));
    i += len;
  }
  return out + "\u2026";
}

ShapedLine FixedAdvanceTextSystem::shape_line(std::string_view text, const std::vector<TextRun>& runs, GlyphEdges) {
  ShapedLine line;
  line.text = std::string(text);
  line.runs = runs;
  float x = 0;
  std::size_t run = 0, run_end = runs.empty() ? text.size() : runs[0].length;
  float size = runs.empty() ? 16.f : runs[0].font.size;
  for (std::size_t i = 0; i < text.size(); i += utf8_char_length(static_cast<unsigned char>(text[i]))) {
    // A loop rather than a single test, so zero-length runs are passed over. Text beyond the last
    // run keeps that run's size.
    while (i >= run_end && run + 1 < runs.size()) {
      ++run;
      run_end += runs[run].length;
      size = runs[run].font.size;
    }
    // Stored before x advances, so each glyph carries its left edge.
    line.glyphs.push_back({i, x});
    x += size * factor_;
  }
  line.width = x;
  line.end_x = x;
  line.ascent = size * 0.8f;
  line.descent = size * 0.2f;
  return line;
}

}  // namespace toolkit
