#pragma once

#include <string_view>
#include <vector>

#include "core/trust/signing.hpp"

// The keys this launcher trusts for signed documents.
namespace launcher_core::keys {

// The list of trusted keys: the one built-in release key, checked against its
// stored id. Throws platform::ProgrammingError when the key does not read or
// reads to another id; the launcher then does not start.
std::vector<signing::TrustedKey> trusted_keys();

// trusted_keys() over a given PEM text and stored id.
std::vector<signing::TrustedKey> trusted_keys_from(std::string_view pem, std::string_view stored_id);

}  // namespace launcher_core::keys
