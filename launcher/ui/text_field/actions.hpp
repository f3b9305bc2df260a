#pragma once

#include <string_view>
#include <vector>

#include "toolkit/action.hpp"
#include "toolkit/keymap.hpp"

// The text field's editing actions, bound in the key context "TextField".
namespace orvane_launcher::text_field {

#define ORVANE_TEXT_FIELD_ACTION(Name)                                       \
  struct Name : toolkit::SimpleAction<Name> {                                \
    static constexpr std::string_view kName = "text_field::" #Name;          \
  };
ORVANE_TEXT_FIELD_ACTION(Backspace)
ORVANE_TEXT_FIELD_ACTION(Delete)
ORVANE_TEXT_FIELD_ACTION(Left)
ORVANE_TEXT_FIELD_ACTION(Right)
ORVANE_TEXT_FIELD_ACTION(SelectLeft)
ORVANE_TEXT_FIELD_ACTION(SelectRight)
ORVANE_TEXT_FIELD_ACTION(SelectAll)
ORVANE_TEXT_FIELD_ACTION(Home)
ORVANE_TEXT_FIELD_ACTION(End)
ORVANE_TEXT_FIELD_ACTION(Paste)
ORVANE_TEXT_FIELD_ACTION(Cut)
ORVANE_TEXT_FIELD_ACTION(Copy)
ORVANE_TEXT_FIELD_ACTION(Enter)
#undef ORVANE_TEXT_FIELD_ACTION

inline constexpr std::string_view kKeyContext = "TextField";

// The "TextField" batch of the keymap, in its order; the ctrl rows are formed from
// "{}-a", "{}-v", "{}-c", "{}-x" with the modifier name.
std::vector<toolkit::KeyBinding> key_bindings(std::string_view modifier = "ctrl");

}  // namespace orvane_launcher::text_field
