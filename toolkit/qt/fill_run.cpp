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
  std::vector<std::pair<Fill, float>> fills;
  QImage image;
  bool drawn = false;  // in the frame being painted
};

// The layers of the frames being drawn: a window draws the same ones until it is resized or
// its look changes, and a frame's end drops those it no longer drew.
std::vector<Layer>& layer_cache() {
  static std::vector<Layer> layers;  // UI thread only
  return layers;
}

// More than a frame draws; past it the oldest goes.
constexpr std::size_t kMostLayers = 4;

bool whole(double v) { return std::abs(v - std::round(v)) < 1e-3; }

bool hides_what_is_beneath(const Fill& fill, float opacity) {
  return fill.kind == Fill::Kind::color && fill.color.a >= 1.f && opacity >= 1.f;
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

bool FillRun::hold(const Rect& rect, const Corners& radii, const Fill& fill, float opacity) {
  const std::optional<QRect> device =
      radii.clamped(rect.size()).any() ? std::nullopt : aligned_device_rect(rect);
  if (!device || device->width() * device->height() < kLargeFill) {
    flush();
    return false;
  }
  if (held_.empty() || *device != device_rect_) {
    flush();
    device_rect_ = *device;
    rect_ = rect;
  }
  if (hides_what_is_beneath(fill, opacity)) held_.clear();
  held_.emplace_back(fill, opacity);
  return true;
}

void FillRun::covered_by(const Rect& rect) {
  if (held_.empty()) return;
  const std::optional<QRect> device = aligned_device_rect(rect);
  if (device && device->contains(device_rect_)) held_.clear();
}

void FillRun::clipping_to(const Rect& rect, const Corners& radii) {
  if (held_.empty()) return;
  const std::optional<QRect> device = radii.clamped(rect.size()).any() ? std::nullopt : aligned_device_rect(rect);
  if (!device || !device->contains(device_rect_)) flush();
}

void FillRun::flush() {
  if (held_.empty()) return;
  std::vector<std::pair<Fill, float>> fills = std::move(held_);
  held_.clear();
  if (fills.size() == 1) {
    paint_fill(painter_, rect_, {}, fills.front().first, fills.front().second);
    return;
  }
  const qreal ratio = painter_.deviceTransform().m11();
  auto& layers = layer_cache();
  auto layer = std::find_if(layers.begin(), layers.end(), [&](const Layer& l) {
    return l.size == device_rect_.size() && l.ratio == ratio && l.fills == fills;
  });
  if (layer == layers.end()) {
    QImage image(device_rect_.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
      QPainter composer(&image);
      composer.setRenderHint(QPainter::Antialiasing, true);
      const Rect at_origin{0, 0, rect_.width, rect_.height};
      for (const auto& [fill, opacity] : fills) paint_fill(composer, at_origin, {}, fill, opacity);
    }
    if (layers.size() >= kMostLayers) layers.erase(layers.begin());
    layers.push_back(Layer{device_rect_.size(), ratio, std::move(fills), std::move(image)});
    layer = layers.end() - 1;
  }
  layer->drawn = true;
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
