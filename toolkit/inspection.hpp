#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/geometry.hpp"

namespace toolkit {

// What Window::inspect() reports: the window and every element with an id.
struct Inspection {
  struct Element {
    std::string id;
    Rect bounds;
    bool focused = false;
    bool hovered = false;
    bool disabled = false;
    std::string text;  // the texts inside it, joined by spaces
  };
  std::string title;
  Size size;
  bool active = false;
  std::vector<Element> elements;

  const Element* find(std::string_view id) const;
  // A JSON object line with title, width, height and active, then one line per element
  // with id, x, y, w, h, focused, hovered, disabled, text.
  std::string to_json_lines() const;
};

}  // namespace toolkit
