#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/url/url.hpp"

// The URL Standard's host parser and host serializer. Internal to the URL parser.
namespace platform::url {

struct ParsedHost {
  HostKind kind = HostKind::Empty;
  std::string serialized;  // as the host serializer writes it
};

// Parses the code points between the authority's start and its end (or port).
// `is_opaque` is true for URLs of non-special schemes.
tl::expected<ParsedHost, std::string> parse_host(std::u32string_view input, bool is_opaque);

// Exposed for tests of the IPv4 and IPv6 forms.
tl::expected<std::uint32_t, std::string> parse_ipv4(std::string_view input);
tl::expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::u32string_view input);
std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace platform::url
