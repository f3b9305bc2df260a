/*
 * Brings the text field's actions into this namespace through using-declarations, so each stays
 * the same type as in ui::actions::text_field and a handler written for either name matches, and
 * adds the name of their key context.
 */
#pragma once

#include <string_view>

#include "launcher/ui/actions.hpp"

// The text field's editing actions, bound in the key context "TextField".
namespace orvane_launcher::text_field {

using ui::actions::text_field::Backspace;
using ui::actions::text_field::Copy;
using ui::actions::text_field::Cut;
using ui::actions::text_field::Delete;
using ui::actions::text_field::End;
using ui::actions::text_field::Enter;
using ui::actions::text_field::Home;
using ui::actions::text_field::Left;
using ui::actions::text_field::Paste;
using ui::actions::text_field::Right;
using ui::actions::text_field::SelectAll;
using ui::actions::text_field::SelectLeft;
using ui::actions::text_field::SelectRight;

inline constexpr std::string_view kKeyContext = "TextField";

}  // namespace orvane_launcher::text_field
