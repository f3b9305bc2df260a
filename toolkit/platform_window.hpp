#pragma once

#include <memory>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "toolkit/canvas.hpp"
#include "toolkit/executor.hpp"
#include "toolkit/geometry.hpp"
#include "toolkit/input.hpp"
#include "toolkit/style.hpp"
#include "toolkit/text.hpp"

namespace toolkit {

class Window;

struct WindowOptions {
  Rect bounds{0, 0, 800, 600};  // logical pixels; App::centered() centres a size on the primary display
  Size minimum_size;
  std::string title;
  bool show = true;
  bool focus = true;
};

// A native window. It reports its events to the toolkit::Window it was opened for.
class PlatformWindow {
 public:
  virtual ~PlatformWindow() = default;
  virtual void show(bool focus) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual Rect bounds() const = 0;  // position on the screen and content size
  virtual Size minimum_size() const = 0;
  virtual bool is_active() const = 0;
  virtual bool is_minimized() const = 0;
  // Shows a minimised window normally, raises it and asks for the keyboard focus.
  virtual void activate() = 0;
  virtual void minimize() = 0;
  // Closes the window; the platform then reports Window::platform_closed.
  virtual void close() = 0;
  virtual void request_redraw() = 0;
  virtual void set_cursor(Cursor cursor) = 0;
  // The input handler or its state changed: the input method should ask again.
  virtual void input_handler_changed() = 0;
  // The input method commits its composition to the focused input now.
  virtual void commit_input_method() {}
  // The input method drops its composition: the input replaced it by itself.
  virtual void reset_input_method() {}
  virtual float scale_factor() const = 0;
};

// Decodes image bytes; thread-safe, for use off the UI thread.
class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  enum class Format { jpeg, png, webp };
  // With a `fill` size (device pixels), the image is decoded only at that size, scaled to
  // cover it and cropped at the centre, and nothing larger is kept.
  virtual tl::expected<std::shared_ptr<const Image>, std::string> decode(std::span<const std::uint8_t> bytes,
                                                                          Format format,
                                                                          Size fill = {}) const = 0;
};

// What the toolkit needs of a windowing system: Qt (toolkit/qt) or the headless one for tests.
class Platform {
 public:
  virtual ~Platform() = default;
  // A window that is not shown yet.
  virtual tl::expected<std::unique_ptr<PlatformWindow>, std::string> open_window(Window& window,
                                                                                 const WindowOptions& options) = 0;
  virtual TextSystem& text_system() = 0;
  virtual UiScheduler& scheduler() = 0;
  virtual Clipboard& clipboard() = 0;
  virtual std::shared_ptr<const ImageDecoder> image_decoder() = 0;
  virtual Rect primary_display() const = 0;  // available geometry of the primary screen
  virtual void quit() = 0;                   // ends the event loop
  virtual void activate(bool ignoring_other_apps) = 0;
  // Hands `url` to the desktop's URL handler. An address the platform would not hand on as
  // it was given is not opened; the error says why.
  virtual tl::expected<void, std::string> open_url(const std::string& url) = 0;
};

}  // namespace toolkit
