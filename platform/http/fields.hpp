#pragma once

#include <algorithm>
#include <string_view>

namespace platform::http {

// Header names compare case-insensitively in ASCII (RFC 9110, 5.1).
inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace platform::http

namespace platform::http::detail {

// A field value as RFC 9110 allows it: no control characters but tab, so never a line break.
inline bool is_field_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

}  // namespace platform::http::detail
