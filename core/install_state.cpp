// state.json: the InstallState record, its reading and its pretty form.
#include <cerrno>
#include <string>
#include <string_view>

#include "core/installer.hpp"
#include "core/io_error.hpp"
#include "core/schema.hpp"
#include "core/signing.hpp"
#include "core/timestamp_json.hpp"
#include "platform/json/record.hpp"
#include "platform/json/writer.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/unicode/unicode.hpp"

namespace launcher_core {
namespace {

namespace json = platform::json;
namespace rt = platform::runtime;

// One row for each member, pairing its name in the file with its reader. write_json writes the
// same four names in this order, so a change to one needs the same change in the other.
constexpr json::Record<InstallState, 4> kInstallState{
    "struct InstallState",
    "struct InstallState with 4 elements",
    {{
        {"schema", [](json::Reader& r, InstallState& s) { return r.read_u32(s.schema); }},
        {"dir", [](json::Reader& r, InstallState& s) { return r.read_string(s.dir); }},
        {"release", [](json::Reader& r, InstallState& s) { return read_release(r, s.release); }},
        {"installedAt", [](json::Reader& r, InstallState& s) { return read_timestamp(r, s.installed_at); }},
    }}};

// The same limit as the game id rule in schema::check_game_id. A smaller value here would make
// installed games with long ids look absent.
constexpr std::size_t kGameIdMax = 63;
// The release inside is at most a signed payload's size; its pretty form adds some 60
// bytes of indentation for each of up to 100000 files, and the state's own members are
// short.
constexpr std::size_t kStateFileLimit = signing::kMaxPayloadBytes + (std::size_t{8} << 20);

bool read_install_state(json::Reader& reader, InstallState& out) { return json::read_record(reader, kInstallState, out); }

// The checks a record must pass to count as an installation of `game`.
bool describes_installation(const InstallState& state, std::string_view game) {
  // The game must match the folder it was looked up in, so a state file copied from another game
  // does not count. The short checks run before the walk over the whole release.
  return state.schema == 1 && state.release.game == game && schema::is_version_folder_name(state.dir) &&
         schema::validate_release(state.release).has_value();
}

StateReading read_state_file(const std::filesystem::path& file, const std::string& game) {
  auto text = read_small_file(file, kStateFileLimit);
  if (!text) {
    // Only a file that does not exist is Absent. Other read errors are Unreadable, so callers can
    // tell a game that was never recorded from a record that cannot be used.
    const bool missing = text.error().kind() == IoError::Kind::Os && text.error().os_code() == ENOENT;
    return {missing ? StateReading::File::Absent : StateReading::File::Unreadable, std::nullopt};
  }
  if (!platform::unicode::is_valid_utf8(*text)) return {StateReading::File::Unreadable, std::nullopt};
  auto state = InstallState::from_json(*text);
  if (!state || !describes_installation(*state, game)) return {StateReading::File::Unreadable, std::nullopt};
  return {StateReading::File::Valid, std::move(*state)};
}

}  // namespace

tl::expected<InstallState, json::Error> InstallState::from_json(std::string_view text) {
  return json::read_document<InstallState>(text, json::Input::Text, read_install_state);
}

std::string InstallState::to_json() const {
  std::string text;
  // An estimate that spares regrowth, not a limit: 1000 files reserve 160512 bytes.
  text.reserve(512 + release.files.size() * 160);
  write_json([&text](std::string_view piece) { text.append(piece); });
  return text;
}

// `out` is called one or more times, in order, with views of local strings, so it must use or copy
// each piece before it returns.
void InstallState::write_json(const std::function<void(std::string_view)>& out) const {
  json::Writer writer(json::Writer::Style::Pretty);
  writer.begin_object().member("schema", std::uint64_t{schema}).member("dir", dir).key("release");
  write_release(writer, release, [&out](json::Writer& written) {
    // Text gathers in the writer until it reaches kTextPiece, so a long file list goes out in
    // pieces instead of being held whole.
    if (written.text().size() < kTextPiece) return;
    const std::string piece = written.take();
    out(piece);
  });
  writer.key("installedAt").string(installed_at.text()).end_object();
  // What is left after the last full piece, closed with one newline.
  std::string rest = writer.take();
  rest.push_back('\n');
  out(rest);
}

rt::Task<StateReading> Installer::read_state(std::string game) const {
  // An id that could not be a folder name is never looked up.
  if (!schema::is_identifier(game, kGameIdMax)) co_return StateReading{StateReading::File::Absent, std::nullopt};
  // The job owns its path and id, so it does not depend on this coroutine's variables while it
  // runs elsewhere.
  auto reading = rt::spawn_blocking([file = game_folder(game) / "state.json", game] { return read_state_file(file, game); });
  auto read = co_await std::move(reading);
  // A job that did not deliver a result says nothing about the file, so it must not be reported as
  // Absent.
  if (!read) co_return StateReading{StateReading::File::Unreadable, std::nullopt};
  co_return std::move(*read);
}

// Drops the reason: an absent and an unreadable state both come back as none. Use read_state where
// the difference matters.
rt::Task<std::optional<InstallState>> Installer::state(std::string game) const {
  auto reading = read_state(std::move(game));
  StateReading read = co_await std::move(reading);
  co_return std::move(read.state);
}

}  // namespace launcher_core
