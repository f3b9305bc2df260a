/*
 * Turns the shipped catalog source and a demo program into a catalog and releases on a release
 * host. publish_world rewrites its own copy of the games, publishes the catalog, then sends each
 * native Linux game through publish_game_build. Game builds and the launcher share
 * publish_release, which uploads file contents and then the document listing their hashes. Bad
 * input ends in an exception, and what was published before it stays published.
 */
#include "tests/world/publish_world.hpp"

#include <time.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "tests/support/envelope_signer.hpp"
#include "tests/support/temp_dir.hpp"

namespace orvane_world {
namespace {

using Json = nlohmann::ordered_json;

struct File {
  std::string path;
  std::string content;
  bool executable = false;
};

std::string read_input(const std::filesystem::path& path) {
  // The error_code overload does not throw, so a missing file, a folder and an unreadable path all
  // end in the same message.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) throw std::runtime_error(path.string() + ": no such file");
  return test_support::read_file(path);
}

// Needs at least one file: the first is the one the release launches, so callers put the
// executable there.
std::string release_document(const std::string& game, const std::string& version, const std::string& published_at,
                             const std::vector<File>& files, const Json& args) {
  // Made an array explicitly, since a default Json is null.
  Json list = Json::array();
  for (const auto& file : files) {
    Json entry{{"path", file.path}, {"sha256", test_support::sha256_hex(file.content)}, {"size", file.content.size()}};
    if (file.executable) entry["executable"] = true;
    list.push_back(entry);
  }
  Json release{{"schema", 1},         {"kind", "release"},        {"game", game},
               {"channel", "stable"}, {"platform", "linux-x64"},  {"version", version},
               {"publishedAt", published_at}, {"launch", {{"path", files.front().path}, {"args", args}}},
               {"files", list}};
  return release.dump();
}

void publish_release(const test_support::ReleaseHost& host, const std::string& game, const std::string& version,
                     const std::vector<File>& files, const Json& args) {
  // Contents go up before the document, so a client that sees the release can already fetch the
  // files it names.
  for (const auto& file : files) host.publish_object(file.content);
  host.publish_release(game, "stable", "linux-x64", release_document(game, version, now_timestamp(), files, args));
}

// Reads the file anew on each call, so callers get the shipped entries and not the changes
// publish_world makes to its copy.
Json shipped_games(const std::filesystem::path& assets) {
  Json source = Json::parse(read_input(assets / "catalog.json"), nullptr, false);
  // A discarded parse is refused, and contains is false for anything but an object, so the lookup
  // of "games" is reached only when the key exists.
  if (source.is_discarded() || !source.contains("games") || !source["games"].is_array()) {
    throw std::runtime_error((assets / "catalog.json").string() + ": not a catalog source");
  }
  return source["games"];
}

// A game with "native" must also have its "platforms" list, which is read without a check.
bool native_for_linux(const Json& game) {
  if (!game.contains("native")) return false;
  for (const auto& platform : game["native"]["platforms"]) {
    if (platform == "linux-x64") return true;
  }
  return false;
}

}  // namespace

std::string now_timestamp() {
  const time_t now = time(nullptr);
  tm parts{};
  // gmtime_r fills the caller's struct where gmtime would share one; request handlers may ask for
  // the time from several threads.
  gmtime_r(&now, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string game_name(const PublishInputs& inputs, const std::string& game) {
  for (const auto& entry : shipped_games(inputs.assets)) {
    if (entry.value("id", "") == game) return entry.value("name", game);
  }
  return game;
}

void publish_game_build(const test_support::ReleaseHost& host, const PublishInputs& inputs, const std::string& game,
                        const std::string& version) {
  const std::string name = game_name(inputs, game);
  // The program is the same for every build, but the text file names game and version, so a later
  // version has a different hash and content.
  const std::vector<File> files{{"bin/" + game, read_input(inputs.demo_game), true},
                                {"data/build.txt", game + " " + version + "\n"}};
  // Four plain strings make a JSON array here, not an object, because they are not key and value
  // pairs.
  const Json args{"--name", name, "--report", (inputs.reports / (game + ".json")).string()};
  publish_release(host, game, version, files, args);
}

std::vector<std::string> publish_world(const test_support::ReleaseHost& host, const PublishInputs& inputs,
                                       const DecidingGame& deciding) {
  Json games = shipped_games(inputs.assets);
  std::vector<std::string> native;
  bool decided = false;
  for (auto& game : games) {
    // A matching id without "native" leaves decided false and ends in the exception below.
    if (game.value("id", "") == deciding.id && game.contains("native")) {
      game["access"] = Json{{"who", "game"},
                            {"locked", deciding.locked},
                            {"api", deciding.api},
                            {"waitlist", {{"api", deciding.waitlist_api}, {"page", deciding.waitlist_page}}}};
      // Added before the native check at the end of the loop, so the deciding game gets a build
      // too; the test avoids listing the platform twice.
      if (!native_for_linux(game)) game["native"]["platforms"].push_back("linux-x64");
      decided = true;
    }
    if (game.contains("cover") && game["cover"].is_string()) {
      const std::string cover = read_input(inputs.assets / game["cover"].get<std::string>());
      // The source names a cover by path relative to the assets folder; the published catalog
      // names it by hash and size. A game without a cover passes unchanged.
      game["cover"] = Json{{"sha256", host.publish_object(cover)}, {"size", cover.size()}, {"type", "image/jpeg"}};
    }
    if (native_for_linux(game)) native.push_back(game["id"].get<std::string>());
  }
  // Checked before the catalog is published, though covers have been uploaded by then.
  if (!decided) throw std::runtime_error(deciding.id + ": not a native game of the shipped catalog");
  Json catalog{{"schema", 1}, {"kind", "catalog"}, {"issuedAt", now_timestamp()}, {"games", games}};
  host.publish_catalog(catalog.dump());
  for (const auto& id : native) publish_game_build(host, inputs, id, "1.0.0");
  return native;
}

void publish_launcher(const test_support::ReleaseHost& host, const std::filesystem::path& executable,
                      const std::string& version) {
  // The empty array gives the launch entry no arguments.
  publish_release(host, "orvane-launcher", version, {{"orvane-launcher", read_input(executable), true}},
                  Json::array());
}

}  // namespace orvane_world
