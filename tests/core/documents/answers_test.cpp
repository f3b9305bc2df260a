/*
 * Checks how JSON answers become typed records (sessions, waitlist places, game API sessions and
 * two small ones) and pins the exact text of their errors. Two helpers reduce a read to one
 * string, "ok" or the error text, so tables of input and expected text can drive the session and
 * waitlist tests. Error texts include line and column, so a case also fails when a fault is
 * noticed earlier or later than before.
 */
#include "core/documents/answers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/reader.hpp"

namespace launcher_core {
namespace {

std::string session_error(std::string_view bytes) {
  auto session = read_session(bytes);
  return session ? "ok" : session.error().text();
}

TEST(AnswersTest, SessionDefaultsAndErrors) {
  auto minimal = read_session(std::string_view(R"({"subject":"s","game":"launcher","isAnonymous":false})"));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, (Session{"s", "launcher", false, std::nullopt, std::nullopt, {}, std::nullopt, false}));
  auto full = read_session(std::string_view(
      R"(["s","g",true,"tok","e@x",["google"],"p@x",true])"));
  // The streamed text is evaluated only when the check fails, so error() is not called on a
  // session that was read.
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(*full, (Session{"s", "g", true, "tok", "e@x", {"google"}, "p@x", true}));

  // The column shows when a fault is noticed. A missing field is known only at the closing brace:
  // `{"subject":"s","game":"g"}` is 26 bytes long and fails at column 26. A repeated key fails at
  // its own closing quote, column 24, before its value is read. A bad byte passes inside the value
  // of an unknown key but not inside the key.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"subject":"s","game":"g","isAnonymous":true,"sessionToken":null,"x":{"y":[1,"\u00e9"]}})", "ok"},
      {R"(["s","g",true])", "ok"},
      {R"({"subject":"s","game":"g"})", "missing field `isAnonymous` at line 1 column 26"},
      {R"({"isAnonymous":true})", "missing field `subject` at line 1 column 20"},
      {R"({"subject":"s","game":"g","isAnonymous":true,"providers":null})",
       "invalid type: null, expected a sequence at line 1 column 61"},
      {R"(["s","g"])", "invalid length 2, expected struct Session with 8 elements at line 1 column 9"},
      {R"({"subject":"s","subject":"t"})", "duplicate field `subject` at line 1 column 24"},
      {"{\"subject\":\"\xFF\"}", "invalid unicode code point at line 1 column 14"},
      {"{\"subject\":\"s\",\"game\":\"g\",\"isAnonymous\":true,\"other\":\"\xFF\"}", "ok"},
      {"{\"\xFF\":1}", "invalid unicode code point at line 1 column 4"},
      {R"({"subject":"s","game":"g","isAnonymous":true} x)", "trailing characters at line 1 column 47"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(session_error(bytes), expected) << bytes;
  // Indexes follow field order from 0. With eight fields, 8 is one past the last index and means
  // no match; letter case counts.
  EXPECT_EQ(Session::match_field("providerEmail"), 6u);
  EXPECT_EQ(Session::match_field("Subject"), 8u);
}

// "ok {variant}" or the error text of a whole `waitlist` map.
std::string places(std::string_view bytes) {
  platform::json::Reader reader(bytes, platform::json::Input::Bytes);
  auto map = read_waitlist_places(reader);
  if (!map) return map.error().text();
  // The end of the input is checked in a separate step after the map, so its error comes from the
  // reader and not from the map result.
  if (!reader.finish()) return reader.error().text();
  std::string out = "ok";
  for (const auto& [game, place] : *map) {
    out += " " + game + "=";
    if (auto* waiting = std::get_if<WaitlistPlace::Waiting>(&place.value)) {
      out += std::to_string(waiting->place) + "/" + std::to_string(waiting->of);
    } else {
      out += std::holds_alternative<WaitlistPlace::NotJoined>(place.value) ? "notJoined" : "off";
    }
  }
  return out;
}

// `place` and `of` may come before the status, so they can be judged only once it is known. A
// stray `place` beside `notJoined` is accepted for the same reason.
TEST(AnswersTest, WaitlistPlacesAreToldApartByStatus) {
  // Faults of the status are placed where they occur, such as column 29 for its second key. Faults
  // of `place` and `of` are placed where the outer map stopped reading: column 36 when its closing
  // brace follows the entry and is consumed, but column 25, the end of the entry, when a comma
  // follows.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"g":{"place":3,"of":10,"status":"waiting"}})", "ok g=3/10"},
      {R"({"g":{"status":"notJoined","place":3}})", "ok g=notJoined"},
      {R"({"g":{"status":"off","x":[{"y":null}]}})", "ok g=off"},
      {R"({"g":["waiting",1,2]})", "ok g=1/2"},
      {R"({"g":["off"]})", "ok g=off"},
      {R"({"g":{"status":"off"},"g":{"status":"waiting","place":1,"of":1}})", "ok g=1/1"},
      {R"({"g":{"status":"waiting","place":1}})", "missing field `of` at line 1 column 36"},
      {R"({"g":{"status":"waiting"},"h":{"status":"off"}})", "missing field `place` at line 1 column 25"},
      {R"({"g":{"status":"waiting","place":-1,"of":2}})", "invalid value: integer `-1`, expected u64 at line 1 column 44"},
      {R"({"g":{"place":-0,"of":1,"status":"waiting"}})", "ok g=0/1"},
      {R"({"g":["waiting",-0,-0]})", "ok g=0/0"},
      {R"({"g":{"status":"waiting","place":-0.0,"of":2}})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 46"},
      {R"({"g":{"status":"waiting","place":"1","of":2}})", "invalid type: string \"1\", expected u64 at line 1 column 45"},
      {R"({"g":{"status":"waiting","place":1,"place":1,"of":2}})", "duplicate field `place` at line 1 column 53"},
      {R"({"g":{"status":"Waiting"}})",
       "unknown variant `Waiting`, expected one of `waiting`, `notJoined`, `off` at line 1 column 24"},
      {R"({"g":{"status":"off","status":"off"}})", "duplicate field `status` at line 1 column 29"},
      {R"({"g":{"place":1}})", "missing field `status` at line 1 column 16"},
      {R"({"g":[]})", "missing field `status` at line 1 column 7"},
      {R"({"g":["waiting",1]})", "invalid length 1, expected struct variant WaitlistPlace::Waiting with 2 elements at line 1 column 19"},
      {R"({"g":["waiting",1,2,3]})", "invalid length 3, expected 2 elements in sequence at line 1 column 23"},
      {R"({"g":["off",1]})", "invalid length 1, expected 0 elements in sequence at line 1 column 15"},
      {R"({"g":null})", "invalid type: null, expected internally tagged enum WaitlistPlace at line 1 column 9"},
      {R"({"g":{"status":5}})", "invalid type: integer `5`, expected variant identifier at line 1 column 16"},
      {"{\"g\":{\"status\":\"off\",\"x\":\"\xFF\"}}", "invalid unicode code point at line 1 column 28"},
      {"null", "invalid type: null, expected a map at line 1 column 4"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(places(bytes), expected) << bytes;
}

TEST(AnswersTest, GameApiSessionsKeepTheLaterEntry) {
  // The two entries use different forms, object and array, and the second still replaces the first
  // whole.
  platform::json::Reader reader(R"({"g":{"api":"a","token":"1"},"g":["b","2"]})", platform::json::Input::Bytes);
  auto map = read_game_api_sessions(reader);
  ASSERT_TRUE(map) << map.error().text();
  ASSERT_EQ(map->size(), 1u);
  EXPECT_EQ(map->at("g"), (GameApiSession{"b", "2"}));
}

TEST(AnswersTest, DetailAndStanding) {
  {
    platform::json::Reader reader(R"({"other":1})", platform::json::Input::Bytes);
    EXPECT_EQ(Detail::from_json(reader).error().text(), "missing field `code` at line 1 column 11");
  }
  {
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one. The fault is reported at
    // the closing quote: nine bytes come before the text, two are in it, and the quote is column
    // 12.
    platform::json::Reader reader("{\"code\":\"\xC3\x28\"}", platform::json::Input::Bytes);
    EXPECT_EQ(Detail::from_json(reader).error().text(), "invalid unicode code point at line 1 column 12");
  }
  {
    platform::json::Reader reader(R"({"canPlay":"true"})", platform::json::Input::Bytes);
    EXPECT_EQ(Standing::from_json(reader).error().text(),
              "invalid type: string \"true\", expected a boolean at line 1 column 17");
  }
  {
    platform::json::Reader reader(R"([true])", platform::json::Input::Bytes);
    auto standing = Standing::from_json(reader);
    ASSERT_TRUE(standing);
    EXPECT_TRUE(standing->can_play);
  }
}

}  // namespace
}  // namespace launcher_core
