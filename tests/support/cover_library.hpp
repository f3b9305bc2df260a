#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/release_host.hpp"

// A large library on a release host: a signed catalog of `games` native games, "game-1" to
// "game-N" (no release published, so none installs), each with its own cover object, a
// 1280 x 720 PNG of its own colours. For benchmarks and window tests that need many games
// and covers (the shelf, cover memory, request load).
//
//   test_support::ReleaseHost host;
//   auto ids = test_support::publish_cover_library(host, 200);
namespace test_support {

// A PNG of `width` x `height` opaque pixels, distinct for each `index`: a colour of its own
// with a lighter band and a diagonal stripe. Compresses to a few kilobytes.
std::string cover_png(std::size_t index, int width = 1280, int height = 720);

// The catalog's game at `index` (0-based) as catalog JSON, with the cover named by its
// SHA-256 and size.
std::string cover_game_json(std::size_t index, const std::string& cover_sha256, std::size_t cover_size);

// Publishes the covers and the signed catalog; the game ids in catalog order. Without
// `covers`, the same games name none (to tell the covers' share of a cost from the games').
std::vector<std::string> publish_cover_library(const ReleaseHost& host, std::size_t games,
                                               const std::string& issued_at = "2026-12-01T00:00:00.000Z",
                                               bool covers = true);

}  // namespace test_support
