/*
 * Converts between code points, UTF-8 bytes and percent-encoded text for URL parsing, and tells
 * which code points a host or domain may not hold. Encoding tests one code point against the
 * chosen set and either copies it or writes its UTF-8 bytes as "%XX". Percent-decoding works on
 * bytes, so its result may be ill-formed UTF-8; parse_host passes it on to decode_utf8 for that
 * reason. No state is kept between calls.
 */
#include "platform/url/encoding.hpp"

#include <cstdint>

namespace platform::url {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool in_c0_control_set(char32_t c) { return c <= 0x1F || c > 0x7E; }

// Each set includes the C0 control set, which also takes in DEL and everything above it. A false
// result therefore means printable ASCII, which append_percent_encoded relies on when it narrows
// to char. "%" is in none of the sets, so an existing "%41" passes through unchanged.
bool in_set(char32_t c, EncodeSet set) {
  if (in_c0_control_set(c)) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

void append_percent_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

}  // namespace

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int bytes_needed = 0;
  int bytes_seen = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  std::size_t i = 0;
  // With bytes_needed at 0 the next byte starts a character. E2 82 AC builds 0x2, 0x82 and then
  // 0x20AC; E2 82 41 gives U+FFFD and then "A".
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (bytes_needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        out.push_back(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
        // make a surrogate.
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
        // U+10FFFF.
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x07;
      } else {
        out.push_back(kReplacement);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The byte starts over without being consumed.
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(kReplacement);
      continue;
    }
    ++i;
    // The narrowed range applies to the first continuation byte alone.
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    ++bytes_seen;
    if (bytes_seen != bytes_needed) continue;
    out.push_back(code_point);
    code_point = 0;
    bytes_needed = 0;
    bytes_seen = 0;
  }
  // Input that ends inside a sequence gives one U+FFFD, however many of its bytes were read.
  if (bytes_needed != 0) out.push_back(kReplacement);
  return out;
}


void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set) {
  if (!in_set(code_point, set)) {
    out.push_back(static_cast<char>(code_point));
    return;
  }
  std::string bytes;
  append_utf8(bytes, code_point);
  for (const char byte : bytes) append_percent_byte(out, static_cast<unsigned char>(byte));
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size()) {
      const int high = hex_value(bytes[i + 1]);
      const int low = hex_value(bytes[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // The decoded byte is not scanned again, so "%2541" becomes "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(bytes[i]);
  }
  return out;
}

// "%" is not listed, so percent sequences in an opaque host are kept.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

}  // namespace platform::url
