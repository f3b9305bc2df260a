#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/documents/catalog.hpp"
#include "core/documents/release.hpp"
#include "core/documents/timestamp.hpp"
#include "platform/json/value.hpp"

// Building a catalog from a catalog source: a JSON text listing games whose covers
// are paths of image files. Pure apart from the calls of the cover reader.
namespace launcher_core::publish {

// The bytes of the cover file at a path, or a message saying why not.
using CoverReader = std::function<tl::expected<std::vector<std::uint8_t>, std::string>(std::string_view path)>;

struct BuiltCatalog {
  Catalog catalog;
  // For each distinct cover content: its SHA-256 text to the path it was read
  // from (the last game's path when several share the bytes).
  std::map<std::string, std::string> cover_objects;
};

// The validated catalog of a source: schema 1, kind "catalog", the given issue
// time, the games in source order. The error is one sentence without a final
// period ("catalog.json lists no games", a value reader's message, a rule's
// phrase, ...). Only the source's "games" is read; covers are read in game order.
tl::expected<BuiltCatalog, std::string> build_catalog(std::string_view source, Timestamp issued_at,
                                                      const CoverReader& read_cover);

// The extension of a cover path's last component ("" when it has none):
// components split at "/", empty and "." components skipped, ".." and a
// leading-dot-only name giving none.
std::string cover_extension(std::string_view path);

// The image type an extension names, letter case ignored: jpg and jpeg, png, webp.
std::optional<ImageType> image_type_from_extension(std::string_view extension);

// Readers of already parsed values, with the catalog document's records, keys,
// declared orders and messages, but no positions. Optional records read `null`
// as none. A record in array form with too many elements fails with "invalid
// length {n}, expected fewer elements in array"; an enumeration is a name or a
// one-key object whose value is null.
using ValueError = std::string;
tl::expected<CatalogGame, ValueError> catalog_game_from_value(const platform::json::Value& value);
tl::expected<std::optional<Cover>, ValueError> cover_from_value(const platform::json::Value& value);
tl::expected<std::optional<Web>, ValueError> web_from_value(const platform::json::Value& value);
tl::expected<std::optional<Native>, ValueError> native_from_value(const platform::json::Value& value);
tl::expected<std::optional<Access>, ValueError> access_from_value(const platform::json::Value& value);
tl::expected<std::optional<Waitlist>, ValueError> waitlist_from_value(const platform::json::Value& value);
tl::expected<std::optional<Link>, ValueError> link_from_value(const platform::json::Value& value);
tl::expected<Who, ValueError> who_from_value(const platform::json::Value& value);
tl::expected<ImageType, ValueError> image_type_from_value(const platform::json::Value& value);
tl::expected<Platform, ValueError> platform_from_value(const platform::json::Value& value);

}  // namespace launcher_core::publish
