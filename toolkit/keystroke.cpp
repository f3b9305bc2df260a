/*
 * Converts keystrokes between their written form and a key with modifier flags. Parsing strips
 * modifiers from the front one at a time and checks the rest against the key names. Writing uses
 * one fixed order, so "shift-ctrl-a" comes back as "ctrl-shift-a".
 */
#include "toolkit/keystroke.hpp"

#include <array>
#include <cstdlib>

namespace toolkit {

namespace {

constexpr std::array<std::string_view, 16> kNamedKeys = {
    "enter", "escape", "tab",  "backspace", "delete", "insert", "space",  "left",
    "right", "up",     "down", "home",      "end",    "pageup", "pagedown", "menu"};

}  // namespace

bool is_key_name(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    // What is left of printable ASCII is punctuation. A space is refused, as it is written
    // "space", and so is a capital, as Shift is a modifier.
    return c > 0x20 && c < 0x7f && !(c >= 'A' && c <= 'Z');
  }
  for (auto name : kNamedKeys) {
    if (name == key) return true;
  }
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    // "f1" and "f24" pass; "f0", "f25" and a leading zero as in "f05" do not.
    return n >= 1 && n <= 24 && key[1] != '0';
  }
  return false;
}

std::string Keystroke::to_string() const {
  std::string out;
  if (modifiers.control) out += "ctrl-";
  if (modifiers.alt) out += "alt-";
  if (modifiers.shift) out += "shift-";
  if (modifiers.platform) out += "super-";
  return out + key;
}

tl::expected<Keystroke, std::string> Keystroke::parse(std::string_view text) {
  if (text.empty()) return tl::unexpected(std::string("an empty keystroke"));
  Keystroke out;
  std::string_view rest = text;
  for (;;) {
    // The last component is the key; "-" itself is a key when it stands last ("ctrl--").
    const std::size_t dash = rest.find('-');
    // "ctrl--" is split at 4 and leaves "-", whose dash at 0 ends the loop. "ctrl-" ends it at
    // once with the whole text as the key, which is then refused as unknown.
    if (dash == std::string_view::npos || dash + 1 == rest.size() || dash == 0) break;
    const std::string_view modifier = rest.substr(0, dash);
    bool* flag = nullptr;
    if (modifier == "ctrl") flag = &out.modifiers.control;
    else if (modifier == "alt") flag = &out.modifiers.alt;
    else if (modifier == "shift") flag = &out.modifiers.shift;
    else if (modifier == "super") flag = &out.modifiers.platform;
    if (!flag) return tl::unexpected("unknown modifier \"" + std::string(modifier) + "\" in \"" + std::string(text) + "\"");
    if (*flag) return tl::unexpected("modifier \"" + std::string(modifier) + "\" twice in \"" + std::string(text) + "\"");
    *flag = true;
    rest = rest.substr(dash + 1);
  }
  if (!is_key_name(rest)) return tl::unexpected("unknown key \"" + std::string(rest) + "\" in \"" + std::string(text) + "\"");
  out.key = std::string(rest);
  return out;
}

}  // namespace toolkit
