#pragma once

#include <string>
#include <string_view>

#include "platform/unicode/unicode.hpp"

// Code point and percent-encoding helpers of the URL Standard. Internal to the
// URL parser.
namespace platform::url {

// UTF-8 decode as the Encoding Standard does it: each maximal invalid subpart
// becomes U+FFFD, a byte order mark is kept.
std::u32string decode_utf8(std::string_view bytes);

using platform::unicode::append_utf8;

enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
};

// UTF-8 percent-encodes one code point with the given set and appends it.
void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set);

// Percent-decodes bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view bytes);

bool is_forbidden_host_code_point(char32_t c);
// The forbidden host code points, C0 controls, "%" and U+007F.
bool is_forbidden_domain_code_point(char32_t c);

}  // namespace platform::url
