/*
 * Serves the catalog source and cover images embedded in the executable, and compiles them into
 * the shipped catalog. catalog() hands the source text, a fixed issue time and read_cover to the
 * catalog builder, so each start works from the same inputs.
 */
#include "launcher/shipped.hpp"

#include "launcher/embedded_files.hpp"
#include "platform/programming_error.hpp"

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
  // The view points straight at the embedded bytes and takes its length from the span, so no
  // terminating zero is needed.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// --- The shipped catalog ---------------------------------------------------------------

launcher_core::Timestamp catalog_issued_at() {
  launcher_core::Timestamp::DateTime time;
  time.year = 2026;
  time.month = 11;
  time.day = 7;
  time.hour = 19;
  time.minute = 19;
  time.second = 8;
  return launcher_core::Timestamp::from_time(time);
}

tl::expected<std::vector<std::uint8_t>, std::string> read_cover(std::string_view path) {
  const auto bytes = cover(path);
  if (!bytes) return tl::unexpected(std::string("entity not found"));
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

launcher_core::publish::BuiltCatalog catalog() {
  auto built = launcher_core::publish::build_catalog(catalog_source(), catalog_issued_at(), read_cover);
  if (!built) throw platform::ProgrammingError("the shipped catalog compiles: " + built.error());
  // Moves the catalog out of the local result, which spares a copy of the cover objects.
  return std::move(*built);
}

}  // namespace orvane_launcher::shipped
