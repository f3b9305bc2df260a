#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane_launcher::text_field {

// The password mask: one U+2022 BULLET (three bytes) per character (scalar value).
std::string mask_text(std::string_view text);

inline constexpr std::size_t kBulletBytes = 3;

// A content offset in the displayed text: in a masked field three bytes per character
// before it, else the offset itself.
std::size_t display_offset(std::string_view content, bool masked, std::size_t offset);

// A displayed offset back in the content: in a masked field where character
// display_index / 3 starts (the content's length when there is no such character), else
// the index itself; always kept within the content and on a character boundary.
std::size_t content_offset(std::string_view content, bool masked, std::size_t display_index);

// UTF-16 units of the characters that start before `byte_offset`; past the end, the
// whole text's.
std::size_t utf16_offset(std::string_view text, std::size_t byte_offset);

// The byte offset reached after `utf16_offset` units of whole characters: between the
// two units of a surrogate pair, after that character; past the end, the length.
std::size_t byte_offset(std::string_view text, std::size_t utf16_offset);

// Where the cursor may stand in the displayed text short of its end: the display offset
// of every grapheme cluster start of `content`, ascending, 0 included. A cluster is drawn
// as one glyph, so a press never lands inside it; in a masked field it covers one bullet
// per character.
std::vector<std::size_t> display_cluster_starts(std::string_view content, bool masked);

// The start of the character that `offset` lies in, never past the end.
std::size_t character_boundary_at_or_before(std::string_view text, std::size_t offset);

}  // namespace orvane_launcher::text_field
