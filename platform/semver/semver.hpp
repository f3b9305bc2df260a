#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Semantic versions ("1.4.0-rc.1+build.7"): read strictly and ordered by their
// precedence, with build metadata as the last tie-breaker so that only versions
// with equal text compare equal.
//
//   auto running = platform::semver::Version::parse("0.1.140");
//   if (auto offered = Version::parse(text); offered && *offered > *running) ...
namespace platform::semver {

// One dot-separated identifier of a pre-release or build part.
struct Identifier {
  std::string text;
  std::optional<std::uint64_t> number;  // set when the identifier is all digits

  std::strong_ordering operator<=>(const Identifier& other) const;
  bool operator==(const Identifier& other) const { return text == other.text; }
};

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<Identifier> pre_release;
  std::vector<Identifier> build;

  // MAJOR.MINOR.PATCH[-PRE][+BUILD] as semver.org writes it: numbers without
  // leading zeros, identifiers of [0-9A-Za-z-], numeric pre-release identifiers
  // without leading zeros. Nothing for any other text ("1.2", "v1.2.3").
  static std::optional<Version> parse(std::string_view text);

  std::string to_string() const;

  // Major, minor and patch; then a pre-release sorts before its release and
  // pre-release identifiers compare one by one; then build metadata the same
  // way, none before any.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

}  // namespace platform::semver
