#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

// Where SVG elements and other assets come from. Loading a path the source does not have
// gives nothing, which is not an error.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  virtual std::optional<std::span<const std::uint8_t>> load(std::string_view path) const = 0;
  virtual std::vector<std::string> list(std::string_view directory) const = 0;
};

}  // namespace toolkit
