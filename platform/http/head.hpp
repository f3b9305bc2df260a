#pragma once

// The response head as libcurl hands it over, one line at a time, and the fields read
// from it. Pure: no libcurl, no I/O.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/http/client.hpp"

namespace platform::http::detail {

struct ResponseHead {
  int status = 0;
  HttpVersion version = HttpVersion::Unknown;
  std::vector<Header> headers;
};

// Takes one header line as libcurl gives it (a status line, a field, a folded
// continuation or the blank line, each with its line ending). A status line starts a new
// head, so an interim (1xx) answer is forgotten. True at the blank line that ends a final
// (2xx or later) answer's head.
bool read_head_line(ResponseHead& head, std::string_view line);

// The first field of that name, compared case-insensitively.
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name);

// The exact body length the fields declare: one valid Content-Length (or several that
// agree) and no Transfer-Encoding.
std::optional<std::uint64_t> declared_content_length(const std::vector<Header>& headers);

}  // namespace platform::http::detail
