#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/documents/publish.hpp"

// The content compiled into the launcher: the catalog source and the cover image of each
// shipped game. The bytes live for the whole process.
namespace orvane_launcher::shipped {

// The bytes of the cover image stored under exactly `path` ("covers/{id}.jpg"), compared
// byte for byte with letter case; nothing when no image has that path.
std::optional<std::span<const std::uint8_t>> cover(std::string_view path);

// The text of the shipped catalog source (a JSON object whose "games" lists the shipped
// games, each cover given as the path of one of the images above).
std::string_view catalog_source();

// --- The shipped catalog, built from the source and the covers ---------------------------

// The issue time of the shipped catalog: 2026-11-07T19:19:08.000Z.
launcher_core::Timestamp catalog_issued_at();

// The cover reader over the compiled-in images: a copy of the bytes under exactly
// `path`, or "entity not found".
tl::expected<std::vector<std::uint8_t>, std::string> read_cover(std::string_view path);

// The shipped catalog and its cover objects. A source that does not build is a
// fault of the build: throws platform::ProgrammingError "the shipped catalog
// compiles: {why}". Called once at start-up.
launcher_core::publish::BuiltCatalog catalog();

}  // namespace orvane_launcher::shipped
