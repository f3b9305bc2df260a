#include "launcher/shipped.hpp"

#include "launcher/embedded_files.hpp"

namespace orvane_launcher::shipped {

std::optional<std::span<const std::uint8_t>> cover(std::string_view path) {
  for (const embedded::EmbeddedFile& file : embedded::cover_files()) {
    if (file.path == path) return file.bytes;
  }
  return std::nullopt;
}

std::string_view catalog_source() {
  // The build embeds exactly one catalog source.
  const std::span<const std::uint8_t> bytes = embedded::catalog_files().front().bytes;
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// --- The shipped catalog ---------------------------------------------------------------

}  // namespace orvane_launcher::shipped
