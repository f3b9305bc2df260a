/*
 * Keeps a field's content, selection, composition and scroll, and applies keys, mouse, clipboard
 * and input-method edits to them. Stored positions are byte offsets into the content; they are
 * converted to display or UTF-16 offsets where the layout or the input method needs them. Edits
 * splice a new string, reset selection and composition to fit it, and then call notify_changed.
 * Painting hands its layout, bounds and scroll back through remember_paint, and hit testing
 * depends on them.
 */
#include "launcher/ui/text_field/text_field.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "launcher/ui/text_field/display_text.hpp"
#include "launcher/ui/text_field/text_field_input.hpp"
#include "platform/unicode/unicode.hpp"

namespace orvane_launcher::text_field {
namespace {

ByteRange ordered(std::size_t a, std::size_t b) { return a <= b ? ByteRange{a, b} : ByteRange{b, a}; }

// Needs an ordered range within the content: otherwise the size computed for reserve wraps around
// or substr throws. Replacing 1 to 3 of "abcd" with "X" gives "aXd".
std::string spliced(std::string_view content, ByteRange range, std::string_view text) {
  std::string out;
  out.reserve(content.size() - (range.end - range.start) + text.size());
  out.append(content.substr(0, range.start));
  out.append(text);
  out.append(content.substr(range.end));
  return out;
}

std::string without_line_breaks(std::string text) {
  std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
  return text;
}

}  // namespace

// Shared ownership is required, since input_handler calls shared_from_this.
std::shared_ptr<TextField> TextField::create(std::string_view placeholder, bool masked) {
  return std::shared_ptr<TextField>(new TextField(placeholder, masked));
}

// content_ starts as an empty string and not as a null pointer, because the methods dereference it
// unchecked.
TextField::TextField(std::string_view placeholder, bool masked)
    : content_(std::make_shared<const std::string>()), placeholder_(placeholder), masked_(masked) {
  focus_handle_.tab_stop(true);
}

// Call it once the fields agree with each other, as the changed hook runs at once and may read
// them. The new revision also makes input_handler build a fresh handler.
void TextField::notify_changed() {
  ++revision_;
  View::notify();
  if (hooks_.changed) hooks_.changed();
}

// Swaps in a new string and leaves the old one untouched for whoever still holds it, such as a
// function from display_cluster_starts. Selection and marked range still refer to the old text, so
// the caller has to set them.
void TextField::set_content(std::string content) {
  content_ = std::make_shared<const std::string>(std::move(content));
}

void TextField::clear() {
  // Read before the reset below, which would lose the answer.
  const bool was_composing = marked_range_.has_value();
  set_content({});
  selected_range_ = {};
  selection_reversed_ = false;
  marked_range_.reset();
  notify_changed();
  if (was_composing && hooks_.composition_dropped) hooks_.composition_dropped();
}

std::size_t TextField::cursor_offset() const {
  return selection_reversed_ ? selected_range_.start : selected_range_.end;
}

// selection_reversed_ may stay as it is: with both ends equal the cursor is the same either way,
// and select_to flips the flag when the ends cross.
void TextField::move_to(std::size_t offset) {
  selected_range_ = {offset, offset};
  notify_changed();
}

// Moves the cursor's end and keeps the other as the anchor. From 2 to 5 with the cursor at 5,
// going to 1 gives end 1 before start 2; the swap makes it 1 to 2, reversed, with the cursor at 1.
void TextField::select_to(std::size_t offset) {
  if (selection_reversed_) {
    selected_range_.start = offset;
  } else {
    selected_range_.end = offset;
  }
  if (selected_range_.end < selected_range_.start) {
    std::swap(selected_range_.start, selected_range_.end);
    selection_reversed_ = !selection_reversed_;
  }
  notify_changed();
}

std::size_t TextField::previous_boundary(std::size_t offset) const {
  return platform::unicode::previous_boundary(*content_, offset);
}

std::size_t TextField::next_boundary(std::size_t offset) const {
  return platform::unicode::next_boundary(*content_, offset);
}

Utf16Range TextField::range_to_utf16(ByteRange range) const {
  const ByteRange r = ordered(range.start, range.end);
  return {utf16_offset(*content_, r.start), utf16_offset(*content_, r.end)};
}

// byte_offset stops at the content's length, so a range beyond the end still gives one that
// spliced accepts.
ByteRange TextField::range_from_utf16(Utf16Range range) const {
  return ordered(byte_offset(*content_, range.start), byte_offset(*content_, range.end));
}

// A given range wins, then the composition, then the selection. With 1 to 3 selected in "hello",
// "XY" gives "hXYlo" and the cursor at 1 + 2 = 3.
void TextField::replace_text(std::optional<Utf16Range> range, std::string_view text) {
  const ByteRange replaced = range ? range_from_utf16(*range) : marked_range_.value_or(selected_range_);
  set_content(spliced(*content_, replaced, text));
  const std::size_t cursor = replaced.start + text.size();
  selected_range_ = {cursor, cursor};
  marked_range_.reset();
  notify_changed();
}

// For edits that do not come from the input method: the hook tells its owner that the composition
// is gone. The state is read first because replace_text clears the marked range.
void TextField::replace_by_key(std::string_view text) {
  const bool was_composing = marked_range_.has_value();
  replace_text(std::nullopt, text);
  if (was_composing && hooks_.composition_dropped) hooks_.composition_dropped();
}

std::size_t TextField::display_offset(std::size_t offset) const {
  return text_field::display_offset(*content_, masked_, offset);
}

void TextField::backspace() {
  // An empty selection is first stretched back over one boundary, so both cases end in the same
  // replacement; the changed hook then runs twice.
  if (selected_range_.empty()) select_to(previous_boundary(cursor_offset()));
  replace_by_key("");
}

void TextField::delete_forward() {
  if (selected_range_.empty()) select_to(next_boundary(cursor_offset()));
  replace_by_key("");
}

void TextField::left() {
  // A selection collapses to its start, without a further step.
  if (!selected_range_.empty()) return move_to(selected_range_.start);
  move_to(previous_boundary(cursor_offset()));
}

void TextField::right() {
  if (!selected_range_.empty()) return move_to(selected_range_.end);
  move_to(next_boundary(selected_range_.end));
}

void TextField::select_left() { select_to(previous_boundary(cursor_offset())); }

void TextField::select_right() { select_to(next_boundary(cursor_offset())); }

void TextField::select_all() {
  // Makes 0 the anchor; select_to alone would extend from the old one.
  move_to(0);
  select_to(content_->size());
}

void TextField::home() { move_to(0); }

void TextField::end() { move_to(content_->size()); }

void TextField::paste(Clipboard& clipboard) {
  std::optional<std::string> text = clipboard.read_text();
  // No text leaves the selection alone, whereas an empty text replaces it with nothing.
  if (!text) return;
  replace_by_key(without_line_breaks(std::move(*text)));
}

void TextField::cut(Clipboard& clipboard) {
  // Repeats copy's test, because copy returns silently and the text would then be deleted without
  // having been copied.
  if (masked_ || selected_range_.empty()) return;
  copy(clipboard);
  replace_by_key("");
}

void TextField::copy(Clipboard& clipboard) const {
  // Keeps a masked field's text off the clipboard.
  if (masked_ || selected_range_.empty()) return;
  clipboard.write_text(content_->substr(selected_range_.start, selected_range_.end - selected_range_.start));
}

void TextField::enter() { enter_pressed_.emit(EnterPressed{}); }

Utf16Selection TextField::selection_utf16() const {
  return {range_to_utf16(selected_range_), selection_reversed_};
}

std::optional<Utf16Range> TextField::marked_utf16() const {
  if (!marked_range_) return std::nullopt;
  return range_to_utf16(*marked_range_);
}

std::string TextField::text_in_utf16_range(Utf16Range range, Utf16Range* used) const {
  const ByteRange bytes = range_from_utf16(range);
  // Reports the range really covered, which can be shorter than the one asked for: 1 to 9 in "ab"
  // gives 1 to 2. A null `used` skips it.
  if (used) *used = range_to_utf16(bytes);
  const std::string_view text = std::string_view(*content_).substr(bytes.start, bytes.end - bytes.start);
  return masked_ ? mask_text(text) : std::string(text);
}

void TextField::compose_text(std::optional<Utf16Range> range, std::string_view text,
                             std::optional<Utf16Range> selection_in_text) {
  // Without a range, each new composition overwrites the previous one; the first takes the place
  // of the selection.
  const ByteRange replaced = range ? range_from_utf16(*range) : marked_range_.value_or(selected_range_);
  const std::size_t start = replaced.start;
  set_content(spliced(*content_, replaced, text));
  if (text.empty()) {
    marked_range_.reset();
  } else {
    marked_range_ = ByteRange{start, start + text.size()};
  }
  if (selection_in_text) {
    // These positions count UTF-16 units inside the composed text, so they are converted against
    // `text` and then moved by its start. Composing "xy" at 1 in "ab" with the cursor at 1 gives
    // "axyb", marked 1 to 3, cursor 2.
    selected_range_ = ordered(start + byte_offset(text, selection_in_text->start),
                              start + byte_offset(text, selection_in_text->end));
  } else {
    selected_range_ = {start + text.size(), start + text.size()};
  }
  notify_changed();
}

// The composed text stays as ordinary content.
void TextField::end_composition() { marked_range_.reset(); }

std::optional<Bounds> TextField::bounds_of_utf16_range(Utf16Range range, Bounds element_bounds) const {
  if (!last_layout_) return std::nullopt;
  const ByteRange bytes = range_from_utf16(range);
  // Line positions become window positions: an element at 100 scrolled by 30 shows line x 50 at
  // 120.
  const float left = element_bounds.x - scroll_x_;
  const float start_x = last_layout_->x_position(display_offset(bytes.start));
  const float end_x = last_layout_->x_position(display_offset(bytes.end));
  // In right-to-left text the end can lie left of the start, hence the minimum and the absolute
  // width.
  return Bounds{left + std::min(start_x, end_x), element_bounds.y, std::abs(end_x - start_x),
                element_bounds.height};
}

std::optional<std::size_t> TextField::utf16_index_at_point(Point point) const {
  if (!last_bounds_ || !last_layout_) return std::nullopt;
  const Bounds& b = *last_bounds_;
  if (point.x < b.x || point.x > b.right() || point.y < b.y || point.y > b.bottom()) return std::nullopt;
  const float x = point.x - b.x + scroll_x_;
  const std::optional<std::size_t> index = display_index_at(*last_layout_, x, display_length());
  if (!index) return std::nullopt;
  // The hit is a display offset, so it goes back to a content offset before its units are counted.
  return utf16_offset(*content_, content_offset(*content_, masked_, *index));
}

std::size_t TextField::display_length() const {
  return masked_ ? platform::unicode::code_point_count(*content_) * kBulletBytes : content_->size();
}

std::string TextField::display_text() const {
  if (content_->empty()) return placeholder_;
  return masked_ ? mask_text(*content_) : *content_;
}

std::vector<TextField::DisplayRun> TextField::display_runs() const {
  const std::size_t length = content_->empty() ? placeholder_.size() : display_length();
  if (content_->empty() || !marked_range_) {
    if (length == 0) return {};
    return {DisplayRun{length, false}};
  }
  const std::size_t start = display_offset(marked_range_->start);
  const std::size_t end = display_offset(marked_range_->end);
  std::vector<DisplayRun> runs;
  // The lengths add up to the displayed text. Masked "abcd" with 1 to 3 marked gives runs of 3, 6
  // and 3 bytes, the middle one marked; empty runs are dropped.
  for (const DisplayRun run : {DisplayRun{start, false}, DisplayRun{end - start, true}, DisplayRun{length - end, false}}) {
    if (run.length > 0) runs.push_back(run);
  }
  return runs;
}

DisplaySelection TextField::display_selection() const {
  return {display_offset(selected_range_.start), display_offset(selected_range_.end), display_offset(cursor_offset())};
}

// The function captures the text and not the field, so it can run after the content has changed.
// Sharing the pointer avoids copying the content.
std::function<std::vector<std::size_t>()> TextField::display_cluster_starts() const {
  if (content_->empty()) {
    return [placeholder = placeholder_] { return text_field::display_cluster_starts(placeholder, false); };
  }
  return [content = content_, masked = masked_] { return text_field::display_cluster_starts(*content, masked); };
}

std::size_t TextField::index_for_mouse_position(Point position) const {
  // With no content the painted line shows the placeholder, whose offsets mean nothing in the
  // content.
  if (content_->empty() || !last_bounds_ || !last_layout_) return 0;
  const Bounds& b = *last_bounds_;
  // Above the field means the start and below it the end, whatever x is.
  if (position.y < b.y) return 0;
  if (position.y > b.bottom()) return content_->size();
  const float x = position.x - b.x + scroll_x_;
  return content_offset(*content_, masked_, last_layout_->closest_display_index(x));
}

void TextField::on_mouse_down(Point position, bool shift) {
  if (hooks_.focus_requested) hooks_.focus_requested();
  // Lets on_mouse_move extend the selection until on_mouse_up.
  is_selecting_ = true;
  const std::size_t offset = index_for_mouse_position(position);
  if (shift) {
    select_to(offset);
  } else {
    move_to(offset);
  }
  notify_changed();
}

void TextField::on_mouse_move(Point position) {
  if (!is_selecting_) return;
  select_to(index_for_mouse_position(position));
  notify_changed();
}

void TextField::on_mouse_up() { is_selecting_ = false; }

// The three values belong to one frame: mouse positions are converted with all of them together.
void TextField::remember_paint(std::shared_ptr<const DisplayLine> line, Bounds bounds, float scroll) {
  last_layout_ = std::move(line);
  last_bounds_ = bounds;
  scroll_x_ = scroll;
}

std::shared_ptr<toolkit::InputHandler> TextField::input_handler(Bounds element_bounds) {
  const RegisteredInput wanted{nullptr, revision_, element_bounds, scroll_x_};
  // The same handler is returned until the revision, bounds or scroll differ from those it was
  // made for.
  if (!registered_input_ || registered_input_->revision != wanted.revision ||
      registered_input_->bounds != wanted.bounds || registered_input_->scroll != wanted.scroll) {
    registered_input_ = wanted;
    registered_input_->handler = std::make_shared<TextFieldInput>(
        std::static_pointer_cast<TextField>(shared_from_this()), element_bounds);
  }
  return registered_input_->handler;
}

}  // namespace orvane_launcher::text_field
