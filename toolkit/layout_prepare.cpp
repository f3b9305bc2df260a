/*
 * Walks the node tree depth first, parents before children, because a node's text, line height and
 * path build on those of its parent. prepare_tree starts the recursion from the base text, and
 * prepare hands the resolved text, the accumulated style and the path down to the children. One
 * counter, shared by reference through the whole walk, numbers the nodes and ends as their count.
 */
#include "toolkit/layout_prepare.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace toolkit {

namespace {

// The element's place: its parent's, then its id, or "#" and its child number.
std::string child_path(const std::string& parent_path, const Node& n, std::size_t index) {
  std::string path;
  const std::string* id = n.id ? std::get_if<std::string>(&*n.id) : nullptr;
  // Declared outside the branch because segment may still point into it at the append below; 24
  // characters hold a '#' and the 20 of the longest 64-bit number.
  char digits[24];
  std::string_view segment;
  if (id) {
    segment = *id;
  } else {
    char* first = digits;
    // The third child without an id becomes "#2", so it cannot clash with a sibling whose numeric
    // id is 2.
    if (!n.id) *first++ = '#';
    const auto number = n.id ? std::get<std::int64_t>(*n.id) : static_cast<std::int64_t>(index);
    const auto end = std::to_chars(first, digits + sizeof digits, number).ptr;
    segment = std::string_view(digits, static_cast<std::size_t>(end - digits));
  }
  path.reserve(parent_path.size() + 1 + segment.size());
  path.append(parent_path).append(1, '/').append(segment);
  return path;
}

bool sets_text(const TextStyle& t) {
  return t.family || t.size || t.weight || t.color || t.line_height || t.nowrap || t.ellipsis;
}

void prepare(Node& n, Node* parent, const ResolvedText& parent_text, float parent_line_height,
             const TextStyle& parent_style, TextSystem& text, std::size_t& order, const std::string& parent_path,
             std::size_t index) {
  n.layout = Node::Layout{};
  n.layout.parent = parent;
  n.layout.order = order++;
  // Most elements set no text property: they resolve to their parent's text and line height.
  const bool own_text = sets_text(n.style.text);
  const TextStyle cumulative = own_text ? n.style.text.inherit(parent_style) : TextStyle{};
  const TextStyle& inherited = own_text ? cumulative : parent_style;
  if (own_text) {
    n.layout.text = resolve(cumulative);
    n.layout.line_height = line_height_px(n.layout.text, text);
  } else {
    n.layout.text = parent_text;
    n.layout.line_height = parent_line_height;
  }
  n.layout.path = child_path(parent_path, n, index);
  if (n.kind == Node::Kind::custom && n.custom) {
    LayoutContext context{text, n.layout.text, n.layout.line_height};
    const auto request = n.custom->layout(context);
    // The request replaces the width and height the style had; it is made after the text is
    // resolved because the context carries that text.
    n.style.width = request.width;
    n.style.height = request.height;
  }
  for (std::size_t i = 0; i < n.children.size(); ++i) {
    prepare(*n.children[i], &n, n.layout.text, n.layout.line_height, inherited, text, order, n.layout.path, i);
  }
}

}  // namespace

std::size_t prepare_tree(Node& root, const ResolvedText& base_text, TextSystem& text) {
  TextStyle base;
  base.family = base_text.family;
  base.size = base_text.size;
  base.weight = base_text.weight;
  base.color = base_text.color;
  base.line_height = base_text.line_height;
  base.nowrap = base_text.nowrap;
  base.ellipsis = base_text.ellipsis;
  std::size_t order = 0;
  // A root without an id gets the path "/#0", and its second child, if also without one, "/#0/#1".
  prepare(root, nullptr, base_text, line_height_px(base_text, text), base, text, order, "", 0);
  return order;
}

}  // namespace toolkit
