#pragma once

#include <functional>

#include "toolkit/element.hpp"
#include "toolkit/text.hpp"

namespace toolkit {

// The scroll state of a scrolling element without a ScrollHandle of its own (kept by the window).
using ScrollStateFor = std::function<ScrollHandle::State&(Node&)>;

// Lays the tree out in a window of `viewport` (logical pixels): fills every node's Layout
// (bounds in window coordinates with scroll offsets applied, clip, text lines). A pure
// function of the tree, the viewport, the text system and the scroll states.
//
// The model is CSS flexbox with border-box sizing, reduced to what the views use: row and
// column, wrap, gaps, grow/shrink/basis, min and max sizes (px or % of the parent's content
// box; a % min-height inside a scroller resolves against the scroller's height), the automatic
// minimum size of a flex item (its min-content size, 0 for an element that clips), justify
// and align, margins, padding, per-side borders, relative offsets and absolute insets (against
// the parent's padding box), overflow hidden or scroll per axis. Items of a scroller are not
// shrunk along its scrolling axis. `block` stacks children at the content box's width.
// Painting and hit-testing order: in-flow children in tree order, then positioned ones
// (relative or absolute) in tree order above them.
void layout_tree(Node& root, Size viewport, TextSystem& text, const ResolvedText& base_text,
                 const ScrollStateFor& scroll_state_for);

// After layout_tree: every scroller around `target`, innermost first, scrolls by the least
// that shows the target's border box whole in its viewport (its start, when it is the larger),
// and the scroller's subtree moves with it.
void scroll_into_view(Node& target, const ScrollStateFor& scroll_state_for);

}  // namespace toolkit
