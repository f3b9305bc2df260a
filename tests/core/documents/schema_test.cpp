/*
 * Pins down the exact error text that the release and catalog rules return, and which rule speaks
 * first when several are broken. Small helpers build documents that pass, and the table tests copy
 * one, break it in a named way and compare the message as a whole string. The early tests call
 * single checks on paths, identifiers, text lengths, folder names, URLs and file lists; the later
 * ones run whole documents through validate_release and validate_catalog, where those same
 * messages come back. Rewording a message or reordering checks in the validators therefore shows
 * up here as a failed row.
 */
#include "core/documents/schema.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace launcher_core::schema {
namespace {

// "" stands for success in the tables below.
std::string outcome(const RuleResult& result) { return result ? std::string() : result.error(); }

// The count is of pieces, not of bytes or characters: repeat("a/", 511) is 1022 bytes, and 200
// copies of a two-byte letter are 400 bytes but 200 characters. A count of 0 gives an empty
// string.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Sixty-four lowercase hex digits have the form the hash rule accepts. The parentheses matter:
// with braces, the string would be built from a list of two characters instead of 64 copies of
// one.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// Gives a file entry that passes the per-file rules as long as its path does, so a case only has
// to spell out what it wants to break. The executable flag is off by default; a launch file on
// Linux needs it passed as true.
ReleaseFile file(std::string path, bool executable = false, std::uint64_t size = 1) {
  ReleaseFile f;
  f.path = std::move(path);
  f.sha256 = kHashA;
  f.size = size;
  f.executable = executable;
  return f;
}

// The cases below rely on this layout: files[0] is the launch file, with its executable flag set,
// and files[1] is a plain data file that can be broken without touching the launch rules. The
// launch path must match files[0] letter for letter, and the platform is Linux, where the flag is
// required.
Release sample_release() {
  Release release;
  release.schema = 1;
  release.kind = "release";
  release.game = "sample-game";
  release.channel = "stable";
  release.platform = Platform::LinuxX64;
  release.version = "1.4.2";
  release.launch.path = "bin/sample";
  release.launch.args = {"--windowed"};
  release.files = {file("bin/sample", true), file("data/empty.txt")};
  return release;
}

// A path may break several rules, and the table fixes which one is reported. Total length comes
// before segment length: 1024 letters in one segment fit the total and fail on the segment, while
// 1025 units in short segments fail on the total. A forbidden character comes before the
// absolute-path rule, as "/c:/game" shows, and "/bin/game" is called absolute rather than said to
// have an empty segment.
TEST(ReleasePathTest, GivesTheFirstReason) {
  // Lengths are counted in UTF-16 units, and this character tells the possible counts apart: four
  // bytes, two units, one code point. 127 of them plus one letter make 254 + 1 = 255 units, the
  // longest segment allowed, and 128 make 256 and fail. For the total, four segments of 254 units
  // with their slashes are 1020, and two more characters bring it to exactly 1024.
  const std::string astral = "\xF0\x9F\x8E\xAE";  // U+1F3AE, two UTF-16 units
  const struct {
    // Held as std::string so that a case can carry a NUL byte: the row with an explicit length of
    // 3 keeps "a\0b" whole, where a plain literal would stop after the "a".
    std::string path;
    // For reserved names the message repeats the whole segment as written, so "data/Aux.tar.gz"
    // reports Aux.tar.gz. The name is compared without letter case and only up to the first dot,
    // which is why "nul.txt" is refused while "my.con" and "con-fig.txt" pass.
    std::string reason;
  } cases[] = {
      {"bin/game", ""},
      {"", "is empty"},
      {std::string(1024, 'a'), "has a segment longer than 255 characters"},
      {repeat("abcdefg/", 127) + "abcdefg", ""},  // 1023 units
      {repeat("abcdefg/", 128) + "a", "is longer than 1024 characters"},
      {repeat("a/", 511) + "ab", ""},  // 1024 units
      {repeat("a/", 511) + "abc", "is longer than 1024 characters"},
      {repeat(repeat(astral, 127) + "/", 4) + repeat(astral, 2), ""},  // 1024 units
      {repeat(repeat(astral, 127) + "/", 4) + repeat(astral, 2) + "x", "is longer than 1024 characters"},
      {repeat(astral, 127) + "a", ""},  // a segment of 255 units
      {repeat(astral, 128), "has a segment longer than 255 characters"},
      {std::string(255, 'a'), ""},
      {std::string(256, 'a'), "has a segment longer than 255 characters"},
      {"cafe\xCC\x81.txt", "is not in Unicode normal form C"},  // e + combining acute
      {"caf\xC3\xA9.txt", ""},                                  // precomposed
      {"a\"b", "contains a character some systems do not allow in a file name"},
      {"a*b", "contains a character some systems do not allow in a file name"},
      {"a<b", "contains a character some systems do not allow in a file name"},
      {"a>b", "contains a character some systems do not allow in a file name"},
      {"a?b", "contains a character some systems do not allow in a file name"},
      {"a\\b", "contains a character some systems do not allow in a file name"},
      {"a|b", "contains a character some systems do not allow in a file name"},
      {"a\tb", "contains a character some systems do not allow in a file name"},
      {std::string("a\0b", 3), "contains a character some systems do not allow in a file name"},
      {"a\x7F", "contains a character some systems do not allow in a file name"},
      {"/bin/game", "is absolute"},
      {"/c:/game", "contains a character some systems do not allow in a file name"},
      {"bin/", "has an empty segment"},
      {"bin//game", "has an empty segment"},
      {"./game", "has a . or .. segment"},
      {"bin/../game", "has a . or .. segment"},
      {"...", "has a segment ending in a dot or a space"},
      {"game.", "has a segment ending in a dot or a space"},
      {"bin /game", "has a segment ending in a dot or a space"},
      {"data/Aux.tar.gz", "uses the reserved Windows name Aux.tar.gz"},
      {"CON", "uses the reserved Windows name CON"},
      {"nul.txt", "uses the reserved Windows name nul.txt"},
      {"com0", "uses the reserved Windows name com0"},
      {"LPT9.log", "uses the reserved Windows name LPT9.log"},
      {"COM\xC2\xB9.dat", "uses the reserved Windows name COM\xC2\xB9.dat"},
      {"lpt\xC2\xB3", "uses the reserved Windows name lpt\xC2\xB3"},
      {"com10", ""},
      {"auxiliary", ""},
      {"con-fig.txt", ""},
      {"my.con", ""},
      {"\xC4\xB0" "ux", ""},      // dotted capital I lowers to two characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(check_release_path(c.path)), c.reason) << c.path;
  }
}

// A dash may not come first but may end the text or be doubled. Upper case, underscores and
// non-ASCII letters are refused, and so is empty text.
TEST(IdentifierTest, AdmitsLowercaseLettersDigitsAndDashes) {
  const struct {
    std::string text;
    // The limit is inclusive and chosen by the caller: 63 letters pass with a limit of 63 and 64
    // do not. Game ids use 63 and channels 32, as the boundary cases here and in the release table
    // show.
    std::size_t max;
    bool admitted;
  } cases[] = {
      {"sample-game", 63, true},   {std::string(63, 'a'), 63, true}, {std::string(64, 'a'), 63, false},
      {"", 63, false},             {"-game", 63, false},             {"game-", 63, true},
      {"a--b", 63, true},          {"9lives", 63, true},             {"Game", 63, false},
      {"game_x", 63, false},       {"g\xC3\xA9", 63, false},         {std::string(32, 'c'), 32, true},
      {std::string(33, 'c'), 32, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_identifier(c.text, c.max), c.admitted) << c.text;
  }
  EXPECT_EQ(outcome(check_game_id("-x")), "game id \"-x\" is not lowercase letters, digits and dashes");
  // The tab must appear in the message as a backslash and a "t", not as a raw control character,
  // so quoted input stays readable on one line.
  EXPECT_EQ(outcome(check_game_id("a\tb")), "game id \"a\\tb\" is not lowercase letters, digits and dashes");
  // 33 letters would pass as a game id, so this row also shows that the channel check applies its
  // own, shorter limit.
  EXPECT_EQ(outcome(check_channel(std::string(33, 'c'))),
            "channel \"" + std::string(33, 'c') + "\" is not lowercase letters, digits and dashes");
}

// The third and fourth arguments are the inclusive minimum and maximum. Empty text fails only when
// the minimum is above 0, and then gets its own wording instead of a length message.
TEST(TextLengthTest, CountsCodePoints) {
  EXPECT_EQ(outcome(check_text_length("a name", "", 1, 3)), "a name is empty");
  EXPECT_EQ(outcome(check_text_length("a name", "", 0, 3)), "");
  // Three euro signs take nine bytes, so passing with a maximum of 3 shows that characters are
  // counted and not bytes.
  EXPECT_EQ(outcome(check_text_length("a name", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 1, 3)), "");
  EXPECT_EQ(outcome(check_text_length("a name", "abcd", 1, 3)), "a name is longer than 3 characters");
}

// The limit is 96 characters, inclusive. "." and ".." are refused because they mean the current
// and the parent folder, while "..." passes here even though check_release_path refuses it as a
// segment. The two checks are not interchangeable.
TEST(VersionFolderNameTest, AdmitsTheVersionAlphabet) {
  const struct {
    std::string text;
    bool admitted;
  } cases[] = {
      {"1.4.2-0123456789-abcdef", true},
      {"...", true},
      {std::string(96, 'a'), true},
      {std::string(97, 'a'), false},
      {".", false},
      {"..", false},
      {"", false},
      {"1.0/x", false},
      {"1.0 x", false},
      {"v1+build_7", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_version_folder_name(c.text), c.admitted) << c.text;
  }
}

TEST(UrlRulesTest, JudgeSchemeHostPathQueryAndFragment) {
  const struct {
    std::string text;
    // The next three fields hold the expected message of one check each, empty where it accepts
    // the text. Text that cannot be parsed is "not a URL" for the address and origin checks, but
    // "not an https URL" for the URL check, which has a single wording for both failures.
    std::string url;
    std::string address;
    std::string origin;
  } cases[] = {
      {"https://games.example", "", "", ""},
      {"https://games.example/", "", "", ""},
      {"HTTPS://Games.Example:8443", "", "", ""},
      {"https://games.example/#top", "", "\"https://games.example/#top\" is not an https address", ""},
      {"https://games.example/play?x=1", "", "\"https://games.example/play?x=1\" is not an https address",
       "\"https://games.example/play?x=1\" is not an https origin"},
      {"https://games.example/?", "", "\"https://games.example/?\" is not an https address",
       "\"https://games.example/?\" is not an https origin"},
      {"https://games.example/#", "", "\"https://games.example/#\" is not an https address", ""},
      {"https://games.example/api", "", "", "\"https://games.example/api\" is not an https origin"},
      {"http://localhost:8080/waitlist", "\"http://localhost:8080/waitlist\" is not an https URL", "",
       "\"http://localhost:8080/waitlist\" is not an https origin"},
      {"http://127.0.0.1:9000", "\"http://127.0.0.1:9000\" is not an https URL", "", ""},
      {"http://0x7f.0.0.1/", "\"http://0x7f.0.0.1/\" is not an https URL", "", ""},
      {"http://LOCALHOST/", "\"http://LOCALHOST/\" is not an https URL", "", ""},
      {"http://games.example/", "\"http://games.example/\" is not an https URL",
       "\"http://games.example/\" is not an https address", "\"http://games.example/\" is not an https origin"},
      {"http://127.0.0.2/", "\"http://127.0.0.2/\" is not an https URL", "\"http://127.0.0.2/\" is not an https address",
       "\"http://127.0.0.2/\" is not an https origin"},
      {"ftp://games.example/", "\"ftp://games.example/\" is not an https URL",
       "\"ftp://games.example/\" is not an https address", "\"ftp://games.example/\" is not an https origin"},
      {"games.example", "\"games.example\" is not an https URL", "\"games.example\" is not a URL",
       "\"games.example\" is not a URL"},
      {"https://", "\"https://\" is not an https URL", "\"https://\" is not a URL", "\"https://\" is not a URL"},
      {"https://a b/", "\"https://a b/\" is not an https URL", "\"https://a b/\" is not a URL",
       "\"https://a b/\" is not a URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(check_https_url(c.text)), c.url) << c.text;
    EXPECT_EQ(outcome(check_https_address(c.text)), c.address) << c.text;
    EXPECT_EQ(outcome(check_https_origin(c.text)), c.origin) << c.text;
  }
}

// Paths are compared in lower case and by whole segments, so "ab/c" does not turn "a" into a
// folder. A duplicate is reported with the later path as written, while a clash is reported with
// the lower-cased folder path: "Data" with "data/x.bin" gives "data". Lower-casing is not case
// folding: folding would make both small sigmas equal, yet the row pairing them before ".txt"
// expects two different files.
TEST(FileListTest, IgnoresLetterCaseAndFindsFileFolderClashes) {
  const struct {
    // The order of the paths matters for a duplicate, since the message names the second one met.
    // A clash must be found both ways round, with the file listed before the folder's contents or
    // after them.
    std::vector<std::string> paths;
    std::string result;
  } cases[] = {
      {{}, ""},
      {{"Game.exe", "game.EXE"}, "game.EXE appears twice (letter case is ignored)"},
      {{"Data", "data/x.bin"}, "data is both a file and a folder"},
      {{"data/x.bin", "DATA"}, "data is both a file and a folder"},
      {{"a/b/c", "A/B"}, "a/b is both a file and a folder"},
      {{"a/b", "a/c", "a/d/e", "b/a"}, ""},
      {{"ab/c", "a"}, ""},
      {{"a/bc", "a/b"}, ""},
      // The duplicate check covers the whole list before any clash is looked at.
      {{"Data", "data/x.bin", "y", "Y"}, "Y appears twice (letter case is ignored)"},
      {{"\xC3\x84rger.txt", "\xC3\xA4rger.TXT"}, "\xC3\xA4rger.TXT appears twice (letter case is ignored)"},
      // Final sigma: ΑΣ lower-cases to ας at the end of a segment, to ασ before ".txt".
      {{"\xCE\x91\xCE\xA3/x", "\xCE\xB1\xCF\x82/x"}, "\xCE\xB1\xCF\x82/x appears twice (letter case is ignored)"},
      {{"\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82/x"}, "\xCE\xB1\xCF\x82 is both a file and a folder"},
      {{"\xCE\x91\xCE\xA3.txt", "\xCE\xB1\xCF\x83.txt"},
       "\xCE\xB1\xCF\x83.txt appears twice (letter case is ignored)"},
      {{"\xCE\x91\xCE\xA3.txt", "\xCE\xB1\xCF\x82.txt"}, ""},
      // Paths with and without non-ASCII letters share their folders.
      {{"DATA", "data/\xC3\xA4"}, "data is both a file and a folder"},
      {{"Data/\xC3\x84", "DATA/x", "data/\xC3\xA4"}, "data/\xC3\xA4 appears twice (letter case is ignored)"},
      {{"Data/\xC3\x84/x", "DATA/\xC3\xA4"}, "data/\xC3\xA4 is both a file and a folder"},
      // Deep trees: many folders on one path, met again from another path.
      {{repeat("d/", 300) + "x", repeat("D/", 299) + "D"}, repeat("d/", 299) + "d is both a file and a folder"},
      {{repeat("d/", 300) + "x", repeat("d/", 300) + "y", repeat("D/", 300) + "X"},
       repeat("D/", 300) + "X appears twice (letter case is ignored)"},
  };
  for (const auto& c : cases) {
    std::vector<ReleaseFile> files;
    // The entries differ in nothing but their path; they share one hash and size, so equal content
    // alone must not count as a duplicate.
    for (const auto& path : c.paths) files.push_back(file(path));
    // A vector has no stream output of its own, so PrintToString is needed to name the failing
    // row.
    EXPECT_EQ(outcome(check_file_list(files)), c.result) << ::testing::PrintToString(c.paths);
  }
}

// The baseline for the table below: if this fails, the rows there say little, since their message
// may come from the sample and not from their change.
TEST(ValidateReleaseTest, SampleReleasePasses) { EXPECT_EQ(outcome(validate_release(sample_release())), ""); }

// The rows with two faults fix the order of checks. Schema and kind share one message. Argument
// count comes before argument length, each file is checked for path, hash and size before the next
// file is looked at, and the comparison of files with each other waits until the single files have
// passed.
TEST(ValidateReleaseTest, GivesTheFirstRuleBroken) {
  using Change = std::function<void(Release&)>;
  const struct {
    std::string name;
    // An edit to a fresh sample. The lambdas index files[0] and files[1] directly, so the sample
    // must keep at least two files.
    Change change;
    std::string result;
  } cases[] = {
      {"schema 2", [](Release& r) { r.schema = 2; }, "it is not a release document of schema 1"},
      {"kind", [](Release& r) { r.kind = "Release"; }, "it is not a release document of schema 1"},
      {"game id before channel",
       [](Release& r) {
         // Two faults at once: a game id one letter over the limit and a channel with a capital.
         // The expected message names the id, so the id is judged first.
         r.game = std::string(64, 'g');
         r.channel = "Beta";
       },
       "game id \"" + std::string(64, 'g') + "\" is not lowercase letters, digits and dashes"},
      {"game id of 63", [](Release& r) { r.game = std::string(63, 'g'); }, ""},
      {"channel of 33", [](Release& r) { r.channel = std::string(33, 'c'); },
       "channel \"" + std::string(33, 'c') + "\" is not lowercase letters, digits and dashes"},
      {"version of 64", [](Release& r) { r.version = std::string(64, '1'); }, ""},
      {"version of 65", [](Release& r) { r.version = std::string(65, '1'); },
       "version \"" + std::string(65, '1') + "\" is not letters, digits, dots, plus signs and dashes"},
      {"version with dot first", [](Release& r) { r.version = ".1"; },
       "version \".1\" is not letters, digits, dots, plus signs and dashes"},
      {"version with plus first", [](Release& r) { r.version = "+1"; },
       "version \"+1\" is not letters, digits, dots, plus signs and dashes"},
      {"empty version", [](Release& r) { r.version = ""; },
       "version \"\" is not letters, digits, dots, plus signs and dashes"},
      {"version with two dots", [](Release& r) { r.version = "1..2+b-3"; }, ""},
      {"empty source", [](Release& r) { r.source = ""; }, ""},
      {"source of 200", [](Release& r) { r.source = repeat("\xC3\xA9", 200); }, ""},
      {"source of 201", [](Release& r) { r.source = std::string(201, 's'); }, "source is longer than 200 characters"},
      {"64 arguments", [](Release& r) { r.launch.args.assign(64, ""); }, ""},
      {"65 arguments counted before their length",
       [](Release& r) { r.launch.args.assign(65, std::string(2000, 'x')); }, "launch has more than 64 arguments"},
      {"argument of 1024 three-byte characters", [](Release& r) { r.launch.args = {repeat("\xE2\x82\xAC", 1024)}; },
       ""},
      {"argument of 1025", [](Release& r) { r.launch.args = {"", std::string(1025, 'x')}; },
       "a launch argument is longer than 1024 characters"},
      {"no files", [](Release& r) { r.files.clear(); }, "a release lists between 1 and 100000 files"},
      {"bad path", [](Release& r) { r.files[1].path = "data//empty.txt"; }, "data//empty.txt has an empty segment"},
      {"path before hash",
       [](Release& r) {
         // The colon in the path and the one-letter hash are both wrong; only the path is
         // reported.
         r.files[1].path = "data/a:b";
         r.files[1].sha256 = "x";
       },
       "data/a:b contains a character some systems do not allow in a file name"},
      {"upper-case hash", [](Release& r) { r.files[1].sha256 = std::string(63, 'a') + "A"; },
       "\"" + std::string(63, 'a') + "A\" is not a lowercase hex SHA-256"},
      {"63 hex digits", [](Release& r) { r.files[1].sha256 = std::string(63, 'a'); },
       "\"" + std::string(63, 'a') + "\" is not a lowercase hex SHA-256"},
      {"65 hex digits", [](Release& r) { r.files[1].sha256 = std::string(65, 'a'); },
       "\"" + std::string(65, 'a') + "\" is not a lowercase hex SHA-256"},
      {"size 2^52", [](Release& r) { r.files[1].size = 4503599627370496ull; }, ""},
      {"size 2^52 + 1", [](Release& r) { r.files[1].size = 4503599627370497ull; },
       "4503599627370497 bytes is too large"},
      {"one file checked whole before the next",
       [](Release& r) {
         // The faults sit in different files. Reporting the size of the first shows that the loop
         // finishes one file before going on, rather than checking the paths of the whole list
         // first.
         r.files[0].size = 4503599627370497ull;
         r.files[1].path = "/abs";
       },
       "4503599627370497 bytes is too large"},
      {"file checks before the list check",
       [](Release& r) {
         // "BIN/SAMPLE" repeats the launch file once case is ignored, but the later "zz/" is what
         // gets reported. Searching for duplicates while still walking the files would change this
         // answer.
         r.files.push_back(file("BIN/SAMPLE"));
         r.files.push_back(file("zz/", false));
       },
       "zz/ has an empty segment"},
      {"duplicate", [](Release& r) { r.files.push_back(file("Data/Empty.TXT")); },
       "Data/Empty.TXT appears twice (letter case is ignored)"},
      {"launch path reason only", [](Release& r) { r.launch.path = "bin/../sample"; },
       "launch path has a . or .. segment"},
      {"empty launch path", [](Release& r) { r.launch.path = ""; }, "launch path is empty"},
      {"launch path in other case", [](Release& r) { r.launch.path = "bin/Sample"; },
       "launch path bin/Sample is not a file of the release"},
      {"launch file not executable on linux", [](Release& r) { r.files[0].executable = false; },
       "launch path bin/sample is not executable"},
      {"launch file not executable on windows",
       [](Release& r) {
         // Windows has no executable permission bit in its file systems, and the rule does not ask
         // for the flag there. The same change on Linux fails in the row above.
         r.platform = Platform::Win32X64;
         r.files[0].executable = false;
       },
       ""},
      {"launch file not executable on macOS outside a bundle",
       [](Release& r) {
         // On macOS the flag is still required when the launch path names a single file; only a
         // bundle is treated differently.
         r.platform = Platform::DarwinArm64;
         r.files[0].executable = false;
       },
       "launch path bin/sample is not executable"},
      {"bundle with files",
       [](Release& r) {
         // A bundle is a folder, so the launch path matches no entry in the list. It is enough
         // that some file lies under "Game.app/", and here that file passes without its executable
         // flag.
         r.platform = Platform::DarwinArm64;
         r.launch.path = "Game.app";
         r.files = {file("Game.app/Contents/MacOS/Game")};
       },
       ""},
      {"bundle without files",
       [](Release& r) {
         r.platform = Platform::DarwinUniversal;
         r.launch.path = "Game.app";
         // Neither file counts as part of the bundle: "Game.apple" shares the leading letters but
         // not the slash, and "game.app/x" differs in case. A prefix test without the slash, or
         // one that ignores case, would wrongly accept this release.
         r.files = {file("Game.apple"), file("game.app/x", true)};
       },
       "launch bundle Game.app has no files"},
      {"bundle ending only matches exactly",
       [](Release& r) {
         // Upper-case ".APP" is not taken for a bundle, so the path is looked up as an ordinary
         // file and not found, although a file lies beneath it.
         r.platform = Platform::DarwinX64;
         r.launch.path = "Game.APP";
         r.files = {file("Game.APP/x", true)};
       },
       "launch path Game.APP is not a file of the release"},
      {"bundle only on macOS",
       [](Release& r) {
         // The platform stays Linux from the sample, so the ".app" ending has no special meaning
         // and the path must name a listed file.
         r.launch.path = "Game.app";
         r.files = {file("Game.app/x", true)};
       },
       "launch path Game.app is not a file of the release"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so no change leaks into the next.
    Release release = sample_release();
    c.change(release);
    EXPECT_EQ(outcome(validate_release(release)), c.result) << c.name;
  }
}

// Checks both ends of the allowed range and the first count above it; an empty list is a row in
// the table above.
TEST(ValidateReleaseTest, CountsFiles) {
  // The values are spelled as std::size_t because a braced list in a range loop needs one common
  // type.
  for (const std::size_t count : {std::size_t{1}, std::size_t{100000}, std::size_t{100001}}) {
    Release release = sample_release();
    release.files.clear();
    // The launch file has to stay in the list, or the accepted counts would fail on the launch
    // path instead.
    release.files.push_back(file("bin/sample", true));
    // Starts at 1 because the launch file is already counted: a count of 100000 adds data/1 to
    // data/99999. The numbers keep the paths distinct, so the duplicate rule stays quiet.
    for (std::size_t i = 1; i < count; ++i) release.files.push_back(file("data/" + std::to_string(i)));
    EXPECT_EQ(outcome(validate_release(release)), count <= 100000 ? "" : "a release lists between 1 and 100000 files")
        << count;
  }
}

// Builds a game that passes when its id does. It sets native and leaves web unset, since a game
// must have exactly one of the two. The id is not checked here, which lets a case pass in a bad
// one.
CatalogGame native_game(std::string id) {
  CatalogGame game;
  game.id = std::move(id);
  game.name = "Ember Tide";
  game.tagline = "Sail a burning sea.";
  game.description = "";
  Native native;
  native.channel = "stable";
  native.platforms = {Platform::LinuxX64};
  game.native = native;
  return game;
}

// Sets what a deciding game must have: an api and a locked text that is not empty. Waitlist and
// offer are left for the case to add. The api is taken as given, so a case can hand in a bad one.
Access game_access(std::string api) {
  Access access;
  access.who = Who::Game;
  access.api = std::move(api);
  access.locked = "Coming soon";
  return access;
}

// games[0] is the native game and games[1] the web game, and the cases index them that way. The
// web game's empty tagline and description also show that those two texts may be empty, unlike the
// name.
Catalog sample_catalog() {
  Catalog catalog;
  catalog.schema = 1;
  catalog.kind = "catalog";
  CatalogGame web;
  web.id = "paperwing";
  web.name = "Paperwing";
  web.tagline = "";
  web.description = "";
  web.web = Web{"https://play.orvane.example/paperwing/"};
  catalog.games = {native_game("ember-tide"), web};
  return catalog;
}

TEST(ValidateCatalogTest, SampleCatalogPasses) { EXPECT_EQ(outcome(validate_catalog(sample_catalog())), ""); }

// Games are checked in list order, and the first fault ends the check. Some messages start with
// the game id, while the shared text, hash and URL checks do not say which game failed. Rows built
// on game_access need games[0] to keep its listed id, or the accounts rule could answer in place
// of the rule under test.
TEST(ValidateCatalogTest, GivesTheFirstRuleBroken) {
  // ember-tide is on the build's default list of games that use Orvane accounts.
  using Change = std::function<void(Catalog&)>;
  const struct {
    std::string name;
    Change change;
    std::string result;
  } cases[] = {
      {"schema", [](Catalog& c) { c.schema = 0; }, "it is not a catalog document of schema 1"},
      {"kind", [](Catalog& c) { c.kind = "release"; }, "it is not a catalog document of schema 1"},
      {"no games", [](Catalog& c) { c.games.clear(); }, ""},
      {"200 games",
       [](Catalog& c) {
         c.games.clear();
         // The ids run from g0 to g199. They must differ, because 200 copies of one game would
         // fail on the repeated id rather than show that 200 is allowed.
         for (int i = 0; i < 200; ++i) c.games.push_back(native_game(std::string("g").append(std::to_string(i))));
       },
       ""},
      {"201 games before any game",
       [](Catalog& c) {
         // All 201 entries have a bad id, yet the count is what gets reported, so the size of the
         // list is tested before any entry.
         c.games.assign(201, native_game("Bad Id"));
       },
       "a catalog lists at most 200 games"},
      {"game id quoted", [](Catalog& c) { c.games[0].id = "Ember"; },
       "game id \"Ember\" is not lowercase letters, digits and dashes"},
      {"empty name", [](Catalog& c) { c.games[0].name = ""; }, "a game's name is empty"},
      {"name of 60", [](Catalog& c) { c.games[0].name = repeat("\xC3\xA9", 60); }, ""},
      {"name of 61", [](Catalog& c) { c.games[0].name = std::string(61, 'n'); },
       "a game's name is longer than 60 characters"},
      {"tagline of 121", [](Catalog& c) { c.games[0].tagline = std::string(121, 't'); },
       "a tagline is longer than 120 characters"},
      {"description of 2000", [](Catalog& c) { c.games[0].description = std::string(2000, 'd'); }, ""},
      {"description of 2001", [](Catalog& c) { c.games[0].description = std::string(2001, 'd'); },
       "a description is longer than 2000 characters"},
      {"cover of 4 MiB", [](Catalog& c) { c.games[0].cover = Cover{kHashB, 4194304, ImageType::Jpeg}; }, ""},
      {"cover above 4 MiB", [](Catalog& c) { c.games[0].cover = Cover{kHashB, 4194305, ImageType::Jpeg}; },
       "ember-tide: a cover is at most 4 MiB"},
      {"cover hash before size",
       [](Catalog& c) { c.games[0].cover = Cover{"B" + std::string(63, 'b'), 4194305, ImageType::Png}; },
       "\"B" + std::string(63, 'b') + "\" is not a lowercase hex SHA-256"},
      {"website", [](Catalog& c) { c.games[0].website = "http://ember.example/"; },
       "\"http://ember.example/\" is not an https URL"},
      {"empty locked text",
       [](Catalog& c) {
         Access access;
         access.who = Who::Admins;
         access.locked = "";
         c.games[0].access = access;
       },
       "an access rule's locked text is empty"},
      {"locked text of 80",
       [](Catalog& c) {
         Access access;
         access.who = Who::Admins;
         access.locked = std::string(80, 'l');
         c.games[0].access = access;
       },
       ""},
      {"locked text of 81",
       [](Catalog& c) {
         Access access;
         access.who = Who::Other;
         // The limit on the locked text does not depend on who may play: this row uses Other, the
         // row before uses Admins with the full 80 characters.
         access.locked = std::string(81, 'l');
         c.games[0].access = access;
       },
       "an access rule's locked text is longer than 80 characters"},
      {"deciding game without api",
       [](Catalog& c) {
         Access access = game_access("");
         // Removes the value altogether. An empty string would still be a present api and would be
         // judged as a URL instead of as missing.
         access.api.reset();
         c.games[0].access = access;
       },
       "ember-tide: a game that decides who plays names its api"},
      {"api with a path",
       [](Catalog& c) { c.games[0].access = game_access("https://ember.example/v1"); },
       "\"https://ember.example/v1\" is not an https origin"},
      {"api that is no URL", [](Catalog& c) { c.games[0].access = game_access("ember"); },
       "\"ember\" is not a URL"},
      {"api origin", [](Catalog& c) { c.games[0].access = game_access("https://ember.example"); }, ""},
      {"deciding game off the built-in list",
       [](Catalog& c) {
         // The access rule itself is sound; only the id has changed, to one that uses_accounts
         // does not know.
         c.games[0].id = "not-listed";
         c.games[0].access = game_access("https://ember.example/");
       },
       "not-listed: only a game with Orvane accounts can say who plays it"},
      {"waitlist on localhost",
       [](Catalog& c) {
         Access access = game_access("https://ember.example/");
         // The first value is the waitlist's api and the second its page. They follow different
         // rules: the api passes as an address, so http on localhost and a path are fine, while
         // the page must be https, as the "waitlist page" row shows.
         access.waitlist = Waitlist{"http://localhost:8080/waitlist", "https://ember.example/waitlist"};
         c.games[0].access = access;
       },
       ""},
      {"waitlist api with query",
       [](Catalog& c) {
         Access access = game_access("https://ember.example/");
         access.waitlist = Waitlist{"https://ember.example/w?x", "https://ember.example/waitlist"};
         c.games[0].access = access;
       },
       "\"https://ember.example/w?x\" is not an https address"},
      {"waitlist api with fragment",
       [](Catalog& c) {
         Access access = game_access("https://ember.example/");
         access.waitlist = Waitlist{"https://ember.example/w#x", "https://ember.example/waitlist"};
         c.games[0].access = access;
       },
       "\"https://ember.example/w#x\" is not an https address"},
      {"waitlist page",
       [](Catalog& c) {
         Access access = game_access("https://ember.example/");
         access.waitlist = Waitlist{"https://ember.example/w", "http://ember.example/waitlist"};
         c.games[0].access = access;
       },
       "\"http://ember.example/waitlist\" is not an https URL"},
      {"admins naming an api",
       [](Catalog& c) {
         Access access = game_access("https://ember.example/");
         access.who = Who::Admins;
         // Both the api and the waitlist are out of place for Admins. The message is about the
         // api, so that rule comes first; the next case drops the api to reach the waitlist rule.
         access.waitlist = Waitlist{"https://ember.example/w", "https://ember.example/waitlist"};
         c.games[0].access = access;
       },
       "ember-tide: only a game that decides who plays names an api"},
      {"other with a waitlist",
       [](Catalog& c) {
         Access access = game_access("");
         access.who = Who::Other;
         access.api.reset();
         access.waitlist = Waitlist{"https://ember.example/w", "https://ember.example/waitlist"};
         c.games[0].access = access;
       },
       "ember-tide: only a game that decides who plays has a waitlist"},
      {"offer with admins",
       [](Catalog& c) {
         Access access;
         access.who = Who::Admins;
         access.locked = "Soon";
         // An offer, unlike an api or a waitlist, is open to games that do not decide who plays.
         // The label is 40 characters long, the most allowed.
         access.offer = Link{std::string(40, 'o'), "https://ember.example/join"};
         c.games[0].access = access;
       },
       ""},
      {"empty offer label",
       [](Catalog& c) {
         Access access = game_access("https://ember.example/");
         access.offer = Link{"", "https://ember.example/join"};
         c.games[0].access = access;
       },
       "an offer's label is empty"},
      {"offer label of 41",
       [](Catalog& c) {
         Access access = game_access("https://ember.example/");
         access.offer = Link{std::string(41, 'o'), "https://ember.example/join"};
         c.games[0].access = access;
       },
       "an offer's label is longer than 40 characters"},
      {"offer url",
       [](Catalog& c) {
         Access access = game_access("https://ember.example/");
         access.offer = Link{"Join", "mailto:team@ember.example"};
         c.games[0].access = access;
       },
       "\"mailto:team@ember.example\" is not an https URL"},
      {"both web and native",
       [](Catalog& c) { c.games[0].web = Web{"https://play.example/"}; },
       "ember-tide is not either a web game or a native game"},
      {"neither web nor native", [](Catalog& c) { c.games[0].native.reset(); },
       "ember-tide is not either a web game or a native game"},
      {"web url", [](Catalog& c) { c.games[1].web = Web{"http://play.example/"}; },
       "\"http://play.example/\" is not an https URL"},
      {"native channel", [](Catalog& c) { c.games[0].native->channel = "Stable"; },
       "channel \"Stable\" is not lowercase letters, digits and dashes"},
      {"no platforms", [](Catalog& c) { c.games[0].native->platforms.clear(); },
       "ember-tide publishes for no platform"},
      {"repeated id", [](Catalog& c) { c.games[1] = native_game("ember-tide"); },
       "ember-tide appears twice: game ids must be unique"},
      {"repeated id with a broken rule",
       [](Catalog& c) {
         // The second game repeats an id and also has no name. The name is reported, so a game
         // passes its own rules before its id is compared with earlier ones.
         c.games[1] = native_game("ember-tide");
         c.games[1].name = "";
       },
       "a game's name is empty"},
      {"a failed game's id is not remembered",
       [](Catalog& c) {
         // The repeated id is never reached, because the first game already fails on its name. A
         // separate search for repeated ids ahead of the game rules would give a different
         // message.
         c.games[0].name = "";
         c.games[1] = native_game("ember-tide");
       },
       "a game's name is empty"},
  };
  for (const auto& c : cases) {
    // A new catalog for each row keeps a change, such as a cleared list or a reset native part,
    // from reaching the rows after it.
    Catalog catalog = sample_catalog();
    c.change(catalog);
    EXPECT_EQ(outcome(validate_catalog(catalog)), c.result) << c.name;
  }
}

// The ids are the build's default setting of ORVANE_SESSION_GAMES.
TEST(UsesAccountsTest, ComparesWholeIdsExactly) {
  // These ids come from the build setting, so a build configured with other games fails here and
  // in the catalog rows that depend on ember-tide.
  EXPECT_TRUE(uses_accounts("ember-tide"));
  EXPECT_TRUE(uses_accounts("hollowmere"));
  EXPECT_TRUE(uses_accounts("signal-drift"));
  // Letter case counts, and a shorter or longer id that merely shares its beginning with a listed
  // one does not match. Searching for the id as a substring of the setting would wrongly accept
  // "ember".
  EXPECT_FALSE(uses_accounts("Ember-tide"));
  EXPECT_FALSE(uses_accounts("ember"));
  EXPECT_FALSE(uses_accounts("ember-tide2"));
  EXPECT_FALSE(uses_accounts(""));
}

}  // namespace
}  // namespace launcher_core::schema
