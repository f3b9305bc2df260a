/*
 * Takes a snapshot of a window and its identified elements, and writes it as lines of JSON.
 * Window::inspect draws first, so that bounds and text come from a current layout, then copies the
 * values out of the nodes. The result therefore does not depend on the nodes afterwards.
 */
#include "toolkit/inspection.hpp"

#include "platform/json/writer.hpp"
#include "toolkit/window.hpp"

namespace toolkit {

namespace {

// Prefers the laid-out lines to the node's own text, so an elided line is reported as it is shown.
// An empty text adds no separator.
void collect_text(const Node& node, std::string& out) {
  if (node.kind == Node::Kind::text) {
    std::string shown;
    if (!node.layout.lines.empty()) {
      for (const auto& line : node.layout.lines) {
        if (!shown.empty()) shown += ' ';
        shown += line.text;
      }
    } else {
      shown = node.text;
    }
    if (!out.empty() && !shown.empty()) out += ' ';
    out += shown;
  }
  for (const auto& c : node.children) collect_text(*c, out);
}

}  // namespace

const Inspection::Element* Inspection::find(std::string_view id) const {
  for (const auto& e : elements) {
    // With duplicate ids the first element wins. The pointer goes stale when `elements` changes.
    if (e.id == id) return &e;
  }
  return nullptr;
}

std::string Inspection::to_json_lines() const {
  using platform::json::Writer;
  // Positions and sizes to a thousandth of a pixel.
  constexpr int kDecimals = 3;
  Writer window;
  window.begin_object().member("title", title);
  window.key("width").rounded_number(size.width, kDecimals).key("height").rounded_number(size.height, kDecimals);
  window.member("active", active).end_object();
  std::string out = window.take();
  out += '\n';
  for (const auto& e : elements) {
    Writer line;
    line.begin_object().member("id", e.id);
    line.key("x").rounded_number(e.bounds.x, kDecimals).key("y").rounded_number(e.bounds.y, kDecimals);
    line.key("w").rounded_number(e.bounds.width, kDecimals).key("h").rounded_number(e.bounds.height, kDecimals);
    line.member("focused", e.focused).member("hovered", e.hovered).member("disabled", e.disabled);
    line.member("text", e.text).end_object();
    out += line.text();
    out += '\n';
  }
  return out;
}

Inspection Window::inspect() {
  draw();
  Inspection out;
  out.title = title_;
  out.size = viewport();
  out.active = is_active();
  for (Node* n : order_) {
    // A node without an id gets no element, but its text still reaches an enclosing one through
    // collect_text.
    if (!n->id) continue;
    Inspection::Element e;
    e.id = id_text(*n->id);
    e.bounds = n->layout.bounds;
    e.focused = focused_ == n;
    e.hovered = is_hovered(*n);
    e.disabled = n->disabled;
    collect_text(*n, e.text);
    out.elements.push_back(std::move(e));
  }
  return out;
}

}  // namespace toolkit
