#pragma once

#include <span>
#include <string_view>

#include <tl/expected.hpp>

#include "core/catalog.hpp"
#include "core/install_error.hpp"
#include "core/signing.hpp"

namespace launcher_core {

// A signed catalog, from the release host or the cache, made usable: the
// envelope opened with the trusted keys, the payload read as one Catalog (white
// space may follow it, nothing else) and the catalog rules passed. Failures:
// the envelope's Untrusted errors unchanged, else Invalid with "The signed
// catalog is not one this launcher understands: {reader error or rule}".
// Pure; any thread.
tl::expected<Catalog, InstallError> open_signed_catalog(std::span<const signing::TrustedKey> keys,
                                                        std::string_view text);

// "The signed {document} is not one this launcher understands: {why}", kind
// Invalid; the document word is "catalog" or "release".
InstallError not_understood(std::string_view document, std::string_view why);

}  // namespace launcher_core
