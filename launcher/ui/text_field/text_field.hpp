#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/ui/text_field/ranges.hpp"
#include "launcher/ui/text_field/display_line.hpp"
#include "toolkit/events.hpp"
#include "toolkit/handles.hpp"
#include "toolkit/input.hpp"
#include "toolkit/view.hpp"

namespace orvane_launcher::text_field {

// Emitted on Enter; the field's content and selection stay.
struct EnterPressed {};

using Clipboard = toolkit::Clipboard;

// What the field tells the things around it beyond its view's notification; its render
// connects them to the window. Each is optional.
struct FieldHooks {
  std::function<void()> changed;              // after every notification
  std::function<void()> focus_requested;      // a press asks for the keyboard focus
  std::function<void()> composition_dropped;  // the input method must forget its preedit
};

// The selection as the input method sees it.
struct Utf16Selection {
  Utf16Range range;
  bool reversed = false;
};

// A single-line text input. Every position is a byte offset into the UTF-8 content on a
// character boundary; keys move by grapheme clusters, the input method and the mouse by
// characters; UTF-16 offsets exist only in the input-method operations.
class TextField final : public toolkit::View {
 public:
  static std::shared_ptr<TextField> create(std::string_view placeholder, bool masked);

  // The bordered box with the field's key context, focus, listeners and its line element.
  toolkit::Element render(toolkit::Window& window) override;

  toolkit::EventEmitter<EnterPressed>& enter_pressed() { return enter_pressed_; }
  const toolkit::FocusHandle& focus_handle() const { return focus_handle_; }

  void set_hooks(FieldHooks hooks) { hooks_ = std::move(hooks); }

  const std::string& content() const { return *content_; }
  const std::string& placeholder() const { return placeholder_; }
  const std::optional<ByteRange>& marked_range() const { return marked_range_; }
  const std::shared_ptr<const DisplayLine>& last_layout() const { return last_layout_; }
  ByteRange selected_range() const { return selected_range_; }
  const std::optional<Bounds>& last_bounds() const { return last_bounds_; }
  float scroll_x() const { return scroll_x_; }
  bool masked() const { return masked_; }
  bool selection_reversed() const { return selection_reversed_; }
  bool is_selecting() const { return is_selecting_; }

  // Empties the field and ends any composition; the last paint's line, bounds and scroll
  // stay until the next paint renews them.
  void clear();

  std::size_t cursor_offset() const;
  void move_to(std::size_t offset);
  void select_to(std::size_t offset);
  std::size_t previous_boundary(std::size_t offset) const;
  std::size_t next_boundary(std::size_t offset) const;
  Utf16Range range_to_utf16(ByteRange range) const;
  ByteRange range_from_utf16(Utf16Range range) const;
  // Replaces the given range, else the marked text, else the selection; the cursor goes
  // after the text and the composition ends.
  void replace_text(std::optional<Utf16Range> range, std::string_view text);
  std::size_t display_offset(std::size_t offset) const;

  // The editing actions.
  void backspace();
  void delete_forward();
  void left();
  void right();
  void select_left();
  void select_right();
  void select_all();
  void home();
  void end();
  void paste(Clipboard& clipboard);
  void cut(Clipboard& clipboard);
  void copy(Clipboard& clipboard) const;
  void enter();

  // The input method's operations, in UTF-16 offsets.
  Utf16Selection selection_utf16() const;
  std::optional<Utf16Range> marked_utf16() const;
  // The text of a range (the mask in a masked field); `used` receives the range read.
  std::string text_in_utf16_range(Utf16Range range, Utf16Range* used) const;
  void compose_text(std::optional<Utf16Range> range, std::string_view text,
                    std::optional<Utf16Range> selection_in_text);
  void end_composition();
  std::optional<Bounds> bounds_of_utf16_range(Utf16Range range, Bounds element_bounds) const;
  std::optional<std::size_t> utf16_index_at_point(Point point) const;

  // The text shown: the placeholder while the content is empty, else the mask or the content.
  std::string display_text() const;
  bool showing_placeholder() const { return content_->empty(); }
  // Runs over the display text, in bytes: the composed text underlined between the rest;
  // empty runs left out.
  struct DisplayRun {
    std::size_t length = 0;
    bool underlined = false;
    friend bool operator==(const DisplayRun&, const DisplayRun&) = default;
  };
  std::vector<DisplayRun> display_runs() const;
  // The selection and cursor in display offsets.
  DisplaySelection display_selection() const;
  // Where the cursor may stand in the display text short of its end: its grapheme cluster
  // starts, worked out only when called, from the text of this moment.
  std::function<std::vector<std::size_t>()> display_cluster_starts() const;

  // Pointer input, mapped against the last paint.
  std::size_t index_for_mouse_position(Point position) const;
  void on_mouse_down(Point position, bool shift);
  void on_mouse_move(Point position);
  void on_mouse_up();

  // What a paint leaves for the pointer and the input method; not a change of the view.
  void remember_paint(std::shared_ptr<const DisplayLine> line, Bounds bounds, float scroll);

  // The handler a focused paint registers: the same object while the field, its bounds and
  // its scroll stay as they were, so the input method asks again only after a change.
  std::shared_ptr<toolkit::InputHandler> input_handler(Bounds element_bounds);

 private:
  TextField(std::string_view placeholder, bool masked);

  void notify_changed();
  void set_content(std::string content);
  // A key action's edit: when it replaces composed text the input method is told.
  void replace_by_key(std::string_view text);
  // Bytes of the content as displayed, placeholder aside.
  std::size_t display_length() const;

  std::shared_ptr<const std::string> content_;
  std::string placeholder_;
  std::optional<ByteRange> marked_range_;
  std::shared_ptr<const DisplayLine> last_layout_;
  toolkit::FocusHandle focus_handle_;
  ByteRange selected_range_;
  std::optional<Bounds> last_bounds_;
  float scroll_x_ = 0;
  bool masked_ = false;
  bool selection_reversed_ = false;
  bool is_selecting_ = false;
  FieldHooks hooks_;
  toolkit::EventEmitter<EnterPressed> enter_pressed_;
  std::uint64_t revision_ = 0;  // counts notifications
  struct RegisteredInput {
    std::shared_ptr<toolkit::InputHandler> handler;
    std::uint64_t revision = 0;
    Bounds bounds;
    float scroll = 0;
  };
  std::optional<RegisteredInput> registered_input_;
};

}  // namespace orvane_launcher::text_field
