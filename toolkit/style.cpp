/*
 * Merges partly set styles field by field, an empty optional meaning "not set". Inheriting keeps
 * the element's own value over the parent's, while apply_over lets its argument win, so the order
 * of calls decides the result there.
 */
#include "toolkit/style.hpp"

namespace toolkit {

TextStyle TextStyle::inherit(const TextStyle& parent) const {
  TextStyle out = *this;
  if (!out.family) out.family = parent.family;
  if (!out.size) out.size = parent.size;
  if (!out.weight) out.weight = parent.weight;
  if (!out.color) out.color = parent.color;
  if (!out.line_height) out.line_height = parent.line_height;
  // An explicit false counts as set, so a child can turn wrapping back on under a nowrap parent.
  if (!out.nowrap) out.nowrap = parent.nowrap;
  if (!out.ellipsis) out.ellipsis = parent.ellipsis;
  return out;
}

ResolvedText resolve(const TextStyle& style) {
  // Starts from the defaults, so an unset size stays 16.
  ResolvedText out;
  if (style.family) out.family = *style.family;
  if (style.size) out.size = *style.size;
  if (style.weight) out.weight = *style.weight;
  if (style.color) out.color = *style.color;
  if (style.line_height) out.line_height = *style.line_height;
  if (style.nowrap) out.nowrap = *style.nowrap;
  if (style.ellipsis) out.ellipsis = *style.ellipsis;
  return out;
}

void PaintRefinement::apply_over(const PaintRefinement& other) {
  if (other.background) background = other.background;
  if (other.border_color) border_color = other.border_color;
  if (other.text_color) text_color = other.text_color;
  if (other.opacity) opacity = other.opacity;
  if (other.cursor) cursor = other.cursor;
}

}  // namespace toolkit
