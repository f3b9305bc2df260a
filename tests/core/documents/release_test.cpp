/*
 * Checks the release document in both directions: text is read into a record and the record is
 * written back in its compact form. The read helper chains the two, so one table row proves both
 * that an input is accepted and what it is normalized to, or which error it gives at which column.
 * Further tests cover the fields that are left out when writing, timestamps that keep their text,
 * platform names, and reading a release from the middle of a larger document.
 */
#include "core/documents/release.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/reader.hpp"

namespace launcher_core {
namespace {

constexpr std::string_view kExample =
    R"({"schema":1,"kind":"release","game":"sample-game","channel":"stable","platform":"linux-x64","version":"1.4.2","publishedAt":"2026-11-07T19:19:08.000Z","launch":{"path":"bin/sample","args":["--windowed"]},"files":[{"path":"bin/sample","sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","size":3,"executable":true},{"path":"data/empty.txt","sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","size":0}]})";

// The members before and after the place of the optional `source`, without outer braces, so that a
// case can insert members between them.
constexpr std::string_view kHead =
    R"("schema":1,"kind":"release","game":"g","channel":"stable","platform":"linux-x64","version":"1","publishedAt":"2026-11-07T19:19:08Z")";
constexpr std::string_view kTail = R"("launch":{"path":"p","args":[]},"files":[])";

// With an empty argument the result is the same text as kPlain.
std::string object(std::string_view middle) {
  return "{" + std::string(kHead) + "," + std::string(middle) + (middle.empty() ? "" : ",") + std::string(kTail) + "}";
}

// "ok {compact form}" or the error text.
std::string read(std::string_view text) {
  auto release = read_release_document(text);
  return release ? "ok " + release->to_json() : release.error().text();
}

constexpr std::string_view kPlain =
    R"({"schema":1,"kind":"release","game":"g","channel":"stable","platform":"linux-x64","version":"1","publishedAt":"2026-11-07T19:19:08Z","launch":{"path":"p","args":[]},"files":[]})";

TEST(ReleaseTest, TheExampleWritesItsExactBytes) {
  Release release;
  release.schema = 1;
  release.kind = "release";
  release.game = "sample-game";
  release.channel = "stable";
  release.platform = Platform::LinuxX64;
  release.version = "1.4.2";
  release.published_at = *Timestamp::parse("2026-11-07T19:19:08.000Z");
  release.launch = Launch{"bin/sample", {"--windowed"}};
  // The second file is not executable, so its `executable` key must be absent from the written
  // text.
  release.files = {
      {"bin/sample", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 3, true},
      {"data/empty.txt", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 0, false},
  };
  const std::string written = release.to_json();
  EXPECT_EQ(written.size(), 450u);
  EXPECT_EQ(written, kExample);
  EXPECT_EQ(read(kExample), "ok " + std::string(kExample));
}

TEST(ReleaseTest, ReadingAndWritingEdgeCases) {
  const std::string plain = "ok " + std::string(kPlain);
  // Inserts `source` just before `launch`, the place where the writer puts it when it is set.
  const std::string with_source_x = "ok " + std::string(kPlain).insert(kPlain.find(",\"launch\""), R"(,"source":"x")");
  const std::pair<std::string, std::string> cases[] = {
      // Order, extra keys and escapes never reach the written form.
      {R"({"files":[],"notes":{"a":[1,{"b":null}]},"launch":{"args":[],"path":"p"},"publishedAt":"2026-11-07T19:19:08Z","version":"1","platform":"linux-x64","channel":"stable","game":"g","kind":"release","schema":1})",
       plain},
      {object(R"("source":null)"), plain},
      {object(R"("source":"x")"), with_source_x},
      {object(R"("Schema":2)"), plain},
      {R"({"\u0073chema":1,"kind":"release","game":"g","channel":"stable","platform":"linux-x64","version":"1","publishedAt":"2026-11-07T19:19:08Z","launch":{"path":"p","args":[]},"files":[]})",
       plain},
      {R"({"Schema":1,"kind":"release"})", "missing field `schema` at line 1 column 29"},
      {R"({"schema":1,"game":"g"})", "missing field `kind` at line 1 column 23"},
      {object(R"("game":"h")"), "duplicate field `game` at line 1 column 139"},
      {object(R"("source":null,"source":null)"), "duplicate field `source` at line 1 column 155"},
      {"{\"kind\":\"a\\/b\\tc\"," + std::string(kHead).substr(11, 0) + "\"schema\":1,\"game\":\"g\",\"channel\":\"c\",\"platform\":\"linux-x64\",\"version\":\"1\",\"publishedAt\":\"2026-11-07T19:19:08Z\"," + std::string(kTail) + "}",
       R"(ok {"schema":1,"kind":"a/b\tc","game":"g","channel":"c","platform":"linux-x64","version":"1","publishedAt":"2026-11-07T19:19:08Z","launch":{"path":"p","args":[]},"files":[]})"},
      {R"({"notes":[1,]})", "trailing comma at line 1 column 13"},
      {R"({"notes":{"a":1,}})", "trailing comma at line 1 column 17"},
      {"{\"kind\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      // Numbers.
      {R"({"schema":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
      {R"({"schema":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {std::string(kPlain).replace(10, 1, "-0"), "ok " + std::string(kPlain).replace(10, 1, "0")},
      {R"({"schema":-0.0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 14"},
      {R"({"schema":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      // Platforms.
      {R"({"platform":"Linux-x64"})",
       "unknown variant `Linux-x64`, expected one of `darwin-universal`, `darwin-arm64`, `darwin-x64`, "
       "`win32-x64`, `win32-arm64`, `linux-x64`, `linux-arm64` at line 1 column 23"},
      {R"({"platform":5})", "expected value at line 1 column 13"},
      {R"({"platform":null})", "expected value at line 1 column 13"},
      {R"({"platform":{}})", "expected value at line 1 column 14"},
      {R"({"platform":{"linux-x64":1}})", "invalid type: integer `1`, expected unit at line 1 column 26"},
      {R"({"platform":{"linux-x64":null,"x":null}})", "expected value at line 1 column 29"},
      {R"({"platform":{"linux-x64":null})", "EOF while parsing an object at line 1 column 30"},
      // Records and lists of the wrong kind.
      {R"({"launch":null})", "invalid type: null, expected struct Launch at line 1 column 14"},
      {R"({"files":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"files":["x"]})", "invalid type: string \"x\", expected struct ReleaseFile at line 1 column 13"},
      {R"({"files":[["p","h"]]})", "invalid length 2, expected struct ReleaseFile with 4 elements at line 1 column 19"},
      {R"({"publishedAt":5})", "invalid type: integer `5`, expected a string at line 1 column 16"},
      {R"({"publishedAt":"2026-11-07"})", "\"2026-11-07\" is not an ISO 8601 time in UTC at line 1 column 28"},
      {R"({"publishedAt":"2026-11-07\u0009"})", "\"2026-11-07\\t\" is not an ISO 8601 time in UTC at line 1 column 34"},
      // Array form.
      {R"([1,"release","g","stable","linux-x64","1","2026-11-07T19:19:08Z",null,["p",[]],[]])", plain},
      {R"([1,"release","g","stable","linux-x64","1","2026-11-07T19:19:08Z",null,["p",[]]])",
       "invalid length 9, expected struct Release with 10 elements at line 1 column 79"},
      {R"([1,"release","g","stable","linux-x64","1","2026-11-07T19:19:08Z"])",
       "invalid length 8, expected struct Release with 10 elements at line 1 column 65"},
      {R"([1,"release","g","stable","linux-x64","1","2026-11-07T19:19:08Z",null,["p",[]],[],1])",
       "trailing characters at line 1 column 83"},
      {R"([1,"release","g","stable","linux-x64","1","2026-11-07T19:19:08Z",null,["p",[]],[],])",
       "trailing comma at line 1 column 83"},
      {"[]", "invalid length 0, expected struct Release with 10 elements at line 1 column 2"},
      {R"([1,"release","g","stable","linux-x64","1","2026-11-07T19:19:08Z",null,["p",[]],[["a","h",1]]])",
       R"(ok {"schema":1,"kind":"release","game":"g","channel":"stable","platform":"linux-x64","version":"1","publishedAt":"2026-11-07T19:19:08Z","launch":{"path":"p","args":[]},"files":[{"path":"a","sha256":"h","size":1}]})"},
      // Whole documents.
      {"", "EOF while parsing a value at line 1 column 0"},
      {std::string(kPlain) + " \n", plain},
      {std::string(kPlain) + " x", "trailing characters at line 1 column 178"},
      {"5", "invalid type: integer `5`, expected struct Release at line 1 column 1"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(read(input), expected) << input;
}

TEST(ReleaseTest, ExecutableIsWrittenOnlyWhenTrue) {
  // An explicit false is dropped on writing, so the first two inputs give the same text. The key
  // is written last wherever it stood in the input.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"path":"a","sha256":"h","size":1,"executable":false})", R"({"path":"a","sha256":"h","size":1})"},
      {R"({"path":"a","sha256":"h","size":1})", R"({"path":"a","sha256":"h","size":1})"},
      {R"({"executable":true,"path":"a","sha256":"h","size":1})", R"({"path":"a","sha256":"h","size":1,"executable":true})"},
  };
  for (const auto& [file, written] : cases) {
    // Replaces the 10 characters of `"files":[]` with a list of one file. The position is searched
    // in a second object(""), which has the same text, so it fits the first.
    const std::string text = object("").replace(object("").find(R"("files":[])"), 10, "\"files\":[" + file + "]");
    const std::string got = read(text);
    // Looks only for the files list, since the rest of the document does not change between cases.
    EXPECT_NE(got.find("\"files\":[" + written + "]"), std::string::npos) << got;
  }
}

TEST(ReleaseTest, TimestampTextsStayAsRead) {
  auto plain = read_release_document(object(""));
  // `08Z` occurs once in the text, at the end of the publish time, so only the fraction of a
  // second is added.
  auto millis = read_release_document(std::string(object("")).replace(object("").find("08Z"), 3, "08.000Z"));
  ASSERT_TRUE(plain && millis);
  // Timestamps compare by the moment they name, but each keeps the text it was read from, and the
  // writer uses that text. Two releases with equal times can therefore differ in their written
  // bytes.
  EXPECT_EQ(plain->published_at, millis->published_at);
  EXPECT_NE(plain->to_json(), millis->to_json());
}

TEST(ReleaseTest, PlatformNamesAndLauncherPlatforms) {
  EXPECT_EQ(platform_name(Platform::DarwinUniversal), "darwin-universal");
  EXPECT_EQ(platform_name(Platform::LinuxArm64), "linux-arm64");
  EXPECT_EQ(match_platform_name("win32-arm64"), Platform::Win32Arm64);
  // Names are matched with letter case, and an unknown name gives an empty result.
  EXPECT_FALSE(match_platform_name("LINUX-X64"));
  // The launcher's own platforms are a separate, shorter list than the names a release may use.
  EXPECT_EQ(schema::launcher_platforms(), std::vector<Platform>{Platform::LinuxX64});
}

TEST(ReleaseTest, ReadsAtTheReadersPositionAndCloneIsDeep) {
  // The release is the first element of an array and is followed by `,1`, so reading must start
  // inside the text and stop right after the object. A reader that insisted on the end of the
  // input would fail here.
  const std::string text = "[" + std::string(kExample) + ",1]";
  platform::json::Reader reader(text);
  // Steps into the array and on to its first element, which leaves the reader at the opening brace
  // of the release.
  ASSERT_EQ(reader.peek(), '[');
  ASSERT_TRUE(reader.enter());
  bool more = false;
  ASSERT_TRUE(reader.next_element(more));
  auto release = Release::from_json(reader);
  ASSERT_TRUE(release) << release.error().text();
  Release copy = release->clone();
  // Changes a file entry and the launch arguments in the copy; if the clone shared either with the
  // original, the original's text would no longer equal kExample.
  copy.files[0].path = "changed";
  copy.launch.args.clear();
  EXPECT_EQ(release->to_json(), kExample);
}

}  // namespace
}  // namespace launcher_core
