#pragma once

#include <span>
#include <string_view>

#include <tl/expected.hpp>

#include "core/documents/catalog.hpp"
#include "core/base/install_error.hpp"
#include "core/trust/signing.hpp"

namespace launcher_core {

// Catalog::open_signed is defined here: white space may follow the payload's
// catalog, nothing else. Failures: the envelope's Untrusted errors unchanged, else
// Invalid with "The signed catalog is not one this launcher understands: {why}".
// Pure; any thread.

// "The signed {document} is not one this launcher understands: {why}", kind
// Invalid; the document word is "catalog" or "release".
InstallError not_understood(std::string_view document, std::string_view why);

}  // namespace launcher_core
