#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "platform/json/error.hpp"

// The shared answer records of the accounts service and of games' own servers,
// read from raw bytes.
namespace launcher_core {

struct Session {
  std::string subject;
  std::string game;
  bool is_anonymous = false;
  std::optional<std::string> session_token;
  std::optional<std::string> email;
  std::vector<std::string> providers;
  std::optional<std::string> provider_email;
  bool admin = false;

  static tl::expected<Session, platform::json::Error> from_json(platform::json::Reader& reader);
  bool operator==(const Session&) const = default;
};

struct GameApiSession {
  std::string api;
  std::string token;

  static tl::expected<GameApiSession, platform::json::Error> from_json(platform::json::Reader& reader);
  bool operator==(const GameApiSession&) const = default;
};

using GameApiSessions = std::unordered_map<std::string, GameApiSession>;

// A place on a game's waitlist, told apart by its `status`.
struct WaitlistPlace {
  struct Waiting {
    std::uint64_t place = 0;
    std::uint64_t of = 0;
    bool operator==(const Waiting&) const = default;
  };
  struct NotJoined {
    bool operator==(const NotJoined&) const = default;
  };
  struct Off {
    bool operator==(const Off&) const = default;
  };

  std::variant<Waiting, NotJoined, Off> value;

  static tl::expected<WaitlistPlace, platform::json::Error> from_json(platform::json::Reader& reader);
  bool operator==(const WaitlistPlace&) const = default;
};

using WaitlistPlaces = std::unordered_map<std::string, WaitlistPlace>;

struct Detail {
  std::string code;
  static tl::expected<Detail, platform::json::Error> from_json(platform::json::Reader& reader);
  bool operator==(const Detail&) const = default;
};

struct Standing {
  bool can_play = false;
  static tl::expected<Standing, platform::json::Error> from_json(platform::json::Reader& reader);
  bool operator==(const Standing&) const = default;
};

// Readers of whole answers from raw bytes (nothing but whitespace after the value).
tl::expected<Session, platform::json::Error> read_session(std::string_view bytes);

// The stored account's maps: game id to record.
tl::expected<GameApiSessions, platform::json::Error> read_game_api_sessions(platform::json::Reader& reader);
tl::expected<WaitlistPlaces, platform::json::Error> read_waitlist_places(platform::json::Reader& reader);

}  // namespace launcher_core
