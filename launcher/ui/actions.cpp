/*
 * Registers the interface's actions with the toolkit and builds the key bindings that trigger
 * them. Registration is a side effect of constructing kRegistrars during static initialisation.
 * key_binding_batches() calls names(), and names() refers to kRegistrars, so a program that links
 * the bindings gets the registrations too. The registrar list and the name list are written out
 * separately in the same order, and a new action has to be added to both.
 */
#include "launcher/ui/actions.hpp"

#include <fmt/format.h>

namespace orvane_launcher::ui {

namespace actions {

namespace {

// The registrars: in this file, which key_binding_batches() keeps in every program that
// binds the keys (a static library drops object files that nothing uses).
template <class... A>
struct Registrars {
  // The comma fold constructs one temporary per action type, from left to right. They all end with
  // this statement, so a registration must not rely on its object staying alive.
  Registrars() { (toolkit::RegisterAction<A>(), ...); }
};
// An action left out here still compiles and can still be bound, but this file would not register
// it.
const Registrars<launcher::CheckForUpdates, text_field::End, text_field::Paste, text_field::Cut, text_field::Copy,
                 text_field::Enter, account::Ignore, launcher::SelectPrevious, launcher::Quit, text_field::SelectLeft,
                 launcher::Hide, text_field::SelectRight, launcher::Minimize, text_field::SelectAll,
                 launcher::CloseWindow, text_field::Home, text_field::Backspace, launcher::SelectNext,
                 text_field::Delete, launcher::FocusNext, text_field::Left, launcher::FocusPrevious, text_field::Right>
    kRegistrars;

}  // namespace

const std::vector<std::string_view>& names() {
  // Built on the first call and kept until the program exits, so callers may hold the returned
  // reference.
  static const std::vector<std::string_view> kNames = {
      launcher::CheckForUpdates::kName, text_field::End::kName,         text_field::Paste::kName,
      text_field::Cut::kName,           text_field::Copy::kName,        text_field::Enter::kName,
      account::Ignore::kName,           launcher::SelectPrevious::kName, launcher::Quit::kName,
      text_field::SelectLeft::kName,    launcher::Hide::kName,          text_field::SelectRight::kName,
      launcher::Minimize::kName,        text_field::SelectAll::kName,   launcher::CloseWindow::kName,
      text_field::Home::kName,          text_field::Backspace::kName,   launcher::SelectNext::kName,
      text_field::Delete::kName,        launcher::FocusNext::kName,     text_field::Left::kName,
      launcher::FocusPrevious::kName,   text_field::Right::kName,
  };
  (void)kRegistrars;
  return kNames;
}

}  // namespace actions

// One keystroke may appear in several batches, told apart by its context: "up" is SelectPrevious
// in "Library" but Ignore in "Account", and "left" means different things in "Library" and
// "TextField". CheckForUpdates, Quit, Hide, Minimize and CloseWindow get no key here.
std::vector<std::vector<toolkit::KeyBinding>> key_binding_batches() {
  using toolkit::KeyBinding;
  namespace l = actions::launcher;
  namespace t = actions::text_field;
  (void)actions::names();
  const std::string ctrl = "ctrl";
  return {
      {
          KeyBinding::make<l::SelectPrevious>("left", "Library"),
          KeyBinding::make<l::SelectNext>("right", "Library"),
          KeyBinding::make<l::SelectPrevious>("up", "Library"),
          KeyBinding::make<l::SelectNext>("down", "Library"),
          KeyBinding::make<l::FocusNext>("tab", "Library"),
          KeyBinding::make<l::FocusPrevious>("shift-tab", "Library"),
      },
      {
          KeyBinding::make<t::Backspace>("backspace", "TextField"),
          KeyBinding::make<t::Delete>("delete", "TextField"),
          KeyBinding::make<t::Left>("left", "TextField"),
          KeyBinding::make<t::Right>("right", "TextField"),
          KeyBinding::make<t::SelectLeft>("shift-left", "TextField"),
          KeyBinding::make<t::SelectRight>("shift-right", "TextField"),
          KeyBinding::make<t::Home>("home", "TextField"),
          KeyBinding::make<t::End>("end", "TextField"),
          KeyBinding::make<t::Enter>("enter", "TextField"),
          KeyBinding::make<t::SelectAll>(fmt::format("{}-a", ctrl), "TextField"),
          KeyBinding::make<t::Paste>(fmt::format("{}-v", ctrl), "TextField"),
          KeyBinding::make<t::Copy>(fmt::format("{}-c", ctrl), "TextField"),
          KeyBinding::make<t::Cut>(fmt::format("{}-x", ctrl), "TextField"),
      },
      {
          KeyBinding::make<actions::account::Ignore>("up", "Account"),
          KeyBinding::make<actions::account::Ignore>("down", "Account"),
      },
  };
}

}  // namespace orvane_launcher::ui
