#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "toolkit/input.hpp"

namespace toolkit {

// One input-method event as the desktop sends it (UTF-16 positions): a commit that may
// replace text around the composition, and the new composition with its cursor.
struct InputMethodEdit {
  std::string commit;
  // Counted from where the composition starts in the text without it (else the cursor);
  // a length of 0 gives no range.
  long replacement_start = 0;
  long replacement_length = 0;
  std::string preedit;
  std::optional<long> preedit_cursor;  // UTF-16 offset inside the preedit
};

// Applies the event: the commit or replacement first, then the new composition, or the end
// of the old one when the event brings none.
void apply_input_method_edit(InputHandler& input, const InputMethodEdit& edit);

// The input's text as the input method asks for it: without the composed text, every
// position in UTF-16 units of that text.
struct SurroundingText {
  std::string text;
  std::size_t cursor = 0;
  std::size_t anchor = 0;
};
SurroundingText surrounding_text(InputHandler& input);

}  // namespace toolkit
