#include "toolkit/layout.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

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

  explicit MeasureCache(std::size_t nodes) { slots_.resize(std::bit_ceil(std::max<std::size_t>(16, nodes * 4))); }

  const Size* find(const Key& key) const {
    for (std::size_t i = hash(key) & mask();; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (!slot.key.node) return nullptr;
      if (slot.key == key) return &slot.size;
    }
  }

  void insert(const Key& key, Size size) {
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

class Engine {
 public:
  Engine(TextSystem& text, std::size_t nodes) : text_(text), cache_(nodes) {}

  // Border-box size of `n`. With `perform`, fills n's layout size and its children's positions.
  Size compute(Node& n, std::optional<float> known_w, std::optional<float> known_h, const Constraints& cons,
               float avail_w, bool perform);

  float min_content_width(Node& n, bool use_own_width = true);

 private:
  Size compute_text(Node& n, std::optional<float> known_w, std::optional<float> known_h, float avail_w,
                    bool perform);
  Size compute_box(Node& n, std::optional<float> known_w, std::optional<float> known_h, const Constraints& cons,
                   float avail_w, bool perform);
  void place_absolute(Node& parent, Node& child, Size parent_size);

  TextSystem& text_;
  MeasureCache cache_;
};

float opt_key(std::optional<float> v) { return v ? *v : -1.f; }

Size Engine::compute(Node& n, std::optional<float> known_w, std::optional<float> known_h, const Constraints& cons,
                     float avail_w, bool perform) {
  // Definite own sizes from the style, clamped.
  if (!known_w && cons.width) known_w = clamp_opt(*cons.width, cons.min_width, cons.max_width);
  if (!known_h && cons.height) known_h = clamp_opt(*cons.height, cons.min_height, cons.max_height);
  const MeasureCache::Key key{&n, opt_key(known_w), opt_key(known_h), avail_w};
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
      if (!known_w && known_h && natural.height > 0) w = natural.width * h / natural.height;
      if (known_w && !known_h && natural.width > 0) h = natural.height * w / natural.width;
      size = {w, h};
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
    if (!wrap && std::isfinite(avail_w)) wrap = std::max(0.f, avail_w);
    lines = text_.wrap(n.text, font, wrap);
  }
  float widest = 0;
  for (const auto& line : lines) widest = std::max(widest, line.width);
  const float w = known_w.value_or(widest);
  const float h = known_h.value_or(lh * static_cast<float>(lines.size()));
  if (perform) {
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
    for (std::size_t i = 0; i <= t.size(); ++i) {
      if (i == t.size() || t[i] == ' ' || t[i] == '\n') {
        widest = std::max(widest, text_.width_of(std::string_view(t).substr(start, i - start), font));
        start = i + 1;
      }
    }
    return widest;
  }
  if (n.kind != Node::Kind::box) return 0;
  const float pad = s.padding.left + s.padding.right + s.border.left + s.border.right;
  float sum = 0, widest = 0;
  std::size_t in_flow = 0;
  for (auto& c : n.children) {
    if (c->style.position == Position::absolute) continue;
    ++in_flow;
    float contribution = (clips_x(c->style) && c->style.width.kind != Length::Kind::px) ? 0 : min_content_width(*c);
    if (auto mw = c->style.min_width; mw.kind == Length::Kind::px) contribution = std::max(contribution, mw.value);
    contribution += c->style.margin.left + c->style.margin.right;
    sum += contribution;
    widest = std::max(widest, contribution);
  }
  if (s.is_row() && !s.wrap) {
    return sum + pad + (in_flow > 1 ? s.column_gap * static_cast<float>(in_flow - 1) : 0);
  }
  return widest + pad;
}

struct Item {
  Node* node;
  Constraints cons;
  float main_margin_start, main_margin_end, cross_margin_start, cross_margin_end;
  float grow, shrink;
  Align align;
  std::optional<float> known_cross;  // definite cross size (style, or stretched)
  float basis = 0;
  float min_main = 0, max_main = kInf;
  float hyp = 0;
  float main = 0;
  float cross = 0;
  bool frozen = false;
  float pos_main = 0, pos_cross = 0;
};

Size Engine::compute_box(Node& n, std::optional<float> known_w, std::optional<float> known_h,
                         const Constraints& cons, float avail_w, bool perform) {
  const Style& s = n.style;
  const bool block = s.display == Display::block;
  const bool row = !block && s.direction == Direction::row;
  const float pad_l = s.padding.left + s.border.left, pad_r = s.padding.right + s.border.right;
  const float pad_t = s.padding.top + s.border.top, pad_b = s.padding.bottom + s.border.bottom;
  const float pad_x = pad_l + pad_r, pad_y = pad_t + pad_b;

  std::optional<float> content_w, content_h;
  if (known_w) content_w = std::max(0.f, *known_w - pad_x);
  if (known_h) content_h = std::max(0.f, *known_h - pad_y);
  const float avail_content_w = content_w ? *content_w : std::max(0.f, avail_w - pad_x);

  const float main_gap = row ? s.column_gap : s.row_gap;
  const float cross_gap = row ? s.row_gap : s.column_gap;
  const std::optional<float> container_main = row ? content_w : content_h;
  const std::optional<float> container_cross = row ? content_h : content_w;
  const float avail_main = row ? avail_content_w : (content_h ? *content_h : kInf);
  const bool scroll_main = row ? s.overflow_x == Overflow::scroll : s.overflow_y == Overflow::scroll;

  std::vector<Item> items;
  for (auto& child : n.children) {
    Node& c = *child;
    if (c.style.position == Position::absolute) continue;
    Item it{};
    it.node = &c;
    it.cons = resolve_constraints(c.style, content_w, content_h);
    const Edges& m = c.style.margin;
    it.main_margin_start = row ? m.left : m.top;
    it.main_margin_end = row ? m.right : m.bottom;
    it.cross_margin_start = row ? m.top : m.left;
    it.cross_margin_end = row ? m.bottom : m.right;
    it.grow = block ? 0 : c.style.grow;
    it.shrink = block ? 0 : c.style.shrink;
    it.align = block ? Align::stretch : (c.style.align_self == Align::automatic ? s.align_items : c.style.align_self);
    if (it.align == Align::automatic) it.align = Align::stretch;
    const float cross_margins = it.cross_margin_start + it.cross_margin_end;
    const auto own_cross = row ? it.cons.height : it.cons.width;
    const auto min_cross = row ? it.cons.min_height : it.cons.min_width;
    const auto max_cross = row ? it.cons.max_height : it.cons.max_width;
    if (own_cross) {
      it.known_cross = clamp_opt(*own_cross, min_cross, max_cross);
    } else if (it.align == Align::stretch && container_cross && !s.wrap) {
      it.known_cross = clamp_opt(std::max(0.f, *container_cross - cross_margins), min_cross, max_cross);
    }
    const auto own_main = row ? it.cons.width : it.cons.height;
    const auto min_main = row ? it.cons.min_width : it.cons.min_height;
    const auto max_main = row ? it.cons.max_width : it.cons.max_height;
    // The width a column item is measured at when it is not stretched: fit-content.
    auto measured_width = [&]() -> float {
      if (it.known_cross) return *it.known_cross;
      const float avail = std::max(0.f, avail_content_w - cross_margins);
      const Size natural = compute(c, std::nullopt, std::nullopt, it.cons, avail, false);
      return std::min(natural.width, std::max(avail, min_content_width(c)));
    };
    std::optional<float> content_main;
    auto get_content_main = [&]() -> float {
      if (!content_main) {
        if (row) {
          content_main =
              compute(c, std::nullopt, it.known_cross, it.cons, avail_main - it.main_margin_start - it.main_margin_end,
                      false)
                  .width;
        } else {
          const float w = measured_width();
          content_main = compute(c, w, std::nullopt, it.cons, w, false).height;
        }
      }
      return *content_main;
    };
    if (auto b = c.style.basis.resolve(container_main); b && !block) {
      it.basis = *b;
    } else if (own_main) {
      it.basis = *own_main;
    } else {
      it.basis = get_content_main();
    }
    if (min_main) {
      it.min_main = *min_main;
    } else if (!block) {
      // The automatic minimum: content-based, 0 for an element that clips on this axis.
      const bool clips = row ? clips_x(c.style) : clips_y(c.style);
      if (clips) {
        it.min_main = 0;
      } else {
        float content_min = row ? min_content_width(c, false) : get_content_main();
        if (own_main) content_min = std::min(content_min, *own_main);
        it.min_main = content_min;
      }
    }
    it.max_main = max_main.value_or(kInf);
    it.hyp = std::max(it.min_main, std::min(it.basis, it.max_main));
    items.push_back(it);
  }

  // Lines.
  std::vector<std::pair<std::size_t, std::size_t>> lines;  // [begin, end)
  if (s.wrap && !block && std::isfinite(avail_main)) {
    std::size_t begin = 0;
    float used = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const float outer = items[i].hyp + items[i].main_margin_start + items[i].main_margin_end;
      const float with_gap = (i == begin) ? outer : used + main_gap + outer;
      if (i > begin && with_gap > avail_main + 0.01f) {
        lines.emplace_back(begin, i);
        begin = i;
        used = outer;
      } else {
        used = with_gap;
      }
    }
    if (begin < items.size() || items.empty()) lines.emplace_back(begin, items.size());
  } else {
    lines.emplace_back(0, items.size());
  }

  float content_main_used = 0;
  std::vector<float> line_cross(lines.size(), 0);
  std::vector<float> line_main(lines.size(), 0);
  for (std::size_t li = 0; li < lines.size(); ++li) {
    auto [begin, end] = lines[li];
    const std::size_t count = end - begin;
    float used = count > 1 ? main_gap * static_cast<float>(count - 1) : 0;
    for (std::size_t i = begin; i < end; ++i) used += items[i].hyp + items[i].main_margin_start + items[i].main_margin_end;
    float size_main;
    if (container_main) size_main = *container_main;
    else if (s.wrap && std::isfinite(avail_main)) size_main = std::min(used, avail_main);
    else size_main = used;
    line_main[li] = size_main;

    // Resolve flexible lengths (CSS 9.7, with freezing of clamped items).
    for (std::size_t i = begin; i < end; ++i) {
      items[i].main = items[i].hyp;
      items[i].frozen = false;
    }
    const float initial_free = size_main - used;
    const bool growing = initial_free > 0;
    if (container_main && std::abs(initial_free) > 1e-4f && !(initial_free < 0 && scroll_main)) {
      for (std::size_t i = begin; i < end; ++i) {
        auto& it = items[i];
        if ((growing && it.grow <= 0) || (!growing && it.shrink <= 0)) it.frozen = true;
        if (growing && it.basis > it.hyp) it.frozen = true;
        if (!growing && it.basis < it.hyp) it.frozen = true;
      }
      for (int round = 0; round < 16; ++round) {
        float free = size_main - (count > 1 ? main_gap * static_cast<float>(count - 1) : 0);
        float factor_sum = 0;
        bool any_unfrozen = false;
        for (std::size_t i = begin; i < end; ++i) {
          const auto& it = items[i];
          free -= it.main_margin_start + it.main_margin_end;
          if (it.frozen) {
            free -= it.main;
          } else {
            free -= it.basis;
            any_unfrozen = true;
            factor_sum += growing ? it.grow : it.shrink * it.basis;
          }
        }
        if (!any_unfrozen) break;
        float total_violation = 0;
        std::vector<float> target(end - begin, 0);
        for (std::size_t i = begin; i < end; ++i) {
          auto& it = items[i];
          if (it.frozen) continue;
          float t = it.basis;
          if (factor_sum > 0) {
            if (growing) {
              const float distributable = factor_sum < 1 ? free * factor_sum : free;
              t += distributable * it.grow / factor_sum;
            } else {
              t += free * (it.shrink * it.basis) / factor_sum;
            }
          }
          const float clamped = std::max(it.min_main, std::min(t, it.max_main));
          target[i - begin] = clamped;
          total_violation += clamped - t;
          it.main = clamped;
        }
        bool froze = false;
        for (std::size_t i = begin; i < end; ++i) {
          auto& it = items[i];
          if (it.frozen) continue;
          float t = target[i - begin];
          const bool min_violation = t <= it.min_main + 1e-4f && t > it.basis + (growing ? 0 : -kInf);
          (void)min_violation;
          if (std::abs(total_violation) < 1e-4f) {
            it.frozen = true;
            froze = true;
          } else if (total_violation > 0 && t <= it.min_main + 1e-4f) {
            it.frozen = true;
            froze = true;
          } else if (total_violation < 0 && t >= it.max_main - 1e-4f) {
            it.frozen = true;
            froze = true;
          }
        }
        if (!froze) break;
      }
    }

    // Cross sizes.
    float cross_max = 0;
    for (std::size_t i = begin; i < end; ++i) {
      auto& it = items[i];
      Node& c = *it.node;
      if (it.known_cross) {
        it.cross = *it.known_cross;
      } else if (row) {
        it.cross = compute(c, it.main, std::nullopt, it.cons, it.main, false).height;
      } else {
        const float cross_margins = it.cross_margin_start + it.cross_margin_end;
        const float avail = std::max(0.f, avail_content_w - cross_margins);
        const Size natural = compute(c, std::nullopt, std::nullopt, it.cons, avail, false);
        it.cross = std::min(natural.width, std::max(avail, min_content_width(c)));
        it.cross = clamp_opt(it.cross, it.cons.min_width, it.cons.max_width);
      }
      cross_max = std::max(cross_max, it.cross + it.cross_margin_start + it.cross_margin_end);
    }
    line_cross[li] = (lines.size() == 1 && container_cross) ? *container_cross : cross_max;
    // Stretch in a wrapping container: to the line.
    for (std::size_t i = begin; i < end; ++i) {
      auto& it = items[i];
      const auto own_cross = row ? it.cons.height : it.cons.width;
      if (it.align == Align::stretch && !own_cross) {
        const auto min_cross = row ? it.cons.min_height : it.cons.min_width;
        const auto max_cross = row ? it.cons.max_height : it.cons.max_width;
        it.cross = clamp_opt(std::max(0.f, line_cross[li] - it.cross_margin_start - it.cross_margin_end), min_cross,
                             max_cross);
      }
    }

    // Justify.
    float taken = count > 1 ? main_gap * static_cast<float>(count - 1) : 0;
    for (std::size_t i = begin; i < end; ++i) taken += items[i].main + items[i].main_margin_start + items[i].main_margin_end;
    content_main_used = std::max(content_main_used, taken);
    float remaining = size_main - taken;
    if (scroll_main) remaining = std::max(0.f, remaining);
    float offset = 0, between = main_gap;
    switch (s.justify) {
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
        else if (remaining < 0) offset = 0;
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
    for (std::size_t i = begin; i < end; ++i) {
      auto& it = items[i];
      it.pos_main = cursor + it.main_margin_start;
      cursor += it.main_margin_start + it.main + it.main_margin_end + between;
    }
  }

  // Line positions on the cross axis, and each item's place in its line.
  float cross_total = 0;
  for (std::size_t li = 0; li < lines.size(); ++li) cross_total += line_cross[li];
  if (lines.size() > 1) cross_total += cross_gap * static_cast<float>(lines.size() - 1);
  float line_start = 0;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    auto [begin, end] = lines[li];
    for (std::size_t i = begin; i < end; ++i) {
      auto& it = items[i];
      const float free = line_cross[li] - it.cross - it.cross_margin_start - it.cross_margin_end;
      float within = 0;
      switch (it.align) {
        case Align::end:
          within = free;
          break;
        case Align::center:
          within = free / 2;
          break;
        default:
          break;
      }
      it.pos_cross = line_start + within + it.cross_margin_start;
    }
    line_start += line_cross[li] + cross_gap;
  }

  // The container's own size.
  float width, height;
  const float used_main = content_main_used;
  if (row) {
    width = known_w ? *known_w : clamp_opt(used_main + pad_x, cons.min_width, cons.max_width);
    height = known_h ? *known_h : clamp_opt(cross_total + pad_y, cons.min_height, cons.max_height);
  } else {
    width = known_w ? *known_w : clamp_opt(cross_total + pad_x, cons.min_width, cons.max_width);
    height = known_h ? *known_h : clamp_opt(used_main + pad_y, cons.min_height, cons.max_height);
  }
  if (!known_w && items.empty() && n.kind == Node::Kind::box) width = clamp_opt(pad_x, cons.min_width, cons.max_width);

  if (perform) {
    for (auto& it : items) {
      Node& c = *it.node;
      const float w = row ? it.main : it.cross;
      const float h = row ? it.cross : it.main;
      // Percentages of the children resolve against this box's final content size.
      const Constraints child_cons =
          resolve_constraints(c.style, std::max(0.f, width - pad_x), std::max(0.f, height - pad_y));
      compute(c, w, h, child_cons, w, true);
      Point local = row ? Point{pad_l + it.pos_main, pad_t + it.pos_cross} : Point{pad_l + it.pos_cross, pad_t + it.pos_main};
      if (c.style.position == Position::relative) {
        if (auto l = c.style.inset.left.resolve(width)) local.x += *l;
        else if (auto r = c.style.inset.right.resolve(width)) local.x -= *r;
        if (auto t = c.style.inset.top.resolve(height)) local.y += *t;
        else if (auto b = c.style.inset.bottom.resolve(height)) local.y -= *b;
      }
      c.layout.local = local;
    }
    for (auto& child : n.children) {
      if (child->style.position == Position::absolute) place_absolute(n, *child, {width, height});
    }
    // Content extent, relative to the padding box.
    float extent_x = 0, extent_y = 0;
    for (auto& child : n.children) {
      const Node& c = *child;
      extent_x = std::max(extent_x, c.layout.local.x + c.layout.size.width + c.style.margin.right - s.border.left);
      extent_y = std::max(extent_y, c.layout.local.y + c.layout.size.height + c.style.margin.bottom - s.border.top);
    }
    n.layout.content = {extent_x + s.padding.right, extent_y + s.padding.bottom};
  }
  return {width, height};
}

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
  float x = l ? ps.border.left + *l + m.left
              : (r ? ps.border.left + pbw - *r - *w - m.right : ps.border.left + ps.padding.left + m.left);
  float y = t ? ps.border.top + *t + m.top
              : (b ? ps.border.top + pbh - *b - *h - m.bottom : ps.border.top + ps.padding.top + m.top);
  c.layout.local = {x, y};
}

// The element's place: its parent's, then its id, or "#" and its child number.
std::string child_path(const std::string& parent_path, const Node& n, std::size_t index) {
  std::string path;
  const std::string* id = n.id ? std::get_if<std::string>(&*n.id) : nullptr;
  char digits[24];
  std::string_view segment;
  if (id) {
    segment = *id;
  } else {
    char* first = digits;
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
    n.style.width = request.width;
    n.style.height = request.height;
  }
  for (std::size_t i = 0; i < n.children.size(); ++i) {
    prepare(*n.children[i], &n, n.layout.text, n.layout.line_height, inherited, text, order, n.layout.path, i);
  }
}

// The scroll state of a scroller, none for an element that does not scroll.
ScrollHandle::State* scroll_state_of(Node& n, const ScrollStateFor& scroll_state_for) {
  if (n.style.overflow_x != Overflow::scroll && n.style.overflow_y != Overflow::scroll) return nullptr;
  return n.scroll ? n.scroll->state().get() : &scroll_state_for(n);
}

void finalize(Node& n, Point parent_origin, Point parent_scroll, const Rect& clip, bool parent_clipped_out,
              const ScrollStateFor& scroll_state_for) {
  n.layout.bounds = {parent_origin.x + n.layout.local.x - parent_scroll.x,
                     parent_origin.y + n.layout.local.y - parent_scroll.y, n.layout.size.width, n.layout.size.height};
  n.layout.clip = clip;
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
    state.content = {std::max(n.layout.content.width, state.viewport.width),
                     std::max(n.layout.content.height, state.viewport.height)};
    state.children.clear();
    for (auto& c : n.children) {
      state.children.push_back({c->layout.local.x - s.border.left, c->layout.local.y - s.border.top,
                                c->layout.size.width, c->layout.size.height});
    }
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

void scroll_into_view(Node& target, const ScrollStateFor& scroll_state_for) {
  for (Node* n = target.layout.parent; n; n = n->layout.parent) {
    ScrollHandle::State* state = scroll_state_of(*n, scroll_state_for);
    if (!state) continue;
    const Style& s = n->style;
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
    finalize(*n, parent_origin, parent_scroll, n->layout.clip, parent && parent->layout.clipped_out, scroll_state_for);
  }
}

void layout_tree(Node& root, Size viewport, TextSystem& text, const ResolvedText& base_text,
                 const ScrollStateFor& scroll_state_for) {
  TextStyle base;
  base.family = base_text.family;
  base.size = base_text.size;
  base.weight = base_text.weight;
  base.color = base_text.color;
  base.line_height = base_text.line_height;
  base.nowrap = base_text.nowrap;
  base.ellipsis = base_text.ellipsis;
  std::size_t order = 0;
  prepare(root, nullptr, base_text, line_height_px(base_text, text), base, text, order, "", 0);
  Engine engine(text, order);
  const Constraints cons = resolve_constraints(root.style, viewport.width, viewport.height);
  const float w = cons.width.value_or(viewport.width);
  const float h = cons.height.value_or(viewport.height);
  engine.compute(root, w, h, cons, w, true);
  root.layout.local = {};
  finalize(root, {0, 0}, {0, 0}, Rect{0, 0, viewport.width, viewport.height}, false, scroll_state_for);
}

}  // namespace toolkit
