#pragma once

#include "toolkit/assets.hpp"

// The application's asset source: exactly one asset, "wordmark.svg",
// compiled in from assets/wordmark.svg.
namespace orvane_launcher::ui {

class Assets final : public toolkit::AssetSource {
 public:
  // The bytes of "wordmark.svg"; any other path, letter case counted, gives nothing.
  std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override;
  // Whatever the directory: the one name "wordmark.svg".
  std::vector<std::string> list(std::string_view directory) const override;
};

inline constexpr std::string_view kWordmark = "wordmark.svg";

}  // namespace orvane_launcher::ui
