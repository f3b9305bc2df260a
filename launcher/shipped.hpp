#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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

}  // namespace orvane_launcher::shipped
