/*
 * Turns a release-host command's arguments into options, and those options into a store.
 * read_store_options loads each key as it meets it but checks the word count and the CA file after
 * the last argument, so an unreadable key is reported before a wrong count. make_store then moves
 * the keys out, so one options value is good for one store. Complaints about arguments go to
 * stderr, while a store that cannot be made and print_error write "error" lines to stdout, among
 * the results.
 */
#include "tests/probe/store_options.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "core/trust/keys.hpp"
#include "launcher/version.hpp"

namespace probe {
namespace {

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<StoreCommandOptions> read_store_options(Args args, std::size_t words, const char* usage) {
  StoreCommandOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An option in last place has no value to take, so it falls through and counts as an ordinary
    // word.
    if ((args[i] == "--ca" || args[i] == "--key") && i + 1 < args.size()) {
      const std::string& value = args[++i];
      // i already stands on the value, so the option's name is at i - 1. A later --ca replaces an
      // earlier one, while each --key adds to the list.
      if (args[i - 1] == "--ca") {
        options.ca = value;
        continue;
      }
      const auto pem = read_whole_file(value);
      if (!pem) {
        std::fprintf(stderr, "orvane-probe: cannot read %s\n", value.c_str());
        return std::nullopt;
      }
      auto key = launcher_core::signing::TrustedKey::from_pem(*pem);
      if (!key) {
        std::fprintf(stderr, "orvane-probe: %s: %s\n", value.c_str(), key.error().c_str());
        return std::nullopt;
      }
      options.keys.push_back(std::move(*key));
      options.keys_given = true;
      continue;
    }
    options.words.push_back(args[i]);
  }
  if (options.words.size() != words) {
    std::fprintf(stderr, "usage: orvane-probe %s\n", usage);
    return std::nullopt;
  }
  // Checks only that the path is a regular file, so a directory is refused here; the contents are
  // not looked at.
  if (options.ca && !std::filesystem::is_regular_file(*options.ca)) {
    std::fprintf(stderr, "orvane-probe: cannot read %s\n", options.ca->c_str());
    return std::nullopt;
  }
  // Keys given with --key replace the built-in ones and do not join them: one --key means exactly
  // one trusted key.
  if (!options.keys_given) options.keys = launcher_core::keys::trusted_keys();
  return options;
}

// Treat options.keys as spent after this call, even when it gives null; the CA path and timeouts
// are copied and stay usable.
std::shared_ptr<launcher_core::store::Store> make_store(platform::runtime::Runtime& runtime, const std::string& root,
                                                        StoreCommandOptions& options) {
  launcher_core::store::StoreOptions settings;
  settings.extra_ca_file = options.ca;
  settings.timeouts = options.timeouts;
  auto made = launcher_core::store::Store::create(*runtime.handle().executor(), root, std::move(options.keys),
                                                  orvane_launcher::USER_AGENT, std::move(settings));
  if (!made) {
    std::cout << "error " << made.error() << "\n";
    return nullptr;
  }
  return std::move(*made);
}

// The fixed 0 lets a command end with `return print_error(...)`: a reported error is a result, not
// a failed run.
int print_error(const launcher_core::InstallError& error) {
  std::cout << "error " << static_cast<int>(error.kind) << " " << error.message << "\n";
  return 0;
}

}  // namespace probe
