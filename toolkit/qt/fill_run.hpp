#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QPainter>
#include <QRect>

#include "toolkit/color.hpp"
#include "toolkit/geometry.hpp"

namespace toolkit::qt {

// One fill painted at once, rounded when `radii` are.
void paint_fill(QPainter& painter, const Rect& rect, const Corners& radii, const Fill& fill, float opacity);

// Large fills stacked on one pixel-aligned rectangle are held back: fills that an opaque image
// then covers are dropped unpainted, and a stack of one colour (a backdrop's veil and gradients
// over its cover) is painted as one blend of a layer composed once and kept. At a device pixel
// ratio of 2 each full-window pass costs milliseconds, and the library window stacks several.
class FillRun {
 public:
  explicit FillRun(QPainter& painter) : painter_(painter) {}
  FillRun(const FillRun&) = delete;
  FillRun& operator=(const FillRun&) = delete;

  // Holds the fill back and returns true, or paints what is held and returns false: the
  // caller then paints this fill itself.
  bool hold(const Rect& rect, const Corners& radii, const Fill& fill, float opacity);
  // An opaque image is about to be drawn over `rect` at full opacity.
  void covered_by(const Rect& rect);
  // A clip of `rect` is about to be pushed; what is held survives it unless it is cut.
  void clipping_to(const Rect& rect, const Corners& radii);
  // Paints what is held.
  void flush();
  // Paints what is held and forgets the composed layers this frame did not draw.
  void end_frame();

 private:
  std::optional<QRect> aligned_device_rect(const Rect& rect) const;

  QPainter& painter_;
  QRect device_rect_;
  Rect rect_;
  std::vector<std::pair<Fill, float>> held_;
};

}  // namespace toolkit::qt
