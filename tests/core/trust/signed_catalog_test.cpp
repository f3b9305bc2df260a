/*
 * Signs small catalog payloads with a test key and opens them through Catalog::open_signed. A
 * failure of the envelope or its signature comes back as Untrusted, while a correctly signed
 * payload that is not an acceptable catalog comes back as Invalid. The fixture trusts one key, so
 * an envelope from the second key stands for an unknown signer.
 */
#include "core/trust/signed_catalog.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_keys.hpp"

namespace launcher_core {
namespace {

std::string game_json(const std::string& id) {
  return R"({"id":")" + id + R"(","name":"Game )" + id +
         R"(","tagline":"A tagline","description":"A description","web":{"url":"https://play.example/"}})";
}

std::string catalog_json(int schema, int games) {
  std::string text = R"({"schema":)" + std::to_string(schema) +
                     R"(,"kind":"catalog","issuedAt":"2026-11-07T19:19:08.000Z","games":[)";
  // Ids count up from zero, so they are distinct and 201 games end at game-200. The comma goes
  // before every game but the first, which keeps the array valid JSON for zero games too.
  for (int i = 0; i < games; ++i) text += (i > 0 ? "," : "") + game_json("game-" + std::to_string(i));
  return text + "]}";
}

class OpenSignedCatalogTest : public ::testing::Test {
 protected:
  // Declared before keys, whose initializer reads it; members initialize in declaration order.
  const test_support::TestKey& key = test_support::rfc8032_key1();
  const std::vector<signing::TrustedKey> keys = {
      *signing::TrustedKey::from_pem(test_support::public_pem(key.public_key))};

  tl::expected<Catalog, InstallError> open(const std::string& payload) const {
    return Catalog::open_signed(keys, key.signer().envelope(payload));
  }
};

TEST_F(OpenSignedCatalogTest, OpensAValidSignedCatalog) {
  // White space around the payload is signed with it, so the signature still holds and the parser
  // has to skip it.
  for (const std::string& payload : {catalog_json(1, 2), " \n" + catalog_json(1, 2) + " \t\r\n"}) {
    const auto catalog = open(payload);
    ASSERT_TRUE(catalog.has_value()) << catalog.error().message;
    ASSERT_EQ(catalog->games.size(), 2u);
    EXPECT_EQ(catalog->games[0].id, "game-0");
    EXPECT_EQ(catalog->issued_at.text(), "2026-11-07T19:19:08.000Z");
  }
}

TEST_F(OpenSignedCatalogTest, ReportsEachFailureWithItsSentenceAndKind) {
  // Has neither issuedAt nor games. The expected message names the missing field, not the wrong
  // kind, so the fields are read before schema and kind are judged.
  const std::string release =
      R"({"schema":1,"kind":"release","game":"g","channel":"stable","platform":"linux-x64","version":"1.0.0",)"
      R"("publishedAt":"2026-11-07T19:19:08.000Z","launch":{"path":"g","args":[]},"files":[]})";
  const std::string prefix = "The signed catalog is not one this launcher understands: ";
  struct Case {
    std::string name;
    std::string text;
    std::string message;  // a trailing "*" matches any rest
    InstallErrorKind kind;
  };
  const Case cases[] = {
      {"empty file", "", "The release host sent something that is not a signed document", InstallErrorKind::Untrusted},
      {"unknown key", test_support::rfc8032_key2().signer().envelope(catalog_json(1, 1)),
       "No key this launcher trusts signed this document", InstallErrorKind::Untrusted},
      {"a release", key.signer().envelope(release), prefix + "missing field `issuedAt` at line 1 column *",
       InstallErrorKind::Invalid},
      {"a second value", key.signer().envelope(catalog_json(1, 1) + " {}"),
       prefix + "trailing characters at line 1 column *", InstallErrorKind::Invalid},
      {"schema 2", key.signer().envelope(catalog_json(2, 1)),
       prefix + "it is not a catalog document of schema 1", InstallErrorKind::Invalid},
      {"201 games", key.signer().envelope(catalog_json(1, 201)),
       prefix + "a catalog lists at most 200 games", InstallErrorKind::Invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto catalog = Catalog::open_signed(keys, c.text);
    ASSERT_FALSE(catalog.has_value());
    EXPECT_EQ(catalog.error().kind, c.kind);
    // Parser columns shift with the payload text, so only the part before the star is compared.
    if (c.message.ends_with("*")) {
      EXPECT_TRUE(catalog.error().message.starts_with(c.message.substr(0, c.message.size() - 1)))
          << catalog.error().message;
    } else {
      EXPECT_EQ(catalog.error().message, c.message);
    }
  }
}

}  // namespace
}  // namespace launcher_core
