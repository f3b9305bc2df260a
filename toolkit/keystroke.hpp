#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace toolkit {

struct Modifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;  // the Super (Windows) key
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
  bool any() const { return control || alt || shift || platform; }
};

// A key with its modifiers, written "left", "shift-tab", "ctrl-a", "ctrl-shift-x".
// Key names: "a".."z", "0".."9", "f1".."f24", "enter", "escape", "tab", "backspace", "delete",
// "insert", "space", "left", "right", "up", "down", "home", "end", "pageup", "pagedown",
// and one printable ASCII punctuation character ("-", ",", "/", …). Letters are lowercase:
// Shift is a modifier ("shift-a"). Modifier names: "ctrl", "alt", "shift", "super"
// ("control", "cmd", "win" are not accepted; one spelling each).
struct Keystroke {
  Modifiers modifiers;
  std::string key;

  friend bool operator==(const Keystroke&, const Keystroke&) = default;
  // Modifiers in the order ctrl, alt, shift, super, then the key.
  std::string to_string() const;

  // An unknown key or modifier, an empty text or a repeated modifier is an error with a sentence.
  static tl::expected<Keystroke, std::string> parse(std::string_view text);
};

bool is_key_name(std::string_view key);

}  // namespace toolkit
