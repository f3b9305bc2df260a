/*
 * Checks how catalog documents are read, from the outer record down to the optional parts of one
 * game. Helpers place a fragment of JSON inside an otherwise valid game and that game inside an
 * otherwise valid catalog, so each table row shows just the part under test. Most checks compare
 * the bare message without a position, because the wrapping would shift the columns. The last test
 * reads some short documents directly and does compare positions.
 */
#include "core/documents/catalog.hpp"

#include <gtest/gtest.h>

#include <string>

namespace launcher_core {
namespace {

// The argument is inserted as raw JSON, not quoted, so it can also be a value of the wrong kind,
// such as `{}` or `null`.
std::string catalog_with(std::string_view games) {
  return R"({"schema":1,"kind":"catalog","issuedAt":"2026-11-07T19:19:08.000Z","games":)" + std::string(games) + "}";
}

// Holds the four required texts and adds the comma only when there is something to follow it,
// since a trailing comma would break the JSON.
std::string game_with(std::string_view extra) {
  return R"({"id":"a","name":"A","tagline":"t","description":"d")" + std::string(extra.empty() ? "" : ",") +
         std::string(extra) + "}";
}

// The one game of a catalog, or the error text.
tl::expected<CatalogGame, std::string> read_game(std::string_view game) {
  auto catalog = read_catalog_document(catalog_with("[" + std::string(game) + "]"));
  if (!catalog) return tl::unexpected(catalog.error().message);
  return catalog->games.at(0);
}

TEST(CatalogTest, AGameNeedsOnlyItsFourTexts) {
  const auto object = read_game(game_with(""));
  // The array form may stop after the fourth of nine elements, because the remaining five are
  // optional.
  const auto array = read_game(R"(["a","A","t","d"])");
  ASSERT_TRUE(object && array);
  EXPECT_EQ(*object, *array);
  EXPECT_FALSE(object->cover || object->website || object->web || object->native || object->access);
}

TEST(CatalogTest, FullGameReadsEveryPart) {
  // Mixes the accepted forms: the cover and the offer are arrays, and an image type or a platform
  // may be an object whose single key is the name and whose value is null. The unknown key `more`
  // is skipped.
  const auto game = read_game(game_with(
      R"("cover":["h",12,{"image/png":null}],"website":"https://w","web":{"url":"https://p"},"native":{"channel":"stable","platforms":["darwin-universal",{"linux-x64":null}]},"access":{"who":"game","api":"https://api","locked":"soon","waitlist":{"api":"https://wl","page":"https://pg"},"offer":["Join","https://j"]},"more":{"x":[1,null]})"));
  ASSERT_TRUE(game) << game.error();
  EXPECT_EQ(game->cover, (Cover{"h", 12, ImageType::Png}));
  EXPECT_EQ(game->website, "https://w");
  EXPECT_EQ(game->web, Web{"https://p"});
  EXPECT_EQ(game->native, (Native{"stable", {Platform::DarwinUniversal, Platform::LinuxX64}}));
  ASSERT_TRUE(game->access);
  EXPECT_EQ(game->access->who, Who::Game);
  EXPECT_EQ(game->access->waitlist, (Waitlist{"https://wl", "https://pg"}));
  EXPECT_EQ(game->access->offer, (Link{"Join", "https://j"}));
}

TEST(CatalogTest, ErrorsOfForm) {
  // A length in a message is the position that could not be filled, not always the size of the
  // array. In `["game"]` the optional `api` at index 1 takes its default, then the required
  // `locked` at index 2 is missing, so the message says 2 although the array has one element. A
  // cover array is read as hash, size, type, so `"image/png"` passes as the hash and `"h"` fails
  // as the size.
  const std::pair<std::string, std::string> cases[] = {
      {R"(["a","A","t"])", "invalid length 3, expected struct CatalogGame with 9 elements"},
      {R"(["a","A","t","d",null,null,null,null,null,null])", "trailing characters"},
      {game_with(R"("web":null,"web":{"url":"u"})"), "duplicate field `web`"},
      {game_with(R"("access":{"who":"game"})"), "missing field `locked`"},
      {game_with(R"("access":{"api":"x"})"), "missing field `who`"},
      {game_with(R"("access":["game"])"), "invalid length 2, expected struct Access with 5 elements"},
      {game_with(R"("cover":{"sha256":"h","size":1,"type":"image/gif"})"),
       "unknown variant `image/gif`, expected one of `image/jpeg`, `image/png`, `image/webp`"},
      {game_with(R"("cover":{"sha256":"h","size":1,"type":"image/PNG"})"),
       "unknown variant `image/PNG`, expected one of `image/jpeg`, `image/png`, `image/webp`"},
      {game_with(R"("cover":["image/png","h",1])"), "invalid type: string \"h\", expected u64"},
      {game_with(R"("cover":{"sha256":"h","size":-1,"type":"image/png"})"), "invalid value: integer `-1`, expected u64"},
      {game_with(R"("cover":{"sha256":"h","size":1.0,"type":"image/png"})"),
       "invalid type: floating point `1.0`, expected u64"},
      {game_with(R"("cover":{"sha256":"h","size":1e3,"type":"image/png"})"),
       "invalid type: floating point `1000.0`, expected u64"},
      {game_with(R"("web":5)"), "invalid type: integer `5`, expected struct Web"},
      {game_with(R"("web":[])"), "invalid length 0, expected struct Web with 1 element"},
      {game_with(R"("native":{"channel":"s","platforms":null})"), "invalid type: null, expected a sequence"},
      {R"({"id":null,"name":"A","tagline":"t","description":"d"})", "invalid type: null, expected a string"},
      {"null", "invalid type: null, expected struct CatalogGame"},
  };
  for (const auto& [game, message] : cases) {
    const auto read = read_game(game);
    ASSERT_FALSE(read) << game;
    EXPECT_EQ(read.error(), message) << game;
  }
}

// A name that is not known becomes Other instead of an error, unlike an image type, where an
// unknown name rejects the document. Letter case counts, so `Game` is Other too. Anything but a
// string or a single-key object still fails.
TEST(CatalogTest, WhoTakesEveryName) {
  const std::pair<std::string, Who> cases[] = {
      {R"("admins")", Who::Admins}, {R"("game")", Who::Game},   {R"("Game")", Who::Other},
      {R"("")", Who::Other},        {R"("owner")", Who::Other}, {R"({"game":null})", Who::Game},
  };
  for (const auto& [who, expected] : cases) {
    const auto game = read_game(game_with(R"("access":{"who":)" + who + R"(,"locked":"l"})"));
    ASSERT_TRUE(game) << who << ": " << game.error();
    EXPECT_EQ(game->access->who, expected) << who;
  }
  EXPECT_EQ(read_game(game_with(R"("access":{"who":1,"locked":"l"})")).error(), "expected value");
}

TEST(CatalogTest, TheGamesList) {
  EXPECT_TRUE(read_catalog_document(catalog_with("[]")));
  EXPECT_EQ(read_catalog_document(catalog_with("{}")).error().message, "invalid type: map, expected a sequence");
  EXPECT_EQ(read_catalog_document(catalog_with("null")).error().message, "invalid type: null, expected a sequence");
  EXPECT_EQ(read_catalog_document(catalog_with("[null]")).error().message,
            "invalid type: null, expected struct CatalogGame");
  // One bad game rejects the whole document.
  EXPECT_FALSE(read_catalog_document(catalog_with("[" + game_with("") + ",[\"b\"]]")));
  // Both games have the id `a`, and the reader accepts them: unique ids are not checked here.
  const auto both = read_catalog_document(catalog_with("[" + game_with("") + "," + game_with("") + "]"));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->games.size(), 2u);
  EXPECT_EQ(both->issued_at.text(), "2026-11-07T19:19:08.000Z");
  // 4294967296 is 2^32, one more than a u32 can hold. The value is rejected as soon as it is read,
  // before the missing fields are noticed.
  EXPECT_EQ(read_catalog_document(R"({"schema":4294967296})").error().text(),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 20");
  EXPECT_EQ(read_catalog_document(R"(["1"])").error().text(), "invalid type: string \"1\", expected u32 at line 1 column 4");
  EXPECT_EQ(read_catalog_document(R"([1,"catalog","2026-11-07T19:19:08Z"])").error().text(),
            "invalid length 3, expected struct Catalog with 4 elements at line 1 column 36");
}

}  // namespace
}  // namespace launcher_core
