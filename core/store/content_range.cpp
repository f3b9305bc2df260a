/*
 * Parses the start offset out of a Content-Range value, giving nothing for malformed input.
 */
#include "core/store/content_range.hpp"

#include <charconv>

namespace launcher_core::store {

std::optional<std::uint64_t> content_range_start(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
  }
  constexpr std::string_view kUnit = "bytes ";
  if (value->size() <= 5 || !value->starts_with(kUnit)) return std::nullopt;
  std::string_view number = value->substr(kUnit.size());
  // With no '-' the whole rest is taken, so "bytes 40" gives 40 as well.
  number = number.substr(0, number.find('-'));
  // from_chars accepts no plus sign itself.
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint64_t start = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), start);
  // Stopping early, as in "40x-99", or overflowing 64 bits yields nothing.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return start;
}

}  // namespace launcher_core::store
