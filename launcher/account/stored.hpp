#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <tl/expected.hpp>

#include "core/documents/answers.hpp"
#include "core/base/io_error.hpp"
#include "platform/json/error.hpp"

// The stored account and the private files written for it (account.json, session handoffs).
namespace orvane_launcher::account {

// Replaces `path` with `bytes` so that no reader ever sees a partial file and no other user
// can read it: the bytes go to a fresh temporary file beside `path` (mode 0600), are synced
// to disk and renamed over `path`, and the folder is synced after the rename. Missing
// folders above it are made with mode 0700;
// folders that exist keep theirs. On failure `path` keeps its earlier content and the
// temporary file is gone. Fails with "no folder" when `path` has no parent. A folder
// sync that fails is logged at warn and the write still succeeds: `path` holds the new
// bytes by then.
tl::expected<void, launcher_core::IoError> write_private_file(const std::filesystem::path& path,
                                                              std::string_view bytes);

// Removes what writes of `file_name` killed before their rename left in `folder`: regular
// files named as write_private_file names its temporary files of it, ".{name}.{pid}.{n}",
// of any process. Nothing else is touched; a failure is logged and the rest still go.
// Only while no process can be writing `file_name` there.
void remove_private_file_leftovers(const std::filesystem::path& folder, std::string_view file_name);


// The signed-in account as account.json keeps it. Maps are keyed by game id; their order
// has no meaning.
struct Stored {
  std::string issuer;   // the accounts service's origin at the time of the sign-in
  std::string subject;  // the account's id
  std::string label;    // the text shown for the account
  std::string token;    // the launcher session token
  std::unordered_map<std::string, std::string> games;  // game session token per game
  std::optional<bool> admin;                           // unknown until a session check tells
  std::unordered_map<std::string, bool> allowed;       // whether a game's own server lets it play
  launcher_core::GameApiSessions game_api;             // the session with a game's own server
  launcher_core::WaitlistPlaces waitlist;              // the place on a game's waitlist

  bool operator==(const Stored&) const = default;
};

// The pretty JSON text of account.json: keys in the order above, two spaces of indent per
// level, "admin" left out while unknown, no line break after the last brace.
std::string stored_json(const Stored& stored);

// Reads account.json's bytes. `issuer`, `subject`, `label` and `token` are required; a
// missing map is empty; a missing or null `admin` is unknown; unknown keys are skipped;
// a repeated key, a wrong type or anything but white space after the object fails.
tl::expected<Stored, platform::json::Error> read_stored(std::string_view bytes);

inline constexpr std::string_view kStoredFile = "account.json";

// With an account, writes account.json in `data_dir` through write_private_file; with
// none, deletes it (a missing file is success). Callers hold the account lock, so two
// writes never overlap.
tl::expected<void, launcher_core::IoError> write_stored(const std::filesystem::path& data_dir,
                                                        const std::optional<Stored>& stored);

// The temporary files of account.json that a launcher killed while writing it left in
// `data_dir`, each holding a whole account with its token: removed at start-up, once
// the instance lock is held.
void remove_stored_leftovers(const std::filesystem::path& data_dir);
}  // namespace orvane_launcher::account
