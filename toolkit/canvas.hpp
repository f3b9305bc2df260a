#pragma once

#include <any>
#include <memory>
#include <string_view>

#include "toolkit/color.hpp"
#include "toolkit/geometry.hpp"
#include "toolkit/style.hpp"
#include "toolkit/text.hpp"

namespace toolkit {

class Window;

// A decoded raster image. The Qt one keeps its source bytes and a copy at the size it
// was last drawn at; see toolkit/qt/image.hpp.
class Image {
 public:
  virtual ~Image() = default;
  virtual Size natural_size() const = 0;
};

// What paints a frame. Every call draws in window coordinates (logical pixels) under the
// clips pushed so far; `opacity` is the element's opacity multiplied down the tree.
class Canvas {
 public:
  virtual ~Canvas() = default;

  // An antialiased rounded clip; pops restore the previous one.
  virtual void push_clip(const Rect& rect, const Corners& radii) = 0;
  virtual void pop_clip() = 0;
  virtual void fill(const Rect& rect, const Corners& radii, const Fill& fill, float opacity) = 0;
  // A border of per-side widths inside `rect`, following its (clamped) radii.
  virtual void border(const Rect& rect, const Corners& radii, const Edges& widths, Rgba color, float opacity) = 0;
  // One line of text in a line box whose top left is `origin`, vertically centred in `line_height`.
  virtual void text(std::string_view text, Point origin, float line_height, const Font& font, Rgba color,
                    float opacity) = 0;
  virtual void shaped_line(const ShapedLine& line, Point origin, float line_height, float opacity) = 0;
  // The image scaled to cover `rect` (cropped, centred), clipped to its radii.
  virtual void image(const Rect& rect, const Corners& radii, const Image& image, float opacity) = 0;
  // The SVG asset at `path`, fitted into `rect` and drawn in the one colour `color`.
  virtual void svg(const Rect& rect, std::string_view path, Rgba color, float opacity) = 0;
};

// Given to a custom element's layout step.
struct LayoutContext {
  TextSystem& text_system;
  const ResolvedText& text;  // the text style in effect around the element
  float line_height;         // that style's line height in pixels
};

// Given to a custom element's prepare and paint steps.
struct PaintContext {
  Window& window;
  Canvas& canvas;
  TextSystem& text_system;
  const ResolvedText& text;
  float line_height;
  float opacity;
};

// An element with its own layout, prepare and paint steps, called in that order in every frame
// that draws it. Prepare gets the bounds layout gave the element (inside its parent's padding),
// in window coordinates; what it returns is handed to paint.
class CustomElement {
 public:
  virtual ~CustomElement() = default;
  struct Request {
    Length width;
    Length height;
  };
  virtual Request layout(LayoutContext& context) = 0;
  virtual std::any prepare(const Rect& bounds, PaintContext& context) = 0;
  virtual void paint(const Rect& bounds, std::any& frame, PaintContext& context) = 0;
};

}  // namespace toolkit
