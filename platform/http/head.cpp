/*
 * Builds a response head line by line and looks up fields in it. read_head_line keeps nothing
 * between calls: what it has learned lies in the ResponseHead, so the caller passes the same one
 * with each line, in order of arrival. The lookups then scan the collected fields.
 */
#include "platform/http/head.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/http/fields.hpp"

namespace platform::http::detail {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

HttpVersion version_from(std::string_view text) {
  if (text == "1.0") return HttpVersion::Http1_0;
  if (text == "1.1") return HttpVersion::Http1_1;
  if (text == "2" || text == "2.0") return HttpVersion::Http2;
  if (text == "3" || text == "3.0") return HttpVersion::Http3;
  return HttpVersion::Unknown;
}

}  // namespace

bool read_head_line(ResponseHead& head, std::string_view line) {
  if (line.substr(0, 5) == "HTTP/") {
    // A new block: an interim (1xx) answer came before, or this is the first one.
    head = ResponseHead{};
    std::string_view rest = line.substr(5);
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return false;
    head.version = version_from(rest.substr(0, space));
    // "1.1 200 OK" gives "200" here. Anything but three digits leaves the status 0, and then the
    // blank line does not report the head as complete.
    std::string_view code = rest.substr(space + 1, 3);
    if (code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
      head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    return false;
  }
  // After a 103 this is false, and the next status line starts over.
  if (line == "\r\n" || line == "\n") return head.status >= 200;
  // front() needs a line that is not empty.
  if (line.front() == ' ' || line.front() == '\t') {
    // Obsolete line folding continues the previous field's value.
    if (!head.headers.empty()) {
      std::string_view more = trim(line);
      if (!more.empty()) head.headers.back().value.append(" ").append(more);
    }
    return false;
  }
  // Only the first colon splits, so "Host: a:80" keeps "a:80" as its value.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  head.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  return false;
}

std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& header : headers) {
    if (equals_ignoring_case(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> declared_content_length(const std::vector<Header>& headers) {
  // With a transfer coding the length header does not frame the body (RFC 9112, 6.3).
  if (find_header(headers, "Transfer-Encoding")) return std::nullopt;
  std::optional<std::uint64_t> length;
  for (const Header& header : headers) {
    if (!equals_ignoring_case(header.name, "Content-Length")) continue;
    const std::string& text = header.value;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The digits must fill the whole value: "12, 12" stops at the comma and "-1" at its sign, and
    // a number beyond 64 bits sets the error. One bad field voids the result, even after a valid
    // one.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // 5 and 5 give 5; 5 and 6 give no length.
    if (length && *length != value) return std::nullopt;
    length = value;
  }
  return length;
}

}  // namespace platform::http::detail
