/*
 * Checks the result of catalog() against fixed facts and against the cover bytes. The first test
 * walks the games, compares each game's cover entry with what cover() returns for its path, and
 * tallies traits that are compared with exact totals after the loop. The second feeds a small
 * catalog source through build_catalog, with read_cover as its reader, to see how a wrong path is
 * reported. A change to the shipped games therefore means changing the totals here too.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/hash.hpp"
#include "launcher/shipped.hpp"

namespace orvane_launcher::shipped {
namespace {

using launcher_core::ImageType;
using launcher_core::Platform;
using launcher_core::Who;

TEST(ShippedCatalog, BuildsTheFiveShippedGames) {
  const launcher_core::publish::BuiltCatalog built = catalog();
  const launcher_core::Catalog& shipped = built.catalog;
  EXPECT_EQ(shipped.schema, 1u);
  EXPECT_EQ(shipped.kind, "catalog");
  EXPECT_EQ(shipped.issued_at.text(), "2026-11-07T19:19:08.000Z");
  ASSERT_EQ(shipped.games.size(), 5u);

  int native = 0, web = 0, with_website = 0, admins_only = 0, all_three_platforms = 0, darwin_only = 0;
  for (const auto& game : shipped.games) {
    SCOPED_TRACE(game.id);
    ASSERT_TRUE(game.cover.has_value());
    EXPECT_EQ(game.cover->type, ImageType::Jpeg);
    const std::string path = "covers/" + game.id + ".jpg";
    const auto bytes = cover(path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(game.cover->size, bytes->size());
    EXPECT_EQ(game.cover->sha256, launcher_core::hash::sha256_hex(*bytes));
    // cover_objects is keyed by the hash of the image and gives back its path, so the size of 5
    // checked after the loop means no entry beyond the games' own covers.
    EXPECT_EQ(built.cover_objects.at(game.cover->sha256), path);
    web += game.web.has_value();
    with_website += game.website.has_value();
    if (game.native) {
      ++native;
      EXPECT_EQ(game.native->channel, "stable");
      const std::vector<Platform> three = {Platform::DarwinUniversal, Platform::Win32X64, Platform::LinuxX64};
      // Vector equality also compares order, so the same three platforms listed differently would
      // not be counted.
      all_three_platforms += game.native->platforms == three;
      darwin_only += game.native->platforms == std::vector<Platform>{Platform::DarwinUniversal};
    }
    if (game.access) {
      admins_only += game.access->who == Who::Admins && !game.access->locked.empty() && game.native.has_value();
    }
  }
  EXPECT_EQ(built.cover_objects.size(), 5u);
  EXPECT_EQ(native, 3);
  EXPECT_EQ(web, 2);
  EXPECT_EQ(all_three_platforms, 2);
  EXPECT_EQ(darwin_only, 1);
  EXPECT_EQ(with_website, 4);
  EXPECT_EQ(admins_only, 2);
}

TEST(ShippedCatalog, TheCoverReaderFindsOnlyExactPaths) {
  const std::string first_id = catalog().catalog.games.front().id;
  EXPECT_TRUE(read_cover("covers/" + first_id + ".jpg").has_value());
  for (const std::string& path : {"covers/" + first_id + ".JPG", "covers/" + first_id + ".jpeg"}) {
    SCOPED_TRACE(path);
    const std::string source =
        R"({"games":[{"id":"a","name":"n","tagline":"t","description":"d","web":{"url":"https://a.example/"},)"
        R"("cover":")" + path + R"("}]})";
    const auto built = launcher_core::publish::build_catalog(source, catalog_issued_at(), read_cover);
    ASSERT_FALSE(built.has_value());
    // The exact text shows that the build stopped at the cover lookup and not at another field.
    EXPECT_EQ(built.error(), path + ": entity not found");
  }
}

}  // namespace
}  // namespace orvane_launcher::shipped
