/*
 * Sizes and places a tree of nodes by the rules of CSS flexbox, with block boxes treated as
 * columns that do not flex. layout_tree prepares the tree, lets the Engine compute border-box
 * sizes and positions local to each parent, then has finalize turn these into window bounds, clips
 * and scroll offsets from the root down. The Engine runs the same code in two modes: measuring
 * returns a size and caches it, performing also writes the result into the nodes. scroll_into_view
 * works on a tree already laid out and finalizes again just the subtrees whose offset changed.
 */
#include "toolkit/layout.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "toolkit/layout_prepare.hpp"

namespace toolkit {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

struct Constraints {
  std::optional<float> width, height, min_width, min_height, max_width, max_height;
};

Constraints resolve_constraints(const Style& s, std::optional<float> pw, std::optional<float> ph) {
  return {s.width.resolve(pw),     s.height.resolve(ph),    s.min_width.resolve(pw),
          s.min_height.resolve(ph), s.max_width.resolve(pw), s.max_height.resolve(ph)};
}

// The minimum is applied last, so it wins when it is larger than the maximum: 50 with a minimum of
// 80 and a maximum of 60 gives 80.
float clamp_opt(float v, std::optional<float> lo, std::optional<float> hi) {
  if (hi) v = std::min(v, *hi);
  if (lo) v = std::max(v, *lo);
  return v;
}

bool clips_x(const Style& s) { return s.overflow_x != Overflow::visible; }
bool clips_y(const Style& s) { return s.overflow_y != Overflow::visible; }

// The sizes measured so far in one layout, by node and the sizes it was measured against:
// flex items are measured several times, and so are their children, at the same sizes.
// Open addressing over one vector, so a layout of a large tree does not allocate per entry.
class MeasureCache {
 public:
  struct Key {
    const Node* node;
    float width;
    float height;
    float available;
    bool operator==(const Key& o) const {
      return node == o.node && width == o.width && height == o.height && available == o.available;
    }
  };

  // The slot count must be a power of two, because mask() relies on it to wrap an index. 100 nodes
  // give 400, rounded up to 512 slots; 3 nodes get the least size of 16.
  explicit MeasureCache(std::size_t nodes) { slots_.resize(std::bit_ceil(std::max<std::size_t>(16, nodes * 4))); }

  // Probes from the hashed slot onwards until it meets the key or an empty slot, which a null node
  // marks. The loop ends because insert keeps at least half the slots empty. The pointer is good
  // until the next insert, which may overwrite the slot or move the table.
  const Size* find(const Key& key) const {
    for (std::size_t i = hash(key) & mask();; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (!slot.key.node) return nullptr;
      if (slot.key == key) return &slot.size;
    }
  }

  void insert(const Key& key, Size size) {
    // Grows before the table is more than half full: with 16 slots the eighth entry still fits, as
    // 8 * 2 is 16, and the ninth doubles the table to 32.
    if ((used_ + 1) * 2 > slots_.size()) grow();
    place(key, size);
  }

 private:
  struct Slot {
    Key key{nullptr, 0, 0, 0};
    Size size;
  };

  std::size_t mask() const { return slots_.size() - 1; }

  static std::size_t hash(const Key& key) {
    // 0 and -0 are one size.
    const auto bits = [](float v) { return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(v + 0.f)); };
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(key.node) * 0x9e3779b97f4a7c15ull;
    h ^= (bits(key.width) * 0xff51afd7ed558ccdull) ^ (bits(key.height) * 0xc4ceb9fe1a85ec53ull) ^
         (bits(key.available) * 0x2545f4914f6cdd1dull);
    // The index is taken from the low bits, so the high bits are folded into them.
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  void place(const Key& key, Size size) {
    for (std::size_t i = hash(key) & mask();; i = (i + 1) & mask()) {
      Slot& slot = slots_[i];
      if (!slot.key.node) {
        slot = {key, size};
        ++used_;
        return;
      }
      if (slot.key == key) {
        slot.size = size;
        return;
      }
    }
  }

  // Entries are placed anew, not copied over, since their index depends on the mask, which has
  // changed. The count restarts at 0 because place() counts each entry again.
  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.size() * 2));
    used_ = 0;
    for (const Slot& slot : old) {
      if (slot.key.node) place(slot.key, slot.size);
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

struct Item;
struct FlexLine;
struct FlexBox;

// Meant for a single layout: cached sizes are found by node address and are not dropped when a
// style or text changes, so an engine kept for a second pass could return outdated sizes.
class Engine {
 public:
  Engine(TextSystem& text, std::size_t nodes) : text_(text), cache_(nodes) {}

  // Border-box size of `n`. With `perform`, fills n's layout size and its children's positions.
  Size compute(Node& n, std::optional<float> known_w, std::optional<float> known_h, const Constraints& cons,
               float avail_w, bool perform);

  // The narrowest width the node's content can take. With `use_own_width` false the node's own
  // pixel width is ignored, which size_main_axis needs to compare the two itself.
  float min_content_width(Node& n, bool use_own_width = true);

 private:
  Size compute_text(Node& n, std::optional<float> known_w, std::optional<float> known_h, float avail_w,
                    bool perform);
  Size compute_box(Node& n, std::optional<float> known_w, std::optional<float> known_h, const Constraints& cons,
                   float avail_w, bool perform);
  // The steps of compute_box, in the order it takes them.
  std::vector<Item> flex_items(const FlexBox& box, Node& n);
  void size_main_axis(const FlexBox& box, Item& item);
  float fit_content_width(const FlexBox& box, const Item& item);
  float content_main_size(const FlexBox& box, const Item& item);
  float lay_out_line(const FlexBox& box, std::span<Item> items, FlexLine& line, bool only_line);
  float measure_cross_sizes(const FlexBox& box, std::span<Item> items);
  void place_items(const FlexBox& box, std::vector<Item>& items, Size size);
  void place_absolute(Node& parent, Node& child, Size parent_size);

  TextSystem& text_;
  MeasureCache cache_;
};

// -1 stands for an unknown size in a cache key, which keeps it apart from a known size of 0.
float opt_key(std::optional<float> v) { return v ? *v : -1.f; }

// A size the caller passes as known wins over the style and is not clamped again. The style's own
// sizes are filled in before the key is built, so a measurement asked for with an explicit size
// and one that gets the same size from the style share an entry.
Size Engine::compute(Node& n, std::optional<float> known_w, std::optional<float> known_h, const Constraints& cons,
                     float avail_w, bool perform) {
  // Definite own sizes from the style, clamped.
  if (!known_w && cons.width) known_w = clamp_opt(*cons.width, cons.min_width, cons.max_width);
  if (!known_h && cons.height) known_h = clamp_opt(*cons.height, cons.min_height, cons.max_height);
  const MeasureCache::Key key{&n, opt_key(known_w), opt_key(known_h), avail_w};
  // Performing may not stop at a cached size, because it has to write positions and lines into the
  // subtree.
  if (!perform) {
    if (const Size* cached = cache_.find(key)) return *cached;
  }
  Size size;
  switch (n.kind) {
    case Node::Kind::text:
      size = compute_text(n, known_w, known_h, avail_w, perform);
      break;
    case Node::Kind::image:
    case Node::Kind::svg:
    case Node::Kind::custom: {
      Size natural;
      if (n.image) natural = n.image->natural_size();
      float w = known_w.value_or(clamp_opt(natural.width, cons.min_width, cons.max_width));
      float h = known_h.value_or(clamp_opt(natural.height, cons.min_height, cons.max_height));
      // When one side is known the other follows the natural proportions: a 200 by 100 image with
      // a known width of 50 becomes 25 high. A natural side of 0 gives no ratio, and the natural
      // size is kept.
      if (!known_w && known_h && natural.height > 0) w = natural.width * h / natural.height;
      if (known_w && !known_h && natural.width > 0) h = natural.height * w / natural.width;
      size = {w, h};
      // Children are laid out inside the size just found and cannot change it, since both sides
      // are passed as known.
      if (!n.children.empty()) size = compute_box(n, size.width, size.height, cons, avail_w, perform);
      break;
    }
    default:
      size = compute_box(n, known_w, known_h, cons, avail_w, perform);
      break;
  }
  if (perform) n.layout.size = size;
  else cache_.insert(key, size);
  return size;
}

// Wraps at the known width, else at the available width, and reports the widest resulting line as
// the width, so short text takes less than it was offered. The height is the number of lines times
// the line height: 3 lines of 20 give 60. A known size replaces either result.
Size Engine::compute_text(Node& n, std::optional<float> known_w, std::optional<float> known_h, float avail_w,
                          bool perform) {
  const ResolvedText& t = n.layout.text;
  const Font font = font_of(t);
  const float lh = n.layout.line_height;
  std::vector<TextLine> lines;
  if (t.nowrap) {
    lines = text_.wrap(n.text, font, std::nullopt);
  } else {
    std::optional<float> wrap = known_w;
    // An infinite width means there is nothing to wrap at, so the text breaks just as it does
    // without a limit.
    if (!wrap && std::isfinite(avail_w)) wrap = std::max(0.f, avail_w);
    lines = text_.wrap(n.text, font, wrap);
  }
  float widest = 0;
  for (const auto& line : lines) widest = std::max(widest, line.width);
  const float w = known_w.value_or(widest);
  const float h = known_h.value_or(lh * static_cast<float>(lines.size()));
  if (perform) {
    // Elision waits for the performing pass, when the final width is set; measuring must report
    // the full text. The tolerance of 0.01 keeps a line that fits from being shortened over a
    // rounding error.
    if (t.ellipsis) {
      for (auto& line : lines) {
        if (line.width > w + 0.01f) {
          line.text = text_.elide(line.text, font, w);
          line.width = text_.width_of(line.text, font);
        }
      }
    }
    n.layout.lines = std::move(lines);
  }
  return {w, h};
}

float Engine::min_content_width(Node& n, bool use_own_width) {
  const Style& s = n.style;
  if (use_own_width && s.width.kind == Length::Kind::px) return s.width.value;
  if (n.kind == Node::Kind::text) {
    const Font font = font_of(n.layout.text);
    if (n.layout.text.nowrap) {
      float widest = 0;
      for (const auto& line : text_.wrap(n.text, font, std::nullopt)) widest = std::max(widest, line.width);
      return widest;
    }
    float widest = 0;
    std::size_t start = 0;
    const std::string& t = n.text;
    // Runs one step past the end so that the last word is measured too. For "ab cdef g" the result
    // is the widest of the three words, usually "cdef".
    for (std::size_t i = 0; i <= t.size(); ++i) {
      if (i == t.size() || t[i] == ' ' || t[i] == '\n') {
        widest = std::max(widest, text_.width_of(std::string_view(t).substr(start, i - start), font));
        start = i + 1;
      }
    }
    return widest;
  }
  // An image, svg or custom node counts as 0 here unless the pixel width above applied, so it does
  // not stop a row from shrinking it.
  if (n.kind != Node::Kind::box) return 0;
  const float pad = s.padding.left + s.padding.right + s.border.left + s.border.right;
  float sum = 0, widest = 0;
  std::size_t in_flow = 0;
  for (auto& c : n.children) {
    if (c->style.position == Position::absolute) continue;
    ++in_flow;
    // A child that clips its content can shrink to nothing, unless a pixel width or the pixel
    // minimum below holds it open.
    float contribution = (clips_x(c->style) && c->style.width.kind != Length::Kind::px) ? 0 : min_content_width(*c);
    if (auto mw = c->style.min_width; mw.kind == Length::Kind::px) contribution = std::max(contribution, mw.value);
    contribution += c->style.margin.left + c->style.margin.right;
    sum += contribution;
    widest = std::max(widest, contribution);
  }
  // A row that cannot wrap needs all its children side by side, any other box just the widest.
  // Children of 30, 50 and 20 with a gap of 10 and 8 of padding need 100 + 20 + 8 = 128 in such a
  // row, but 50 + 8 = 58 in a column.
  if (s.is_row() && !s.wrap) {
    return sum + pad + (in_flow > 1 ? s.column_gap * static_cast<float>(in_flow - 1) : 0);
  }
  return widest + pad;
}

// A flex item (or a block's child) while its box is laid out. Main is the box's main axis
// (a row's x; a column's or a block's y), cross the other.
struct Item {
  Node* node;
  // Resolved against the parent's content size as known while measuring; place_items resolves them
  // again once the parent's size is final.
  Constraints cons;
  float main_margin_start, main_margin_end, cross_margin_start, cross_margin_end;
  float grow, shrink;
  Align align;
  std::optional<float> known_cross;  // definite cross size (style, or stretched)
  float basis = 0;
  float min_main = 0, max_main = kInf;
  float hypothetical_main = 0;  // the basis clamped to the min and max
  float main = 0;
  float cross = 0;
  // Set once the flex rounds have settled `main`; later rounds then count it as used space.
  bool frozen = false;
  // Measured from the start of the content box; place_items adds the padding and border.
  float pos_main = 0, pos_cross = 0;
};

// One line of items, [begin, end) of the box's items, and its cross size.
struct FlexLine {
  std::size_t begin;
  std::size_t end;
  float cross = 0;
};

// The box being laid out, seen along its main and cross axes.
struct FlexBox {
  // Refers to the node's own style, so a FlexBox must not outlive its node.
  const Style& style;
  bool block = false;
  bool row = false;
  float inner_left = 0, inner_top = 0;  // padding and border on the start sides
  float inner_x = 0, inner_y = 0;       // padding and border of both sides
  std::optional<float> content_width = std::nullopt, content_height = std::nullopt;
  float available_content_width = 0;
  float main_gap = 0, cross_gap = 0;
  // Empty while the size still depends on the content. An empty main size also means that the
  // items do not grow or shrink.
  std::optional<float> content_main = std::nullopt, content_cross = std::nullopt;  // definite content sizes
  float available_main = 0;
  bool scrolls_main = false;
};

// An axis of an item's constraints: its own size, min and max.
struct AxisConstraints {
  std::optional<float> size, min, max;
};

AxisConstraints main_axis(const Constraints& cons, bool row) {
  return row ? AxisConstraints{cons.width, cons.min_width, cons.max_width}
             : AxisConstraints{cons.height, cons.min_height, cons.max_height};
}

AxisConstraints cross_axis(const Constraints& cons, bool row) { return main_axis(cons, !row); }

// Takes the border-box sizes down to content sizes: a known width of 200 with 10 of padding and 1
// of border on each side leaves 200 - 22 = 178. Padding larger than the box leaves 0, not a
// negative size. Without a known height a column has unlimited room along its main axis.
FlexBox flex_box_of(const Node& n, std::optional<float> known_w, std::optional<float> known_h, float avail_w) {
  const Style& s = n.style;
  FlexBox box{.style = s};
  box.block = s.display == Display::block;
  box.row = !box.block && s.direction == Direction::row;
  box.inner_left = s.padding.left + s.border.left;
  box.inner_top = s.padding.top + s.border.top;
  box.inner_x = box.inner_left + (s.padding.right + s.border.right);
  box.inner_y = box.inner_top + (s.padding.bottom + s.border.bottom);
  if (known_w) box.content_width = std::max(0.f, *known_w - box.inner_x);
  if (known_h) box.content_height = std::max(0.f, *known_h - box.inner_y);
  box.available_content_width = box.content_width ? *box.content_width : std::max(0.f, avail_w - box.inner_x);
  box.main_gap = box.row ? s.column_gap : s.row_gap;
  box.cross_gap = box.row ? s.row_gap : s.column_gap;
  box.content_main = box.row ? box.content_width : box.content_height;
  box.content_cross = box.row ? box.content_height : box.content_width;
  box.available_main = box.row ? box.available_content_width : (box.content_height ? *box.content_height : kInf);
  box.scrolls_main = box.row ? s.overflow_x == Overflow::scroll : s.overflow_y == Overflow::scroll;
  return box;
}

// The gaps between `count` items (or lines).
float gaps(float gap, std::size_t count) { return count > 1 ? gap * static_cast<float>(count - 1) : 0; }

// Margins, flexibility and alignment, and the cross size when the style or a stretch fixes it.
Item item_of(const FlexBox& box, Node& child) {
  const Style& s = box.style;
  Item item{};
  item.node = &child;
  item.cons = resolve_constraints(child.style, box.content_width, box.content_height);
  const Edges& m = child.style.margin;
  item.main_margin_start = box.row ? m.left : m.top;
  item.main_margin_end = box.row ? m.right : m.bottom;
  item.cross_margin_start = box.row ? m.top : m.left;
  item.cross_margin_end = box.row ? m.bottom : m.right;
  item.grow = box.block ? 0 : child.style.grow;
  item.shrink = box.block ? 0 : child.style.shrink;
  // A block's children fill its width. In a flex box the child's own align_self comes before the
  // box's align_items, and stretch is the fallback when both are automatic.
  item.align = box.block ? Align::stretch
                         : (child.style.align_self == Align::automatic ? s.align_items : child.style.align_self);
  if (item.align == Align::automatic) item.align = Align::stretch;
  const AxisConstraints cross = cross_axis(item.cons, box.row);
  if (cross.size) {
    // A stretched item can be sized early when the box's cross size is known: content 300 wide
    // with margins of 10 and 10 gives 280, so its text is measured at the right width. A wrapping
    // box has to wait for stretch_to_line, since a line's cross size is not known yet.
    item.known_cross = clamp_opt(*cross.size, cross.min, cross.max);
  } else if (item.align == Align::stretch && box.content_cross && !s.wrap) {
    const float cross_margins = item.cross_margin_start + item.cross_margin_end;
    item.known_cross = clamp_opt(std::max(0.f, *box.content_cross - cross_margins), cross.min, cross.max);
  }
  return item;
}

std::vector<Item> Engine::flex_items(const FlexBox& box, Node& n) {
  std::vector<Item> items;
  for (auto& child : n.children) {
    // Absolute children take no space among the items; compute_box places them once its own size
    // is known.
    if (child->style.position == Position::absolute) continue;
    Item item = item_of(box, *child);
    size_main_axis(box, item);
    items.push_back(item);
  }
  return items;
}

// The width a column item is measured at when it is not stretched: fit-content.
float Engine::fit_content_width(const FlexBox& box, const Item& item) {
  const float cross_margins = item.cross_margin_start + item.cross_margin_end;
  const float available = std::max(0.f, box.available_content_width - cross_margins);
  const Size natural = compute(*item.node, std::nullopt, std::nullopt, item.cons, available, false);
  // Content narrower than the room keeps its width; wider content is held to the room, but not
  // below its min-content width. With 100 available, a natural width of 140 and a minimum of 120,
  // the result is min(140, max(100, 120)) = 120.
  return std::min(natural.width, std::max(available, min_content_width(*item.node)));
}

// The item's main size as its content makes it.
float Engine::content_main_size(const FlexBox& box, const Item& item) {
  Node& child = *item.node;
  if (box.row) {
    const float available = box.available_main - item.main_margin_start - item.main_margin_end;
    // The known height goes along so that an image can derive its width from it.
    return compute(child, std::nullopt, item.known_cross, item.cons, available, false).width;
  }
  // A column item's height depends on how its text wraps, so its width has to be settled first.
  const float width = item.known_cross ? *item.known_cross : fit_content_width(box, item);
  return compute(child, width, std::nullopt, item.cons, width, false).height;
}

// The flex base size, the min and max main sizes, and the hypothetical main size between them.
void Engine::size_main_axis(const FlexBox& box, Item& item) {
  const Node& child = *item.node;
  const AxisConstraints main = main_axis(item.cons, box.row);
  // Both the base size and the automatic minimum may need the content's size: measure it once.
  std::optional<float> measured;
  const auto content_main = [&] {
    if (!measured) measured = content_main_size(box, item);
    return *measured;
  };
  // The basis comes before the style's main size, and that before the content. A block ignores the
  // basis, as its children do not flex.
  if (auto basis = child.style.basis.resolve(box.content_main); basis && !box.block) {
    item.basis = *basis;
  } else if (main.size) {
    item.basis = *main.size;
  } else {
    item.basis = content_main();
  }
  if (main.min) {
    item.min_main = *main.min;
  } else if (!box.block) {
    // The automatic minimum: content-based, 0 for an element that clips on this axis.
    const bool clips = box.row ? clips_x(child.style) : clips_y(child.style);
    if (clips) {
      item.min_main = 0;
    } else {
      // An explicit size caps the automatic minimum: with a longest word of 120, a width of 80
      // gives a minimum of 80, while a width of 200 gives 120. The node's own width is left out of
      // the first measurement so that this comparison means something.
      float content_min = box.row ? min_content_width(*item.node, false) : content_main();
      if (main.size) content_min = std::min(content_min, *main.size);
      item.min_main = content_min;
    }
  }
  item.max_main = main.max.value_or(kInf);
  item.hypothetical_main = std::max(item.min_main, std::min(item.basis, item.max_main));
}

// Only a wrapping flex box with a definite main size has more than one line.
std::vector<FlexLine> break_into_lines(const FlexBox& box, const std::vector<Item>& items) {
  std::vector<FlexLine> lines;
  if (!box.style.wrap || box.block || !std::isfinite(box.available_main)) {
    lines.push_back({0, items.size()});
    return lines;
  }
  std::size_t begin = 0;
  float used = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const float outer = items[i].hypothetical_main + items[i].main_margin_start + items[i].main_margin_end;
    const float with_gap = (i == begin) ? outer : used + box.main_gap + outer;
    // The first item of a line is accepted whatever its size, so an oversized item gets a line to
    // itself and no line is empty. The 0.01 absorbs rounding.
    if (i > begin && with_gap > box.available_main + 0.01f) {
      lines.push_back({begin, i});
      begin = i;
      used = outer;
    } else {
      used = with_gap;
    }
  }
  // A box without items still gets one empty line, so the later steps have a line to work on.
  if (begin < items.size() || items.empty()) lines.push_back({begin, items.size()});
  return lines;
}

// The items' outer main sizes (`size` plus margins) and the gaps between them.
float outer_main_sum(const FlexBox& box, std::span<const Item> items, float Item::*size) {
  float sum = gaps(box.main_gap, items.size());
  for (const Item& item : items) sum += item.*size + item.main_margin_start + item.main_margin_end;
  return sum;
}

// Items that may not flex in this direction keep their hypothetical size.
void freeze_inflexible(std::span<Item> items, bool growing) {
  for (Item& item : items) {
    if ((growing && item.grow <= 0) || (!growing && item.shrink <= 0)) item.frozen = true;
    // An item already cut down by its maximum cannot grow, and below, one held up by its minimum
    // cannot shrink.
    if (growing && item.basis > item.hypothetical_main) item.frozen = true;
    if (!growing && item.basis < item.hypothetical_main) item.frozen = true;
  }
}

// One round: shares the free space among the unfrozen items by their factors, clamped to
// their min and max. Returns the sum of the clamping adjustments, none when all are frozen.
std::optional<float> distribute_free_space(const FlexBox& box, std::span<Item> items, float line_main,
                                           bool growing) {
  float free = line_main - gaps(box.main_gap, items.size());
  float factor_sum = 0;
  bool any_unfrozen = false;
  for (const Item& item : items) {
    free -= item.main_margin_start + item.main_margin_end;
    if (item.frozen) {
      free -= item.main;
    } else {
      free -= item.basis;
      any_unfrozen = true;
      factor_sum += growing ? item.grow : item.shrink * item.basis;
    }
  }
  if (!any_unfrozen) return std::nullopt;
  float total_violation = 0;
  for (Item& item : items) {
    if (item.frozen) continue;
    float target = item.basis;
    if (factor_sum > 0) {
      if (growing) {
        // Factors that add up to less than 1 hand out just that part of the space: a lone item
        // with a factor of 0.5 and 100 free grows by 50.
        const float distributable = factor_sum < 1 ? free * factor_sum : free;
        target += distributable * item.grow / factor_sum;
      } else {
        target += free * (item.shrink * item.basis) / factor_sum;
      }
    }
    const float clamped = std::max(item.min_main, std::min(target, item.max_main));
    total_violation += clamped - target;
    item.main = clamped;
  }
  return total_violation;
}

// Freezes every item when nothing was clamped, else those clamped the way the sum went.
// Returns whether any froze.
bool freeze_violators(std::span<Item> items, float total_violation) {
  bool froze = false;
  for (Item& item : items) {
    if (item.frozen) continue;
    const bool freeze = std::abs(total_violation) < 1e-4f ||
                        (total_violation > 0 && item.main <= item.min_main + 1e-4f) ||
                        (total_violation < 0 && item.main >= item.max_main - 1e-4f);
    if (freeze) {
      item.frozen = true;
      froze = true;
    }
  }
  return froze;
}

// CSS flexbox's resolving of flexible lengths, with freezing of clamped items.
void resolve_flexible_lengths(const FlexBox& box, std::span<Item> items, float line_main, float hypothetical_sum) {
  // Every item starts at its hypothetical size, which is also its result when the function returns
  // early.
  for (Item& item : items) {
    item.main = item.hypothetical_main;
    item.frozen = false;
  }
  const float initial_free = line_main - hypothetical_sum;
  const bool growing = initial_free > 0;
  // Items of a scroller are not shrunk along its scrolling axis.
  if (!box.content_main || std::abs(initial_free) <= 1e-4f || (initial_free < 0 && box.scrolls_main)) return;
  freeze_inflexible(items, growing);
  // Going on to another round requires that the last one froze an item. The limit bounds the work
  // in a long line; when it is reached, items keep their sizes from the last round.
  for (int round = 0; round < 16; ++round) {
    const std::optional<float> total_violation = distribute_free_space(box, items, line_main, growing);
    if (!total_violation || !freeze_violators(items, *total_violation)) break;
  }
}

// Each item's cross size from its style or its content; returns the line's largest outer one.
float Engine::measure_cross_sizes(const FlexBox& box, std::span<Item> items) {
  float largest = 0;
  for (Item& item : items) {
    Node& child = *item.node;
    if (item.known_cross) {
      item.cross = *item.known_cross;
    } else if (box.row) {
      item.cross = compute(child, item.main, std::nullopt, item.cons, item.main, false).height;
    } else {
      item.cross = clamp_opt(fit_content_width(box, item), item.cons.min_width, item.cons.max_width);
    }
    largest = std::max(largest, item.cross + item.cross_margin_start + item.cross_margin_end);
  }
  return largest;
}

// Stretched items without a cross size of their own take the line's.
void stretch_to_line(const FlexBox& box, std::span<Item> items, float line_cross) {
  for (Item& item : items) {
    const AxisConstraints cross = cross_axis(item.cons, box.row);
    // An explicit cross size stands. For the others a line of 40 and margins of 5 and 5 give 30,
    // within the item's minimum and maximum.
    if (item.align != Align::stretch || cross.size) continue;
    item.cross =
        clamp_opt(std::max(0.f, line_cross - item.cross_margin_start - item.cross_margin_end), cross.min, cross.max);
  }
}

// Places the items along the main axis by the box's justify; returns their outer main sum.
float justify_line(const FlexBox& box, std::span<Item> items, float line_main) {
  const float taken = outer_main_sum(box, items, &Item::main);
  const std::size_t count = items.size();
  float remaining = line_main - taken;
  // In a scroller, a negative remainder would move the items before the start for end and center,
  // where no scroll offset reaches, as finalize does not let offsets fall below 0.
  if (box.scrolls_main) remaining = std::max(0.f, remaining);
  float offset = 0, between = box.main_gap;
  switch (box.style.justify) {
    case Justify::start:
      break;
    case Justify::end:
      offset = remaining;
      break;
    case Justify::center:
      offset = remaining / 2;
      break;
    case Justify::space_between:
      if (count > 1 && remaining > 0) between += remaining / static_cast<float>(count - 1);
      break;
    case Justify::space_around:
      if (count > 0 && remaining > 0) {
        offset = remaining / static_cast<float>(count) / 2;
        between += remaining / static_cast<float>(count);
      }
      break;
    case Justify::space_evenly:
      if (count > 0 && remaining > 0) {
        offset = remaining / static_cast<float>(count + 1);
        between += remaining / static_cast<float>(count + 1);
      }
      break;
  }
  float cursor = offset;
  for (Item& item : items) {
    item.pos_main = cursor + item.main_margin_start;
    cursor += item.main_margin_start + item.main + item.main_margin_end + between;
  }
  return taken;
}

// Sizes and places one line's items; returns the line's outer main size.
float Engine::lay_out_line(const FlexBox& box, std::span<Item> items, FlexLine& line, bool only_line) {
  const float hypothetical_sum = outer_main_sum(box, items, &Item::hypothetical_main);
  float line_main;
  if (box.content_main) line_main = *box.content_main;
  else if (box.style.wrap && std::isfinite(box.available_main)) line_main = std::min(hypothetical_sum, box.available_main);
  else line_main = hypothetical_sum;
  resolve_flexible_lengths(box, items, line_main, hypothetical_sum);
  const float largest_cross = measure_cross_sizes(box, items);
  // A single line takes the box's whole definite cross size, so that center and end align within
  // the box and not just within the tallest item.
  line.cross = (only_line && box.content_cross) ? *box.content_cross : largest_cross;
  stretch_to_line(box, items, line.cross);
  return justify_line(box, items, line_main);
}

// Stacks the lines along the cross axis and aligns each item in its line; returns the
// lines' total cross size.
float place_lines(const FlexBox& box, const std::vector<FlexLine>& lines, std::vector<Item>& items) {
  float total = 0;
  for (const FlexLine& line : lines) total += line.cross;
  if (lines.size() > 1) total += box.cross_gap * static_cast<float>(lines.size() - 1);
  float line_start = 0;
  for (const FlexLine& line : lines) {
    for (std::size_t i = line.begin; i < line.end; ++i) {
      Item& item = items[i];
      const float free = line.cross - item.cross - item.cross_margin_start - item.cross_margin_end;
      float within = 0;
      if (item.align == Align::end) within = free;
      else if (item.align == Align::center) within = free / 2;
      item.pos_cross = line_start + within + item.cross_margin_start;
    }
    line_start += line.cross + box.cross_gap;
  }
  return total;
}

// The box's border-box size: known, or its content's clamped to its min and max.
Size own_size(const Node& n, const FlexBox& box, std::optional<float> known_w, std::optional<float> known_h,
              const Constraints& cons, float main_used, float cross_total, bool has_items) {
  const float content_width = box.row ? main_used : cross_total;
  const float content_height = box.row ? cross_total : main_used;
  // A known size is returned as it is, even if the content is larger; the excess is overflow. The
  // minimum and maximum apply to the border box, after padding and border are added.
  float width = known_w ? *known_w : clamp_opt(content_width + box.inner_x, cons.min_width, cons.max_width);
  const float height = known_h ? *known_h : clamp_opt(content_height + box.inner_y, cons.min_height, cons.max_height);
  if (!known_w && !has_items && n.kind == Node::Kind::box) width = clamp_opt(box.inner_x, cons.min_width, cons.max_width);
  return {width, height};
}

// Moves a relatively positioned element from its place: left before right, top before bottom.
void offset_relatively(const Style& style, Size parent, Point& local) {
  if (auto l = style.inset.left.resolve(parent.width)) local.x += *l;
  else if (auto r = style.inset.right.resolve(parent.width)) local.x -= *r;
  if (auto t = style.inset.top.resolve(parent.height)) local.y += *t;
  else if (auto b = style.inset.bottom.resolve(parent.height)) local.y -= *b;
}

// Lays out each in-flow child at its size and places it.
void Engine::place_items(const FlexBox& box, std::vector<Item>& items, Size size) {
  for (Item& item : items) {
    Node& child = *item.node;
    const float w = box.row ? item.main : item.cross;
    const float h = box.row ? item.cross : item.main;
    // Percentages of the children resolve against this box's final content size.
    const Constraints child_cons = resolve_constraints(child.style, std::max(0.f, size.width - box.inner_x),
                                                       std::max(0.f, size.height - box.inner_y));
    compute(child, w, h, child_cons, w, true);
    Point local = box.row ? Point{box.inner_left + item.pos_main, box.inner_top + item.pos_cross}
                          : Point{box.inner_left + item.pos_cross, box.inner_top + item.pos_main};
    // Applied after all main and cross positions are settled, so the siblings stay where they are.
    if (child.style.position == Position::relative) offset_relatively(child.style, size, local);
    child.layout.local = local;
  }
}

// The extent of the children, relative to the padding box: what a scroller scrolls over.
void record_content_extent(Node& n) {
  const Style& s = n.style;
  float extent_x = 0, extent_y = 0;
  for (auto& child : n.children) {
    const Node& c = *child;
    // The local position counts from the border box, hence the border is taken off. A child at 12
    // that is 100 wide, with a right margin of 5 and a border of 2, reaches 115; right padding of
    // 10 makes the extent 125.
    extent_x = std::max(extent_x, c.layout.local.x + c.layout.size.width + c.style.margin.right - s.border.left);
    extent_y = std::max(extent_y, c.layout.local.y + c.layout.size.height + c.style.margin.bottom - s.border.top);
  }
  n.layout.content = {extent_x + s.padding.right, extent_y + s.padding.bottom};
}

Size Engine::compute_box(Node& n, std::optional<float> known_w, std::optional<float> known_h,
                         const Constraints& cons, float avail_w, bool perform) {
  const FlexBox box = flex_box_of(n, known_w, known_h, avail_w);
  std::vector<Item> items = flex_items(box, n);
  std::vector<FlexLine> lines = break_into_lines(box, items);
  float main_used = 0;  // by the longest line
  for (FlexLine& line : lines) {
    // The spans point into `items`, which therefore must not be resized while lines are being laid
    // out.
    const std::span<Item> line_items(items.data() + line.begin, line.end - line.begin);
    main_used = std::max(main_used, lay_out_line(box, line_items, line, lines.size() == 1));
  }
  const float cross_total = place_lines(box, lines, items);
  const Size size = own_size(n, box, known_w, known_h, cons, main_used, cross_total, !items.empty());
  // Measuring ends here, before anything is written to the node or its children.
  if (!perform) return size;
  place_items(box, items, size);
  // Absolute children need the final size of the box, and have to be placed before the extent is
  // recorded, as they count towards it.
  for (auto& child : n.children) {
    if (child->style.position == Position::absolute) place_absolute(n, *child, size);
  }
  record_content_extent(n);
  return size;
}

// Works against the parent's padding box, the area inside its border. An explicit size comes
// before one derived from opposite insets: with 200 available, left 10 and right 20, the width is
// 170 less the margins. What is still unknown is measured, the width first, because the height
// depends on it.
void Engine::place_absolute(Node& parent, Node& c, Size parent_size) {
  const Style& ps = parent.style;
  const float pbw = std::max(0.f, parent_size.width - ps.border.left - ps.border.right);
  const float pbh = std::max(0.f, parent_size.height - ps.border.top - ps.border.bottom);
  const Constraints cons = resolve_constraints(c.style, pbw, pbh);
  const Edges& m = c.style.margin;
  auto l = c.style.inset.left.resolve(pbw), r = c.style.inset.right.resolve(pbw);
  auto t = c.style.inset.top.resolve(pbh), b = c.style.inset.bottom.resolve(pbh);
  std::optional<float> w = cons.width, h = cons.height;
  if (!w && l && r) w = std::max(0.f, pbw - *l - *r - m.left - m.right);
  if (!h && t && b) h = std::max(0.f, pbh - *t - *b - m.top - m.bottom);
  if (w) w = clamp_opt(*w, cons.min_width, cons.max_width);
  if (h) h = clamp_opt(*h, cons.min_height, cons.max_height);
  if (!w) {
    const Size natural = compute(c, std::nullopt, h, cons, pbw, false);
    w = clamp_opt(natural.width, cons.min_width, cons.max_width);
  }
  if (!h) {
    h = clamp_opt(compute(c, w, std::nullopt, cons, *w, false).height, cons.min_height, cons.max_height);
  }
  compute(c, w, h, cons, *w, true);
  // Left wins over right when both are set. With only right at 10, a border of 1, 200 available
  // and a width of 50, x is 1 + 200 - 10 - 50 = 141. Without either, the child starts where the
  // parent's padding ends. The same goes for top and bottom.
  float x = l ? ps.border.left + *l + m.left
              : (r ? ps.border.left + pbw - *r - *w - m.right : ps.border.left + ps.padding.left + m.left);
  float y = t ? ps.border.top + *t + m.top
              : (b ? ps.border.top + pbh - *b - *h - m.bottom : ps.border.top + ps.padding.top + m.top);
  c.layout.local = {x, y};
}

// The scroll state of a scroller, none for an element that does not scroll.
ScrollHandle::State* scroll_state_of(Node& n, const ScrollStateFor& scroll_state_for) {
  if (n.style.overflow_x != Overflow::scroll && n.style.overflow_y != Overflow::scroll) return nullptr;
  // A handle attached to the node takes precedence over the state the callback supplies.
  return n.scroll ? n.scroll->state().get() : &scroll_state_for(n);
}

// Works from the parent down, since each node needs its parent's final bounds and scroll offset.
// With a parent at (100, 50) scrolled down by 30, a child at local (10, 20) lands at (110, 40).
// Sizes are not changed here, so it can run again for a subtree after a scroll.
void finalize(Node& n, Point parent_origin, Point parent_scroll, const Rect& clip, bool parent_clipped_out,
              const ScrollStateFor& scroll_state_for) {
  n.layout.bounds = {parent_origin.x + n.layout.local.x - parent_scroll.x,
                     parent_origin.y + n.layout.local.y - parent_scroll.y, n.layout.size.width, n.layout.size.height};
  n.layout.clip = clip;
  // Inherited from the parent, so the descendants of a hidden node are hidden as well.
  n.layout.clipped_out = parent_clipped_out || clip.intersect(n.layout.bounds).empty();
  Rect child_clip = clip;
  const Style& s = n.style;
  if (s.clips()) {
    Rect padding_box{n.layout.bounds.x + s.border.left, n.layout.bounds.y + s.border.top,
                     n.layout.bounds.width - s.border.left - s.border.right,
                     n.layout.bounds.height - s.border.top - s.border.bottom};
    // A clip on one axis only leaves the other axis as the ancestors clip it.
    if (s.overflow_x == Overflow::visible) {
      padding_box.x = clip.x;
      padding_box.width = clip.width;
    }
    if (s.overflow_y == Overflow::visible) {
      padding_box.y = clip.y;
      padding_box.height = clip.height;
    }
    child_clip = clip.intersect(padding_box);
  }
  Point scroll{};
  if (ScrollHandle::State* scrolling = scroll_state_of(n, scroll_state_for)) {
    ScrollHandle::State& state = *scrolling;
    state.viewport = {n.layout.size.width - s.border.left - s.border.right,
                      n.layout.size.height - s.border.top - s.border.bottom};
    // At least as large as the viewport, so short content gives a scroll range of 0.
    state.content = {std::max(n.layout.content.width, state.viewport.width),
                     std::max(n.layout.content.height, state.viewport.height)};
    // One rectangle per child in child order, absolute ones included, because pending_item is an
    // index into this list. They are relative to the padding box and do not include the scroll
    // offset.
    state.children.clear();
    for (auto& c : n.children) {
      state.children.push_back({c->layout.local.x - s.border.left, c->layout.local.y - s.border.top,
                                c->layout.size.width, c->layout.size.height});
    }
    // Scrolls no further than needed to show the item: in a viewport 100 high at offset 0, an item
    // from 150 to 180 gives an offset of 80. An index past the end is dropped, and the request is
    // cleared either way, so it applies once.
    if (state.pending_item) {
      if (*state.pending_item < state.children.size()) {
        const Rect item = state.children[*state.pending_item];
        if (s.overflow_x == Overflow::scroll) {
          if (item.x < state.offset.x) state.offset.x = item.x;
          else if (item.right() > state.offset.x + state.viewport.width) state.offset.x = item.right() - state.viewport.width;
        }
        if (s.overflow_y == Overflow::scroll) {
          if (item.y < state.offset.y) state.offset.y = item.y;
          else if (item.bottom() > state.offset.y + state.viewport.height)
            state.offset.y = item.bottom() - state.viewport.height;
        }
      }
      state.pending_item.reset();
    }
    const Point max{std::max(0.f, state.content.width - state.viewport.width),
                    std::max(0.f, state.content.height - state.viewport.height)};
    // Clamped on each pass, so content that has become shorter pulls the offset back: 500 of
    // content in 200 allows 0 to 300. An axis that does not scroll is held at 0. This has to
    // precede the children, whose bounds are shifted by the offset.
    state.offset.x = s.overflow_x == Overflow::scroll ? std::clamp(state.offset.x, 0.f, max.x) : 0;
    state.offset.y = s.overflow_y == Overflow::scroll ? std::clamp(state.offset.y, 0.f, max.y) : 0;
    scroll = state.offset;
  }
  for (auto& c : n.children) {
    finalize(*c, n.layout.bounds.origin(), scroll, child_clip, n.layout.clipped_out, scroll_state_for);
  }
}

// How far a view of [view, view + view_size) must move to show [start, start + size).
float least_shift(float start, float size, float view, float view_size) {
  if (start < view || size > view_size) return start - view;
  if (start + size > view + view_size) return start + size - (view + view_size);
  return 0;
}

}  // namespace

// Goes from the innermost scroller outwards, because each scroll moves the target and the outer
// ones must see where it ended up. Needs the bounds and parent links of an earlier layout.
void scroll_into_view(Node& target, const ScrollStateFor& scroll_state_for) {
  for (Node* n = target.layout.parent; n; n = n->layout.parent) {
    ScrollHandle::State* state = scroll_state_of(*n, scroll_state_for);
    if (!state) continue;
    const Style& s = n->style;
    // A reference, so it reads the target's new bounds after finalize has moved them.
    const Rect& shown = target.layout.bounds;
    const Point view{n->layout.bounds.x + s.border.left, n->layout.bounds.y + s.border.top};
    Point offset = state->offset;
    if (s.overflow_x == Overflow::scroll) offset.x += least_shift(shown.x, shown.width, view.x, state->viewport.width);
    if (s.overflow_y == Overflow::scroll) offset.y += least_shift(shown.y, shown.height, view.y, state->viewport.height);
    if (offset == state->offset) continue;
    state->offset = offset;
    // Place the scroller again where it was, so its subtree takes the new offset (clamped).
    Node* parent = n->layout.parent;
    Point parent_origin{}, parent_scroll{};
    if (parent) {
      parent_origin = parent->layout.bounds.origin();
      if (const ScrollHandle::State* outer = scroll_state_of(*parent, scroll_state_for)) parent_scroll = outer->offset;
    }
    // The scroller itself does not move, so its recorded clip is still right and nothing outside
    // its subtree needs placing again.
    finalize(*n, parent_origin, parent_scroll, n->layout.clip, parent && parent->layout.clipped_out, scroll_state_for);
  }
}

void layout_tree(Node& root, Size viewport, TextSystem& text, const ResolvedText& base_text,
                 const ScrollStateFor& scroll_state_for) {
  // The tree is prepared before the engine exists, and the count it returns sizes the measure
  // cache.
  Engine engine(text, prepare_tree(root, base_text, text));
  const Constraints cons = resolve_constraints(root.style, viewport.width, viewport.height);
  // The root fills the viewport unless its style sets a size. With both sides known, its content
  // cannot change them.
  const float w = cons.width.value_or(viewport.width);
  const float h = cons.height.value_or(viewport.height);
  engine.compute(root, w, h, cons, w, true);
  root.layout.local = {};
  finalize(root, {0, 0}, {0, 0}, Rect{0, 0, viewport.width, viewport.height}, false, scroll_state_for);
}

}  // namespace toolkit
