/*
 * Keeps key bindings in one list and looks a keystroke up by walking that list backwards, once per
 * context from the innermost out, so that a later binding overrides an earlier one.
 */
#include "toolkit/keymap.hpp"

#include "platform/programming_error.hpp"

namespace toolkit {

KeyBinding KeyBinding::make_dynamic(std::string_view keystroke, std::shared_ptr<const Action> action,
                                    std::string_view context) {
  auto parsed = Keystroke::parse(keystroke);
  if (!parsed) throw platform::ProgrammingError("a key binding parses: " + parsed.error());
  return KeyBinding{std::move(*parsed), std::move(action), std::string(context)};
}

void Keymap::add(std::vector<KeyBinding> batch) {
  for (auto& binding : batch) bindings_.push_back(std::move(binding));
}

// The result points into `bindings_`, so a later add() can leave it dangling; null means nothing
// is bound.
const KeyBinding* Keymap::match(const Keystroke& keystroke, const std::vector<std::string>& context_path) const {
  auto last_in = [&](std::string_view context) -> const KeyBinding* {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->context == context && it->keystroke == keystroke) return &*it;
    }
    return nullptr;
  };
  for (auto it = context_path.rbegin(); it != context_path.rend(); ++it) {
    // Searching for an empty name here would let a global binding win over one of an outer named
    // context.
    if (it->empty()) continue;
    if (auto* found = last_in(*it)) return found;
  }
  return last_in("");
}

}  // namespace toolkit
