/*
 * Compares the bytes served by cover() and catalog_source() with the files under assets/, which
 * are read at run time by relative path, so the tests need a working directory that contains
 * assets/. Covers are also checked for size and shape by reading the JPEG header directly. A list
 * of near-miss paths pins the lookup to exact matching.
 */
#include "launcher/shipped.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "tests/support/temp_dir.hpp"

namespace orvane_launcher::shipped {
namespace {

constexpr const char* kShippedCovers[] = {
    "covers/ember-tide.jpg", "covers/hollowmere.jpg",   "covers/signal-drift.jpg",
    "covers/paperwing.jpg",  "covers/tiny-orchard.jpg",
};

std::string as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Width and height from a JPEG's start-of-frame segment, or {0, 0}.
std::pair<int, int> jpeg_size(std::span<const std::uint8_t> b) {
  // Starts past the two-byte start-of-image marker. A segment's length counts its own two bytes
  // but not the marker, so a length of 16 at offset 2 leads to the next marker at 2 + 2 + 16 = 20.
  std::size_t at = 2;
  while (at + 9 < b.size() && b[at] == 0xff) {
    const std::uint8_t marker = b[at + 1];
    const std::size_t length = (std::size_t{b[at + 2]} << 8) | b[at + 3];
    // The three excluded codes lie inside the frame range but do not start a frame.
    const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) return {(b[at + 7] << 8) | b[at + 8], (b[at + 5] << 8) | b[at + 6]};
    at += 2 + length;
  }
  return {0, 0};
}

TEST(ShippedCover, EveryShippedCoverIsTheAssetFileByteForByte) {
  for (const char* path : kShippedCovers) {
    SCOPED_TRACE(path);
    const auto bytes = cover(path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(as_text(*bytes), test_support::read_file(std::string("assets/") + path));
    EXPECT_LT(bytes->size(), 4u * 1024 * 1024);
    ASSERT_GE(bytes->size(), 4u);
    EXPECT_EQ((*bytes)[0], 0xff);
    EXPECT_EQ((*bytes)[1], 0xd8);
    const auto [width, height] = jpeg_size(*bytes);
    EXPECT_GT(width, 0);
    // Cross-multiplying tests for 16:9 without rounding: 1280x720 gives 11520 on both sides.
    EXPECT_EQ(width * 9, height * 16) << width << "x" << height;
  }
}

TEST(ShippedCover, OnlyTheExactPathFindsAnImage) {
  const char* misses[] = {
      "covers/Ember-Tide.jpg",   // letter case counts
      "COVERS/ember-tide.jpg",   //
      "covers/ember-tide.JPG",   //
      "/covers/ember-tide.jpg",  // no leading slash
      "./covers/ember-tide.jpg", // no path normalisation
      "covers//ember-tide.jpg",  //
      "covers/ember-tide.jpg ",  // trailing space
      "covers/ember-tide",       // no extension
      "covers/unknown.jpg",      // no such game
      "ember-tide.jpg",          //
      "catalog.json",            // the catalog source is not a cover
      "",                        //
  };
  for (const char* path : misses) {
    EXPECT_FALSE(cover(path).has_value()) << '"' << path << '"';
  }
  // The path has 21 characters, so a length of 22 takes in the null byte, which must count as a
  // mismatch.
  EXPECT_FALSE(cover(std::string_view("covers/ember-tide.jpg\0", 22)).has_value());
}

TEST(ShippedCatalogSource, IsTheAssetCatalogByteForByte) {
  EXPECT_EQ(catalog_source(), test_support::read_file("assets/catalog.json"));
}

}  // namespace
}  // namespace orvane_launcher::shipped
