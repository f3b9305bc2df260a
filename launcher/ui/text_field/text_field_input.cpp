/*
 * Passes the input method's questions and edits on to the text field. Each call locks the weak
 * pointer for its own duration, so a handler the window still holds neither keeps the field alive
 * nor touches a destroyed one. Offsets pass through in UTF-16 and the field converts them.
 */
#include "launcher/ui/text_field/text_field_input.hpp"

namespace orvane_launcher::text_field {

TextFieldInput::Selection TextFieldInput::selected_text_range() {
  auto field = field_.lock();
  if (!field) return {};
  const Utf16Selection selection = field->selection_utf16();
  return {selection.range, selection.reversed};
}

std::optional<Utf16Range> TextFieldInput::marked_text_range() {
  auto field = field_.lock();
  return field ? field->marked_utf16() : std::nullopt;
}

// With the field gone the text is empty and `adjusted` keeps the caller's value.
std::string TextFieldInput::text_for_range(Utf16Range range, Utf16Range& adjusted) {
  auto field = field_.lock();
  if (!field) return {};
  return field->text_in_utf16_range(range, &adjusted);
}

void TextFieldInput::replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) {
  if (auto field = field_.lock()) field->replace_text(range, text);
}

// `range` counts in the content, `selected` within the new text.
void TextFieldInput::replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                                    std::optional<Utf16Range> selected) {
  if (auto field = field_.lock()) field->compose_text(range, text, selected);
}

void TextFieldInput::unmark_text() {
  if (auto field = field_.lock()) field->end_composition();
}

// Needs the registering paint's bounds; the point lookup below passes none.
std::optional<Bounds> TextFieldInput::bounds_for_range(Utf16Range range) {
  auto field = field_.lock();
  return field ? field->bounds_of_utf16_range(range, bounds_) : std::nullopt;
}

std::optional<std::size_t> TextFieldInput::character_index_for_point(Point point) {
  auto field = field_.lock();
  return field ? field->utf16_index_at_point(point) : std::nullopt;
}

bool TextFieldInput::hides_text() {
  auto field = field_.lock();
  return field && field->masked();
}

}  // namespace orvane_launcher::text_field
