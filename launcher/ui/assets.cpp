/*
 * Looks up compiled-in interface files by exact path, handing out a span over the bytes rather
 * than a copy that the caller owns.
 */
#include "launcher/ui/assets.hpp"

#include "launcher/embedded_files.hpp"

namespace orvane_launcher::ui {

std::optional<std::span<const std::uint8_t>> Assets::load(std::string_view path) const {
  for (const auto& file : shipped::embedded::ui_files()) {
    if (file.path == path) return file.bytes;
  }
  return std::nullopt;
}

std::vector<std::string> Assets::list(std::string_view) const { return {std::string(kWordmark)}; }

}  // namespace orvane_launcher::ui
