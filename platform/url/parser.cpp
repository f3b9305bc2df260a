// The basic URL parser of the WHATWG URL Standard, without state override.
#include <cstddef>
#include <string>

#include "platform/url/encoding.hpp"
#include "platform/url/host.hpp"
#include "platform/url/url.hpp"

namespace platform::url {

namespace {

// Marks the position past the last code point. It lies above U+10FFFF, the largest code point, so
// no Unicode character equals it and the states can treat the end of the input as one more value
// of c.
constexpr char32_t kEof = 0xFFFFFFFF;

// A state either takes c or hands it on. To hand it on it steps pointer_ back by one before the
// loop's increment, so the next state reads the same c again.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// A pipe counts like the colon; the Path state rewrites it, so a leading "C|" of a file URL is
// stored as "C:".
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

// Asked of stored segments, where Path has already turned a leading "C|" of a file URL into "C:".
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The letter pair must fill its whole segment: "C|" and "C|/x" qualify, "C|x" does not, because
// its third character neither separates segments nor starts a query or fragment.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char32_t third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts keep bytes from 0x80 up from being sign-extended into huge char32_t values.
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Percent-encoded dots count as dots, with "e" in either case, because run() does not decode the
// path before it asks.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

// Each of the two dots may be plain or encoded, so ".%2E" climbs one level just as ".." does.
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

tl::unexpected<ParseError> failure(const char* message) {
  return tl::unexpected(ParseError{message});
}

}  // namespace

// Stands outside the unnamed namespaces because Url befriends platform::url::Parser; a class of
// that name inside one would be another type without access. An object serves for one run(), which
// moves url_ out and leaves the flags set. The base is not copied, so it must live until run()
// returns.
class Parser {
 public:
  Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

  tl::expected<Url, ParseError> run();

 private:
  // Takes an index on either side of the input and answers kEof there, so a state can look at
  // pointer_ + 1 without a bounds check.
  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && i < size() ? input_[static_cast<std::size_t>(i)] : kEof;
  }
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
  // Needs pointer_ within 0 and size(), since substr throws beyond the end. At size() the view is
  // empty.
  std::u32string_view from_pointer() const {
    return std::u32string_view(input_).substr(static_cast<std::size_t>(pointer_));
  }
  bool special() const { return url_.is_special(); }

  // Used for ".." and to drop the last name of the base path. The lone drive letter of a file URL
  // stays, so ".." cannot climb above "/C:/"; an empty path stays empty.
  void shorten_path() {
    auto& path = url_.path_segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }

  // Needs a base, which Relative and RelativeSlash have: they are entered only after base_ was
  // found non-null. The kind goes along with the host because host_kind() reports it whenever a
  // host is set.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.host_kind_ = base_->host_kind_;
    url_.port_ = base_->port_;
  }

  // Reads the host from buffer_ and leaves clearing it to the caller, which must do so before a
  // later state collects text there. On an error url_ keeps its old host and the caller ends the
  // parse.
  tl::expected<void, ParseError> set_host(bool is_opaque) {
    auto host = parse_host(buffer_, is_opaque);
    if (!host) return tl::unexpected(ParseError{host.error()});
    url_.host_kind_ = host->kind;
    url_.host_ = std::move(host->serialized);
    return {};
  }

  // The query exists from here on, so a bare "?" differs from none, and one copied from the base
  // is thrown away. The Query state dereferences it unchecked and so must be entered through this
  // method.
  void start_query() {
    url_.query_.emplace();
    state_ = State::Query;
  }
  void start_fragment() {
    url_.fragment_.emplace();
    state_ = State::Fragment;
  }

  std::u32string input_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // Signed, because a step back can leave it at -1 until the loop adds one.
  std::ptrdiff_t pointer_ = 0;
  std::u32string buffer_;     // scheme, authority, host and port text
  std::string path_buffer_;   // the path segment being read, already percent-encoded
  bool at_sign_seen_ = false;
  // While set, a ":" belongs to the host text, as in an IPv6 address, and does not start the port.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

// The end of the input is handed to the states as kEof, so the branches that finish a host, port
// or segment at a delimiter finish the last one too. The loop ends once a state has taken kEof
// without stepping back.
tl::expected<Url, ParseError> Parser::run() {
  for (;;) {
    const char32_t c = at(pointer_);
    switch (state_) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_.push_back(ascii_lower(c));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --pointer_;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(ascii_lower(c));
        } else if (c == ':') {
          url_.scheme_.assign(buffer_.begin(), buffer_.end());
          buffer_.clear();
          // Tested before the special branches, because "file" is special too and would otherwise
          // be sent to states that insist on a host.
          if (url_.scheme_ == "file") {
            state_ = State::File;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (at(pointer_ + 1) == '/') {
            state_ = State::PathOrAuthority;
            ++pointer_;
          } else {
            url_.has_opaque_path_ = true;
            state_ = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer_.clear();
          state_ = State::NoScheme;
          // The loop's increment makes this 0, so the letters taken so far are read again: "ab/c"
          // leaves Scheme at the slash and becomes a relative path.
          pointer_ = -1;
        }
        break;

      case State::NoScheme:
        // An opaque path has no segments to resolve against, so such a base accepts nothing but a
        // new fragment.
        if (base_ == nullptr || (base_->has_opaque_path_ && c != '#')) {
          return failure("the URL has no scheme and no base it could be relative to");
        }
        if (base_->has_opaque_path_) {
          url_.scheme_ = base_->scheme_;
          url_.has_opaque_path_ = true;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          start_fragment();
        } else if (base_->scheme_ != "file") {
          state_ = State::Relative;
          --pointer_;
        } else {
          state_ = State::File;
          --pointer_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(pointer_ + 1) == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::Relative;
          --pointer_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        break;

      case State::Relative:
        // Set first, because special() in the next condition reads the scheme from url_, which may
        // have none yet.
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state_ = State::RelativeSlash;
        } else {
          // The base's parts are copied, then cut back by what c starts. Against "/a/b?q", "c"
          // gives "/a/c", "?x" gives "/a/b?x", "#f" gives "/a/b?q#f", and an empty reference keeps
          // path and query.
          copy_authority_from_base();
          url_.path_segments_ = base_->path_segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state_ = State::Path;
            --pointer_;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          // The path stays empty here: one leading slash keeps the base's authority but replaces
          // its whole path.
          copy_authority_from_base();
          state_ = State::Path;
          --pointer_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // Set for both outcomes, since the number of slashes after a special scheme does not
        // matter: the next state skips further slashes and backslashes.
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(pointer_ + 1) == '/') {
          ++pointer_;
        } else {
          --pointer_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --pointer_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // For "u:p@q@h" the first "@" stores "u" and "p". At the second the buffer holds "q",
          // and the password becomes "p%40q". The target is picked before the loop, so "%40" joins
          // the part that the earlier text ended in.
          std::string& first = password_token_seen_ ? url_.password_ : url_.username_;
          if (at_sign_seen_) first += "%40";
          at_sign_seen_ = true;
          for (const char32_t code_point : buffer_) {
            if (code_point == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                                   code_point, EncodeSet::Userinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) {
            return failure("the URL has credentials but no host");
          }
          // Read the text since the last "@" again, as the host.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          buffer_.push_back(c);
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return failure("the URL has a port but no host");
          if (auto set = set_host(!special()); !set) return tl::unexpected(set.error());
          buffer_.clear();
          state_ = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer_;
          // Other schemes may have an empty host, which goes to parse_host as opaque text.
          if (special() && buffer_.empty()) return failure("the URL has no host");
          if (auto set = set_host(!special()); !set) return tl::unexpected(set.error());
          buffer_.clear();
          state_ = State::PathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_.push_back(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer_.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // A colon without digits is accepted and leaves the port unset.
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (const char32_t digit : buffer_) {
              port = port * 10 + (digit - '0');
              // Checked after each digit, so port never exceeds 65535 * 10 + 9 and cannot overflow
              // however long the text is; "0080" reads as 80.
              if (port > 65535) return failure("the port is out of range");
            }
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::PathStart;
          --pointer_;
        } else {
          return failure("the port is not a number");
        }
        break;

      case State::File:
        url_.scheme_ = "file";
        // Present but empty, so href() writes the "//" even when the input had no slashes.
        url_.host_ = std::string();
        url_.host_kind_ = HostKind::Empty;
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.host_kind_ = base_->host_kind_;
          url_.path_segments_ = base_->path_segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            url_.query_.reset();
            // Against "/C:/a/b", "x" gives "/C:/a/x", while "D|/x" names a drive itself and starts
            // again from an empty path.
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.path_segments_.clear();
            }
            state_ = State::Path;
            --pointer_;
          }
        } else {
          state_ = State::Path;
          --pointer_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.host_kind_ = base_->host_kind_;
            // A path with one leading slash stays on the base's drive: "/x" against "/C:/a" gives
            // "/C:/x".
            if (!starts_with_windows_drive_letter(from_pointer()) &&
                !base_->path_segments_.empty() &&
                is_normalized_windows_drive_letter(base_->path_segments_[0])) {
              url_.path_segments_.push_back(base_->path_segments_[0]);
            }
          }
          state_ = State::Path;
          --pointer_;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/" names a drive, not a host; the letter goes on into the path.
            path_buffer_.assign(buffer_.begin(), buffer_.end());
            buffer_.clear();
            state_ = State::Path;
          } else if (buffer_.empty()) {
            url_.host_ = std::string();
            url_.host_kind_ = HostKind::Empty;
            state_ = State::PathStart;
          } else {
            if (auto set = set_host(false); !set) return tl::unexpected(set.error());
            // Compared after host parsing, which lower-cases domains, so "LOCALHOST" becomes the
            // empty host as well.
            if (url_.host_ == "localhost") {
              url_.host_ = std::string();
              url_.host_kind_ = HostKind::Empty;
            }
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_.push_back(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          // Entered even at the end of the input: kEof is handed on and closes an empty segment,
          // so a special URL without a path gets "/".
          state_ = State::Path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != '/') --pointer_;
        }
        break;

      case State::Path: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // A slash after a dot segment adds nothing, since another segment follows. Otherwise an
          // empty one is added to keep the final slash: "/a/.." gives "/" and "/a/b/." gives
          // "/a/b/".
          if (is_double_dot_segment(path_buffer_)) {
            shorten_path();
            if (!slash) url_.path_segments_.emplace_back();
          } else if (is_single_dot_segment(path_buffer_)) {
            if (!slash) url_.path_segments_.emplace_back();
          } else {
            if (url_.scheme_ == "file" && url_.path_segments_.empty() &&
                is_windows_drive_letter(path_buffer_)) {
              path_buffer_[1] = ':';
            }
            url_.path_segments_.push_back(std::move(path_buffer_));
          }
          // Needed after the move too, which leaves the string in an unspecified state.
          path_buffer_.clear();
          if (c == '?') start_query();
          if (c == '#') start_fragment();
        } else {
          append_percent_encoded(path_buffer_, c, EncodeSet::Path);
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c == ' ') {
          // A space before "?" or "#" is encoded so that the path never ends in
          // a bare space when the query or fragment is later taken away.
          const char32_t next = at(pointer_ + 1);
          url_.opaque_path_ += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != kEof) {
          append_percent_encoded(url_.opaque_path_, c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          append_percent_encoded(*url_.query_, c,
                                 special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_percent_encoded(*url_.fragment_, c, EncodeSet::Fragment);
        break;
    }
    if (pointer_ >= size()) break;
    ++pointer_;
  }
  return std::move(url_);
}

namespace {

// Leading and trailing C0 controls and spaces go; tabs and newlines go anywhere.
std::u32string clean_input(std::string_view bytes) {
  const std::u32string decoded = decode_utf8(bytes);
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && decoded[begin] <= 0x20) ++begin;
  while (end > begin && decoded[end - 1] <= 0x20) --end;
  std::u32string cleaned;
  cleaned.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = decoded[i];
    // A line break inside "ht\ntp:" vanishes, while inner spaces stay for the states to encode or
    // refuse.
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  return cleaned;
}

}  // namespace

tl::expected<Url, ParseError> Url::parse(std::string_view input) {
  return Parser(clean_input(input), nullptr).run();
}

tl::expected<Url, ParseError> Url::parse(std::string_view input, const Url& base) {
  // The base has to live only for this call, because the result holds its own copies of what it
  // took.
  return Parser(clean_input(input), &base).run();
}

}  // namespace platform::url
