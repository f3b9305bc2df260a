#pragma once

#include <map>
#include <mutex>
#include <tuple>

#include <QFont>
#include <QString>

#include "toolkit/text.hpp"

namespace toolkit::qt {

// Text through Qt: QFont (pixel size, weight), QTextLayout wrapping and one-line shaping,
// QFontMetricsF::elidedText, with UTF-8 <-> UTF-16 maps at the edges.
// ".SystemUIFont" is QFontDatabase::systemFont(GeneralFont).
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

 private:
  std::map<std::tuple<std::string, float, int>, QFont> fonts_;
};

// Byte offset in UTF-8 of each UTF-16 index of the same text (size = UTF-16 length + 1).
std::vector<std::size_t> utf16_to_utf8_offsets(std::string_view utf8);
QString to_qstring(std::string_view utf8);
std::string to_utf8(const QString& text);

}  // namespace toolkit::qt
