#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/install_error.hpp"
#include "core/trust/signing.hpp"
#include "core/store/store.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/probe/commands.hpp"

// The options the release-host commands share: --ca FILE (one more CA to trust)
// and --key PEMFILE (repeatable; the built-in keys when none is given).
namespace probe {

struct StoreCommandOptions {
  std::optional<std::filesystem::path> ca;
  std::vector<launcher_core::signing::TrustedKey> keys;
  bool keys_given = false;
  launcher_core::store::Timeouts timeouts{};  // the store's own unless a command shortens them
  std::vector<std::string> words;  // everything that is not an option, in order
};

// Prints a usage error and gives none when the options do not read or the
// number of words is not `words`.
std::optional<StoreCommandOptions> read_store_options(Args args, std::size_t words, const char* usage);

// The store over `root` with the options' CA and keys (moved out of them);
// prints "error {why}" and gives none when the root does not read.
std::shared_ptr<launcher_core::store::Store> make_store(platform::runtime::Runtime& runtime, const std::string& root,
                                                        StoreCommandOptions& options);

// "error KIND SENTENCE", KIND the kind's number; returns 0.
int print_error(const launcher_core::InstallError& error);

}  // namespace probe
