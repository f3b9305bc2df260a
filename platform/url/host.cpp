/*
 * Turns the host part of a URL into its kind and its canonical text. parse_host picks the path: a
 * leading bracket leads to the IPv6 parser, an opaque host is checked and percent-encoded as it
 * stands, and other input is percent-decoded and converted by domain_to_ascii. If that result ends
 * in a number it must parse as IPv4. Addresses become integers and are serialized again, so
 * different spellings of one address give the same text. A failure comes back as a message.
 */
#include "platform/url/host.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/url/encoding.hpp"
#include "platform/url/idna.hpp"

namespace platform::url {

namespace {

// Lies above U+10FFFF, so it equals no real code point and fails the digit tests. This lets the
// IPv6 parser look ahead without checking the length each time.
constexpr char32_t kEnd = 0xFFFFFFFF;

// Large enough to stand for "over 32 bits" without overflowing later arithmetic.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 40;

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

int hex_digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Empty text gives one empty part, and "1.2." gives "1", "2" and "", so callers can read back()
// without a check. The parts are views into the caller's text.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser: decimal, "0x" hex or "0" octal; an empty number after
// its prefix is 0. Values beyond 32 bits come back as kTooLarge.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // A lone "0" stays decimal because of the size test. "010" is read as octal 8, and "08" fails
    // since 8 is no octal digit.
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    const int digit = hex_digit_value(static_cast<unsigned char>(c));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = std::min(value * radix + static_cast<unsigned>(digit), kTooLarge);
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Accepts an empty host, which domain_to_ascii refuses. Letter case is kept, and a non-ASCII
// character is encoded: U+00E9 becomes "%C3%A9".
tl::expected<ParsedHost, std::string> parse_opaque_host(std::u32string_view input) {
  if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point)) {
    return tl::unexpected(std::string("the host holds a forbidden code point"));
  }
  ParsedHost host;
  host.kind = input.empty() ? HostKind::Empty : HostKind::Opaque;
  for (const char32_t c : input) append_percent_encoded(host.serialized, c, EncodeSet::C0Control);
  return host;
}

}  // namespace

tl::expected<std::uint32_t, std::string> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return tl::unexpected(std::string("the IPv4 address has too many parts"));
  std::vector<std::uint64_t> numbers;
  numbers.reserve(parts.size());
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return tl::unexpected(std::string("the IPv4 address has a part that is no number"));
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return tl::unexpected(std::string("an IPv4 address part is out of range"));
  }
  // The last part fills all bytes the earlier parts leave, which is 5 - n bytes for n parts.
  // "127.1" has two parts, so the limit is 2^24 and the address is 1 + (127 << 24), that is
  // 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) {
    return tl::unexpected(std::string("an IPv4 address part is out of range"));
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Takes the text without its brackets. piece_index is the next slot to fill, and compress is the
// slot after a "::", which may occur once. Without a "::" exactly eight pieces are required.
tl::expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::u32string_view input) {
  const auto fail = [] { return tl::unexpected(std::string("the IPv6 address is not valid")); };
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEnd; };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return fail();
    pointer += 2;
    // The "::" uses up a slot of its own, so it stands for at least one zero piece.
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEnd) {
    if (piece_index == 8) return fail();
    // The colon after a piece is consumed with that piece, so a colon here is the second one of a
    // "::".
    if (at(pointer) == ':') {
      if (compress) return fail();
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && hex_digit_value(at(pointer)) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return fail();
      // The digits just read as hex are really the first decimal number, so step back and read
      // them again. The IPv4 tail fills two pieces, hence the limit of 6.
      pointer -= length;
      if (piece_index > 6) return fail();
      int numbers_seen = 0;
      while (at(pointer) != kEnd) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail();
          }
        }
        if (!is_ascii_digit(at(pointer))) return fail();
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = at(pointer) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A number may be "0" but may not start with a zero, so "01" fails.
            return fail();
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail();
          ++pointer;
        }
        // Two numbers share one piece: 192.168 becomes 192 * 0x100 + 168 = 0xC0A8.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == kEnd) return fail();
    } else if (at(pointer) != kEnd) {
      return fail();
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces after the "::" to the end, last one first, and leaves zeros in the gap.
    // "1::2" ends with compress 2 and piece_index 3, so one swap takes the 2 from slot 2 to slot
    // 7.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail();
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress && *compress == i) {
      // The piece before has already written one colon, so one more completes the "::"; at the
      // start both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      // Skips leading zeros but keeps the last digit, so 0x00A0 gives "a0" and 0 gives "0".
      if (digit == 0 && !started && shift != 0) continue;
      started = true;
      out.push_back(kHex[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

tl::expected<ParsedHost, std::string> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return tl::unexpected(std::string("the IPv6 address is not closed"));
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return tl::unexpected(address.error());
    return ParsedHost{HostKind::Ipv6, "[" + serialize_ipv6(*address) + "]"};
  }
  if (is_opaque) return parse_opaque_host(input);

  std::string bytes;
  for (const char32_t c : input) append_utf8(bytes, c);
  // Decoding comes before the domain checks so that they see the real characters: "a%2Fb" becomes
  // "a/b" and is refused for its slash.
  const std::u32string domain = decode_utf8(percent_decode(bytes));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return tl::unexpected(ascii_domain.error());
  // Tested on the converted form, so full-width digits, which the conversion maps to ASCII ones,
  // count as numbers too.
  if (ends_in_a_number(*ascii_domain)) {
    const auto address = parse_ipv4(*ascii_domain);
    if (!address) return tl::unexpected(address.error());
    return ParsedHost{HostKind::Ipv4, serialize_ipv4(*address)};
  }
  return ParsedHost{HostKind::Domain, std::move(*ascii_domain)};
}

}  // namespace platform::url
