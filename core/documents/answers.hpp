#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "platform/json/error.hpp"
#include "platform/json/reader.hpp"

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
  // The field number of a key in declared order; 8 for a key that Session does not have.
  static std::size_t match_field(std::string_view key);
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
  // No member initializers: they would keep the variant below from being default
  // constructible inside this class; the variant value-initializes them to 0.
  struct Waiting {
    std::uint64_t place;
    std::uint64_t of;
    bool operator==(const Waiting&) const = default;
  };
  struct NotJoined {
    bool operator==(const NotJoined&) const = default;
  };
  struct Off {
    bool operator==(const Off&) const = default;
  };

  std::variant<Waiting, NotJoined, Off> value;

  // The variant that a `status` name stands for, or "unknown variant `{}`, expected
  // one of `waiting`, `notJoined`, `off`".
  using Status = std::uint8_t;  // the variant's index in `value`
  static tl::expected<Status, std::string> match_status(std::string_view name);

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

// The stored account's maps: game id to record; a game id that comes again keeps the
// later value.
tl::expected<GameApiSessions, platform::json::Error> read_game_api_sessions(platform::json::Reader& reader);
tl::expected<WaitlistPlaces, platform::json::Error> read_waitlist_places(platform::json::Reader& reader);

// Field readers, for the records that hold these (Failure, Me, the stored account).
bool read_session(platform::json::Reader& reader, Session& out);
bool read_game_api_session(platform::json::Reader& reader, GameApiSession& out);
bool read_waitlist_place(platform::json::Reader& reader, WaitlistPlace& out);
bool read_detail(platform::json::Reader& reader, Detail& out);
bool read_standing(platform::json::Reader& reader, Standing& out);
bool read_game_api_sessions(platform::json::Reader& reader, GameApiSessions& out);
bool read_waitlist_places(platform::json::Reader& reader, WaitlistPlaces& out);

}  // namespace launcher_core
