#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/color.hpp"
#include "toolkit/style.hpp"

namespace toolkit {

// What the text system needs to pick a font. ".SystemUIFont" names the system's interface font.
struct Font {
  std::string family = ".SystemUIFont";
  float size = 16;  // pixels
  int weight = 400;
  friend bool operator==(const Font&, const Font&) = default;
};

struct FontMetrics {
  float ascent = 0;
  float descent = 0;
  float line_spacing = 0;  // the "normal" line height
};

// One laid-out line of a text block: the bytes [start, end) of the text, drawn as `text`
// (different from the bytes only when cut with an ellipsis).
struct TextLine {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
  float width = 0;
};

// A run of a one-line text with one look; `length` in bytes.
struct TextRun {
  std::size_t length = 0;
  Font font;
  Rgba color;
  std::optional<Rgba> underline = std::nullopt;  // a straight 1 px underline in this colour
};

// A text shaped as one line. Positions are byte offsets into the shaped (UTF-8) text.
class ShapedLine {
 public:
  struct Glyph {
    std::size_t index = 0;  // byte offset of the character the glyph starts
    float x = 0;            // its left edge
  };

  std::string text;
  float width = 0;
  // The cursor's x after the last character: the width in a line laid out left to right;
  // in one laid out right to left (its first strong character is), where the layout puts it.
  float end_x = 0;
  bool right_to_left = false;  // laid out right to left
  float ascent = 0;
  float descent = 0;
  std::vector<Glyph> glyphs;  // in visual order, one per character; empty when shaped with edges on request
  // Shaped with GlyphEdges::OnRequest: the left edge of the character at a byte offset (the
  // cursor's x there), one query at a time. Empty when `glyphs` holds them.
  std::function<float(std::size_t)> edge_at;

  // A stretch of the line that some of its text covers on screen, in one direction.
  struct Span {
    float left = 0;
    float right = 0;
    bool right_to_left = false;
  };
  // A glyph as the line draws it: its id in its font and its x tell it from the others.
  struct GlyphKey {
    std::uint32_t id = 0;
    float x = 0;
    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
  };
  // What draws some bytes: the stretches they cover and the glyphs that draw them. Bytes
  // that split a glyph (a ligature draws several characters as one) list it, as the bytes
  // beside them do; the stretch the layout gives them then is a guess that can lie beside
  // the glyph.
  struct Drawing {
    std::vector<Span> spans;
    std::vector<GlyphKey> glyphs;
  };
  // Where a system that orders runs of both directions puts things, as its own layout
  // answers them; all four empty when the system has no such layout (`glyphs` then tell
  // all).
  // The stretches the bytes [start, end) cover, left to right: one per run of one
  // direction and font, as the layout draws a selection of them.
  std::function<std::vector<Span>(std::size_t start, std::size_t end)> spans_of;
  // The same stretches, with the glyphs that draw the bytes.
  std::function<Drawing(std::size_t start, std::size_t end)> drawing_of;
  // The cursor position nearest `x` inside the run under it, counted in that run's
  // direction; left and right of the line, the position at that end.
  std::function<std::size_t(float x)> cursor_at;
  // The byte offset of the character drawn under `x`; left and right of the line, that of
  // the character at that end, or the text's length where the line ends there.
  std::function<std::size_t(float x)> character_at;
  // Some of the text is laid out against the line's direction: characters of the other
  // direction, or numbers in a right-to-left line. Set with the four above.
  bool both_directions = false;
  std::vector<TextRun> runs;
  std::shared_ptr<const void> platform;  // what the platform needs to paint it again

  // The left edge of the first glyph whose index is at or beyond `index`; the width when there is none.
  float x_for_index(std::size_t index) const;
  // The glyph boundary closest to `x`, a tie going left; 0 before the text, its length after it.
  std::size_t closest_index_for_x(float x) const;
};

// The window's text system: font resolution, measuring, wrapping, eliding and one-line shaping.
// The Qt one is toolkit::qt's; FixedAdvanceTextSystem serves tests without Qt.
class TextSystem {
 public:
  virtual ~TextSystem() = default;

  // The family the system resolves `family` (weight 400, normal style, no fallbacks) to.
  virtual std::string resolve_family(std::string_view family) = 0;
  virtual FontMetrics metrics(const Font& font) = 0;
  virtual float width_of(std::string_view text, const Font& font) = 0;
  // Breaks `text` into lines no wider than `wrap_width` (at spaces where it can); one line
  // per "\n"-separated paragraph when there is no wrap width.
  virtual std::vector<TextLine> wrap(std::string_view text, const Font& font, std::optional<float> wrap_width) = 0;
  // `text` cut at the end with "…" to fit `width`; unchanged when it fits.
  virtual std::string elide(std::string_view text, const Font& font, float width) = 0;
  // OnRequest leaves `glyphs` empty where the system can answer single positions instead:
  // a long line whose frame needs two or three of them need not pay for all of them.
  enum class GlyphEdges { Every, OnRequest };
  virtual ShapedLine shape_line(std::string_view text, const std::vector<TextRun>& runs, GlyphEdges edges) = 0;
  ShapedLine shape_line(std::string_view text, const std::vector<TextRun>& runs) {
    return shape_line(text, runs, GlyphEdges::Every);
  }
};

// The line height in pixels for a resolved text style.
float line_height_px(const ResolvedText& text, TextSystem& system);
Font font_of(const ResolvedText& text);

// Every character advances the same: `advance_factor` times the text size (0.5 unless told),
// so tests compute layouts by hand. Ascent is 0.8, descent 0.2 and the normal line 1.25 of the size.
class FixedAdvanceTextSystem : public TextSystem {
 public:
  explicit FixedAdvanceTextSystem(float advance_factor = 0.5f) : factor_(advance_factor) {}

  std::string resolve_family(std::string_view family) override;
  FontMetrics metrics(const Font& font) override;
  float width_of(std::string_view text, const Font& font) override;
  std::vector<TextLine> wrap(std::string_view text, const Font& font, std::optional<float> wrap_width) override;
  std::string elide(std::string_view text, const Font& font, float width) override;
  using TextSystem::shape_line;
  // Always fills `glyphs`: they cost nothing here.
  ShapedLine shape_line(std::string_view text, const std::vector<TextRun>& runs, GlyphEdges edges) override;

  // Families resolve to themselves when listed here, to the first listed otherwise.
  std::vector<std::string> installed{"DejaVu Sans"};

 private:
  float factor_;
};

// UTF-8 helpers shared by the text systems.
std::size_t utf8_char_length(unsigned char lead);
std::size_t utf8_count_chars(std::string_view text);

}  // namespace toolkit
