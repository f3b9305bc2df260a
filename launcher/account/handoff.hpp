#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The session handoff: the small private file through which a started session game learns
// the signed-in account, and the argument that names it.
namespace orvane_launcher::account {

// What a session game is handed, written in this key order.
struct SessionHandoff {
  std::string issuer;         // the accounts service's origin
  std::string game;           // the game id
  std::string subject;        // the account's subject
  std::string session_token;  // the game session's token, as "sessionToken"

  bool operator==(const SessionHandoff&) const = default;
};

// The argument that hands a game its handoff file: this prefix immediately followed by
// the file's path.
inline constexpr std::string_view kSessionArgumentPrefix = "--orvane-launcher-session=";

// The file's bytes: one compact JSON object, no line end.
std::string handoff_json(const SessionHandoff& handoff);

// Where a started game's session handoff file lies: data_dir/Handoff/{game}.json.
std::filesystem::path handoff_path(const std::filesystem::path& data_dir, std::string_view game);

// Removes the game's handoff file; every failure, a missing file included, is ignored.
void remove_handoff(const std::filesystem::path& data_dir, std::string_view game);

}  // namespace orvane_launcher::account
