/*
 * Inspects and transforms UTF-8 text, with positions given as byte offsets into it. Several
 * functions share one decoding visitor that reads ill-formed bytes as U+FFFD, so they take any
 * input; the checks and the trimming decode strictly instead, to tell such bytes apart. ICU
 * supplies character properties, normalization, case mapping and grapheme breaks, while pure ASCII
 * skips it where the answer is already known. When ICU cannot serve, the functions give a plain
 * fallback value rather than an error.
 */
#include "platform/unicode/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf8.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace platform::unicode {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

const std::uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Calls visit(code_point) for each code point; an ill-formed sequence gives U+FFFD.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
  const std::uint8_t* bytes = bytes_of(text);
  const std::size_t length = text.size();
  std::size_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    visit(c);
  }
}

// The macro checks neither bounds nor validity: `c` must be a code point, as the decoder above
// delivers, and U8_MAX_LENGTH bytes hold the longest form.
void append_utf8(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, c);
  out.append(buffer, length);
}

void append_hex_escape(std::string& out, UChar32 c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char digits[8];
  int count = 0;
  auto value = static_cast<std::uint32_t>(c);
  do {
    digits[count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  out += "\\u{";
  while (count > 0) out += digits[--count];
  out += '}';
}

bool needs_hex_escape(UChar32 c) {
  // The plain space is in category Zs as well, so without this line it would be escaped below.
  if (c == ' ') return false;
  // An extending character, such as a combining accent, would attach itself to whatever is printed
  // before it, the opening quote included.
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:          // Cc
    case U_FORMAT_CHAR:           // Cf
    case U_SURROGATE:             // Cs
    case U_PRIVATE_USE_CHAR:      // Co
    case U_GENERAL_OTHER_TYPES:   // Cn (unassigned)
    case U_LINE_SEPARATOR:        // Zl
    case U_PARAGRAPH_SEPARATOR:   // Zp
    case U_SPACE_SEPARATOR:       // Zs
      return true;
    default:
      return false;
  }
}

// The switch must come before the ASCII shortcut: the quote and the backslash are printable and
// would otherwise go out unescaped.
void append_quoted(std::string& out, UChar32 c) {
  switch (c) {
    case 0: out += "\\0"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\\': out += "\\\\"; return;
    case '"': out += "\\\""; return;
    default: break;
  }
  // Printable ASCII is by far the common case; skip the property look-ups.
  if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
    return;
  }
  if (needs_hex_escape(c)) {
    append_hex_escape(out, c);
    return;
  }
  append_utf8(out, c);
}

// The text with every ill-formed sequence replaced by U+FFFD.
std::string well_formed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](UChar32 c) { append_utf8(out, c); });
  return out;
}

// UTF-16 form of valid UTF-8, or false when ICU refuses it.
bool to_utf16(std::string_view text, std::vector<UChar>& out) {
  // For valid text this is the exact size, which leaves no room for a terminating NUL. ICU reports
  // that as a warning, and U_FAILURE does not count warnings.
  out.resize(utf16_length(text));
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = 0;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &written, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<std::size_t>(written));
  return true;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for_each_code_point(text, [&](UChar32 c) { append_quoted(out, c); });
  out += '"';
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const std::uint8_t* data = bytes_of(bytes);
  const std::size_t length = bytes.size();
  std::size_t i = 0;
  while (i < length) {
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(data, i, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence, such as a lone 0x80 or a
    // character cut off at the end.
    if (c < 0) return false;
  }
  return true;
}

std::string to_well_formed_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return well_formed(bytes);
}

// Each path that cannot complete the check answers false, so true means the text was really found
// to be in NFC.
bool is_nfc(std::string_view text) {
  // Every ASCII text is already in NFC.
  if (is_ascii(text)) return true;
  if (!is_valid_utf8(text)) return false;
  // The texts ICU's C API takes are indexed by int32_t.
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 2)) return false;

  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);  // owned and cached by ICU
  if (U_FAILURE(status)) return false;

  std::vector<UChar> utf16;
  if (!to_utf16(text, utf16)) return false;
  const auto length = static_cast<int32_t>(utf16.size());

  // Only a "maybe" goes on to the full normalization. It arises from characters that can combine
  // with the one before them, such as U+0301.
  const UNormalizationCheckResult quick = unorm2_quickCheck(nfc, utf16.data(), length, &status);
  if (U_FAILURE(status)) return false;
  if (quick == UNORM_YES) return true;
  if (quick == UNORM_NO) return false;

  // Undecided: normalize and compare. Composition never makes a text longer in
  // UTF-16 than its length plus a little; ask ICU when it needs more.
  std::vector<UChar> normalized(utf16.size() + 16);
  int32_t needed = unorm2_normalize(nfc, utf16.data(), length, normalized.data(),
                                    static_cast<int32_t>(normalized.size()), &status);
  // On overflow ICU still returns the full length it needs. The status has to be reset first,
  // because ICU functions return at once when handed a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    normalized.resize(static_cast<std::size_t>(needed));
    needed = unorm2_normalize(nfc, utf16.data(), length, normalized.data(), needed, &status);
  }
  if (U_FAILURE(status)) return false;
  // "e" with U+0301 composes to one unit, so 1 against 2 gives false; "x" with U+0301 has no
  // composed form and stays equal. Testing the length first also keeps std::equal inside
  // `normalized`.
  return needed == length && std::equal(utf16.begin(), utf16.end(), normalized.begin());
}

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Owns the bytes that `source` may view, so it has to live until the function returns.
  std::optional<std::string> repaired;
  if (!is_valid_utf8(text)) repaired = well_formed(text);
  const std::string_view source = repaired ? std::string_view(*repaired) : text;
  // ICU takes an int32_t length; longer text comes back with its case unchanged, though already
  // repaired.
  if (source.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(source);

  std::string out;
  out.reserve(source.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no language-specific rules, the final-sigma context applies.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(source.data(), static_cast<int32_t>(source.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(source);
  return out;
}

// Ill-formed bytes count too, one for each U+FFFD the decoder gives.
std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for_each_code_point(text, [&](UChar32) { ++count; });
  return count;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room for all of them.
  out.reserve(text.size());
  for_each_code_point(text, [&](UChar32 c) { out.push_back(static_cast<char32_t>(c)); });
  return out;
}

bool is_bidi_control(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_BIDI_CONTROL) != 0;
}

// Ill-formed bytes at the start read as U+FFFD, which is not a control character, so they give
// false.
bool starts_with_control(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  UChar32 c;
  U8_NEXT_OR_FFFD(bytes_of(text), i, text.size(), c);
  return u_charType(c) == U_CONTROL_CHAR;
}

namespace {

// ICU's character break iterator walks the UTF-8 bytes in place through UText, so
// its positions are our byte offsets. Hands the iterator, set on the text, to `use`;
// gives `fallback` when ICU cannot serve.
template <typename Result, typename Use>
Result with_grapheme_iterator(std::string_view text, Result fallback, Use use) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return fallback;
  UErrorCode status = U_ZERO_ERROR;
  UText* raw = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  // Reads the caller's bytes without copying them. This and the iterator both end with the call,
  // so `use` must give back plain values and keep no reference to the iterator.
  const std::unique_ptr<UText, decltype(&utext_close)> utext(raw, &utext_close);
  if (U_FAILURE(status)) return fallback;
  const std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !iterator) return fallback;
  iterator->setText(utext.get(), status);
  if (U_FAILURE(status)) return fallback;
  return use(*iterator);
}

// Makes one move from `offset` and turns ICU's DONE into `fallback`, for which callers pass the
// end they move towards. Callers keep `offset` within the text, and the size check in
// with_grapheme_iterator runs before the lambda, so the cast to int32_t fits.
template <typename Step>
std::size_t grapheme_step(std::string_view text, std::size_t offset, std::size_t fallback, Step step) {
  return with_grapheme_iterator(text, fallback, [&](icu::BreakIterator& iterator) {
    const std::int32_t found = step(iterator, static_cast<std::int32_t>(offset));
    return found == icu::BreakIterator::DONE ? fallback : static_cast<std::size_t>(found);
  });
}

}  // namespace

// Moves to the last boundary strictly before `offset`, also from inside a cluster. For "e" with
// U+0301, three bytes, both 3 and 1 lead to 0; an offset past the end counts as the end.
std::size_t previous_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || text.empty()) return 0;
  offset = std::min(offset, text.size());
  return grapheme_step(text, offset, 0, [](icu::BreakIterator& it, std::int32_t at) { return it.preceding(at); });
}

// The mirror of previous_boundary: in the same three bytes both 0 and 1 lead to 3. At or past the
// end it stays at the text size, so a loop over it must stop there.
std::size_t next_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  return grapheme_step(text, offset, text.size(),
                       [](icu::BreakIterator& it, std::int32_t at) { return it.following(at); });
}

std::vector<std::size_t> cluster_starts(std::string_view text) {
  if (text.empty()) return {};
  // Without ICU the text is one cluster, as next_boundary then steps to its end.
  return with_grapheme_iterator(text, std::vector<std::size_t>{0}, [&](icu::BreakIterator& iterator) {
    // The 0 is put in by hand because following(0) already gives the boundary after it.
    std::vector<std::size_t> starts{0};
    for (std::int32_t at = iterator.following(0); at != icu::BreakIterator::DONE; at = iterator.next()) {
      // ICU reports the end of the text as a boundary too, but no cluster starts there: "ab" has
      // the boundaries 0, 1 and 2 and gives 0 and 1.
      if (static_cast<std::size_t>(at) >= text.size()) break;
      starts.push_back(static_cast<std::size_t>(at));
    }
    return starts;
  });
}

// Code points above U+FFFF take a surrogate pair: "a" followed by U+1F600 gives 1 + 2 = 3.
// to_utf16 sizes its buffer with this.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for_each_code_point(text, [&](UChar32 c) { units += U16_LENGTH(c); });
  return units;
}

std::string trim_white_space(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  const auto length = static_cast<std::int32_t>(text.size());
  // A negative value marks ill-formed bytes; they count as content, so trimming stops at them and
  // keeps them.
  auto is_space = [](UChar32 c) { return c >= 0 && u_isUWhiteSpace(c) != 0; };
  std::int32_t begin = 0;
  while (begin < length) {
    // The macro advances a copy, so `begin` moves only once the character is known to be white
    // space.
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(text.data(), next, length, c);
    if (!is_space(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  // Stepping back is bounded by `begin`. Text of white space alone has `begin` at the end already,
  // so this loop does not run and the result is empty.
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(text.data(), begin, previous, c);
    if (!is_space(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

// Returns the position after the last byte written. The caller provides room for four bytes and a
// valid code point; U+20AC takes the three-byte branch and becomes E2 82 AC.
char* encode_utf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The returned end minus the start of the buffer is the number of bytes to append.
void append_utf8(std::string& out, char32_t c) {
  char buffer[4];
  out.append(buffer, static_cast<std::size_t>(encode_utf8(buffer, c) - buffer));
}

}  // namespace platform::unicode
