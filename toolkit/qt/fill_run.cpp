#include "toolkit/qt/fill_run.hpp"

#include <algorithm>
#include <cmath>

#include "toolkit/qt/canvas.hpp"

namespace toolkit::qt {

namespace {

// Below this many device pixels a fill is cheap enough to paint as it comes.
constexpr int kLargeFill = 256 * 256;

struct Layer {
  QSize size;
  qreal ratio = 0;
  qint64 base = 0;  // the cache key of the opaque image beneath the fills, or 0
  std::vector<std::pair<Fill, float>> fills;
  QImage image;
  bool drawn = false;  // in the frame being painted
};

// The composed layers of the frames being drawn: a window draws the same ones until it is resized or
// its look changes, and a frame's end drops those it no longer drew.
std::vector<Layer>& layer_cache() {
  static std::vector<Layer> layers;  // UI thread only
  return layers;
}

// More than a frame draws; past it the oldest goes.
constexpr std::size_t kMostLayers = 4;

bool whole(double v) { return std::abs(v - std::round(v)) < 1e-3; }

// An opaque colour, or a gradient whose every stop is opaque, on a pixel-aligned rectangle.
bool hides_what_is_beneath(const Fill& fill, float opacity) {
  if (opacity < 1.f) return false;
  if (fill.kind == Fill::Kind::color) return fill.color.a >= 1.f;
  const auto& stops = fill.gradient.stops;
  return fill.kind == Fill::Kind::gradient && !stops.empty() &&
         std::all_of(stops.begin(), stops.end(), [](const auto& stop) { return stop.color.a >= 1.f; });
}

// The one colour that every fill and gradient stop shares, when they do.
std::optional<Rgba> one_colour(const std::vector<std::pair<Fill, float>>& fills) {
  std::optional<Rgba> ink;
  auto same = [&](Rgba c) {
    c.a = 1;
    if (!ink) ink = c;
    return *ink == c;
  };
  for (const auto& [fill, opacity] : fills) {
    if (fill.kind == Fill::Kind::color && !same(fill.color)) return std::nullopt;
    if (fill.kind == Fill::Kind::gradient) {
      for (const auto& stop : fill.gradient.stops) {
        if (!same(stop.color)) return std::nullopt;
      }
    }
  }
  return ink;
}

// Layers of one colour differ only in alpha, so the composed layer keeps one byte a pixel:
// the alpha, as the index into a table of that colour at every alpha. It is composed in
// bands, so no full-size picture is ever held.
QImage compose(const std::vector<std::pair<Fill, float>>& fills, Rgba ink, Size logical, QSize device, qreal ratio) {
  QImage layer(device, QImage::Format_Indexed8);
  layer.setDevicePixelRatio(ratio);
  QList<QRgb> table(256);
  const QColor c = to_qcolor(ink);
  for (int i = 0; i < 256; ++i) table[i] = qRgba(c.red(), c.green(), c.blue(), i);
  layer.setColorTable(table);
  constexpr int kBand = 32;
  QImage band(device.width(), kBand, QImage::Format_ARGB32_Premultiplied);
  band.setDevicePixelRatio(ratio);
  for (int top = 0; top < device.height(); top += kBand) {
    band.fill(Qt::transparent);
    {
      QPainter composer(&band);
      composer.setRenderHint(QPainter::Antialiasing, true);
      composer.translate(0, -top / ratio);
      for (const auto& [fill, opacity] : fills) paint_fill(composer, {0, 0, logical.width, logical.height}, {}, fill, opacity);
    }
    for (int row = 0; row < kBand && top + row < device.height(); ++row) {
      const auto* from = reinterpret_cast<const QRgb*>(band.constScanLine(row));
      uchar* to = layer.scanLine(top + row);
      for (int x = 0; x < device.width(); ++x) to[x] = static_cast<uchar>(qAlpha(from[x]));
    }
  }
  return layer;
}

// The fills painted over the opaque `base` into an opaque picture of the device's pixels.
QImage compose_opaque(const QImage& base, const std::vector<std::pair<Fill, float>>& fills, Size logical,
                      qreal ratio) {
  QImage picture = base.convertToFormat(QImage::Format_RGB32);
  picture.setDevicePixelRatio(ratio);
  QPainter composer(&picture);
  composer.setRenderHint(QPainter::Antialiasing, true);
  for (const auto& [fill, opacity] : fills) paint_fill(composer, {0, 0, logical.width, logical.height}, {}, fill, opacity);
  composer.end();
  picture.setDevicePixelRatio(1);
  return picture;
}

}  // namespace

void paint_fill(QPainter& painter, const Rect& rect, const Corners& radii, const Fill& fill, float opacity) {
  painter.setOpacity(opacity);
  QBrush brush = fill.kind == Fill::Kind::gradient ? gradient_brush(fill.gradient, rect) : QBrush(to_qcolor(fill.color));
  if (radii.clamped(rect.size()).any()) {
    painter.fillPath(rounded_path(rect, radii), brush);
  } else {
    painter.fillRect(QRectF(rect.x, rect.y, rect.width, rect.height), brush);
  }
}

std::optional<QRect> FillRun::aligned_device_rect(const Rect& rect) const {
  const QTransform& t = painter_.deviceTransform();
  if (t.type() > QTransform::TxScale || std::abs(t.m11() - t.m22()) > 1e-6) return std::nullopt;
  const QRectF d = t.mapRect(QRectF(rect.x, rect.y, rect.width, rect.height));
  if (!whole(d.x()) || !whole(d.y()) || !whole(d.width()) || !whole(d.height())) return std::nullopt;
  return QRect(static_cast<int>(std::round(d.x())), static_cast<int>(std::round(d.y())),
               static_cast<int>(std::round(d.width())), static_cast<int>(std::round(d.height())));
}

void FillRun::stack_on(const QRect& device, const Rect& rect) {
  if (holding() && device == device_rect_) return;
  flush();
  device_rect_ = device;
  rect_ = rect;
}

bool FillRun::hold(const Rect& rect, const Corners& radii, const Fill& fill, float opacity) {
  const std::optional<QRect> device =
      radii.clamped(rect.size()).any() ? std::nullopt : aligned_device_rect(rect);
  if (!device || device->width() * device->height() < kLargeFill) {
    flush();
    return false;
  }
  stack_on(*device, rect);
  if (hides_what_is_beneath(fill, opacity)) {
    base_ = QImage();
    held_.clear();
  }
  held_.emplace_back(fill, opacity);
  return true;
}

bool FillRun::hold_opaque_image(const Rect& rect, const QImage& image) {
  const std::optional<QRect> device = aligned_device_rect(rect);
  if (device && holding() && device->contains(device_rect_)) {
    base_ = QImage();
    held_.clear();
  }
  if (!device || device->size() != image.size() || device->width() * device->height() < kLargeFill) {
    flush();
    return false;
  }
  stack_on(*device, rect);
  base_ = image;
  held_.clear();
  return true;
}

void FillRun::clipping_to(const Rect& rect, const Corners& radii) {
  if (!holding()) return;
  const std::optional<QRect> device = radii.clamped(rect.size()).any() ? std::nullopt : aligned_device_rect(rect);
  if (!device || !device->contains(device_rect_)) flush();
}

void FillRun::blit(const QImage& image) {
  // In device pixels and without smoothing, an unscaled picture is copied, not resampled.
  painter_.save();
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter_.setWorldTransform(painter_.worldTransform() * painter_.deviceTransform().inverted());
  painter_.setOpacity(1.0);
  painter_.drawImage(device_rect_.topLeft(), image);
  painter_.restore();
}

void FillRun::flush() {
  if (!holding()) return;
  QImage base = std::move(base_);
  base_ = QImage();
  std::vector<std::pair<Fill, float>> fills = std::move(held_);
  held_.clear();
  if (fills.empty()) {
    blit(base);
    return;
  }
  // Layers over an opaque image are composed with it into one opaque picture, a see-through
  // stack of one colour into one layer; a lone fill, or layers of several colours, are painted
  // as they come.
  const bool opaque = !base.isNull();
  const std::optional<Rgba> ink = !opaque && fills.size() > 1 ? one_colour(fills) : std::nullopt;
  if (!opaque && !ink) {
    for (const auto& [fill, opacity] : fills) paint_fill(painter_, rect_, {}, fill, opacity);
    return;
  }
  const qreal ratio = painter_.deviceTransform().m11();
  const qint64 base_key = base.isNull() ? 0 : base.cacheKey();
  auto& layers = layer_cache();
  auto layer = std::find_if(layers.begin(), layers.end(), [&](const Layer& l) {
    return l.size == device_rect_.size() && l.ratio == ratio && l.base == base_key && l.fills == fills;
  });
  if (layer == layers.end()) {
    QImage image = opaque ? compose_opaque(base, fills, rect_.size(), ratio)
                          : compose(fills, *ink, rect_.size(), device_rect_.size(), ratio);
    if (layers.size() >= kMostLayers) layers.erase(layers.begin());
    layers.push_back(Layer{device_rect_.size(), ratio, base_key, std::move(fills), std::move(image)});
    layer = layers.end() - 1;
  }
  layer->drawn = true;
  if (opaque) {
    blit(layer->image);
    return;
  }
  painter_.setOpacity(1.0);
  painter_.drawImage(QPointF(rect_.x, rect_.y), layer->image);
}

void FillRun::end_frame() {
  flush();
  auto& layers = layer_cache();
  std::erase_if(layers, [](const Layer& l) { return !l.drawn; });
  for (Layer& l : layers) l.drawn = false;
}

}  // namespace toolkit::qt
