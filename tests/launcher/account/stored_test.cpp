/*
 * Fixes the exact JSON text of a Stored account and the rules for reading it back. stored_json and
 * read_stored are tested on strings alone, while write_stored is tested in a temporary folder,
 * where it writes account.json or, given no account, deletes it. Tests start from fresh_sign_in
 * and add just the fields they are about. The text is compared byte for byte, so a change in key
 * order, indentation or escaping fails here even if the file would still read back.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "launcher/account/stored.hpp"
#include "tests/support/temp_dir.hpp"

namespace orvane_launcher::account {
namespace {

namespace fs = std::filesystem;
using launcher_core::GameApiSession;
using launcher_core::WaitlistPlace;

using test_support::mode_of;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The smallest account: admin stays unset and the four maps stay empty, which is the case the
// first test spells out.
Stored fresh_sign_in() {
  Stored stored;
  stored.issuer = "https://accounts.orvane.example";
  stored.subject = "u-1";
  stored.label = "a@b.example";
  stored.token = "launcher-token";
  return stored;
}

TEST(StoredTest, AFreshSignInIsWrittenWithoutAdminAndWithEmptyMaps) {
  test_support::TempDir dir;
  ASSERT_TRUE(write_stored(dir.path(), fresh_sign_in()).has_value());

  // An unset admin leaves its key out altogether, whereas an empty map is still written as {}. The
  // text ends at the closing brace, with no newline after it.
  EXPECT_EQ(dir.read("account.json"),
            "{\n"
            "  \"issuer\": \"https://accounts.orvane.example\",\n"
            "  \"subject\": \"u-1\",\n"
            "  \"label\": \"a@b.example\",\n"
            "  \"token\": \"launcher-token\",\n"
            "  \"games\": {},\n"
            "  \"allowed\": {},\n"
            "  \"game_api\": {},\n"
            "  \"waitlist\": {}\n"
            "}");
  EXPECT_EQ(mode_of(dir / "account.json"), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"account.json"});
}

TEST(StoredTest, EveryKeyInItsOrderAndNesting) {
  Stored stored = fresh_sign_in();
  stored.label = "Zo\u00eb \"Z\"";
  stored.games = {{"ember-tide", "gs-1"}};
  // False is a known answer and must be written; only an unset value drops the key. It lands
  // between "games" and "allowed".
  stored.admin = false;
  stored.allowed = {{"ember-tide", true}};
  stored.game_api = {{"ember-tide", GameApiSession{"https://ember.example", "api-1"}}};
  // The two numbers come out as "place" and "of", so 3 and 10 differ to expose a swap.
  stored.waitlist = {{"ember-tide", WaitlistPlace{WaitlistPlace::Waiting{3, 10}}}};

  EXPECT_EQ(stored_json(stored),
            "{\n"
            "  \"issuer\": \"https://accounts.orvane.example\",\n"
            "  \"subject\": \"u-1\",\n"
            "  \"label\": \"Zo\u00eb \\\"Z\\\"\",\n"
            "  \"token\": \"launcher-token\",\n"
            "  \"games\": {\n"
            "    \"ember-tide\": \"gs-1\"\n"
            "  },\n"
            "  \"admin\": false,\n"
            "  \"allowed\": {\n"
            "    \"ember-tide\": true\n"
            "  },\n"
            "  \"game_api\": {\n"
            "    \"ember-tide\": {\n"
            "      \"api\": \"https://ember.example\",\n"
            "      \"token\": \"api-1\"\n"
            "    }\n"
            "  },\n"
            "  \"waitlist\": {\n"
            "    \"ember-tide\": {\n"
            "      \"status\": \"waiting\",\n"
            "      \"place\": 3,\n"
            "      \"of\": 10\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(StoredTest, WaitlistVariantsAreWrittenByTheirStatus) {
  Stored stored = fresh_sign_in();
  stored.waitlist = {{"hollowmere", WaitlistPlace{WaitlistPlace::NotJoined{}}}};
  // The search text runs from the indentation to the newline after the closing brace, so it also
  // proves that these variants carry no "place" or "of" and that a sole entry has no comma after
  // it.
  EXPECT_NE(stored_json(stored).find("    \"hollowmere\": {\n      \"status\": \"notJoined\"\n    }\n"),
            std::string::npos);
  stored.waitlist = {{"hollowmere", WaitlistPlace{WaitlistPlace::Off{}}}};
  EXPECT_NE(stored_json(stored).find("    \"hollowmere\": {\n      \"status\": \"off\"\n    }\n"), std::string::npos);
}

// Sets admin, fills every map and uses all three waitlist variants used in this file, so a field
// that is written but not read, or the reverse, breaks the equality.
TEST(StoredTest, WhatIsWrittenReadsBack) {
  Stored stored = fresh_sign_in();
  stored.games = {{"ember-tide", "gs-1"}, {"hollowmere", "gs-2"}, {"signal-drift", "gs-3"}};
  stored.admin = true;
  stored.allowed = {{"ember-tide", true}, {"hollowmere", false}};
  stored.game_api = {{"ember-tide", GameApiSession{"https://ember.example", "api-1"}}};
  stored.waitlist = {{"ember-tide", WaitlistPlace{WaitlistPlace::Waiting{1, 2}}},
                     {"hollowmere", WaitlistPlace{WaitlistPlace::NotJoined{}}},
                     {"signal-drift", WaitlistPlace{WaitlistPlace::Off{}}}};
  auto read = read_stored(stored_json(stored));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(*read, stored);
}

TEST(StoredTest, ReadingTable) {
  // The four required keys without braces, so that a row can append further keys or leave the
  // object as it is.
  const std::string head = R"("issuer":"i","subject":"s","label":"l","token":"t")";
  struct Case {
    std::string bytes;
    bool reads;
  };
  // Unknown keys and trailing white space are accepted, and so is a null admin, which means
  // unknown; a null map is refused. A repeated game inside a map is allowed, but a repeated
  // "token" at the top level is not. Missing keys, wrong types, an unknown waitlist status and
  // text after the object fail the whole read. The row with \xc3 holds the first byte of a
  // two-byte UTF-8 character without its second, so it is not valid text.
  const Case cases[] = {
      {"{" + head + "}", true},
      {"{" + head + R"(,"admin":null,"other":[1,{}]})", true},
      {"{" + head + "} \n", true},
      {"{" + head + R"(,"games":{"g":"a","g":"b"}})", true},  // a map keeps the later value
      {R"({"issuer":"i","subject":"s","label":"l"})", false},
      {"{" + head + R"(,"token":"u"})", false},
      {"{" + head + R"(,"admin":"yes"})", false},
      {"{" + head + R"(,"games":null})", false},
      {"{" + head + R"(,"allowed":{"g":1}})", false},
      {"{" + head + R"(,"game_api":{"g":{"api":"a"}}})", false},
      {"{" + head + R"(,"waitlist":{"g":{"status":"waiting","place":1}}})", false},
      {"{" + head + R"(,"waitlist":{"g":{"status":"joined"}}})", false},
      {"{" + head + "} x", false},
      {"{\"issuer\":\"\xc3\",\"subject\":\"s\",\"label\":\"l\",\"token\":\"t\"}", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_stored(c.bytes).has_value(), c.reads) << c.bytes;

  // The table tells only whether a text reads; here the values count. Of "a" and "b" for the same
  // game the later "b" stays, and a written false is kept apart from the absent admin checked
  // below.
  auto later = read_stored("{" + head + R"(,"games":{"g":"a","g":"b"},"admin":false})");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->games.at("g"), "b");
  EXPECT_EQ(later->admin, false);
  auto unknown = read_stored("{" + head + "}");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->admin, std::nullopt);
}

TEST(StoredTest, NoAccountDeletesTheFileAndAMissingFileIsFine) {
  test_support::TempDir dir;
  ASSERT_TRUE(write_stored(dir.path(), fresh_sign_in()).has_value());
  // No account means signed out: the file itself goes, instead of being emptied.
  ASSERT_TRUE(write_stored(dir.path(), std::nullopt).has_value());
  EXPECT_FALSE(fs::exists(dir / "account.json"));
  // The file is gone by now, so this second deletion finds nothing and must still succeed; callers
  // need not check first.
  EXPECT_TRUE(write_stored(dir.path(), std::nullopt).has_value());
}

TEST(StoredTest, AFailedDeletionIsTheSystemsError) {
  test_support::TempDir dir;
  // The inner folder also keeps "account.json" from being empty, so a removal that accepts empty
  // folders would fail as well.
  fs::create_directories(dir / "account.json" / "inside");  // a folder cannot be unlinked
  auto removed = write_stored(dir.path(), std::nullopt);
  ASSERT_FALSE(removed.has_value());
  // Only a missing file counts as success; any other refusal has to reach the caller, or an
  // account would seem deleted while its file remains.
  EXPECT_EQ(removed.error().kind(), launcher_core::IoError::Kind::Os);
}

}  // namespace
}  // namespace orvane_launcher::account
