#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/install_error.hpp"
#include "core/documents/release.hpp"
#include "core/documents/timestamp.hpp"
#include "platform/json/error.hpp"
#include "platform/json/reader.hpp"

namespace launcher_core {

namespace signing {
class TrustedKey;
}  // namespace signing

enum class ImageType : std::uint8_t { Jpeg = 0, Png = 1, Webp = 2 };

std::string_view image_type_name(ImageType type);  // "image/jpeg"
tl::expected<ImageType, std::string> match_image_type_name(std::string_view name);

// Admins from "admins", Game from "game", Other from any other name.
enum class Who : std::uint8_t { Admins = 0, Game = 1, Other = 2 };

Who match_who_name(std::string_view name);

struct Cover {
  std::string sha256;
  std::uint64_t size = 0;
  ImageType type = ImageType::Jpeg;
  bool operator==(const Cover&) const = default;
};

struct Web {
  std::string url;
  bool operator==(const Web&) const = default;
};

struct Link {
  std::string label;
  std::string url;
  bool operator==(const Link&) const = default;
};

struct Waitlist {
  std::string api;
  std::string page;
  bool operator==(const Waitlist&) const = default;
};

struct Access {
  Who who = Who::Other;
  std::optional<std::string> api;
  std::string locked;
  std::optional<Waitlist> waitlist;
  std::optional<Link> offer;
  bool operator==(const Access&) const = default;
};

struct Native {
  std::string channel;
  std::vector<Platform> platforms;
  bool operator==(const Native&) const = default;
};

struct CatalogGame {
  std::string id;
  std::string name;
  std::string tagline;
  std::string description;
  std::optional<Cover> cover;
  std::optional<std::string> website;
  std::optional<Web> web;
  std::optional<Native> native;
  std::optional<Access> access;
  bool operator==(const CatalogGame&) const = default;
};

struct Catalog {
  std::uint32_t schema = 0;
  std::string kind;
  Timestamp issued_at;
  std::vector<CatalogGame> games;

  // Reads one value at the reader's position, in object or array form (form and
  // types only; the catalog rules run afterwards).
  static tl::expected<Catalog, platform::json::Error> from_json(platform::json::Reader& reader);
  // A signed catalog made usable: the envelope opened with the trusted keys, the
  // payload read as one Catalog and the catalog rules passed (core/trust/signed_catalog.cpp).
  static tl::expected<Catalog, InstallError> open_signed(std::span<const signing::TrustedKey> keys,
                                                         std::string_view text);
  bool operator==(const Catalog&) const = default;
};

// Field readers (reader conventions of the release document; enumerations as a name
// or as a one-key object whose value is null).
bool read_image_type(platform::json::Reader& reader, ImageType& out);
bool read_who(platform::json::Reader& reader, Who& out);
bool read_catalog(platform::json::Reader& reader, Catalog& out);
// The `games` list: a JSON array of CatalogGame values.
bool read_catalog_games(platform::json::Reader& reader, std::vector<CatalogGame>& out);

// A whole catalog document read from text: the value, then nothing but whitespace.
tl::expected<Catalog, platform::json::Error> read_catalog_document(std::string_view text);

}  // namespace launcher_core
