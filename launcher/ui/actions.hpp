#pragma once

#include <string_view>
#include <vector>

#include "toolkit/action.hpp"
#include "toolkit/keymap.hpp"

// The 23 named actions of the interface, each in the namespace of the view that handles it.
// None carries data: two are equal when they are of one kind. Each is registered with the
// toolkit's action registry at program load, by actions.cpp (which ui::key_binding_batches
// keeps in the link).
namespace orvane_launcher::ui::actions {

#define ORVANE_UI_ACTION(ns, Name)                                    \
  namespace ns {                                                      \
  struct Name : toolkit::SimpleAction<Name> {                         \
    static constexpr std::string_view kName = #ns "::" #Name;         \
  };                                                                  \
  }

ORVANE_UI_ACTION(launcher, CheckForUpdates)
ORVANE_UI_ACTION(launcher, SelectPrevious)
ORVANE_UI_ACTION(launcher, SelectNext)
ORVANE_UI_ACTION(launcher, Quit)
ORVANE_UI_ACTION(launcher, Hide)
ORVANE_UI_ACTION(launcher, Minimize)
ORVANE_UI_ACTION(launcher, CloseWindow)
ORVANE_UI_ACTION(launcher, FocusNext)
ORVANE_UI_ACTION(launcher, FocusPrevious)
ORVANE_UI_ACTION(text_field, End)
ORVANE_UI_ACTION(text_field, Paste)
ORVANE_UI_ACTION(text_field, Cut)
ORVANE_UI_ACTION(text_field, Copy)
ORVANE_UI_ACTION(text_field, Enter)
ORVANE_UI_ACTION(text_field, SelectLeft)
ORVANE_UI_ACTION(text_field, SelectRight)
ORVANE_UI_ACTION(text_field, SelectAll)
ORVANE_UI_ACTION(text_field, Home)
ORVANE_UI_ACTION(text_field, Backspace)
ORVANE_UI_ACTION(text_field, Delete)
ORVANE_UI_ACTION(text_field, Left)
ORVANE_UI_ACTION(text_field, Right)
ORVANE_UI_ACTION(account, Ignore)

#undef ORVANE_UI_ACTION

// The names of the 23 actions, in their table's order.
const std::vector<std::string_view>& names();

}  // namespace orvane_launcher::ui::actions

namespace orvane_launcher::ui {

// The key bindings as three batches, "Library", "TextField" and "Account",
// each in the table's order (rows 16–19 formed from "{}-a" … with "ctrl"). ui::start adds
// each batch to the application's keymap as one addition. A keystroke that does not parse
// is a ProgrammingError.
std::vector<std::vector<toolkit::KeyBinding>> key_binding_batches();

}  // namespace orvane_launcher::ui
