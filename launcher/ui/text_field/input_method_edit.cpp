/*
 * Translates between the input method's events and the field. An event turns into replace_text and
 * compose_text calls, whose order matters because each works from the cursor and composition the
 * previous one left. In the other direction, the field's text and selection are reported as if the
 * composition were not there.
 */
#include "launcher/ui/text_field/input_method_edit.hpp"

#include <algorithm>

namespace orvane_launcher::text_field {

void apply_input_method_edit(TextField& field, const InputMethodEdit& edit) {
  const bool has_range = edit.replacement_length > 0;
  if (!edit.commit.empty() || has_range) {
    std::optional<Utf16Range> range;
    if (has_range) {
      // The desktop counts the range from where the composition starts in the text
      // without it: take the composition out first, leaving the cursor there.
      if (field.marked_range()) field.compose_text(std::nullopt, "", std::nullopt);
      // The range is relative to the cursor: at unit 5, a start of -2 and a length of 2 replace
      // units 3 to 5. Both ends are held at 0 or above before the unsigned cast.
      const auto base = static_cast<long>(field.range_to_utf16({field.cursor_offset(), field.cursor_offset()}).start);
      const long start = std::max(0L, base + edit.replacement_start);
      const long end = std::max(start, base + edit.replacement_start + edit.replacement_length);
      range = Utf16Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
    }
    // Without a range the commit takes the place of the composition, or of the selection when
    // nothing is composed.
    field.replace_text(range, edit.commit);
  }
  if (!edit.preedit.empty()) {
    std::optional<Utf16Range> cursor;
    if (edit.preedit_cursor) {
      const auto at = static_cast<std::size_t>(std::max(0L, *edit.preedit_cursor));
      cursor = Utf16Range{at, at};
    }
    field.compose_text(std::nullopt, edit.preedit, cursor);
  } else if (field.marked_range()) {
    field.compose_text(std::nullopt, "", std::nullopt);
  }
}

SurroundingText surrounding_text(const TextField& field) {
  const std::size_t length = field.range_to_utf16({0, field.content().size()}).end;
  // With no composition this is an empty range at the end, which leaves text and positions
  // unchanged.
  const Utf16Range marked = field.marked_utf16().value_or(Utf16Range{length, length});
  const std::size_t marked_length = marked.end - marked.start;
  // With units 2 to 5 composed, position 6 becomes 3, and position 4, inside the composition,
  // becomes 2.
  const auto without_marked = [&](std::size_t at) {
    if (at <= marked.start) return at;
    if (at >= marked.end) return at - marked_length;
    return marked.start;
  };
  SurroundingText out;
  out.text = field.text_in_utf16_range({0, marked.start}, nullptr) +
             field.text_in_utf16_range({marked.end, length}, nullptr);
  const Utf16Selection selection = field.selection_utf16();
  const std::size_t cursor = selection.reversed ? selection.range.start : selection.range.end;
  const std::size_t anchor = selection.reversed ? selection.range.end : selection.range.start;
  out.cursor = without_marked(cursor);
  out.anchor = without_marked(anchor);
  return out;
}

}  // namespace orvane_launcher::text_field
