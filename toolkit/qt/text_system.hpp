#pragma once

#include <unordered_map>

#include <QFont>
#include <QString>

#include "toolkit/qt/text_cache.hpp"
#include "toolkit/text.hpp"

namespace toolkit::qt {

// Text through Qt: QFont (pixel size, weight), QTextLayout wrapping and one-line shaping,
// QFontMetricsF::elidedText, with UTF-8 <-> UTF-16 maps at the edges.
// ".SystemUIFont" is QFontDatabase::systemFont(GeneralFont). Measurements are pure functions
// of text, font and width, and are kept (TextCache) for the frames that ask again.
class QtTextSystem final : public TextSystem {
 public:
  std::string resolve_family(std::string_view family) override;
  FontMetrics metrics(const Font& font) override;
  float width_of(std::string_view text, const Font& font) override;
  std::vector<TextLine> wrap(std::string_view text, const Font& font, std::optional<float> wrap_width) override;
  std::string elide(std::string_view text, const Font& font, float width) override;
  using TextSystem::shape_line;
  ShapedLine shape_line(std::string_view text, const std::vector<TextRun>& runs, GlyphEdges edges) override;

  QFont qfont(const Font& font);
  // The font with its ascent and descent, as a painter draws a line of it.
  struct Face {
    QFont font;
    double ascent = 0;
    double descent = 0;
    FontMetrics metrics;
  };
  const Face& face(const Font& font);

 private:
  struct FontHash {
    std::size_t operator()(const Font& font) const;
  };
  std::unordered_map<Font, Face, FontHash> faces_;
  TextCache<std::vector<TextLine>> wrapped_;
  TextCache<float> widths_;
  TextCache<std::string> elided_;
};

// Byte offset in UTF-8 of each UTF-16 index of the same text (size = UTF-16 length + 1).
std::vector<std::size_t> utf16_to_utf8_offsets(std::string_view utf8);
QString to_qstring(std::string_view utf8);
std::string to_utf8(const QString& text);

}  // namespace toolkit::qt
