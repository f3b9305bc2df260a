#include "toolkit/qt/text_system.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <unicode/uchar.h>

namespace toolkit::qt {

QString to_qstring(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

std::string to_utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::vector<std::size_t> utf16_to_utf8_offsets(std::string_view utf8) {
  std::vector<std::size_t> map;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t len = utf8_char_length(static_cast<unsigned char>(utf8[i]));
    map.push_back(i);
    if (len == 4) map.push_back(i + len);  // between the two halves of a surrogate pair: after the character
    i += len;
  }
  map.push_back(utf8.size());
  return map;
}

namespace {

bool is_emoji_cluster(QStringView cluster) {
  for (qsizetype i = 0; i < cluster.size(); ++i) {
    char32_t c = cluster[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < cluster.size() && cluster[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(cluster[i], cluster[i + 1]);
      ++i;
    }
    if (c == 0xFE0F || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION) ||
        u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_MODIFIER)) {
      return true;
    }
  }
  return false;
}

// Every emoji-presentation character lies in U+231A..U+2B55 or beyond the BMP, so most
// lines (a row of bullets among them) need no cluster walk at all.
bool may_hold_emoji(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) {
    const char16_t u = c.unicode();
    return c.isSurrogate() || u == 0xFE0F || (u >= 0x231A && u <= 0x2B55);
  });
}

// Qt 6.4 picks a font per character, so a thumb the text font happens to cover (DejaVu
// has a monochrome one) would draw apart from its skin-tone modifier, which only the
// colour font has. Emoji clusters ask for the colour font first, the text font after it.
void add_emoji_fonts(const QString& text, const QFont& text_font, QList<QTextLayout::FormatRange>& formats) {
  if (!may_hold_emoji(text)) return;
  QStringList families{QStringLiteral("Noto Color Emoji")};
  families.append(text_font.families());
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (clusters.toNextBoundary() != -1) {
    const qsizetype end = clusters.position();
    if (is_emoji_cluster(QStringView(text).sliced(start, end - start))) {
      QTextLayout::FormatRange range;
      range.start = static_cast<int>(start);
      range.length = static_cast<int>(end - start);
      range.format.setFontFamilies(families);
      formats.push_back(range);
    }
    start = end;
  }
}

// Whether some of the text is laid out against the paragraph's direction, from the
// characters alone: one pass, where asking the layout for its runs would build a glyph run
// for each of them.
bool holds_both_directions(const QString& text, bool right_to_left) {
  return std::any_of(text.begin(), text.end(), [&](QChar c) {
    switch (c.direction()) {
      case QChar::DirR:
      case QChar::DirAL:
      case QChar::DirRLE:
      case QChar::DirRLO:
      case QChar::DirRLI:
        return !right_to_left;
      case QChar::DirL:
      case QChar::DirEN:
      case QChar::DirAN:
      case QChar::DirLRE:
      case QChar::DirLRO:
      case QChar::DirLRI:
        return right_to_left;
      case QChar::DirFSI:
        return true;
      default:
        return false;
    }
  });
}

}  // namespace

std::size_t QtTextSystem::FontHash::operator()(const Font& font) const {
  return std::hash<std::string_view>{}(font.family) ^ (std::hash<float>{}(font.size) << 1) ^
         (static_cast<std::size_t>(font.weight) << 7);
}

const QtTextSystem::Face& QtTextSystem::face(const Font& font) {
  if (auto it = faces_.find(font); it != faces_.end()) return it->second;
  QFont f;
  if (font.family == ".SystemUIFont") {
    f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  } else {
    f.setFamilies({to_qstring(font.family)});
  }
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(font.size))));
  f.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight, 100, 900)));
  const QFontMetricsF m(f);
  Face face{f, m.ascent(), m.descent(),
            {static_cast<float>(m.ascent()), static_cast<float>(m.descent()), static_cast<float>(m.lineSpacing())}};
  return faces_.emplace(font, std::move(face)).first->second;
}

QFont QtTextSystem::qfont(const Font& font) { return face(font).font; }

std::string QtTextSystem::resolve_family(std::string_view family) {
  QFont f;
  f.setFamilies({to_qstring(family)});
  f.setWeight(QFont::Normal);
  f.setStyle(QFont::StyleNormal);
  return to_utf8(QFontInfo(f).family());
}

FontMetrics QtTextSystem::metrics(const Font& font) { return face(font).metrics; }

float QtTextSystem::width_of(std::string_view text, const Font& font) {
  return widths_.get({text, font, std::nullopt}, [&] {
    return static_cast<float>(QFontMetricsF(qfont(font)).horizontalAdvance(to_qstring(text)));
  });
}

std::vector<TextLine> QtTextSystem::wrap(std::string_view text, const Font& font, std::optional<float> wrap_width) {
  return wrapped_.get({text, font, wrap_width}, [&] {
    std::vector<TextLine> lines;
    QString q = to_qstring(text);
    q.replace(QChar('\n'), QChar::LineSeparator);
    const auto map = utf16_to_utf8_offsets(text);
    QTextLayout layout(q, qfont(font));
    QTextOption option;
    option.setWrapMode(wrap_width ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(wrap_width ? std::max(0.0, static_cast<double>(*wrap_width) + 0.01) : 1e9);
      const auto start = static_cast<std::size_t>(line.textStart());
      auto end = static_cast<std::size_t>(line.textStart() + line.textLength());
      std::size_t b0 = map[std::min(start, map.size() - 1)], b1 = map[std::min(end, map.size() - 1)];
      std::string piece(text.substr(b0, b1 - b0));
      while (!piece.empty() && (piece.back() == '\n' || piece.back() == ' ')) {
        piece.pop_back();
        --b1;
      }
      lines.push_back({b0, b1, piece, static_cast<float>(line.naturalTextWidth())});
    }
    layout.endLayout();
    if (lines.empty()) lines.push_back({0, 0, {}, 0});
    return lines;
  });
}

std::string QtTextSystem::elide(std::string_view text, const Font& font, float width) {
  return elided_.get({text, font, width}, [&] {
    QFontMetricsF m(qfont(font));
    return to_utf8(m.elidedText(to_qstring(text), Qt::ElideRight, width));
  });
}

ShapedLine QtTextSystem::shape_line(std::string_view text, const std::vector<TextRun>& runs, GlyphEdges edges) {
  ShapedLine out;
  out.text = std::string(text);
  out.runs = runs;
  QString q = to_qstring(text);
  // As Qt's own line edits do: QTextLayout would end the line at U+2028 and draw nothing
  // sensible for controls. One unit for one unit, so the index maps stay exact.
  for (QChar& c : q) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x2028 || u == 0x2029 || u == 0xFFFC) c = QChar(u' ');
  }
  auto layout = std::make_shared<QTextLayout>(q);
  // Without the cache a draw frees the shaped glyphs, and the edge queries that follow the
  // frame (the input method's cursor rectangle) shape the whole line again.
  layout->setCacheEnabled(true);
  const Font base = runs.empty() ? Font{} : runs.front().font;
  layout->setFont(qfont(base));
  QList<QTextLayout::FormatRange> formats;
  std::size_t byte = 0;
  // UTF-8 byte offset -> UTF-16 index.
  std::vector<int> to16(text.size() + 1, 0);
  {
    int u = 0;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t len = utf8_char_length(static_cast<unsigned char>(text[i]));
      for (std::size_t k = 0; k < len && i + k <= text.size(); ++k) to16[i + k] = u;
      u += len == 4 ? 2 : 1;
      i += len;
    }
    to16[text.size()] = static_cast<int>(q.size());
  }
  for (const auto& run : runs) {
    const std::size_t end = std::min(text.size(), byte + run.length);
    QTextLayout::FormatRange range;
    range.start = to16[byte];
    range.length = to16[end] - to16[byte];
    range.format.setFont(qfont(run.font));
    range.format.setForeground(QColor::fromRgbF(run.color.r, run.color.g, run.color.b, run.color.a));
    if (run.underline) {
      range.format.setFontUnderline(true);
      range.format.setUnderlineColor(QColor::fromRgbF(run.underline->r, run.underline->g, run.underline->b, run.underline->a));
    }
    if (range.length > 0) formats.push_back(range);
    byte = end;
  }
  add_emoji_fonts(q, qfont(base), formats);
  layout->setFormats(formats);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  // Left to itself the layout finds the direction again on every cursor query, scanning
  // the whole string when nothing in it is strongly directional (a row of bullets).
  const bool right_to_left = q.isRightToLeft();
  if (!q.isEmpty()) option.setTextDirection(right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
  layout->setTextOption(option);
  layout->beginLayout();
  QTextLine line = layout->createLine();
  if (line.isValid()) {
    line.setLineWidth(1e9);
    line.setPosition(QPointF(0, 0));
  }
  layout->endLayout();
  if (line.isValid()) {
    // Each cursorToX sums the advances from the line's start, so measuring every edge of a long line
    // costs the square of its length: ask only for what the caller needs.
    if (edges == GlyphEdges::Every) {
      for (std::size_t i = 0; i < text.size(); i += utf8_char_length(static_cast<unsigned char>(text[i]))) {
        out.glyphs.push_back({i, static_cast<float>(line.cursorToX(to16[i]))});
      }
    }
    auto shared_to16 = std::make_shared<const std::vector<int>>(std::move(to16));
    if (edges == GlyphEdges::OnRequest) {
      out.edge_at = [layout, to16 = shared_to16](std::size_t index) {
        const std::size_t at = std::min(index, to16->size() - 1);
        return static_cast<float>(layout->lineAt(0).cursorToX((*to16)[at]));
      };
    }
    // A glyph run's bounding rectangle is the stretch the layout highlights for the
    // characters asked for, not the ink of its glyphs.
    const auto drawing_of = [layout, to16 = shared_to16](std::size_t start, std::size_t end, bool with_glyphs) {
      const std::size_t last = to16->size() - 1;
      const int from = (*to16)[std::min(start, last)];
      const int to = (*to16)[std::min(end, last)];
      ShapedLine::Drawing drawing;
      if (to <= from) return drawing;
      const QTextLine line = layout->lineAt(0);
      for (const QGlyphRun& run : line.glyphRuns(from, to - from)) {
        // Kept on the line, as the layout clips its own selection: for part of a ligature
        // it can answer a stretch beyond the glyph.
        const QRectF box = run.boundingRect();
        const float left = static_cast<float>(std::max(box.left(), 0.0));
        const float right = static_cast<float>(std::min(box.right(), line.naturalTextWidth()));
        if (right > left) drawing.spans.push_back({left, right, run.isRightToLeft()});
        if (!with_glyphs) continue;
        const QList<quint32> ids = run.glyphIndexes();
        const QList<QPointF> places = run.positions();
        for (qsizetype i = 0; i < std::min(ids.size(), places.size()); ++i) {
          drawing.glyphs.push_back({ids[i], static_cast<float>(places[i].x())});
        }
      }
      std::sort(drawing.spans.begin(), drawing.spans.end(), [](const auto& a, const auto& b) { return a.left < b.left; });
      return drawing;
    };
    out.spans_of = [drawing_of](std::size_t start, std::size_t end) { return drawing_of(start, end, false).spans; };
    out.drawing_of = [drawing_of](std::size_t start, std::size_t end) { return drawing_of(start, end, true); };
    const auto to8 = std::make_shared<const std::vector<std::size_t>>(utf16_to_utf8_offsets(text));
    const auto byte_at = [layout, to8](float x, QTextLine::CursorPosition kind) {
      const int at = layout->lineAt(0).xToCursor(x, kind);
      return (*to8)[std::min(static_cast<std::size_t>(std::max(at, 0)), to8->size() - 1)];
    };
    out.cursor_at = [byte_at](float x) { return byte_at(x, QTextLine::CursorBetweenCharacters); };
    out.character_at = [byte_at](float x) { return byte_at(x, QTextLine::CursorOnCharacter); };
    out.both_directions = holds_both_directions(q, right_to_left);
    out.width = static_cast<float>(line.naturalTextWidth());
    out.end_x = right_to_left ? static_cast<float>(line.cursorToX(static_cast<int>(q.size()))) : out.width;
    out.right_to_left = right_to_left;
    out.ascent = static_cast<float>(line.ascent());
    out.descent = static_cast<float>(line.descent());
  }
  out.platform = layout;
  return out;
}

}  // namespace toolkit::qt
