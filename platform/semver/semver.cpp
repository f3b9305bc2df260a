/*
 * Turns version text into a Version and back, and orders versions. Parsing works from the right:
 * the build part is cut off first, then the pre-release, and three numbers must remain. One reader
 * handles both identifier lists and stores a numeric value beside the text, which the ordering
 * later uses. A malformed piece anywhere makes the whole parse give nothing.
 */
#include "platform/semver/semver.hpp"

#include <algorithm>
#include <charconv>

namespace platform::semver {

namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0" passes the leading-zero check and "00" does not. A value beyond 64 bits, such as
// 18446744073709551616, makes from_chars report an error, so it gives nothing instead of wrapping.
std::optional<std::uint64_t> read_number(std::string_view text) {
  if (!is_digits(text)) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers; pre-release numbers may not have leading zeros,
// build numbers may.
std::optional<std::vector<Identifier>> read_identifiers(std::string_view text, bool pre_release) {
  std::vector<Identifier> identifiers;
  for (;;) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // An empty part covers empty text, "a..b" and a trailing dot: after "rc." the next pass sees
    // "" and fails.
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
    Identifier identifier{std::string(part), std::nullopt};
    if (is_digits(part)) {
      if (pre_release && part.size() > 1 && part.front() == '0') return std::nullopt;
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
      // A build number too long for 64 bits still orders, as text.
      if (error == std::errc() && end == part.data() + part.size()) identifier.number = value;
      else if (pre_release) return std::nullopt;
    }
    identifiers.push_back(std::move(identifier));
    if (dot == std::string_view::npos) return identifiers;
    text.remove_prefix(dot + 1);
  }
}

// The first difference decides. When one list is the start of the other the shorter sorts first,
// so "alpha" comes before "alpha.1".
std::strong_ordering compare_lists(const std::vector<Identifier>& a, const std::vector<Identifier>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = a[i] <=> b[i]; order != 0) return order;
  }
  return a.size() <=> b.size();
}

void append(std::string& out, const std::vector<Identifier>& identifiers) {
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    if (i > 0) out += '.';
    out += identifiers[i].text;
  }
}

}  // namespace

std::strong_ordering Identifier::operator<=>(const Identifier& other) const {
  if (number && other.number) {
    // Build numbers may carry leading zeros: "01" and "1" differ only there.
    if (auto order = *number <=> *other.number; order != 0) return order;
    // Comparing the int with 0 turns its sign into a strong_ordering.
    return text.compare(other.text) <=> 0;
  }
  // A numeric identifier sorts before a textual one, so 11 comes before "a"; two numbers were
  // compared by value above, so 2 comes before 11.
  if (number) return std::strong_ordering::less;
  if (other.number) return std::strong_ordering::greater;
  return text.compare(other.text) <=> 0;
}

std::optional<Version> Version::parse(std::string_view text) {
  Version version;
  // The build part goes first because it may contain '-': "1.0.0+a-b" has no pre-release.
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = read_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first '-' separates; later ones belong to the identifiers, so "1.0.0-x-y" has the
  // pre-release "x-y".
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = read_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = read_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) {
    out += '-';
    append(out, pre_release);
  }
  if (!build.empty()) {
    out += '+';
    append(out, build);
  }
  return out;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto order = major <=> other.major; order != 0) return order;
  if (auto order = minor <=> other.minor; order != 0) return order;
  if (auto order = patch <=> other.patch; order != 0) return order;
  // A release sorts after every pre-release of it.
  if (pre_release.empty() != other.pre_release.empty()) {
    return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto order = compare_lists(pre_release, other.pre_release); order != 0) return order;
  // An empty list is the start of any other, so 1.0.0 sorts before 1.0.0+1.
  return compare_lists(build, other.build);
}

}  // namespace platform::semver
