#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/action.hpp"
#include "toolkit/keystroke.hpp"

namespace toolkit {

// A keystroke bound to an action while the focus lies inside an element of key context `context`
// (an empty context binds everywhere, below every named context).
struct KeyBinding {
  Keystroke keystroke;
  std::shared_ptr<const Action> action;
  std::string context;

  // Parses `keystroke`; an unknown key is a ProgrammingError (bindings are fixed data).
  template <class A>
  static KeyBinding make(std::string_view keystroke, std::string_view context) {
    return make_dynamic(keystroke, std::make_shared<A>(), context);
  }
  static KeyBinding make_dynamic(std::string_view keystroke, std::shared_ptr<const Action> action,
                                 std::string_view context);
};

// Key bindings in the order they were added.
//
// Matching: the contexts on the focus path (root first, the focused element last) are searched
// from the innermost outwards; the first context with a binding for the keystroke wins, and
// among its bindings the one added last. Modifiers must match exactly: "shift-left" is not "left".
// Bindings without a context come after every named context.
class Keymap {
 public:
  void add(std::vector<KeyBinding> batch);
  const std::vector<KeyBinding>& bindings() const { return bindings_; }

  const KeyBinding* match(const Keystroke& keystroke, const std::vector<std::string>& context_path) const;

 private:
  std::vector<KeyBinding> bindings_;
};

}  // namespace toolkit
