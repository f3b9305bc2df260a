#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace launcher_core::store {

// The start offset a Content-Range value names ("bytes 40-99/100" gives 40), or
// nothing when the header is absent or does not read.
std::optional<std::uint64_t> content_range_start(std::optional<std::string_view> value);

}  // namespace launcher_core::store
