// Hashing, keys and signed envelopes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/base/hash.hpp"
#include "core/trust/signed_catalog.hpp"
#include "core/trust/signing.hpp"
#include "launcher/shipped.hpp"
#include "tests/probe/commands.hpp"

namespace probe {
namespace {

// None means the file did not open; an empty file gives an empty string. Binary mode keeps the
// bytes as they are on disk.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Two digits make a byte, high digit first, in either case: "0aFF" gives {10, 255}. An odd length
// or any other character, such as the x of "0x", gives none, while an empty string gives an empty
// vector.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The largest pair, "ff", is 15 * 16 + 15 = 255, so the cast loses nothing.
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// The trusted keys named on the command line, in order; prints the error and
// gives none when one does not read.
std::optional<std::vector<launcher_core::signing::TrustedKey>> read_keys(Args paths) {
  // With no paths this stays empty and is still returned, so callers can't take a value to mean at
  // least one key.
  std::vector<launcher_core::signing::TrustedKey> keys;
  for (const std::string& path : paths) {
    const auto text = read_file(path);
    if (!text) {
      std::cout << "error cannot read " << path << "\n";
      return std::nullopt;
    }
    auto key = launcher_core::signing::TrustedKey::from_pem(*text);
    if (!key) {
      std::cout << "error " << key.error() << "\n";
      return std::nullopt;
    }
    keys.push_back(std::move(*key));
  }
  return keys;
}

// Local to this file and returns nothing, unlike the print_error in tests/probe/store_options.hpp.
// Including that header here would make the calls below ambiguous.
void print_error(const launcher_core::InstallError& error) {
  std::cout << "error " << static_cast<int>(error.kind) << " " << error.message << "\n";
}

}  // namespace

// Exit code 2 is kept for a wrong number of words; a file that can't be hashed is a printed result
// with code 0.
int sha256(Args args) {
  if (args.size() != 1) return 2;
  const auto digest = launcher_core::hash::file_sha256(args[0]);
  if (!digest) {
    std::cout << "error " << digest.error().text() << "\n";
    return 0;
  }
  std::cout << *digest << "\n";
  return 0;
}

// An unreadable file ends with 2 and no output, but a file that opens and holds no valid key
// prints "error" and ends with 0.
int key_id(Args args) {
  if (args.size() != 1) return 2;
  const auto text = read_file(args[0]);
  if (!text) return 2;
  const auto key = launcher_core::signing::TrustedKey::from_pem(*text);
  if (!key) {
    std::cout << "error " << key.error() << "\n";
    return 0;
  }
  std::cout << key->id() << "\n";
  return 0;
}

int open_envelope(Args args) {
  // Keys come first, so a bad one ends the command before standard input is touched.
  const auto keys = read_keys(args);
  if (!keys) return 0;
  const auto payload = launcher_core::signing::open_envelope(read_stdin(), *keys);
  if (!payload) {
    print_error(payload.error());
    return 0;
  }
  std::cout << "ok " << *payload << "\n";
  return 0;
}

// The words are key, message and signature in hex. Malformed hex ends with 2, while a signature
// that does not verify prints "invalid" and ends with 0. Lengths are not checked here, and an
// empty second word is an empty message.
int ed25519(Args args) {
  if (args.size() != 3) return 2;
  const auto key = from_hex(args[0]);
  const auto message = from_hex(args[1]);
  const auto signature = from_hex(args[2]);
  if (!key || !message || !signature) return 2;
  std::cout << (launcher_core::signing::verify_strict(*key, *message, *signature) ? "valid" : "invalid") << "\n";
  return 0;
}

int open_catalog(Args args) {
  const auto keys = read_keys(args);
  if (!keys) return 0;
  const auto catalog = launcher_core::Catalog::open_signed(*keys, read_stdin());
  if (!catalog) {
    print_error(catalog.error());
    return 0;
  }
  // The ids follow on the same line: games a and b print "ok a b", and a catalog without games
  // just "ok".
  std::cout << "ok";
  for (const auto& game : catalog->games) std::cout << " " << game.id;
  std::cout << "\n";
  return 0;
}

// Game ids come first, one to a line, then a line of hash and path for each cover object. Nothing
// separates the two groups but the second word on the line.
int shipped(Args args) {
  if (!args.empty()) return 2;
  const auto built = orvane_launcher::shipped::catalog();
  for (const auto& game : built.catalog.games) std::cout << game.id << "\n";
  for (const auto& [sha256, path] : built.cover_objects) std::cout << sha256 << " " << path << "\n";
  return 0;
}

}  // namespace probe
