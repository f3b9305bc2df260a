/*
 * Paints the toolkit's drawing calls with a QPainter. Large plain fills and opaque images may be
 * held back in a FillRun, so that those hidden by later ones are never painted. Any call that
 * paints something else first flushes that run, which keeps the stacking order, and finish()
 * paints what is left at the end of a frame. Rendered SVG icons are cached for the whole process,
 * shared by all canvases. render_window() drives the same path into an image instead of a window.
 */
#include "toolkit/qt/canvas.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <tuple>

#include <QLinearGradient>
#include <QSvgRenderer>
#include <QTextLayout>

#include "toolkit/qt/image.hpp"
#include "toolkit/qt/text_system.hpp"

namespace toolkit::qt {

QColor to_qcolor(Rgba c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

// Walks the outline clockwise from the end of the top-left corner. Qt measures angles
// counter-clockwise from three o'clock, so each corner is a sweep of -90 in a box twice its
// radius. With x = 0, width 100 and a top-right radius of 8, the box starts at x = 84 and the arc
// runs from (92, 0) to (100, 8). A corner of radius 0 gets no arc, as the lines already meet
// there.
QPainterPath rounded_path(const Rect& rect, const Corners& radii_in) {
  QPainterPath path;
  const Corners r = radii_in.clamped(rect.size());
  const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  if (!r.any()) {
    path.addRect(QRectF(x, y, w, h));
    return path;
  }
  path.moveTo(x + r.top_left, y);
  path.lineTo(x + w - r.top_right, y);
  if (r.top_right > 0) path.arcTo(QRectF(x + w - 2 * r.top_right, y, 2 * r.top_right, 2 * r.top_right), 90, -90);
  path.lineTo(x + w, y + h - r.bottom_right);
  if (r.bottom_right > 0)
    path.arcTo(QRectF(x + w - 2 * r.bottom_right, y + h - 2 * r.bottom_right, 2 * r.bottom_right, 2 * r.bottom_right), 0, -90);
  path.lineTo(x + r.bottom_left, y + h);
  if (r.bottom_left > 0) path.arcTo(QRectF(x, y + h - 2 * r.bottom_left, 2 * r.bottom_left, 2 * r.bottom_left), 270, -90);
  path.lineTo(x, y + r.top_left);
  if (r.top_left > 0) path.arcTo(QRectF(x, y, 2 * r.top_left, 2 * r.top_left), 180, -90);
  path.closeSubpath();
  return path;
}

QBrush gradient_brush(const LinearGradient& gradient, const Rect& rect) {
  // CSS: the gradient line passes through the centre at the angle (0° towards the top,
  // clockwise), long enough that its ends' perpendiculars touch the box's corners.
  const double a = gradient.angle_degrees * M_PI / 180.0;
  // The cosine is negated because y grows downwards, so 0° gives (0, -1), pointing up.
  const double dx = std::sin(a), dy = -std::cos(a);
  // For a 200 by 100 box, 90° gives a length of 200, and 45° gives about 141.4 + 70.7 = 212.1.
  const double length = std::abs(rect.width * dx) + std::abs(rect.height * dy);
  const double cx = rect.x + rect.width / 2.0, cy = rect.y + rect.height / 2.0;
  QLinearGradient g(QPointF(cx - dx * length / 2, cy - dy * length / 2), QPointF(cx + dx * length / 2, cy + dy * length / 2));
  // QGradient rejects positions outside 0 to 1, so they are clamped rather than lost.
  for (const auto& stop : gradient.stops) g.setColorAt(std::clamp(stop.position, 0.f, 1.f), to_qcolor(stop.color));
  g.setSpread(QGradient::PadSpread);
  return QBrush(g);
}

QtCanvas::QtCanvas(QPainter& painter, App& app) : painter_(painter), app_(app), run_(painter) {
  painter_.setRenderHint(QPainter::Antialiasing, true);
  painter_.setRenderHint(QPainter::TextAntialiasing, true);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// Covers a canvas dropped without finish(), for example by an exception. The painter must
// therefore still be active when the canvas is destroyed.
QtCanvas::~QtCanvas() { run_.flush(); }

void QtCanvas::finish() { run_.end_frame(); }

void QtCanvas::push_clip(const Rect& rect, const Corners& radii) {
  // Has to come before the clip is set: held fills that could reach outside the new clip are
  // painted now, while those inside it may stay held.
  run_.clipping_to(rect, radii);
  painter_.save();
  painter_.setClipPath(rounded_path(rect, radii), Qt::IntersectClip);
}

void QtCanvas::pop_clip() {
  // Fills held since the push belong under this clip, so they are painted before restore() removes
  // it.
  run_.flush();
  painter_.restore();
}

void QtCanvas::fill(const Rect& rect, const Corners& radii, const Fill& fill, float opacity) {
  // When hold() declines, it has already flushed the run, so painting at once keeps the order.
  if (run_.hold(rect, radii, fill, opacity)) return;
  paint_fill(painter_, rect, radii, fill, opacity);
}

void QtCanvas::border(const Rect& rect, const Corners& radii_in, const Edges& widths, Rgba color, float opacity) {
  run_.flush();
  painter_.setOpacity(opacity);
  const Corners r = radii_in.clamped(rect.size());
  // Widths too large for the box give an inner rectangle of zero size, not a negative one.
  const Rect inner{rect.x + widths.left, rect.y + widths.top, std::max(0.f, rect.width - widths.left - widths.right),
                   std::max(0.f, rect.height - widths.top - widths.bottom)};
  // Each inner radius shrinks by the wider of its two adjoining edges: radius 8 with a top of 2
  // and a left of 3 leaves 5.
  const Corners inner_radii{std::max(0.f, r.top_left - std::max(widths.top, widths.left)),
                            std::max(0.f, r.top_right - std::max(widths.top, widths.right)),
                            std::max(0.f, r.bottom_right - std::max(widths.bottom, widths.right)),
                            std::max(0.f, r.bottom_left - std::max(widths.bottom, widths.left))};
  QPainterPath path = rounded_path(rect, r);
  path.addPath(rounded_path(inner, inner_radii));
  // Under the odd-even rule the area inside both outlines counts twice and stays open, leaving
  // only the ring between them.
  path.setFillRule(Qt::OddEvenFill);
  painter_.fillPath(path, to_qcolor(color));
}

void QtCanvas::text(std::string_view text, Point origin, float line_height, const Font& font, Rgba color,
                    float opacity) {
  // Clear text paints nothing (a cover's initial under its image), so it keeps the run.
  if (color.a * opacity <= 0.f) return;
  auto* system = dynamic_cast<QtTextSystem*>(&app_.text_system());
  if (!system) return;
  run_.flush();
  const QtTextSystem::Face& face = system->face(font);
  painter_.setOpacity(opacity);
  painter_.setFont(face.font);
  painter_.setPen(to_qcolor(color));
  // Centres the font's height in the line. With a line height of 20, ascent 12 and descent 4, the
  // baseline lies (20 - 16) / 2 + 12 = 14 below the origin.
  const double baseline = origin.y + (line_height - (face.ascent + face.descent)) / 2.0 + face.ascent;
  painter_.drawText(QPointF(origin.x, baseline), to_qstring(text));
}

void QtCanvas::shaped_line(const ShapedLine& line, Point origin, float line_height, float opacity) {
  // The cast is unchecked, so a line's platform data must be a QTextLayout or null.
  auto layout = std::static_pointer_cast<const QTextLayout>(line.platform);
  if (!layout) return;
  run_.flush();
  painter_.setOpacity(opacity);
  // QTextLayout draws from its top edge, not its baseline, so the ascent is not added here.
  const double top = origin.y + (line_height - (line.ascent + line.descent)) / 2.0;
  layout->draw(&painter_, QPointF(origin.x, top));
}

void QtCanvas::image(const Rect& rect, const Corners& radii, const Image& image, float opacity) {
  const auto* qi = dynamic_cast<const QtImage*>(&image);
  if (!qi || rect.empty()) return;
  const qreal dpr = painter_.device() ? painter_.device()->devicePixelRatioF() : 1.0;
  // Rounded up to whole device pixels and at least 1: a width of 33.4 at a ratio of 1.5 is 50.1,
  // giving 51.
  const QSize device(std::max(1, static_cast<int>(std::ceil(rect.width * dpr))),
                     std::max(1, static_cast<int>(std::ceil(rect.height * dpr))));
  const QImage cover = qi->cover(device);
  if (cover.isNull()) return;
  // Only an image that fully hides what lies beneath may join the run; transparency or rounded
  // corners would let it show. If the run declines the image, it has flushed, and the painting
  // below follows in order.
  if (qi->opaque() && opacity >= 1.f && !radii.clamped(rect.size()).any()) {
    if (run_.hold_opaque_image(rect, cover)) return;
  } else {
    run_.flush();
  }
  QBrush brush(cover);
  QTransform t;
  // Moves the brush's origin to the rectangle's corner and maps picture pixels to device pixels,
  // so at a ratio of 2 a 200-pixel picture spans 100 units.
  t.translate(rect.x, rect.y);
  t.scale(1.0 / dpr, 1.0 / dpr);
  brush.setTransform(t);
  painter_.setOpacity(opacity);
  // An image brush over the rounded path: antialiased rounded corners.
  painter_.fillPath(rounded_path(rect, radii), brush);
}

namespace {

struct SvgCache {
  // Parsed files by asset path, kept without a limit. The transparent comparator allows lookups by
  // string_view without building a string.
  std::map<std::string, std::unique_ptr<QSvgRenderer>, std::less<>> renderers;
  std::map<std::tuple<std::string, int, int, QRgb>, QImage> tinted;
};

SvgCache& svg_cache() {
  static SvgCache cache;  // UI thread only
  return cache;
}

}  // namespace

void QtCanvas::svg(const Rect& rect, std::string_view path, Rgba color, float opacity) {
  if (rect.empty()) return;
  run_.flush();
  auto& cache = svg_cache();
  auto it = cache.renderers.find(path);
  if (it == cache.renderers.end()) {
    const AssetSource* assets = app_.assets();
    if (!assets) return;
    auto bytes = assets->load(path);
    // Failures are not cached, so a missing or invalid asset is tried again at the next paint.
    if (!bytes) return;
    auto renderer = std::make_unique<QSvgRenderer>(
        QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
    if (!renderer->isValid()) return;
    renderer->setAspectRatioMode(Qt::KeepAspectRatio);
    it = cache.renderers.emplace(std::string(path), std::move(renderer)).first;
  }
  const qreal dpr = painter_.device() ? painter_.device()->devicePixelRatioF() : 1.0;
  const int w = std::max(1, static_cast<int>(std::ceil(rect.width * dpr)));
  const int h = std::max(1, static_cast<int>(std::ceil(rect.height * dpr)));
  const QColor qc = to_qcolor(color);
  // Opacity is left out of the key and applied when drawing, so a fading icon reuses one image.
  const auto key = std::make_tuple(std::string(path), w, h, qc.rgba());
  auto tinted = cache.tinted.find(key);
  if (tinted == cache.tinted.end()) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
      // The inner scope ends this painter before the image is changed and moved into the cache.
      QPainter p(&img);
      p.setRenderHint(QPainter::Antialiasing);
      it->second->render(&p, QRectF(0, 0, w, h));
      // SourceIn keeps the coverage just drawn and replaces its colour, so the file's own colours
      // are lost and only its shape and alpha remain.
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(img.rect(), qc);
    }
    img.setDevicePixelRatio(dpr);
    // Clears everything once 65 images are held, which bounds the cache without tracking use.
    if (cache.tinted.size() > 64) cache.tinted.clear();
    tinted = cache.tinted.emplace(key, std::move(img)).first;
  }
  painter_.setOpacity(opacity);
  painter_.drawImage(QRectF(rect.x, rect.y, rect.width, rect.height), tinted->second);
}

QImage render_window(Window& window, qreal device_pixel_ratio) {
  // The frame is drawn first, before the viewport is read and the canvas paints it.
  window.draw();
  const Size size = window.viewport();
  QImage image(static_cast<int>(std::ceil(size.width * device_pixel_ratio)),
               static_cast<int>(std::ceil(size.height * device_pixel_ratio)), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(device_pixel_ratio);
  QPainter painter(&image);
  QtCanvas canvas(painter, window.app());
  // A white ground under the frame, through the canvas: a root that fills the window
  // opaquely hides it, and then it is never painted.
  canvas.fill({0, 0, static_cast<float>(image.width() / device_pixel_ratio),
               static_cast<float>(image.height() / device_pixel_ratio)},
              {}, Fill(Rgba{1, 1, 1, 1}), 1.f);
  window.paint(canvas);
  // Fills still held, possibly including the white ground, reach the image only here.
  canvas.finish();
  return image;
}

}  // namespace toolkit::qt
