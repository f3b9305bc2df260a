/*
 * Checks how a hand-written catalog source is built into a catalog, with each cover path replaced
 * by the hash, size and type of the image. The file system is replaced by an in-memory reader that
 * records its calls, and the issue time is passed in, so results can be compared exactly. The
 * later tests take the pieces of that build on their own: finding an extension, mapping it to an
 * image type, and reading catalog records from an already parsed JSON value. Those readers report
 * messages without line and column.
 */
#include "core/documents/publish.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/hash.hpp"

namespace launcher_core::publish {
namespace {

namespace json = platform::json;

// Cover files in memory; every read is recorded.
class Covers {
 public:
  explicit Covers(std::map<std::string, std::string> files) : files_(std::move(files)) {}

  // The returned function keeps a pointer to this object, so the Covers must outlive it and must
  // not be moved while it is in use.
  CoverReader reader() {
    return [this](std::string_view path) -> tl::expected<std::vector<std::uint8_t>, std::string> {
      // Recorded before the lookup, so a read that fails is listed too.
      reads_.emplace_back(path);
      const auto found = files_.find(std::string(path));
      // The error does not name the path; build_catalog puts it in front, giving
      // "covers/missing.jpg: entity not found".
      if (found == files_.end()) return tl::unexpected(std::string("entity not found"));
      return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
    };
  }
  const std::vector<std::string>& reads() const { return reads_; }

 private:
  std::map<std::string, std::string> files_;
  std::vector<std::string> reads_;
};

// `extra` must bring its own leading comma, because it is appended straight after the `web`
// object.
std::string web_game(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":"Name","tagline":"Tagline","description":"Description",)" +
         R"("web":{"url":"https://play.example/")" + "}" + extra + "}";
}

// Joins the texts unchanged, so an entry need not be an object; the failure cases use this to pass
// `null` or `1` as a game.
std::string source_of(const std::vector<std::string>& games) {
  std::string text = R"({"games":[)";
  for (std::size_t i = 0; i < games.size(); ++i) text += (i > 0 ? "," : "") + games[i];
  return text + "]}";
}

const Timestamp kIssued = *Timestamp::parse("2026-11-07T19:19:08.000Z");

TEST(PublishBuildCatalog, BuildsGamesAndCoverObjectsInSourceOrder) {
  Covers covers({{"covers/a.jpg", "AAAA"}, {"covers/b.webp", "jpeg bytes"}, {"covers/c.PNG", "AAAA"}});
  // The source's own schema, kind and issue time differ from the expected ones on purpose: the
  // result must carry 1, "catalog" and the time passed in. The files a.jpg and c.PNG hold the same
  // bytes, which matters for the object map below.
  const std::string source = R"({"schema":7,"kind":"release","issuedAt":"2000-01-01T00:00:00Z","games":[)" +
                             web_game("a", R"(,"cover":"covers/a.jpg","name":"First","name":"Last")") + "," +
                             web_game("b", R"(,"cover":"covers/b.webp")") + "," + web_game("n") + "," +
                             web_game("c", R"(,"cover":"covers/c.PNG")") + "]}";
  const auto built = build_catalog(source, kIssued, covers.reader());
  ASSERT_TRUE(built.has_value()) << built.error();
  const Catalog& catalog = built->catalog;
  EXPECT_EQ(catalog.schema, 1u);
  EXPECT_EQ(catalog.kind, "catalog");
  EXPECT_EQ(catalog.issued_at.text(), "2026-11-07T19:19:08.000Z");
  ASSERT_EQ(catalog.games.size(), 4u);
  // This game has three `name` keys, "Name", "First" and "Last", and the last one wins. The
  // catalog reader, in contrast, rejects a repeated field.
  EXPECT_EQ(catalog.games[0].name, "Last");
  EXPECT_EQ(catalog.games[0].cover, (Cover{hash::sha256_hex("AAAA"), 4, ImageType::Jpeg}));
  // The extension decides the type; the bytes are not looked at.
  EXPECT_EQ(catalog.games[1].cover, (Cover{hash::sha256_hex("jpeg bytes"), 10, ImageType::Webp}));
  EXPECT_EQ(catalog.games[2].cover, std::nullopt);
  EXPECT_EQ(catalog.games[3].cover, (Cover{hash::sha256_hex("AAAA"), 4, ImageType::Png}));
  // Objects are keyed by the hash of the bytes, so two covers with equal content share one entry.
  // The later path replaces the earlier one: "AAAA" ends up with covers/c.PNG, not covers/a.jpg.
  // The games still keep their own image types, Jpeg and Png, beside the same hash.
  const std::map<std::string, std::string> objects = {{hash::sha256_hex("AAAA"), "covers/c.PNG"},
                                                      {hash::sha256_hex("jpeg bytes"), "covers/b.webp"}};
  EXPECT_EQ(built->cover_objects, objects);
  // Equal content does not save a read, and the game without a cover causes none.
  EXPECT_EQ(covers.reads(), (std::vector<std::string>{"covers/a.jpg", "covers/b.webp", "covers/c.PNG"}));

  // An empty list is a valid catalog. Only a `games` that is absent or not an array counts as
  // listing no games.
  const auto empty = build_catalog(R"({"games":[]})", kIssued, covers.reader());
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->catalog.games.empty());
  EXPECT_TRUE(empty->cover_objects.empty());
}

TEST(PublishBuildCatalog, FailsWithTheFirstBrokenStep) {
  std::vector<std::string> many;
  // One game above the limit of 200, with distinct ids so that the uniqueness rule cannot be what
  // fails.
  for (int i = 0; i < 201; ++i) many.push_back(web_game("g" + std::to_string(i)));
  struct Case {
    std::string source;
    std::string error;
  };
  // Syntax faults carry the prefix `catalog.json:` and a position; `{"games":[` is 10 bytes long,
  // so its end is column 10. Later faults have no position. A cover must be a string when the key
  // is present, so an explicit null fails while a missing key is fine. The extension is checked
  // before the file is read: covers/a.gif fails on its extension, but covers/A.JPG passes that
  // check in any letter case and then fails because the lookup is exact.
  const Case cases[] = {
      {"[]", "catalog.json lists no games"},
      {"{}", "catalog.json lists no games"},
      {R"({"games":{}})", "catalog.json lists no games"},
      {R"({"games":null})", "catalog.json lists no games"},
      {R"({"games":[)", "catalog.json: EOF while parsing a list at line 1 column 10"},
      {"{\"games\":[\n" + web_game("a"), "catalog.json: EOF while parsing a list at line 2 column " + std::to_string(web_game("a").size())},
      {R"({"games":[]} x)", "catalog.json: trailing characters at line 1 column 14"},
      {source_of({"[]"}), "a game in catalog.json is not an object"},
      {source_of({"\"a\""}), "a game in catalog.json is not an object"},
      {source_of({"null"}), "a game in catalog.json is not an object"},
      {source_of({web_game("a", R"(,"cover":null)")}), "a cover is the path of an image file"},
      {source_of({web_game("a", R"(,"cover":{"sha256":"00","size":1,"type":"image/jpeg"})")}),
       "a cover is the path of an image file"},
      {source_of({web_game("a", R"(,"cover":3)")}), "a cover is the path of an image file"},
      {source_of({web_game("a", R"(,"cover":"covers/a.gif")")}), "covers/a.gif: a cover is a .jpg, .png or .webp"},
      {source_of({web_game("a", R"(,"cover":"covers/a.tar")")}), "covers/a.tar: a cover is a .jpg, .png or .webp"},
      {source_of({web_game("a", R"(,"cover":"covers/a.")")}), "covers/a.: a cover is a .jpg, .png or .webp"},
      {source_of({web_game("a", R"(,"cover":"covers/a")")}), "covers/a: a cover is a .jpg, .png or .webp"},
      {source_of({web_game("a", R"(,"cover":".jpg")")}), ".jpg: a cover is a .jpg, .png or .webp"},
      {source_of({web_game("a", R"(,"cover":"")")}), ": a cover is a .jpg, .png or .webp"},
      {source_of({web_game("a", R"(,"cover":"a.jpg/..")")}), "a.jpg/..: a cover is a .jpg, .png or .webp"},
      // The cover comes before the game's fields.
      {source_of({R"({"name":"x","cover":"a.gif"})"}), "a.gif: a cover is a .jpg, .png or .webp"},
      {source_of({web_game("a", R"(,"cover":"covers/missing.jpg")")}), "covers/missing.jpg: entity not found"},
      {source_of({web_game("a", R"(,"cover":"covers/A.JPG")")}), "covers/A.JPG: entity not found"},
      {source_of({R"({"name":"x","tagline":"t","description":"d"})"}), "missing field `id`"},
      {source_of({web_game("a").substr(0, web_game("a").find(",\"web\"")) + R"(,"web":5})"}),
       "invalid type: integer `5`, expected struct Web"},
      {source_of({web_game("a").substr(0, web_game("a").find(",\"web\"")) + R"(,"web":["https://a.example/","x"]})"}),
       "invalid length 2, expected fewer elements in array"},
      {source_of({web_game("a", R"(,"access":{"who":1,"locked":"no"})")}),
       "invalid type: integer `1`, expected string or map"},
      {source_of(many), "a catalog lists at most 200 games"},
      {source_of({web_game("a"), web_game("a")}), "a appears twice: game ids must be unique"},
      // The first failing game ends the build.
      {source_of({"1", web_game("a", R"(,"cover":"x.gif")")}), "a game in catalog.json is not an object"},
  };
  // The file a.jpg exists, so the case `a.jpg/..` proves that the path is refused for its last
  // component and not for a missing file.
  for (const Case& c : cases) {
    // Shortens the trace, since the source with 201 games would flood the output of a failure.
    SCOPED_TRACE(c.source.size() > 300 ? c.source.substr(0, 300) : c.source);
    Covers covers({{"covers/a.jpg", "A"}, {"a.jpg", "A"}});
    const auto built = build_catalog(c.source, kIssued, covers.reader());
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), c.error);
  }
}

TEST(PublishCoverExtension, TakesTheLastRealComponent) {
  // Trailing slashes and a final `.` are dropped before the last component is taken, so
  // `covers/a.jpg/.` gives `jpg`, but a final `..` counts as a component without extension. The
  // extension follows the last dot, as `gz` in `a.tar.gz`. A dot that opens the name does not
  // start an extension, so `.jpg` gives nothing, while in `..jpg` the second dot does.
  const std::pair<std::string, std::string> cases[] = {
      {"covers/a.jpg", "jpg"},  {"a.tar.gz", "gz"},   {"covers/a.jpg/", "jpg"}, {"covers/a.jpg/.", "jpg"},
      {"covers//a.png//", "png"}, {"a.", ""},        {"a", ""},                {".jpg", ""},
      {"covers/.webp", ""},      {"", ""},            {"/", ""},                {"covers/..", ""},
      {"a.jpg/..", ""},          {"./x.webp", "webp"}, {"..jpg", "jpg"},
  };
  for (const auto& [path, extension] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(cover_extension(path), extension);
  }
}

TEST(PublishImageTypeFromExtension, IgnoresLetterCase) {
  // The whole extension must match, without its dot; `jpe` is not taken as a short form of `jpeg`.
  const std::pair<std::string, std::optional<ImageType>> cases[] = {
      {"jpg", ImageType::Jpeg},  {"JPG", ImageType::Jpeg}, {"Jpeg", ImageType::Jpeg}, {"PNG", ImageType::Png},
      {"WebP", ImageType::Webp}, {"gif", std::nullopt},    {"", std::nullopt},        {"jpe", std::nullopt},
  };
  for (const auto& [extension, type] : cases) {
    SCOPED_TRACE(extension);
    EXPECT_EQ(image_type_from_extension(extension), type);
  }
}

// The result is dereferenced unchecked, so pass only text that is valid JSON.
json::Value parsed(std::string_view text) { return *json::parse_document(text); }

TEST(PublishValueReaders, FollowTheCatalogRecords) {
  struct Case {
    std::string json;
    std::string error;  // empty: reads
  };
  // Arrays may leave out trailing optional fields: the second case ends at `web`, the seventh
  // element, and native and access stay empty. A platform object needs exactly one key with a null
  // value; none or two keys fail on the count, and a value of 1 fails as not being a unit. An
  // integer -0 is accepted as a size, but -0.0 stays a floating point number and is refused. The
  // unknown `owner` is accepted as who, so that case fails only on `locked`.
  const Case games[] = {
      {web_game("a"), ""},
      {R"(["a","n","t","d",null,null,{"url":"https://x.example/"}])", ""},
      {R"(["a","n","t"])", "invalid length 3, expected struct CatalogGame with 9 elements"},
      {R"({"id":"a","name":"n","tagline":"t","description":"d","native":{"channel":"stable","platforms":["beos"]}})",
       "unknown variant `beos`, expected one of `darwin-universal`, `darwin-arm64`, `darwin-x64`, `win32-x64`, "
       "`win32-arm64`, `linux-x64`, `linux-arm64`"},
      {R"({"id":"a","name":"n","tagline":"t","description":"d","native":{"channel":"stable","platforms":"linux-x64"}})",
       "invalid type: string \"linux-x64\", expected a sequence"},
      {R"({"id":"a","name":"n","tagline":"t","description":"d","native":{"channel":"s","platforms":[{"linux-x64":null}]}})",
       ""},
      {R"({"id":"a","name":"n","tagline":"t","description":"d","native":{"channel":"s","platforms":[{}]}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":"a","name":"n","tagline":"t","description":"d","native":{"channel":"s","platforms":[{"a":null,"b":null}]}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":"a","name":"n","tagline":"t","description":"d","native":{"channel":"s","platforms":[{"linux-x64":1}]}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"id":"a","name":"n","tagline":"t","description":"d","cover":{"sha256":"x","size":-1,"type":"image/png"}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"a","name":"n","tagline":"t","description":"d","web":{"url":"https://x.example/"},"cover":{"sha256":"x","size":-0,"type":"image/png"}})",
       ""},
      {R"({"id":"a","name":"n","tagline":"t","description":"d","cover":{"sha256":"x","size":-0.0,"type":"image/png"}})",
       "invalid type: floating point `-0.0`, expected u64"},
      {R"({"id":"a","name":"n","tagline":"t","description":"d","cover":{"sha256":"x","size":1,"type":"image/gif"}})",
       "unknown variant `image/gif`, expected one of `image/jpeg`, `image/png`, `image/webp`"},
      {R"({"id":"a","name":"n","tagline":"t","description":"d","cover":["x",1,null]})",
       "invalid type: null, expected string or map"},
      {R"({"id":"a","name":"n","tagline":"t","description":"d","access":{"who":"owner"}})", "missing field `locked`"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {"3", "invalid type: integer `3`, expected struct CatalogGame"},
  };
  for (const Case& c : games) {
    SCOPED_TRACE(c.json);
    const auto game = catalog_game_from_value(parsed(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(game.has_value()) << game.error();
    } else {
      ASSERT_FALSE(game.has_value());
      EXPECT_EQ(game.error(), c.error);
    }
  }

  EXPECT_EQ(*who_from_value(parsed(R"("owner")")), Who::Other);
  EXPECT_EQ(*who_from_value(parsed(R"({"game":null})")), Who::Game);
  EXPECT_EQ(who_from_value(parsed("null")).error(), "invalid type: null, expected string or map");
  // An array in the order who, api, locked, waitlist, offer. The null leaves the optional api
  // empty, and the nested records may each use either form.
  const auto access = access_from_value(
      parsed(R"(["admins",null,"Locked",["https://w.example/api","https://w.example/"],{"label":"L","url":"u"}])"));
  ASSERT_TRUE(access.has_value()) << access.error();
  // Two layers: the outer result says whether reading worked, the inner optional whether there was
  // an access at all.
  ASSERT_TRUE(access->has_value());
  EXPECT_EQ((*access)->who, Who::Admins);
  EXPECT_EQ((*access)->waitlist, (Waitlist{"https://w.example/api", "https://w.example/"}));
  EXPECT_EQ((*access)->offer, (Link{"L", "u"}));
  // Null is a valid absent `web`, whereas who and platform have no absent state and reject it.
  EXPECT_EQ(*web_from_value(parsed("null")), std::nullopt);
  // Too many elements give the full length of the array and no record name; too few give the
  // length reached and the record that was expected.
  EXPECT_EQ(link_from_value(parsed(R"(["a","b","c"])")).error(), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(waitlist_from_value(parsed(R"(["a"])")).error(), "invalid length 1, expected struct Waitlist with 2 elements");
  EXPECT_EQ(*native_from_value(parsed(R"({"platforms":[],"channel":"beta","extra":[1]})")),
            (Native{"beta", {}}));
  EXPECT_EQ(*image_type_from_value(parsed(R"("image/webp")")), ImageType::Webp);
  EXPECT_EQ(platform_from_value(parsed("null")).error(), "invalid type: null, expected string or map");
}

}  // namespace
}  // namespace launcher_core::publish
