#pragma once

#include <cstddef>

#include "toolkit/element.hpp"
#include "toolkit/text.hpp"

namespace toolkit {

// The first pass of a layout: gives every node of the tree its parent, its place in
// paint order, its path (its parent's, then its id, or "#" and its child number) and its
// text style resolved from its ancestors', and lets custom elements ask for their size.
// The number of nodes.
std::size_t prepare_tree(Node& root, const ResolvedText& base_text, TextSystem& text);

}  // namespace toolkit
