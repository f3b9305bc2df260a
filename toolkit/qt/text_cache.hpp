#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "toolkit/text.hpp"

namespace toolkit::qt {

// What a text measurement depends on: the text, the font and, for wrapping and eliding, a width.
struct TextQuery {
  std::string_view text;
  const Font& font;
  std::optional<float> width;
};

// The results of one pure text measurement (wrapping, a width, an elided text), kept while
// frames keep asking for them: one layout measures a text several times, and every frame
// lays out the same texts again. Two generations of at most `limit` entries each; an entry
// that nobody asked for while the newer one filled up goes with the older one.
template <class Value>
class TextCache {
 public:
  explicit TextCache(std::size_t limit = 4096) : limit_(limit) {}

  template <class Measure>
  Value get(const TextQuery& query, Measure&& measure) {
    if (auto found = current_.find(query); found != current_.end()) return found->second;
    if (auto found = previous_.find(query); found != previous_.end()) {
      auto node = previous_.extract(found);
      make_room();
      return current_.insert(std::move(node)).position->second;
    }
    Value value = std::forward<Measure>(measure)();
    make_room();
    current_.emplace(Key{std::string(query.text), query.font, normalized(query.width)}, value);
    return value;
  }

  std::size_t size() const { return current_.size() + previous_.size(); }

 private:
  struct Key {
    std::string text;
    Font font;
    std::optional<float> width;
  };
  // -0 and 0 are one width.
  static std::optional<float> normalized(std::optional<float> width) {
    if (width) *width += 0.f;
    return width;
  }
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const Key& key) const { return hash(key.text, key.font, key.width); }
    std::size_t operator()(const TextQuery& query) const { return hash(query.text, query.font, normalized(query.width)); }
    static std::size_t hash(std::string_view text, const Font& font, std::optional<float> width) {
      std::size_t h = std::hash<std::string_view>{}(text);
      const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
      mix(std::hash<std::string_view>{}(font.family));
      mix(std::bit_cast<std::uint32_t>(font.size + 0.f));
      mix(static_cast<std::size_t>(font.weight));
      mix(width ? std::bit_cast<std::uint32_t>(*width) : 0x7fc00001u);
      return h;
    }
  };
  struct Equal {
    using is_transparent = void;
    static bool same(std::string_view a_text, const Font& a_font, std::optional<float> a_width,
                     std::string_view b_text, const Font& b_font, std::optional<float> b_width) {
      return a_width == b_width && a_font == b_font && a_text == b_text;
    }
    bool operator()(const Key& a, const Key& b) const { return same(a.text, a.font, a.width, b.text, b.font, b.width); }
    bool operator()(const TextQuery& a, const Key& b) const {
      return same(a.text, a.font, normalized(a.width), b.text, b.font, b.width);
    }
    bool operator()(const Key& a, const TextQuery& b) const {
      return same(a.text, a.font, a.width, b.text, b.font, normalized(b.width));
    }
  };
  using Map = std::unordered_map<Key, Value, Hash, Equal>;

  void make_room() {
    if (current_.size() < limit_) return;
    previous_ = std::move(current_);
    current_ = Map{};
  }

  std::size_t limit_;
  Map current_;
  Map previous_;
};

}  // namespace toolkit::qt
