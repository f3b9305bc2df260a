// The RFC 3986 view of an address, to find texts that the URL Standard and generic URI
// readers (Qt, GLib, curl) would take to different hosts.
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace platform::url {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// unreserved, sub-delims and the gen-delims other than "[" and "]", which only an
// IP-literal host may hold.
bool is_uri_char(char c) {
  if (is_alpha(c) || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:/?#@").find(c) != std::string_view::npos;
}

// Every character is one RFC 3986 allows where it stands; "%" starts "%HH".
bool has_uri_characters(std::string_view text, std::size_t authority_begin, std::size_t authority_end) {
  std::size_t fragments = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (c == '#' && ++fragments > 1) return false;
    const bool in_authority = i >= authority_begin && i < authority_end;
    if ((c == '[' || c == ']') && in_authority) continue;
    if (!is_uri_char(c)) return false;
  }
  return true;
}

}  // namespace

bool reads_alike_as_uri(std::string_view text) {
  const auto url = Url::parse(text);
  if (!url || !url->host() || url->host()->empty()) return false;
  // scheme ":" "//" authority, the authority ending at the first "/", "?" or "#".
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return false;
  if (text.substr(colon + 1, 2) != "//") return false;
  const std::size_t begin = colon + 3;
  const std::size_t end = std::min(text.find_first_of("/?#", begin), text.size());
  if (!has_uri_characters(text, begin, end)) return false;
  const std::string_view authority = text.substr(begin, end - begin);
  // A user info holds no "@" of its own.
  if (std::count(authority.begin(), authority.end(), '@') > 1) return false;
  const std::size_t at = authority.find('@');
  const std::string_view host_and_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host_and_port.empty()) return false;
  // The host and port as an RFC 3986 reader takes them, read again here.
  const std::string alone = std::string(text.substr(0, colon)) + "://" + std::string(host_and_port) + "/";
  const auto reread = Url::parse(alone);
  return reread && reread->host() == url->host() && reread->port() == url->port() &&
         reread->scheme() == url->scheme();
}

}  // namespace platform::url
