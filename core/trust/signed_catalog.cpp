/*
 * Turns the text of a signed envelope into a catalog in three steps, each run only when the one
 * before it succeeded: signature check, parsing, rule check. Parsing therefore sees only a payload
 * that one of the given keys signed, and the first failure ends the call.
 */
#include "core/trust/signed_catalog.hpp"

#include <string>

#include "core/documents/schema.hpp"

namespace launcher_core {

InstallError not_understood(std::string_view document, std::string_view why) {
  return {"The signed " + std::string(document) + " is not one this launcher understands: " + std::string(why),
          InstallErrorKind::Invalid};
}

tl::expected<Catalog, InstallError> Catalog::open_signed(std::span<const signing::TrustedKey> keys,
                                                         std::string_view text) {
  auto payload = signing::open_envelope(text, keys);
  if (!payload) return tl::unexpected(std::move(payload.error()));
  auto catalog = read_catalog_document(*payload);
  if (!catalog) return tl::unexpected(not_understood("catalog", catalog.error().text()));
  if (auto rules = schema::validate_catalog(*catalog); !rules) {
    return tl::unexpected(not_understood("catalog", rules.error()));
  }
  return std::move(*catalog);
}

}  // namespace launcher_core
