/*
 * Converts between byte offsets in the content, byte offsets in the displayed text and UTF-16
 * units. The conversions that count characters share walk(), each with its own stop condition, so
 * a result falls after a whole character; unmasked fields mostly pass offsets through.
 */
#include "launcher/ui/text_field/display_text.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "platform/unicode/unicode.hpp"

namespace orvane_launcher::text_field {
namespace {

// Has to be kBulletBytes long, because the offset conversions multiply and divide by that constant
// without looking at the mask.
constexpr std::string_view kBullet = "\u2022";

// Walks the characters from the start while keep_going(bytes passed, units passed) holds;
// gives the bytes and UTF-16 units passed.
template <typename KeepGoing>
std::pair<std::size_t, std::size_t> walk(std::string_view text, KeepGoing keep_going) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t i = 0;
  std::size_t units = 0;
  while (i < length && keep_going(i, units)) {
    UChar32 c;
    // Moves i past one character; an ill-formed sequence counts as U+FFFD, so the walk still
    // advances.
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    // One unit up to U+FFFF, two above it.
    units += U16_LENGTH(c);
  }
  return {i, units};
}

}  // namespace

std::string mask_text(std::string_view text) {
  std::size_t characters = 0;
  walk(text, [&](std::size_t, std::size_t) {
    ++characters;
    return true;
  });
  std::string mask;
  mask.reserve(characters * kBulletBytes);
  for (std::size_t i = 0; i < characters; ++i) mask += kBullet;
  return mask;
}

std::size_t display_offset(std::string_view content, bool masked, std::size_t offset) {
  if (!masked) return offset;
  std::size_t characters = 0;
  walk(content, [&](std::size_t passed, std::size_t) {
    // An offset inside a character counts that character too: offset 1 in a two-byte character
    // gives 3.
    if (passed >= offset) return false;
    ++characters;
    return true;
  });
  return characters * kBulletBytes;
}

std::size_t content_offset(std::string_view content, bool masked, std::size_t display_index) {
  if (!masked) return character_boundary_at_or_before(content, display_index);
  const std::size_t wanted = display_index / kBulletBytes;
  std::size_t characters = 0;
  // The test runs before each character, so exactly `wanted` of them are passed: display index 7
  // gives 7 / 3 = 2 characters.
  const auto [bytes, units] = walk(content, [&](std::size_t, std::size_t) { return characters++ < wanted; });
  (void)units;
  return bytes;
}

std::size_t utf16_offset(std::string_view text, std::size_t byte_offset) {
  return walk(text, [&](std::size_t passed, std::size_t) { return passed < byte_offset; }).second;
}

std::size_t byte_offset(std::string_view text, std::size_t utf16_offset) {
  return walk(text, [&](std::size_t, std::size_t units) { return units < utf16_offset; }).first;
}

std::vector<std::size_t> display_cluster_starts(std::string_view content, bool masked) {
  std::vector<std::size_t> starts = platform::unicode::cluster_starts(content);
  if (!masked) return starts;
  // Bullets before each start: three per character of the clusters before it.
  std::size_t displayed = 0;
  std::size_t previous = 0;
  for (std::size_t& start : starts) {
    // Reads the content offset before it is overwritten below: an e with a two-byte combining
    // accent, then a, turns starts {0, 3} into {0, 6}.
    displayed += platform::unicode::code_point_count(content.substr(previous, start - previous)) * kBulletBytes;
    previous = start;
    start = displayed;
  }
  return starts;
}

std::size_t character_boundary_at_or_before(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  while (offset > 0 && offset < text.size() && U8_IS_TRAIL(static_cast<std::uint8_t>(text[offset]))) --offset;
  return offset;
}

}  // namespace orvane_launcher::text_field
