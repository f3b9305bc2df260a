#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

// URLs as the WHATWG URL Standard parses and serializes them (UTF-8 only).
namespace platform::url {

struct ParseError {
  std::string message;
};

enum class HostKind {
  Domain,  // lower-case ASCII, IDNA applied
  Ipv4,
  Ipv6,    // serialized in brackets
  Opaque,  // host of a non-special URL, percent-encoded
  Empty,   // "file:///x", "sc:///x"
};

// An origin: a tuple of scheme, host and port, or opaque.
class Origin {
 public:
  static Origin opaque() { return Origin(); }
  static Origin tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port);

  bool is_opaque() const { return opaque_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  std::optional<std::uint16_t> port() const { return port_; }

  // The ASCII serialization: "https://example.com:8443", or "null" when opaque.
  std::string serialize() const;

  // Tuple origins are the same when scheme, host and port agree; an opaque
  // origin is the same as no other.
  bool same_origin(const Origin& other) const;

 private:
  Origin() = default;

  bool opaque_ = true;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
};

class Url {
 public:
  // The basic URL parser, without or with a base URL to resolve a relative
  // reference against. Never throws.
  static tl::expected<Url, ParseError> parse(std::string_view input);
  static tl::expected<Url, ParseError> parse(std::string_view input, const Url& base);

  // Lower-case, without the ":".
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialized host; none for URLs such as "mailto:a@b" or "sc:/x".
  const std::optional<std::string>& host() const { return host_; }
  std::optional<HostKind> host_kind() const;
  // None when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // The path as serialized: "/a/b" or, for an opaque path, the path text.
  std::string path() const;
  bool has_opaque_path() const { return has_opaque_path_; }
  // None when the URL has no "?"; empty for a bare "?".
  const std::optional<std::string>& query() const { return query_; }
  // None when the URL has no "#"; empty for a bare "#".
  const std::optional<std::string>& fragment() const { return fragment_; }

  Origin origin() const;
  std::string href() const;

  // Makes the path end in "/" unless it already does: "/base" becomes "/base/",
  // an empty path "/". Relative references then resolve below the path.
  void add_trailing_slash_to_path();

 private:
  friend class Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  HostKind host_kind_ = HostKind::Empty;
  std::optional<std::uint16_t> port_;
  bool has_opaque_path_ = false;
  std::string opaque_path_;
  std::vector<std::string> path_segments_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

bool is_special_scheme(std::string_view scheme);

std::optional<std::uint16_t> default_port(std::string_view scheme);

// Whether `text` is also a URI by RFC 3986 (only its characters, "%" only before two hex
// digits) whose authority, split the way RFC 3986 splits it, names the scheme, host and
// port this parser finds: readers of either kind take it to the same place. Not so for
// "https://a:1\@b/", host "a" here and "b" for a lenient URI reader such as Qt's.
bool reads_alike_as_uri(std::string_view text);

// The getters of the URL Standard's URL API, by their names there.
namespace api {

std::string href(const Url& url);
std::string origin(const Url& url);
std::string protocol(const Url& url);  // "https:"
std::string username(const Url& url);
std::string password(const Url& url);
std::string host(const Url& url);      // hostname, then ":" and the port when there is one
std::string hostname(const Url& url);
std::string port(const Url& url);      // empty when there is none
std::string pathname(const Url& url);
std::string search(const Url& url);    // empty when the query is absent or empty
std::string hash(const Url& url);      // empty when the fragment is absent or empty

}  // namespace api

}  // namespace platform::url
