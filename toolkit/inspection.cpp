#include "toolkit/inspection.hpp"

#include <cstdio>

#include "toolkit/window.hpp"

namespace toolkit {

namespace {

std::string json_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string number(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(v));
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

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
    if (e.id == id) return &e;
  }
  return nullptr;
}

std::string Inspection::to_json_lines() const {
  std::string out = "{\"title\":\"" + json_escape(title) + "\",\"width\":" + number(size.width) +
                    ",\"height\":" + number(size.height) + ",\"active\":" + (active ? "true" : "false") + "}\n";
  for (const auto& e : elements) {
    out += "{\"id\":\"" + json_escape(e.id) + "\",\"x\":" + number(e.bounds.x) + ",\"y\":" + number(e.bounds.y) +
           ",\"w\":" + number(e.bounds.width) + ",\"h\":" + number(e.bounds.height) +
           ",\"focused\":" + (e.focused ? "true" : "false") + ",\"hovered\":" + (e.hovered ? "true" : "false") +
           ",\"disabled\":" + (e.disabled ? "true" : "false") + ",\"text\":\"" + json_escape(e.text) + "\"}\n";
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
