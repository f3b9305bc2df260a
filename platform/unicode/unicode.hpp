#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode checks over ICU. Every input is UTF-8 text; functions that need valid
// text say so.
namespace platform::unicode {

// The quoted form used in messages: the text between double quotes with NUL, tab,
// CR and LF as \0 \t \r \n, backslash and double quote escaped, and Grapheme_Extend
// or Cc/Cf/Cs/Co/Cn/Zl/Zp/Zs characters (the space excepted) as \u{hex}.
std::string quoted(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Unicode Standard Annex #15: quick check first, a full comparison when undecided.
bool is_nfc(std::string_view text);

// The default lower-case conversion, final sigma included.
std::string to_lower(std::string_view text);

std::size_t code_point_count(std::string_view text);
std::size_t utf16_length(std::string_view text);

}  // namespace platform::unicode
