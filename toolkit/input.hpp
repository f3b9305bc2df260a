#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/geometry.hpp"

namespace toolkit {

// A range of UTF-16 code units: the only place UTF-16 offsets appear.
struct Utf16Range {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

// The window's text-input interface: what the desktop's input method (and the window, for
// typed text that no key binding takes) calls on the focused text input. A custom element's
// paint registers one with Window::handle_input for the frame, while it holds the focus.
class InputHandler {
 public:
  virtual ~InputHandler() = default;
  struct Selection {
    Utf16Range range;
    bool reversed = false;
  };
  virtual Selection selected_text_range() = 0;
  virtual std::optional<Utf16Range> marked_text_range() = 0;
  // The text of `range`; `adjusted` receives the range actually used.
  virtual std::string text_for_range(Utf16Range range, Utf16Range& adjusted) = 0;
  // Commits `text` in place of `range` (else the marked text, else the selection).
  virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) = 0;
  // Puts `text` in and marks it as being composed; `selected` is inside `text`.
  virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                              std::optional<Utf16Range> selected) = 0;
  virtual void unmark_text() = 0;
  virtual std::optional<Rect> bounds_for_range(Utf16Range range) = 0;
  virtual std::optional<std::size_t> character_index_for_point(Point point) = 0;
  // A password: the input method is asked not to learn, predict or show the text.
  virtual bool hides_text() { return false; }
};

// The desktop clipboard (not the primary selection), plain text only.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::optional<std::string> read_text() = 0;
  virtual void write_text(const std::string& text) = 0;
};

class MemoryClipboard : public Clipboard {
 public:
  std::optional<std::string> read_text() override { return text; }
  void write_text(const std::string& value) override { text = value; }
  std::optional<std::string> text;
};

}  // namespace toolkit
