/*
 * Tests the installer's parts one by one: path and name rules, state.json reading and writing,
 * clean-up, claims, uninstalling and the disk space check. The installers here are made without a
 * store, so no release is downloaded; the tests plant files under the temporary root and compare
 * what the code returns or leaves behind. State tests build a record as text, write it to
 * Games/<game>/state.json and read it through the installer, which must tell an absent record from
 * an unreadable one. Most input is table driven, with SCOPED_TRACE naming the failing row.
 */
#include "core/installer/installer.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/installer/install_files.hpp"
#include "core/base/hash.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/support/not_regular.hpp"
#include "tests/support/promptly.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using installer_fixture::FileSpec;
using installer_fixture::InstallerTest;
using installer_fixture::parse_release;
using installer_fixture::release_json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

const std::string kPublished = "2026-11-07T19:19:08.000Z";

// Replaces the first occurrence only, and throws when there is none, so a row that means to damage
// a record cannot quietly test the undamaged text. Callers pick a pattern whose first match is the
// place they mean, such as the quoted "1.4.2", which skips a dir of "1.4.2-abc".
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no " + std::string(from) + " in the text");
  return text.replace(at, from.size(), to);
}

// Two files with different contents; the game and the published text can vary while the rest of
// the document stays the same.
Release sample_release(std::string_view game = "sample-game", std::string_view published = kPublished) {
  return parse_release(release_json(game, "1.4.2", published, {{"bin/game", "abc"}, {"data/a.txt", "hello"}}));
}

using test_support::names_in;

// A release path must be relative and free of steps upward, even where the result would still lie
// inside: a/../b is refused although it comes down to b. The folder itself is tidied first, so
// /data//./v/ and /data/v give the same place. An empty folder cannot be made absolute and is an
// error too.
TEST(ResolveReleasePath, PlacesPathsStrictlyInsideTheirFolder) {
  struct Case {
    std::string folder;
    std::string path;
    std::optional<std::string> resolved;  // none: an error
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/data/v", "bin/game", "/data/v/bin/game", ""},
      {"/data//./v/", "bin/game", "/data/v/bin/game", ""},
      {"/data/v", "a/../b", std::nullopt, "Release path a/../b "},
      {"/data/v", "/etc/passwd", std::nullopt, "Release path /etc/passwd is absolute"},
      {"", "bin/game", std::nullopt, "Release path bin/game has no place: cannot make an empty path absolute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " + " + c.path);
    auto resolved = installer::resolve_release_path(c.folder, c.path);
    if (c.resolved) {
      ASSERT_TRUE(resolved) << resolved.error().message;
      EXPECT_EQ(resolved->native(), *c.resolved);
      continue;
    }
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().kind, InstallErrorKind::Invalid);
    // Only the start is compared, because a row may give just the part of the message that names
    // the path.
    EXPECT_THAT(resolved.error().message, ::testing::StartsWith(c.message));
  }
  // A relative folder is taken from the current one.
  auto relative = installer::resolve_release_path("v", "bin/game");
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, fs::current_path() / "v/bin/game");
}

// The unit and the number of decimals follow from the exact value, before rounding. So 10199
// bytes, 9.96 KB, still get one decimal and show as 10.0 KB, while 10240 show as 10 KB; 1048064
// bytes, 1023.5 KB, round to 1024 KB without moving on to MB. TB is the largest unit, hence 1024
// TB for 2 to the 50th. Ties differ: 1.25 KB shows as 1.2, but 10.5 KB as 11.
TEST(SizeText, ShortTextsForPeople) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},           {1023, "1023 B"},       {1024, "1.0 KB"},      {1280, "1.2 KB"},
      {1536, "1.5 KB"},     {10240, "10 KB"},       {10752, "11 KB"},      {1048064, "1024 KB"},
      {1048576, "1.0 MB"},  {10188, "9.9 KB"},      {10199, "10.0 KB"},    {1ull << 50, "1024 TB"},
      {1ull << 30, "1.0 GB"}, {UINT64_MAX, "16777216 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(installer::size_text(bytes), text) << bytes;
}

// Files a and b share one content, so "hello" adds its 5 bytes once: 3 + 5 + 6 = 14. Given an
// installed release, contents found there cost nothing: against itself the release needs 0 bytes,
// and against the older one, which has "abc", it needs 11.
TEST(DownloadSize, CountsEachMissingContentOnce) {
  const Release twice = parse_release(release_json(
      "g", "1", kPublished, {{"bin/game", "abc"}, {"a", "hello"}, {"b", "hello"}, {"c", "other!"}}));
  const Release older = parse_release(release_json("g", "0", kPublished, {{"bin/game", "abc"}}));
  EXPECT_EQ(installer::download_size(twice), 3u + 5u + 6u);
  EXPECT_EQ(installer::download_size(twice, &twice), 0u);
  EXPECT_EQ(installer::download_size(twice, &older), 5u + 6u);
}

// Contents named by letter: files of one letter share one SHA-256.
Release release_of_contents(std::string_view letters) {
  std::vector<FileSpec> files;
  // The index gives the path and the letter gives the content: "abab" makes f0 and f2 with content
  // a, and f1 and f3 with content b.
  for (std::size_t i = 0; i < letters.size(); ++i) files.push_back({"f" + std::to_string(i), std::string(1, letters[i])});
  return parse_release(release_json("sample-game", "1.0", kPublished, files));
}

// A group holds the indexes of the files that share a content. For "abcba" the groups are {0, 4}
// for a, {1, 3} for b and {2} for c, ordered by where each content first appears and not by letter
// or digest.
TEST(FileGroups, OneGroupPerContentInOrderOfFirstOccurrence) {
  struct Case {
    std::string contents;
    std::vector<installer::FileGroup> groups;
  };
  const std::vector<Case> cases = {
      {"a", {{0}}},
      {"abc", {{0}, {1}, {2}}},
      {"aaa", {{0, 1, 2}}},
      {"abab", {{0, 2}, {1, 3}}},
      {"abcba", {{0, 4}, {1, 3}, {2}}},
      {"baac", {{0}, {1, 2}, {3}}},
  };
  for (const Case& c : cases) {
    const installer::FileGroups groups = installer::file_groups(release_of_contents(c.contents));
    std::vector<installer::FileGroup> laid_out;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      laid_out.push_back(groups.group(i));
      // The lead is the smallest index of its group, since indexes stand in file order.
      EXPECT_EQ(groups.lead(i), laid_out.back().front()) << c.contents;
    }
    EXPECT_EQ(laid_out, c.groups) << c.contents;
  }
}

// The map answers with paths worked out from the release and the version folder; nothing exists on
// disk here. In "abab" content a is in f0 and f2, and content b in f1 and f3, so the last ones are
// f2 and f3, which is i + 2 for the first two files.
TEST(InstalledFiles, FindsTheLastInstalledFileOfEachContent) {
  auto installed = std::make_shared<const Release>(release_of_contents("abab"));
  const installer::InstalledFiles files(installed, "/games/g/versions/v");
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string& sha256 = installed->files[i].sha256;
    EXPECT_TRUE(files.contains(sha256));
    EXPECT_EQ(files.find(sha256), fs::path("/games/g/versions/v/f" + std::to_string(i + 2)));
  }
  const std::string other = hash::sha256_hex(std::string_view("c"));
  EXPECT_FALSE(files.contains(other));
  EXPECT_EQ(files.find(other), std::nullopt);
  EXPECT_TRUE(installer::InstalledFiles().empty());
}

// The name is the version, a dash and the first ten hex digits of the SHA-256 of the release's
// compact JSON. Equal documents therefore share a folder, and a change anywhere in the document,
// even with the same version, leads to another one.
TEST(VersionFolderName, FollowsEveryByteOfTheRelease) {
  const Release release = sample_release();
  const std::string name = installer::version_folder_name(release);
  EXPECT_EQ(name, "1.4.2-" + hash::sha256_hex(release.to_json()).substr(0, 10));
  EXPECT_EQ(installer::version_folder_name(sample_release()), name);
  // The same instant written another way is another document.
  EXPECT_NE(installer::version_folder_name(sample_release("sample-game", "2026-11-07T19:19:08Z")), name);
}

// A claim is kept per installer and per game id. While it is held, a second claim on the same id
// fails with the caller's own message and kind Busy, but another installer or another game is not
// affected.
TEST_F(InstallerTest, ClaimsArePerInstallerAndGoWithTheirHolder) {
  auto games = make_installer(nullptr);
  auto updates = Installer::create(root_ / "Updates", nullptr);
  {
    auto first = games->claim("g", "busy!");
    ASSERT_TRUE(first);
    auto second = games->claim("g", "busy!");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), (InstallError{"busy!", InstallErrorKind::Busy}));
    // Claims made inside an expectation are temporaries, so they are given back at the end of the
    // statement and do not disturb the checks below.
    EXPECT_TRUE(updates->claim("g", "busy!"));
    EXPECT_TRUE(games->claim("h", "busy!"));
    // Moving hands the claim over without a gap: the game stays busy although the first holder has
    // been moved from.
    GameClaim moved = std::move(*first);
    EXPECT_FALSE(games->claim("g", "busy!"));
  }
  // Both holders are gone with the block, so the game can be claimed again.
  EXPECT_TRUE(games->claim("g", "busy!"));
}

// Runs each text through read_state, which says why there is no state, and through state, which
// gives just the state or nothing. A damaged record is a normal answer in both; had the task
// failed, run would throw.
TEST_F(InstallerTest, StateReadsOnlyAUsableRecord) {
  auto installer = make_installer(nullptr);
  const Release release = sample_release();
  const std::string release_text = release.to_json();
  const std::string good =
      R"({"schema":1,"dir":"1.4.2-abc","release":)" + release_text + R"(,"installedAt":"2026-11-08T10:00:00.000Z"})";
  // The dir is put in unescaped, which suits the plain names used here.
  const auto with_dir = [&](const std::string& dir) {
    return R"({"schema":1,"dir":")" + dir + R"(","release":)" + release_text +
           R"(,"installedAt":"2026-11-08T10:00:00.000Z"})";
  };
  struct Case {
    std::string name;
    std::optional<std::string> file;  // none: no state.json
    bool installed;
    StateReading::File kind;
  };
  // Whitespace around the record and unknown members are accepted, and so is an array with exactly
  // four values in member order: schema, dir, release, installedAt. A dir must be one folder name
  // of 1 to 96 bytes; ".." is refused, as it would turn versions/<dir> into the game folder
  // itself. The embedded release has to keep its own rules and name the game whose folder it lies
  // in.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, false, StateReading::File::Absent},
      {"valid", good, true, StateReading::File::Valid},
      {"surrounded by whitespace", " \n\t" + good + "\r\n ", true, StateReading::File::Valid},
      {"extra member", R"({"extra":[1,2],)" + good.substr(1), true, StateReading::File::Valid},
      {"array form", R"([1,"1.4.2-abc",)" + release_text + R"(,"2026-11-08T10:00:00.000Z"])", true,
       StateReading::File::Valid},
      {"array of three", R"([1,"1.4.2-abc",)" + release_text + "]", false, StateReading::File::Unreadable},
      {"array of five", R"([1,"1.4.2-abc",)" + release_text + R"(,"2026-11-08T10:00:00.000Z",1])", false,
       StateReading::File::Unreadable},
      {"empty", "", false, StateReading::File::Unreadable},
      {"only whitespace", "  \n", false, StateReading::File::Unreadable},
      {"not UTF-8", "\xff\xfe", false, StateReading::File::Unreadable},
      {"trailing text", good + "x", false, StateReading::File::Unreadable},
      {"schema 2", R"({"schema":2,)" + good.substr(11), false, StateReading::File::Unreadable},
      {"another game", replaced(good, "sample-game", "other-game"), false, StateReading::File::Unreadable},
      {"empty dir", with_dir(""), false, StateReading::File::Unreadable},
      {"dir of 97", with_dir(std::string(97, 'a')), false, StateReading::File::Unreadable},
      {"dir of 96", with_dir(std::string(96, 'a')), true, StateReading::File::Valid},
      {"dir with a slash", with_dir("a/b"), false, StateReading::File::Unreadable},
      {"dir .", with_dir("."), false, StateReading::File::Unreadable},
      {"dir ..", with_dir(".."), false, StateReading::File::Unreadable},
      {"release breaks a rule", replaced(good, R"("1.4.2")", R"("")"), false, StateReading::File::Unreadable},
      {"installedAt not UTC", replaced(good, "10:00:00.000Z", "10:00:00+01:00"), false,
       StateReading::File::Unreadable},
  };
  const fs::path file = game_folder("sample-game") / "state.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the row before, so that a row without text really finds no file; removing a missing
    // file is not an error.
    fs::remove(file);
    if (c.file) test_support::write_file(file, *c.file);
    const StateReading read = run(installer->read_state("sample-game"));
    EXPECT_EQ(read.file, c.kind);
    EXPECT_EQ(read.state.has_value(), c.installed);
    EXPECT_EQ(run(installer->state("sample-game")).has_value(), c.installed);
  }
  // A valid record naming a folder that is not there still counts as installed.
  test_support::write_file(file, good);
  // The versions folder was not created, so this state comes from the record alone. version_dir
  // only works out where the folder would be.
  auto state = run(installer->state("sample-game"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->dir, "1.4.2-abc");
  EXPECT_EQ(state->release, release);
  EXPECT_EQ(state->installed_at.text(), "2026-11-08T10:00:00.000Z");
  EXPECT_EQ(installer->version_dir(*state), root_ / "Games/sample-game/versions/1.4.2-abc");
}

// A FIFO would block the read, a socket does not open, a device never ends, and a state
// past the largest one a release can make is not ours: each reads as unreadable, at once.
TEST_F(InstallerTest, StateReadsOnlyARegularFileOfAStatesSize) {
  auto installer = make_installer(nullptr);
  const std::string good = R"({"schema":1,"dir":"1.4.2-abc","release":)" + sample_release().to_json() +
                           R"(,"installedAt":"2026-11-08T10:00:00.000Z"})";
  const fs::path file = game_folder("sample-game") / "state.json";
  const auto expect_unreadable = [&] {
    // The whole read runs inside promptly, because a blocking open or an endless read would
    // otherwise hang the test instead of failing it.
    const StateReading read = test_support::promptly([&] { return run(installer->read_state("sample-game")); });
    EXPECT_EQ(read.file, StateReading::File::Unreadable);
    EXPECT_FALSE(read.state);
  };
  fs::create_directories(file.parent_path());
  for (const auto kind : test_support::kNotRegularKinds) {
    // The path must be free before the next kind can be planted there.
    fs::remove(file);
    const auto planted = test_support::NotRegular::at(kind, file);
    SCOPED_TRACE(planted.name());
    expect_unreadable();
  }
  // The limit is 72 MiB, or 75497472 bytes. Padding with spaces up to one byte more is refused,
  // and the same record padded to exactly the limit is valid, which pins the boundary from both
  // sides.
  SCOPED_TRACE("over 72 MiB");
  fs::remove(file);
  // White space after the record is allowed: only the size is wrong.
  test_support::write_file(file, good + std::string((72u << 20) + 1 - good.size(), ' '));
  expect_unreadable();
  // The same record within the limit is installed.
  test_support::write_file(file, good + std::string((72u << 20) - good.size(), ' '));
  // Only the length differs from the refused text above, so the refusal cannot have come from the
  // record's content.
  EXPECT_EQ(run(installer->read_state("sample-game")).file, StateReading::File::Valid);
}

// A state of many files is read while the pages already read are handed back: the
// record must come out whole, and a fault past those pages must still be seen.
TEST_F(InstallerTest, StateOfManyFilesReadsWholeWhileItsTextIsHandedBack) {
  auto installer = make_installer(nullptr);
  constexpr std::size_t kFiles = 20000;  // some 3 MB of pretty text: pages go back several times
  std::string document = R"({"schema":1,"kind":"release","game":"sample-game","channel":"stable",)"
                         R"("platform":"linux-x64","version":"2.0","publishedAt":"2026-11-07T19:19:08Z",)"
                         R"("launch":{"path":"data/0","args":[]},"files":[)";
  // Each file's digest is taken from its path, which gives every entry its own digest, and its
  // size is its index, so that an entry lost or mixed up shows in the comparison. The first file
  // is the launch target and carries the executable flag.
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::string path = "data/" + std::to_string(i);
    document += (i > 0 ? "," : "") + std::string(R"({"path":")") + path + R"(","sha256":")" +
                test_support::sha256_hex(path) + R"(","size":)" + std::to_string(i) +
                (i == 0 ? R"(,"executable":true})" : "}");
  }
  document += "]}";
  InstallState state;
  state.dir = "2.0-0123456789-abcdef";
  state.release = parse_release(document);
  state.installed_at = *Timestamp::parse("2026-11-08T10:00:00Z");
  const std::string good = state.to_json();
  // Checks the premise of the test: the text has to be over 2 MiB, long enough for pages to be
  // handed back before its end.
  ASSERT_GT(good.size(), std::size_t{2} << 20);
  const std::string last_path = "data/" + std::to_string(kFiles - 1);

  struct Case {
    std::string name;
    std::string text;
    StateReading::File kind;
  };
  // The faults sit at the end of the text, after most of it has been read. The doubled path is the
  // telling one: data/19999 becomes data/7, whose first use lies near the start, so the reader
  // must still know paths whose text it has given back. Cutting 40 bytes removes the installedAt
  // member and the closing brace.
  const std::vector<Case> cases = {
      {"whole", good, StateReading::File::Valid},
      {"last file's path twice", replaced(good, "\"" + last_path + "\"", "\"data/7\""), StateReading::File::Unreadable},
      {"last size not a number", replaced(good, "\"size\": " + std::to_string(kFiles - 1), "\"size\": x"),
       StateReading::File::Unreadable},
      {"cut short", good.substr(0, good.size() - 40), StateReading::File::Unreadable},
      {"text after the record", good + "}", StateReading::File::Unreadable},
  };
  const fs::path file = game_folder("sample-game") / "state.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::write_file(file, c.text);
    const StateReading read = run(installer->read_state("sample-game"));
    EXPECT_EQ(read.file, c.kind);
    if (c.kind == StateReading::File::Valid) {
      ASSERT_TRUE(read.state);
      // Compares the whole state, so a path or digest damaged along the way would show even though
      // the record was accepted.
      EXPECT_EQ(*read.state, state);
    }
  }
}

// An install job takes the installed files into its map while state.json is read,
// where what precedes them allows, and keeps them in the release otherwise. Either
// way the job must see what reading the whole state would show: the same verdict,
// and the map that the parsed release gives (the last file of each content).
TEST_F(InstallerTest, InstalledFilesTakenWhileReadingMatchThoseOfTheWholeState) {
  auto installer = make_installer(nullptr);
  const std::string installed_at = R"("2026-11-08T10:00:00.000Z")";
  // Puts dir before the release, the order that lets the version folder be known when the files
  // arrive. A row that needs another order writes its text out.
  const auto state_of = [&](const std::string& release) {
    return R"({"schema":1,"dir":"1.0-abc","release":)" + release + R"(,"installedAt":)" + installed_at + "}";
  };
  // Contents repeat across folders: x is in bin/game and e/f/g, hello in a, b/c and h. The map has
  // to pick the last of each.
  const std::string shared = release_json(
      "sample-game", "1.0", kPublished,
      {{"bin/game", "x"}, {"a", "hello"}, {"b/c", "hello"}, {"d", "other"}, {"e/f/g", "x"}, {"h", "hello"}});
  const std::string one = release_json("sample-game", "1.0", kPublished, {{"bin/game", "x"}, {"data/a", "a"}});
  // In a macOS bundle the launch path is a folder, Game.app, and not an entry of the file list, so
  // other launch rules apply than for linux-x64.
  const std::string bundle =
      R"({"schema":1,"kind":"release","game":"sample-game","channel":"stable","platform":"darwin-universal",)"
      R"("version":"1.0","publishedAt":")" + kPublished +
      R"(","launch":{"path":"Game.app","args":[]},"files":[{"path":"Game.app/Contents/game","sha256":")" +
      test_support::sha256_hex("x") + R"(","size":1}]})";
  // Takes the text from the comma before the files member to the end of the release, including its
  // closing brace. The rows below use it to cut the list out or move it.
  const std::string files_of_one = one.substr(one.find(R"(,"files":)"));
  // The array form lists the release's members by position, with null where source would stand.
  // Skipping the 9 bytes of ,"files": and dropping the closing brace as well, 10 bytes in all,
  // leaves just the list in its brackets.
  const std::string array_release =
      R"([1,"release","sample-game","stable","linux-x64","1.0",")" + kPublished +
      R"(",null,{"path":"bin/game","args":[]},)" + files_of_one.substr(9, files_of_one.size() - 10) + "]";

  struct Case {
    std::string name;
    std::string text;
    StateReading::File kind;
    bool taken;  // by a repair's reading
  };
  // Files can be taken straight into the map only when the dir and the launch are known before the
  // list starts. The two rows that put them later are valid but keep their files in the release.
  // The unreadable rows break rules that need more than one entry, such as paths equal but for
  // letter case or data being both a file and a folder, or rules of a single field, such as a
  // digest in capitals.
  const std::vector<Case> cases = {
      {"shared contents", state_of(shared), StateReading::File::Valid, true},
      {"state in array form", "[1,\"1.0-abc\"," + shared + "," + installed_at + "]", StateReading::File::Valid, true},
      {"release in array form", state_of(array_release), StateReading::File::Valid, true},
      {"macOS bundle", state_of(bundle), StateReading::File::Valid, true},
      {"dir after the release",
       R"({"schema":1,"release":)" + shared + R"(,"dir":"1.0-abc","installedAt":)" + installed_at + "}",
       StateReading::File::Valid, false},
      {"files before the launch",
       state_of(replaced(replaced(one, files_of_one, "}"), R"("launch":)", files_of_one.substr(1, files_of_one.size() - 2) + R"(,"launch":)")),
       StateReading::File::Valid, false},
      {"path twice in other letter case",
       state_of(release_json("sample-game", "1.0", kPublished, {{"bin/game", "x"}, {"Data/A", "a"}, {"data/a", "b"}})),
       StateReading::File::Unreadable, true},
      {"unicode path twice in other letter case",
       state_of(release_json("sample-game", "1.0", kPublished, {{"bin/game", "x"}, {"\xc3\x84", "a"}, {"\xc3\xa4", "b"}})),
       StateReading::File::Unreadable, true},
      {"file and folder",
       state_of(release_json("sample-game", "1.0", kPublished, {{"bin/game", "x"}, {"data/a", "a"}, {"data", "b"}})),
       StateReading::File::Unreadable, true},
      {"launch not executable", state_of(replaced(one, R"(,"executable":true)", "")), StateReading::File::Unreadable,
       true},
      {"launch not a file", state_of(replaced(one, R"("path":"bin/game","args")", R"("path":"bin/other","args")")),
       StateReading::File::Unreadable, true},
      {"bundle without files", state_of(replaced(bundle, "Game.app/Contents", "Other.app/Contents")),
       StateReading::File::Unreadable, true},
      {"bad SHA-256", state_of(replaced(one, test_support::sha256_hex("a"), std::string(64, 'A'))),
       StateReading::File::Unreadable, true},
      {"bad path", state_of(replaced(one, "data/a", "data//a")), StateReading::File::Unreadable, true},
      {"no files", state_of(replaced(one, files_of_one, R"(,"files":[]})")), StateReading::File::Unreadable, true},
      {"version breaks a rule", state_of(replaced(one, R"("1.0")", R"("1 0")")), StateReading::File::Unreadable, true},
  };
  const fs::path file = game_folder("sample-game") / "state.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::write_file(file, c.text);
    // The plain reading of the whole state is the yardstick; the installed reading of the same
    // file is held against it.
    const StateReading whole = run(installer->read_state("sample-game"));
    ASSERT_EQ(whole.file, c.kind);
    // No version stands for a repair, which can use the map whatever release is installed.
    const InstalledReading repair = run(installer->read_installed("sample-game", std::nullopt));
    EXPECT_EQ(repair.file, c.kind);
    EXPECT_EQ(repair.state.has_value(), whole.state.has_value());
    // An unreadable record has no state and no map, so there is nothing further to compare.
    if (!whole.state) continue;
    EXPECT_EQ(repair.files != nullptr, c.taken);
    EXPECT_FALSE(repair.unplaced);
    // Outside a repair a release of the same version needs the whole state.
    const InstalledReading same = run(installer->read_installed("sample-game", std::string("1.0")));
    EXPECT_FALSE(same.files);
    ASSERT_TRUE(same.state);
    EXPECT_EQ(*same.state, *whole.state);
    // The record is of version 1.0, so asking for 2.0 is an update to another version, and the
    // files may go into the map just as in a repair.
    const InstalledReading other = run(installer->read_installed("sample-game", std::string("2.0")));
    EXPECT_EQ(other.files != nullptr, c.taken);
    // The remaining checks look into the map, which the rows with late members do not have.
    if (!repair.files) continue;
    EXPECT_EQ(repair.state->dir, whole.state->dir);
    EXPECT_EQ(repair.state->installed_at, whole.state->installed_at);
    EXPECT_EQ(repair.state->release.published_at, whole.state->release.published_at);
    // Built from the fully parsed release, this is the map that the shortcut must reproduce.
    const installer::InstalledFiles expected(std::make_shared<const Release>(whole.state->release),
                                             installer->version_dir(*whole.state));
    // A well-formed digest and a string that is no digest join the real ones, so that misses are
    // compared as well as hits.
    std::vector<std::string> contents = {std::string(64, '0'), "not a digest"};
    for (const ReleaseFile& f : whole.state->release.files) contents.push_back(f.sha256);
    for (const std::string& sha256 : contents) {
      EXPECT_EQ(repair.files->contains(sha256), expected.contains(sha256)) << sha256;
      EXPECT_EQ(repair.files->find(sha256), expected.find(sha256)) << sha256;
      EXPECT_EQ(other.files->find(sha256), expected.find(sha256)) << sha256;
    }
  }
  // The last file of each content wins.
  test_support::write_file(file, state_of(shared));
  // Both maps above could agree on a wrong choice, so the expected paths are spelled out here:
  // hello is last in h, x in e/f/g, and other is only in d.
  const InstalledReading read = run(installer->read_installed("sample-game", std::nullopt));
  ASSERT_TRUE(read.files);
  const fs::path version = root_ / "Games/sample-game/versions/1.0-abc";
  EXPECT_EQ(read.files->find(test_support::sha256_hex("hello")), version / "h");
  EXPECT_EQ(read.files->find(test_support::sha256_hex("x")), version / "e/f/g");
  EXPECT_EQ(read.files->find(test_support::sha256_hex("other")), version / "d");
}

TEST_F(InstallerTest, GameIdsThatCannotBeFoldersAreNeverLookedUp) {
  auto installer = make_installer(nullptr);
  // Each id breaks the folder rules in its own way: a capital letter, a leading dash, 64
  // characters, and a path that leads out of the root. The answer is an empty state and not a
  // failed task, which run would turn into an exception.
  for (const std::string& id : std::vector<std::string>{"Sample", "-lead", std::string(64, 'a'), "../Games"}) {
    EXPECT_FALSE(run(installer->state(id))) << id;
  }
}

// Pins the exact text of state.json: two spaces per level, members in a fixed order, an empty list
// as [] and a newline at the end. Reading it and writing it again must not change a byte, so a
// timestamp keeps the fraction it was written with, here .5, and a quote in a path stays escaped.
TEST(InstallStateText, IsThePrettyFormAndReadsBackByteForByte) {
  InstallState state;
  state.dir = "1.4.2-0123456789-abcdef";
  state.release = parse_release(R"({"schema":1,"kind":"release","game":"g","channel":"stable",)"
                                R"("platform":"linux-x64","version":"1.4.2","publishedAt":"2026-11-07T19:19:08Z",)"
                                R"("source":"https://example.com/s","launch":{"path":"bin/g","args":[]},)"
                                R"("files":[{"path":"bin/g","sha256":")" +
                                test_support::sha256_hex("abc") +
                                R"(","size":3,"executable":true},{"path":"a\"b","sha256":")" +
                                test_support::sha256_hex("") + R"(","size":0}]})");
  state.installed_at = *Timestamp::parse("2026-11-08T10:00:00.5Z");
  // The source appears because the release has one, and the second file shows no executable member
  // because the flag is not set.
  const std::string expected = R"({
  "schema": 1,
  "dir": "1.4.2-0123456789-abcdef",
  "release": {
    "schema": 1,
    "kind": "release",
    "game": "g",
    "channel": "stable",
    "platform": "linux-x64",
    "version": "1.4.2",
    "publishedAt": "2026-11-07T19:19:08Z",
    "source": "https://example.com/s",
    "launch": {
      "path": "bin/g",
      "args": []
    },
    "files": [
      {
        "path": "bin/g",
        "sha256": ")" + test_support::sha256_hex("abc") +
                               R"(",
        "size": 3,
        "executable": true
      },
      {
        "path": "a\"b",
        "sha256": ")" + test_support::sha256_hex("") +
                               R"(",
        "size": 0
      }
    ]
  },
  "installedAt": "2026-11-08T10:00:00.5Z"
}
)";
  EXPECT_EQ(state.to_json(), expected);
  auto read = InstallState::from_json(expected);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->to_json(), expected);
}

// A list long enough to be written and hashed in many pieces.
TEST(InstallStateText, ALongListInPiecesIsTheWholeText) {
  constexpr std::size_t kFiles = 3000;
  std::string document = R"({"schema":1,"kind":"release","game":"g","channel":"stable","platform":"linux-x64",)"
                         R"("version":"2.0","publishedAt":"2026-11-07T19:19:08Z","launch":{"path":"f0","args":[]},"files":[)";
  std::string files_text;
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::string path = "data/" + std::to_string(i);
    const std::string sha256 = test_support::sha256_hex(path);
    document += (i > 0 ? "," : "") + std::string(R"({"path":")") + path + R"(","sha256":")" + sha256 +
                R"(","size":)" + std::to_string(i) + "}";
    // Lays out each entry as the pretty form does, with the separator before all but the first, so
    // that no comma follows the last.
    files_text += std::string(i > 0 ? ",\n" : "") + "      {\n        \"path\": \"" + path +
                  "\",\n        \"sha256\": \"" + sha256 + "\",\n        \"size\": " + std::to_string(i) +
                  "\n      }";
  }
  document += "]}";
  InstallState state;
  state.dir = "2.0-0123456789-abcdef";
  state.release = parse_release(document);
  state.installed_at = *Timestamp::parse("2026-11-08T10:00:00Z");
  const std::string expected = "{\n  \"schema\": 1,\n  \"dir\": \"2.0-0123456789-abcdef\",\n  \"release\": {\n"
                               "    \"schema\": 1,\n    \"kind\": \"release\",\n    \"game\": \"g\",\n"
                               "    \"channel\": \"stable\",\n    \"platform\": \"linux-x64\",\n"
                               "    \"version\": \"2.0\",\n    \"publishedAt\": \"2026-11-07T19:19:08Z\",\n"
                               "    \"launch\": {\n      \"path\": \"f0\",\n      \"args\": []\n    },\n"
                               "    \"files\": [\n" +
                               files_text + "\n    ]\n  },\n  \"installedAt\": \"2026-11-08T10:00:00Z\"\n}\n";

  std::vector<std::string> pieces;
  // Each piece is copied into its own string, so that its length can be checked apart from the
  // joined text.
  state.write_json([&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  std::string joined;
  for (const std::string& piece : pieces) {
    // A piece may pass kTextPiece by the entry that filled it, but by less than 256 bytes.
    EXPECT_LT(piece.size(), kTextPiece + 256);
    joined += piece;
  }
  EXPECT_GT(pieces.size(), 3u);
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(state.to_json(), expected);
  // The folder name hashes the compact text in pieces too.
  EXPECT_EQ(installer::version_folder_name(state.release),
            "2.0-" + test_support::sha256_hex(state.release.to_json()).substr(0, 10));
}

// bytes_done is unsigned while the steps are signed, so both ends must clamp. 10 - 25 gives 0 and
// not a huge number. From 0, two steps of INT64_MAX reach UINT64_MAX - 1, and the third stops at
// UINT64_MAX. INT64_MIN then takes off exactly 2 to the 63rd, a value whose negation does not fit
// in int64_t.
TEST(ProgressSink, SaturatesAndReportsEveryChangeWhole) {
  std::vector<InstallProgress> seen;
  ProgressSink sink(InstallProgress{.files_total = 3}, [&seen](InstallProgress p) { seen.push_back(p); });
  sink.add_bytes(10);
  sink.add_bytes(-25);
  sink.add_bytes(INT64_MAX);
  sink.add_bytes(INT64_MAX);
  sink.add_bytes(INT64_MAX);
  sink.add_bytes(INT64_MIN);
  sink.update([](InstallProgress& p) { p.phase = InstallPhase::Finishing; });
  // Six byte steps and one update make seven reports, so a step that gets clamped is reported too.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0].bytes_done, 10u);
  EXPECT_EQ(seen[1].bytes_done, 0u);
  EXPECT_EQ(seen[4].bytes_done, UINT64_MAX);
  EXPECT_EQ(seen[5].bytes_done, UINT64_MAX - (1ull << 63));
  // The last report carries the earlier byte count and the total of 3 files along with the new
  // phase: a change to one field sends the whole record.
  EXPECT_EQ(seen[6], (InstallProgress{seen[5].bytes_done, 0, 0, 3, InstallPhase::Finishing}));
}

// Clean-up against a clock the test controls. The installer takes the time from now_, so the age
// of a partial download depends on the times set by touch and not on when the test runs.
class CleanUpTest : public InstallerTest {
 protected:
  void SetUp() override {
    // The callback points back into this fixture, so an installer using it must not outlive the
    // test.
    options_.now = [this] { return now_; };
    installer_ = make_installer(nullptr, options_);
  }

  // A new file carries the machine's real time, which has nothing to do with now_, so both
  // timestamps are set by hand. They are cut to whole seconds, which is as fine as the seven-day
  // boundary needs.
  void touch(const fs::path& file, std::chrono::system_clock::time_point when) {
    test_support::write_file(file, "part");
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const timespec times[2] = {{seconds.count(), 0}, {seconds.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }

  // Fills in just the dir, the part that tells clean_up which version folder to keep.
  InstallState state_named(std::string dir) {
    InstallState state;
    state.dir = std::move(dir);
    return state;
  }

  std::chrono::system_clock::time_point now_ =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'900'000'000));
  InstallerOptions options_;
  std::shared_ptr<Installer> installer_;
};

TEST_F(CleanUpTest, RemovesStagingOtherVersionsAndOldPartialDownloads) {
  using std::chrono::hours;
  using std::chrono::seconds;
  // Lays out one entry for each rule. Staging folders are known by the prefix "staging-", even
  // with nothing after it, while a plain "staging" is not one. Version names are compared exactly,
  // so Keep-me is not keep-me, and a stray file among the versions goes too. A name that is not
  // UTF-8 is left where it is.
  const fs::path game = game_folder("g");
  test_support::write_file(game / "staging-1.0-abc-123456/bin/game", "x");
  test_support::write_file(game / "staging-/file", "x");
  test_support::write_file(game / "staging/file", "x");
  test_support::write_file(game / "state.json", "{}");
  test_support::write_file(game / "versions/keep-me/file", "x");
  test_support::write_file(game / "versions/Keep-me/file", "x");
  test_support::write_file(game / "versions/other/file", "x");
  test_support::write_file(game / "versions/stray-file", "x");
  test_support::write_file(game / (std::string("versions/bad-\xff")), "x");
  touch(game / "downloads/eight-days.part", now_ - hours(24 * 8));
  touch(game / "downloads/six-days.part", now_ - hours(24 * 6));
  // Seven days are 604800 seconds. A download of exactly that age stays, one second more removes
  // it, and a file dated in the future does not count as old.
  touch(game / "downloads/exactly-seven.part", now_ - seconds(604800));
  touch(game / "downloads/seven-and-a-second.part", now_ - seconds(604801));
  touch(game / "downloads/future.part", now_ + hours(1));

  run(installer_->clean_up(game, state_named("keep-me")));

  EXPECT_THAT(names_in(game), UnorderedElementsAre("staging", "state.json", "versions", "downloads"));
  EXPECT_THAT(names_in(game / "versions"), UnorderedElementsAre("keep-me", std::string("bad-\xff")));
  EXPECT_THAT(names_in(game / "downloads"),
              UnorderedElementsAre("six-days.part", "exactly-seven.part", "future.part"));

  // With no state given there is no version to keep, so by default keep-me goes as well.
  run(installer_->clean_up(game, std::nullopt));
  EXPECT_THAT(names_in(game / "versions"), ElementsAre(std::string("bad-\xff")));
}

TEST_F(CleanUpTest, LeavesVersionsAloneWhenTheStateCouldNotBeRead) {
  const fs::path game = game_folder("g");
  test_support::write_file(game / "versions/a/file", "x");
  test_support::write_file(game / "staging-a/file", "x");
  // KeepAll matters when a record exists but does not read: without it the missing state would
  // mean that no version is in use, and the installed game would be deleted. Staging folders are
  // still removed.
  run(installer_->clean_up(game, std::nullopt, VersionFolders::KeepAll));
  EXPECT_THAT(names_in(game / "versions"), ElementsAre("a"));
  EXPECT_THAT(names_in(game), UnorderedElementsAre("versions"));
}

// Neither a game folder that is not there nor one without versions and downloads is a failure, and
// cleaning up does not create what was missing.
TEST_F(CleanUpTest, MissingFoldersAreNothingToDo) {
  run(installer_->clean_up(game_folder("never"), std::nullopt));
  test_support::write_file(game_folder("empty") / "state.json", "{}");
  run(installer_->clean_up(game_folder("empty"), std::nullopt));
  EXPECT_THAT(names_in(game_folder("empty")), ElementsAre("state.json"));
  EXPECT_FALSE(fs::exists(game_folder("never")));
}

TEST_F(InstallerTest, RemoveTreeNeverFollowsALink) {
  // The links lead to a folder outside the tree from three places: inside the tree to the folder,
  // inside the tree to its file, and as the path handed to remove_tree itself. In each case the
  // link has to go and its target has to stay.
  const fs::path outside = root_ / "outside";
  test_support::write_file(outside / "precious", "keep");
  const fs::path tree = root_ / "tree";
  test_support::write_file(tree / "a/b/file", "x");
  fs::create_directory_symlink(outside, tree / "a/link-to-folder");
  fs::create_symlink(outside / "precious", tree / "a/b/link-to-file");
  fs::create_symlink(outside, root_ / "top-link");

  EXPECT_TRUE(run(installer::remove_tree(tree)));
  // symlink_status looks at the entry itself. A plain exists would follow a link and call it
  // missing when only its target is.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(run(installer::remove_tree(root_ / "top-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "top-link")));
  EXPECT_EQ(test_support::read_file(outside / "precious"), "keep");
  // Missing paths are success, for trees and files alike.
  EXPECT_TRUE(run(installer::remove_tree(root_ / "missing")));
  EXPECT_TRUE(run(installer::remove_file(root_ / "missing")));
}

// Listing a missing folder gives no names and no error, and a name that is not UTF-8 is left out.
// create_parent accepts a parent that exists, makes several levels at once, and has nothing to do
// for a bare file name.
TEST_F(InstallerTest, ListNamesAndCreateParent) {
  EXPECT_THAT(run(installer::list_names(root_ / "missing")), IsEmpty());
  test_support::write_file(root_ / "folder/a", "x");
  test_support::write_file(root_ / (std::string("folder/b-\xff")), "x");
  EXPECT_THAT(run(installer::list_names(root_ / "folder")), ElementsAre("a"));
  EXPECT_TRUE(run(installer::create_parent(root_ / "folder/a")));
  EXPECT_TRUE(run(installer::create_parent(root_ / "x/y/z/file")));
  EXPECT_TRUE(fs::is_directory(root_ / "x/y/z"));
  EXPECT_TRUE(run(installer::create_parent("file-without-parent")));
  // Here the parent would have to be folder/a, which is a regular file. Error 17 is EEXIST on
  // Linux: something is in the way that is not a folder.
  auto blocked = run(installer::create_parent(root_ / "folder/a/below"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, InstallErrorKind::Disk);
  EXPECT_THAT(blocked.error().message, ::testing::StartsWith("Could not write the game's files: "));
  EXPECT_THAT(blocked.error().message, ::testing::EndsWith(" (os error 17)"));
}

// Names come one at a time, and an entry removed once its name came leaves the rest to
// come: enough names that the system hands them over in several reads.
TEST_F(InstallerTest, EachNameComesOnceWhileTheNamesBeforeItAreRemoved) {
  const fs::path folder = root_ / "many";
  std::set<std::string> made;
  for (int i = 0; i < 3000; ++i) {
    // Each name is 64 hex digits and .part, 69 bytes, so 3000 of them come to some 200 KB of
    // names.
    const std::string name = hash::sha256_hex(std::to_string(i)) + ".part";
    test_support::write_file(folder / name, "x");
    made.insert(name);
  }
  test_support::write_file(folder / std::string("not-utf8-\xff"), "x");
  const auto opened = install_files::Folder::open(folder);
  ASSERT_TRUE(opened);
  // A multiset keeps repeats, so a name handed out twice makes the comparison below fail, where a
  // set would hide it.
  std::multiset<std::string> seen;
  // Removing the entry inside the callback changes the folder in the middle of the walk, which is
  // the situation under test.
  opened->each_name([&](const std::string& name) {
    seen.insert(name);
    EXPECT_TRUE(opened->remove_file(name));
  });
  EXPECT_EQ(seen, std::multiset<std::string>(made.begin(), made.end()));
  // The name that is not UTF-8 was never handed out, so nothing removed it and it is all that
  // remains.
  EXPECT_THAT(names_in(folder), ElementsAre("not-utf8-\xff"));
}

// What copies or reuses a file the installer placed reads only a regular file: a FIFO
// nobody writes to, a socket or a device that never ends is refused at once.
TEST_F(InstallerTest, CopiesOfPlacedFilesRefuseAtOnceWhatIsNotARegularFile) {
  const fs::path path = root_ / "planted";
  const fs::path to = root_ / "copy";
  const std::string empty_sha256 = hash::sha256_hex("");
  for (const auto kind : test_support::kNotRegularKinds) {
    fs::remove(path);
    const auto planted = test_support::NotRegular::anywhere(kind, path);
    SCOPED_TRACE(planted.name());
    // copy_file has to fail with the error that belongs to the planted kind, and promptly turns a
    // blocked open or read into a failure.
    const auto copied = test_support::promptly([&] { return install_files::copy_file(planted.path(), to); });
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().os_code(), planted.refusal());
    // Size 0 is what the system reports for a FIFO, a socket or a character device, so the
    // expected size alone does not turn them away; the kind of file has to.
    EXPECT_FALSE(test_support::promptly(
        [&] { return install_files::copy_if_identical(planted.path(), to, 0, empty_sha256); }));
    EXPECT_EQ(test_support::promptly(
                  [&] { return install_files::reuse_identical(planted.path(), to, 0, empty_sha256, 0644); }),
              install_files::Reused::No);
    // A refusal must leave nothing at the target, not even a dangling link, hence symlink_status.
    EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
  }
}

// Uninstalling takes the same claim as installing, so it cannot delete files under a running job.
// A refused uninstall leaves the folder as it was, and a game that was never installed counts as
// removed.
TEST_F(InstallerTest, UninstallRemovesTheGameFolderUnderAClaim) {
  auto installer = make_installer(nullptr);
  const fs::path game = game_folder("g");
  test_support::write_file(game / "state.json", "{}");
  test_support::write_file(game / "versions/v/bin/game", "x");
  test_support::write_file(game / "downloads/x.part", "x");

  {
    // Stands in for a running install; the claim ends with the block, which lets the next
    // uninstall through.
    auto held = installer->claim("g", installer::kInstallBusy);
    ASSERT_TRUE(held);
    auto busy = run(installer->uninstall("g"));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), (InstallError{"This game is being installed or updated", InstallErrorKind::Busy}));
    EXPECT_TRUE(fs::exists(game / "state.json"));
  }
  EXPECT_TRUE(run(installer->uninstall("g")));
  EXPECT_FALSE(fs::exists(game));
  EXPECT_TRUE(run(installer->uninstall("never-installed")));
  // The id is checked before it can become part of a path, and the message quotes it as given.
  auto invalid = run(installer->uninstall("Bad"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(),
            (InstallError{"game id \"Bad\" is not lowercase letters, digits and dashes", InstallErrorKind::Invalid}));
  // The claim went with the operation.
  EXPECT_TRUE(installer->claim("g", "busy"));
}

TEST_F(InstallerTest, FreeSpaceCheckOnASmallFileSystem) {
  const fs::path mount_point = root_ / "small";
  // Held until the end of the test. As a local it is destroyed before the fixture's members, so
  // the file system is unmounted before the temporary folder around it goes away.
  const auto mounted = installer_fixture::SmallTmpfs::mount(mount_point);
  if (!mounted) GTEST_SKIP() << "cannot mount a tmpfs here";

  auto installer = Installer::create(mount_point, nullptr);
  struct statvfs stats {};
  ASSERT_EQ(::statvfs(mount_point.c_str(), &stats), 0);
  // f_bavail counts the blocks open to ordinary users, without those reserved for root, and it is
  // counted in units of f_frsize.
  const std::uint64_t free = std::uint64_t{stats.f_bavail} * stats.f_frsize;
  // The subtraction below is unsigned and would wrap round to a huge number if the margin were
  // larger than the free space.
  ASSERT_GT(free, installer::kFreeSpaceMargin);
  // The largest request that still leaves the margin free. It passes, and one byte more is
  // refused.
  const std::uint64_t fits = free - installer::kFreeSpaceMargin;
  EXPECT_TRUE(installer::check_free_space(*installer, fits));
  auto refused = installer::check_free_space(*installer, fits + 1);
  ASSERT_FALSE(refused);
  // The message names the requested size without the margin, so the two numbers shown can look as
  // if the request would fit.
  EXPECT_EQ(refused.error(), (InstallError{"Not enough disk space: this needs " + installer::size_text(fits + 1) +
                                               " and " + installer::size_text(free) + " is free",
                                           InstallErrorKind::Disk}));
  // A root whose statistics cannot be read passes.
  EXPECT_TRUE(installer::check_free_space(*Installer::create(root_ / "missing", nullptr), UINT64_MAX));
  // The length 3 keeps the NUL and the b in the path; a plain literal would end at the NUL. The
  // system takes paths that end at the first NUL, so this root cannot be asked about either, and
  // even the largest request passes.
  EXPECT_TRUE(installer::check_free_space(*Installer::create(std::string("a\0b", 3), nullptr), UINT64_MAX));
}

}  // namespace
}  // namespace launcher_core
