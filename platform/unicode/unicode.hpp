#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode checks over ICU. Every input is UTF-8 text. Texts from the JSON reader
// are always valid; for anything else, each ill-formed sequence (a maximal
// ill-formed subpart in the sense of the Unicode Standard, chapter 3) is taken as
// one U+FFFD REPLACEMENT CHARACTER. No function fails or throws on bad bytes.
namespace platform::unicode {

// The quoted form used in messages: the text between double quotes, where NUL,
// tab, CR and LF become \0 \t \r \n; backslash and double quote get a backslash;
// a Grapheme_Extend character or one of general category Cc, Cf, Cs, Co, Cn, Zl,
// Zp or Zs (the space U+0020 excepted) becomes \u{hex} (lower-case hex, no leading
// zeros); every other character stays. An ill-formed sequence is written as the
// character U+FFFD itself.
std::string quoted(std::string_view text);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes as well-formed UTF-8: each ill-formed sequence becomes one U+FFFD.
std::string to_well_formed_utf8(std::string_view bytes);

// Whether normalizing to NFC (Unicode Standard Annex #15) would leave the text
// unchanged. A quick check decides most texts; when it cannot, the NFC form is
// computed and compared. Invalid UTF-8 is never NFC.
bool is_nfc(std::string_view text);

// The default (root locale) lower-case conversion, final sigma included; the
// result may differ in length. Ill-formed sequences come out as U+FFFD.
std::string to_lower(std::string_view text);

// The text without white space (the White_Space property) at either end.
std::string trim_white_space(std::string_view text);

// Writes the UTF-8 form of a code point (at most 4 bytes) at `out`; gives the end.
char* encode_utf8(char* out, char32_t code_point);
// Appends one code point (at most U+10FFFF) in UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// Code points in the text.
std::size_t code_point_count(std::string_view text);

// The text's code points in order.
std::u32string code_points(std::string_view text);

// Whether the code point has the Bidi_Control property: the marks, embeddings, overrides
// and isolates that reorder the text shown around them.
bool is_bidi_control(char32_t code_point);

// Whether the text starts with a control character (general category Cc: C0, DEL, C1),
// as the text of Escape, Tab and shift-Enter does; text that does not is typing, format
// characters, private-use and unassigned code points included.
bool starts_with_control(std::string_view text);

// Extended grapheme cluster boundaries (Unicode Standard Annex #29) as byte offsets.
// previous_boundary: the greatest cluster start strictly below `offset`, 0 when there
// is none; next_boundary: the smallest cluster start strictly above it, the text's
// length when there is none. An offset inside a character counts from where it lies.
std::size_t previous_boundary(std::string_view text, std::size_t offset);
std::size_t next_boundary(std::string_view text, std::size_t offset);

// Every cluster start of the text, ascending, 0 included and the length not: what
// next_boundary gives from 0 on, found in one walk over the text.
std::vector<std::size_t> cluster_starts(std::string_view text);

// UTF-16 code units of the text: 2 for a code point above U+FFFF, else 1.
std::size_t utf16_length(std::string_view text);

}  // namespace platform::unicode
