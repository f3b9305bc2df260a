#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "toolkit/app.hpp"
#include "toolkit/canvas.hpp"
#include "toolkit/qt/fill_run.hpp"

namespace toolkit::qt {

QPainterPath rounded_path(const Rect& rect, const Corners& radii);
// A CSS linear gradient over `rect` as a QLinearGradient (0° up, 90° right).
QBrush gradient_brush(const LinearGradient& gradient, const Rect& rect);
QColor to_qcolor(Rgba color);

// Paints through a QPainter. SVG assets come from the application's asset source.
class QtCanvas final : public Canvas {
 public:
  QtCanvas(QPainter& painter, App& app);
  ~QtCanvas() override;
  // Ends the frame: paints the fills still held back. Call before the painter's target is used.
  void finish();

  void push_clip(const Rect& rect, const Corners& radii) override;
  void pop_clip() override;
  void fill(const Rect& rect, const Corners& radii, const Fill& fill, float opacity) override;
  void border(const Rect& rect, const Corners& radii, const Edges& widths, Rgba color, float opacity) override;
  void text(std::string_view text, Point origin, float line_height, const Font& font, Rgba color,
            float opacity) override;
  void shaped_line(const ShapedLine& line, Point origin, float line_height, float opacity) override;
  void image(const Rect& rect, const Corners& radii, const Image& image, float opacity) override;
  void svg(const Rect& rect, std::string_view path, Rgba color, float opacity) override;

 private:
  QPainter& painter_;
  App& app_;
  FillRun run_;
};

// The window's frame painted into an image of its size at `device_pixel_ratio` (the
// in-process frame that screenshots and tests compare).
QImage render_window(Window& window, qreal device_pixel_ratio = 1.0);

}  // namespace toolkit::qt
