#pragma once

#include <optional>
#include <string>

#include "launcher/ui/text_field/text_field.hpp"

namespace orvane_launcher::text_field {

// One input-method event as the desktop sends it (UTF-16 positions): a commit that may
// replace text around the composition, and the new composition with its cursor.
struct InputMethodEdit {
  std::string commit;
  // From the composition's place in the text without it; length 0: no range.
  long replacement_start = 0;
  long replacement_length = 0;
  std::string preedit;
  std::optional<long> preedit_cursor;  // UTF-16 offset inside the preedit
};

// Applies the event to the field: the commit or replacement first, then the composition.
void apply_input_method_edit(TextField& field, const InputMethodEdit& edit);

// The field's text as the input method asks for it: without the composed text, every
// position in UTF-16 units of that text.
struct SurroundingText {
  std::string text;  // the mask in a masked field
  std::size_t cursor = 0;
  std::size_t anchor = 0;
};
SurroundingText surrounding_text(const TextField& field);

}  // namespace orvane_launcher::text_field
