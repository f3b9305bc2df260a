#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/release_host.hpp"

namespace orvane_world {

struct PublishInputs {
  std::filesystem::path assets;     // the shipped catalog.json and its covers/
  std::filesystem::path demo_game;  // the orvane-demo-game program
  std::filesystem::path reports;    // where each demo game writes {id}.json
};

// The world's one game that decides who plays: its access rule in the world's catalog.
struct DecidingGame {
  std::string id;
  std::string locked;         // the text shown while it is held back
  std::string api;            // its own server's origin
  std::string waitlist_api;   // where its waitlist answers a place
  std::string waitlist_page;  // the waitlist's page for the browser
};

// Publishes the signed catalog (the shipped games, covers as objects, issued now) and
// a linux-x64 release 1.0.0 of every native game for linux-x64 made from the demo game.
// The deciding game gets its access rule and a linux-x64 build, so it can be played once
// let in. Gives the ids of the native games published; throws std::runtime_error on a bad input.
std::vector<std::string> publish_world(const test_support::ReleaseHost& host, const PublishInputs& inputs,
                                       const DecidingGame& deciding);

// The shipped catalog's name of a game; its id when the catalog has none.
std::string game_name(const PublishInputs& inputs, const std::string& game);

// Publishes a later build of one game, so an update is offered.
void publish_game_build(const test_support::ReleaseHost& host, const PublishInputs& inputs, const std::string& game,
                        const std::string& version);

// Publishes the launcher's own release on "stable" for linux-x64 from an executable file.
void publish_launcher(const test_support::ReleaseHost& host, const std::filesystem::path& executable,
                      const std::string& version);

// "YYYY-MM-DDTHH:MM:SSZ" of the current time.
std::string now_timestamp();

}  // namespace orvane_world
