#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QRect>

#include "toolkit/color.hpp"
#include "toolkit/geometry.hpp"

namespace toolkit::qt {

// One fill painted at once, rounded when `radii` are.
void paint_fill(QPainter& painter, const Rect& rect, const Corners& radii, const Fill& fill, float opacity);

// Large fills stacked on one pixel-aligned rectangle are held back, and so is an opaque image
// drawn there at its own size: what an opaque fill or the image covers is dropped unpainted,
// layers over the image (a backdrop's cover with its veil and gradients) are painted as one
// copy of a picture composed once and kept, and a see-through stack of one colour as one blend
// of a kept layer. At a device pixel ratio of 2 each full-window pass costs milliseconds, and
// the library window stacks several.
class FillRun {
 public:
  explicit FillRun(QPainter& painter) : painter_(painter) {}
  FillRun(const FillRun&) = delete;
  FillRun& operator=(const FillRun&) = delete;

  // Holds the fill back and returns true, or paints what is held and returns false: the
  // caller then paints this fill itself.
  bool hold(const Rect& rect, const Corners& radii, const Fill& fill, float opacity);
  // An opaque `image` is about to be drawn over `rect` at full opacity, unrounded. Holds it
  // and returns true when its pixels are the rectangle's device pixels; otherwise drops what
  // it hides, paints the rest of what is held and returns false.
  bool hold_opaque_image(const Rect& rect, const QImage& image);
  // A clip of `rect` is about to be pushed; what is held survives it unless it is cut.
  void clipping_to(const Rect& rect, const Corners& radii);
  // Paints what is held.
  void flush();
  // Paints what is held and forgets the composed layers this frame did not draw.
  void end_frame();

 private:
  std::optional<QRect> aligned_device_rect(const Rect& rect) const;
  bool holding() const { return !base_.isNull() || !held_.empty(); }
  // Starts a stack on `device` unless one is held there; what was held elsewhere is painted.
  void stack_on(const QRect& device, const Rect& rect);
  // Draws `image`, whose pixels are the device's, at the held rectangle's corner.
  void blit(const QImage& image);

  QPainter& painter_;
  QRect device_rect_;
  Rect rect_;
  QImage base_;  // the opaque image at the bottom of the stack, when there is one
  std::vector<std::pair<Fill, float>> held_;
};

}  // namespace toolkit::qt
