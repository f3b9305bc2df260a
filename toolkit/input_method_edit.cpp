/*
 * Turns one input-method event into calls on a text input, and reads that input back in the form
 * the input method asks for. The commit or replacement runs before the new composition, so the
 * preedit lands after the committed text. Reading cuts the composed part out and moves the cursor
 * and anchor to match. Neither function keeps state: the text, selection and marked range stay
 * with the input.
 */
#include "toolkit/input_method_edit.hpp"

#include <algorithm>
#include <limits>

namespace toolkit {
namespace {

std::size_t cursor_of(const InputHandler::Selection& selection) {
  return selection.reversed ? selection.range.start : selection.range.end;
}

}  // namespace

void apply_input_method_edit(InputHandler& input, const InputMethodEdit& edit) {
  const bool has_range = edit.replacement_length > 0;
  if (!edit.commit.empty() || has_range) {
    std::optional<Utf16Range> range;
    if (has_range) {
      // Take the composition out first: then the cursor stands where it started.
      if (input.marked_text_range()) input.replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);
      // Signed arithmetic, because the replacement may start before the cursor: with the cursor at
      // 5, a start of -2 and a length of 2 give [3, 5). A range that reaches below 0 is cut off
      // there.
      const auto base = static_cast<long>(cursor_of(input.selected_text_range()));
      const long start = std::max(0L, base + edit.replacement_start);
      const long end = std::max(start, base + edit.replacement_start + edit.replacement_length);
      range = Utf16Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
    }
    input.replace_text_in_range(range, edit.commit);
  }
  if (!edit.preedit.empty()) {
    std::optional<Utf16Range> cursor;
    if (edit.preedit_cursor) {
      const auto at = static_cast<std::size_t>(std::max(0L, *edit.preedit_cursor));
      cursor = Utf16Range{at, at};
    }
    input.replace_and_mark_text_in_range(std::nullopt, edit.preedit, cursor);
  } else if (input.marked_text_range()) {
    input.replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);
  }
}

SurroundingText surrounding_text(InputHandler& input) {
  Utf16Range whole;
  const std::string text = input.text_for_range({0, std::numeric_limits<std::size_t>::max()}, whole);
  const InputHandler::Selection selection = input.selected_text_range();
  const std::size_t anchor = selection.reversed ? selection.range.end : selection.range.start;
  const std::optional<Utf16Range> composing = input.marked_text_range();
  if (!composing) return {text, cursor_of(selection), anchor};
  const std::size_t length = whole.end;
  const Utf16Range marked = *composing;
  const std::size_t marked_length = marked.end - marked.start;
  // Positions inside the composition collapse to its start: with [4, 7) marked, 3 stays 3, 5
  // becomes 4 and 9 becomes 6.
  const auto without_marked = [&](std::size_t at) {
    if (at <= marked.start) return at;
    if (at >= marked.end) return at - marked_length;
    return marked.start;
  };
  Utf16Range used;
  SurroundingText out;
  // Cut by the input itself, since the offsets count UTF-16 units and not the bytes of the string.
  out.text = input.text_for_range({0, marked.start}, used) + input.text_for_range({marked.end, length}, used);
  out.cursor = without_marked(cursor_of(selection));
  out.anchor = without_marked(anchor);
  return out;
}

}  // namespace toolkit
