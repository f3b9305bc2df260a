/*
 * Turns a parsed Url back into text and into an origin. path() puts a slash before each stored
 * segment, href() builds the whole address around it, and the functions in api shape single parts
 * from the same getters. The parser leaves a default port unset, so neither the output nor the
 * origin comparison has to look for one. Absent and empty differ for query and fragment: href()
 * keeps a bare "?" or "#", while search() and hash() return empty text for both.
 */
#include "platform/url/url.hpp"

namespace platform::url {

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Origin Origin::tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port) {
  Origin origin;
  origin.opaque_ = false;
  origin.scheme_ = std::move(scheme);
  origin.host_ = std::move(host);
  origin.port_ = port;
  return origin;
}

std::string Origin::serialize() const {
  if (opaque_) return "null";
  std::string out = scheme_ + "://" + host_;
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

// Two opaque origins never match, so an opaque origin is not even the same as itself.
bool Origin::same_origin(const Origin& other) const {
  if (opaque_ || other.opaque_) return false;
  return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::optional<HostKind> Url::host_kind() const {
  // host_kind_ holds Empty by default, so without this test a URL that has no host would look like
  // one with an empty host.
  if (!host_) return std::nullopt;
  return host_kind_;
}

std::string Url::path() const {
  if (has_opaque_path_) return opaque_path_;
  std::string out;
  for (const auto& segment : path_segments_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

Origin Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries the origin of the URL in its path, for http(s) only.
    const auto inner = Url::parse(path());
    // The recursion ends after one step, because the inner URL is http or https and so takes the
    // tuple branch below.
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return Origin::opaque();
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    return Origin::tuple(scheme_, host_.value_or(std::string()), port_);
  }
  return Origin::opaque();
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    // A password without a username still needs the "@", and is written as ":p@".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out.push_back('@');
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  }
  // Without this a path starting "//" would read back as a host.
  if (!host_ && !has_opaque_path_ && path_segments_.size() > 1 && path_segments_[0].empty()) {
    out += "/.";
  }
  out += path();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

void Url::add_trailing_slash_to_path() {
  if (has_opaque_path_) {
    if (opaque_path_.empty() || opaque_path_.back() != '/') opaque_path_.push_back('/');
    return;
  }
  // An empty last segment is what a final slash looks like in storage: "a" and "" give "/a/". No
  // segments at all become one empty segment, which is "/".
  if (path_segments_.empty() || !path_segments_.back().empty()) path_segments_.emplace_back();
}

namespace api {

std::string href(const Url& url) { return url.href(); }
std::string origin(const Url& url) { return url.origin().serialize(); }
std::string protocol(const Url& url) { return url.scheme() + ":"; }
std::string username(const Url& url) { return url.username(); }
std::string password(const Url& url) { return url.password(); }

std::string host(const Url& url) {
  if (!url.host()) return std::string();
  // An unset port covers the default port too, so the host then stands alone.
  if (!url.port()) return *url.host();
  return *url.host() + ":" + std::to_string(*url.port());
}

std::string hostname(const Url& url) { return url.host().value_or(std::string()); }

std::string port(const Url& url) {
  return url.port() ? std::to_string(*url.port()) : std::string();
}

std::string pathname(const Url& url) { return url.path(); }

std::string search(const Url& url) {
  if (!url.query() || url.query()->empty()) return std::string();
  return "?" + *url.query();
}

std::string hash(const Url& url) {
  if (!url.fragment() || url.fragment()->empty()) return std::string();
  return "#" + *url.fragment();
}

}  // namespace api

}  // namespace platform::url
