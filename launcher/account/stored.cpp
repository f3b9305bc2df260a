/*
 * Keeps the signed-in account on disk as JSON and replaces private files whole. write_stored turns
 * an account into text with stored_json and hands it to write_private_file, which fills and syncs
 * a temporary file in the target's folder and renames it over the target; with no account the file
 * is deleted. A write cut off before its rename leaves the temporary file behind, and
 * remove_private_file_leftovers finds it through the same naming functions the writer uses, so the
 * two sides must change together. read_stored goes the other way, matching keys through the
 * kStored table.
 */
#include "launcher/account/stored.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/base/files.hpp"
#include "platform/json/record.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"
#include "platform/unicode/unicode.hpp"

namespace orvane_launcher::account {
namespace {

using launcher_core::FileDescriptor;
using launcher_core::IfMissing;
using launcher_core::IoError;
using launcher_core::remove_file;
using launcher_core::retrying;
using launcher_core::sync_folder;
using launcher_core::sync_to_disk;
using launcher_core::write_all;

platform::log::Logger logger() { return platform::log::get("orvane_launcher::account"); }

// A name taken by something else is skipped, never removed; this bounds the search.
constexpr int kTemporaryNameAttempts = 64;

// Process-wide, so two writes in one process never share a temporary name.
std::uint64_t next_temporary_counter() {
  static std::atomic<std::uint64_t> counter{0};
  // Relaxed order is enough: the numbers only have to differ from one another and guard no other
  // data.
  return counter.fetch_add(1, std::memory_order_relaxed);
}

// Follows links, so a link to a folder counts as one. A failed stat gives false, which sends
// make_private_folders on to mkdir.
bool is_existing_folder(const std::filesystem::path& folder) {
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir -p with mode 0700 for each folder it makes.
tl::expected<void, IoError> make_private_folders(const std::filesystem::path& folder) {
  if (is_existing_folder(folder)) return {};
  std::filesystem::path prefix;
  for (const std::filesystem::path& component : folder) {
    prefix /= component;
    // For /a/b/c the prefixes tried are /, /a, /a/b and /a/b/c. EEXIST also covers a folder
    // another process has just made. A plain file in the way passes here too, and then fails the
    // next mkdir or the opening of the temporary file.
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return tl::unexpected(IoError::from_errno(errno));
  }
  return {};
}

// The name the writer's temporary files take after: the file's own when it is text.
std::string temporary_base(std::string_view file_name) {
  // The writer and the leftover search both come through here, so a name that is not UTF-8 becomes
  // "file" for both and its leftovers are still found. Such names share one base and are not told
  // apart.
  return platform::unicode::is_valid_utf8(file_name) ? std::string(file_name) : std::string("file");
}

// The one form of the writer's temporary names beside `name`: ".{name}.{pid}.{n}".
std::string temporary_name(std::string_view name, pid_t pid, std::uint64_t counter) {
  // For account.json, process 4321 and counter 7 this gives ".account.json.4321.7".
  std::string made;
  made.reserve(name.size() + 24);
  made.append(".").append(name).append(".").append(std::to_string(pid)).append(".").append(std::to_string(counter));
  return made;
}

// Whether temporary_name could have made `candidate` for `name`, in any process.
bool is_temporary_name(std::string_view name, std::string_view candidate) {
  if (candidate.size() < name.size() + 2 || candidate[0] != '.' || candidate.substr(1, name.size()) != name ||
      candidate[name.size() + 1] != '.') {
    return false;
  }
  // With the name account.json (12 characters) and the candidate ".account.json.4321.7", the text
  // from index 14 is "4321.7", split at its first dot into 4321 and 7.
  const std::string_view numbers = candidate.substr(name.size() + 2);
  const std::size_t dot = numbers.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view pid_text = numbers.substr(0, dot);
  const std::string_view counter_text = numbers.substr(dot + 1);
  pid_t pid = 0;
  std::uint64_t counter = 0;
  const auto read_pid = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  const auto read_counter = std::from_chars(counter_text.data(), counter_text.data() + counter_text.size(), counter);
  // from_chars succeeds even when it stops early, so "7.bak" reads as 7 here, while empty text and
  // numbers out of range fail. The comparison below rejects the rest, such as "7.bak" or "04321".
  if (read_pid.ec != std::errc() || read_counter.ec != std::errc() || pid <= 0) return false;
  // Written back it must be the same text: no sign, no leading zero, nothing after.
  return temporary_name(name, pid, counter) == candidate;
}

void warn_leftover(const std::filesystem::path& leftover, int error) {
  logger()->warn("removing the leftover {}: {}", leftover.string(), IoError::from_errno(error).text());
}

// Opens a temporary file beside the target that this call alone created.
tl::expected<FileDescriptor, IoError> create_temporary(const std::filesystem::path& folder, const std::string& name,
                                                       std::filesystem::path& temporary) {
  const pid_t pid = ::getpid();
  int error = EEXIST;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    temporary = folder / temporary_name(name, pid, next_temporary_counter());
    // O_EXCL makes the open fail with EEXIST when the name exists, even as a link, so another file
    // is never opened or truncated. Mode 0600 holds from creation on, before any byte is written.
    FileDescriptor file(
        retrying([&] { return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }));
    if (file) return file;
    error = errno;
    // Only a taken name is worth another try, with the next counter value; other errors, such as a
    // missing permission, are not cured by a new name.
    if (error != EEXIST) break;
  }
  temporary.clear();
  return tl::unexpected(IoError::from_errno(error));
}


// Fills the open temporary file, syncs and closes it and renames it over the target.
tl::expected<void, IoError> fill_and_place(FileDescriptor& file, const std::filesystem::path& temporary,
                                           const std::filesystem::path& target, std::string_view bytes) {
  // The order matters: the bytes are synced before the rename, so a crash cannot leave the
  // target's name on content that never reached the disk. A failure at any of these steps leaves
  // the target as it was and the temporary file for write_private_file to remove.
  if (auto written = write_all(file.get(), bytes); !written) return written;
  if (auto synced = sync_to_disk(file.get()); !synced) return synced;
  if (auto failed = file.close()) return tl::unexpected(std::move(*failed));
  if (::rename(temporary.c_str(), target.c_str()) != 0) return tl::unexpected(IoError::from_errno(errno));
  return {};
}

}  // namespace

tl::expected<void, IoError> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.parent_path();
  // A bare name such as "account.json" has an empty parent and is refused rather than taken
  // relative to the working folder.
  if (folder.empty()) return tl::unexpected(IoError::other("no folder"));
  if (auto made = make_private_folders(folder); !made) return made;

  const std::string name = temporary_base(path.filename().string());

  std::filesystem::path temporary;
  auto opened = create_temporary(folder, name, temporary);
  if (!opened) return tl::unexpected(opened.error());
  auto placed = fill_and_place(*opened, temporary, path, bytes);
  if (!placed) {
    // create_temporary has succeeded by now, so `temporary` names a file of this call's own and
    // may be removed. The caller gets the error of the failed step, not one from this cleanup.
    opened->reset();
    remove_file(temporary, IfMissing::ok);
    return placed;
  }
  // A rename is on the disk only once its folder is: without this a power cut can bring
  // the earlier file back. Readers see the new file from the rename on, so a failed folder
  // sync cannot undo the write: calling it failed would have callers undo what the file
  // already holds.
  if (auto synced = sync_folder(folder); !synced) {
    logger()->warn("syncing the folder of {}: {}", path.string(), synced.error().text());
  }
  return {};
}


void remove_private_file_leftovers(const std::filesystem::path& folder, std::string_view file_name) {
  FileDescriptor opened(retrying([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  // fdopendir takes over the descriptor only when it succeeds; after a failure `opened` still owns
  // it and closes it on return.
  DIR* listing = opened ? ::fdopendir(opened.get()) : nullptr;
  if (!listing) {
    logger()->warn("looking for leftovers in {}: {}", folder.string(), IoError::from_errno(errno).text());
    return;
  }
  const int folder_fd = opened.release();  // the listing closes it
  // Listed whole before any is removed.
  const std::string base = temporary_base(file_name);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_temporary_name(base, entry->d_name)) names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) {
    struct stat info {};
    // Names are resolved against the open folder, so the check and the removal stay in the folder
    // that was listed even if its path changes meanwhile. A link is examined itself, not its
    // target. ENOENT means the file is already gone, which is the wanted result.
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) warn_leftover(folder / name, errno);
      continue;
    }
    // A folder or a link of that name was never the writer's.
    if (!S_ISREG(info.st_mode)) continue;
    if (::unlinkat(folder_fd, name.c_str(), 0) != 0 && errno != ENOENT) warn_leftover(folder / name, errno);
  }
  ::closedir(listing);  // closes folder_fd
}

// No account is stored as no file rather than as an empty object, which read_stored would refuse
// for its missing required keys.
tl::expected<void, IoError> write_stored(const std::filesystem::path& data_dir, const std::optional<Stored>& stored) {
  const std::filesystem::path target = data_dir / kStoredFile;
  if (stored) return write_private_file(target, stored_json(*stored));
  return remove_file(target, IfMissing::ok);
}

// Takes the same kStoredFile as write_stored, so the search matches the temporary names its writes
// make.
void remove_stored_leftovers(const std::filesystem::path& data_dir) {
  remove_private_file_leftovers(data_dir, kStoredFile);
}


namespace {

namespace json = platform::json;
using launcher_core::WaitlistPlace;

// Waiting at place 3 of 40 becomes status "waiting" with "place" 3 and "of" 40; the other states
// carry a status alone. The last branch takes every alternative not named before it, so a newly
// added one would be written as "off" until it gets its own branch.
void write_place(json::Writer& writer, const WaitlistPlace& place) {
  writer.begin_object();
  std::visit(
      [&writer](const auto& variant) {
        using Variant = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<Variant, WaitlistPlace::Waiting>) {
          writer.member("status", "waiting").member("place", variant.place).member("of", variant.of);
        } else if constexpr (std::is_same_v<Variant, WaitlistPlace::NotJoined>) {
          writer.member("status", "notJoined");
        } else {
          writer.member("status", "off");
        }
      },
      place.value);
  writer.end_object();
}

// The key texts must match those stored_json writes, and a new field changes the 9, the text that
// repeats it and the entries together. The five entries ending in true may be missing from the
// file; "admin" has to be one of them, because stored_json leaves it out while unknown.
constexpr json::Record<Stored, 9> kStored{
    "struct Stored",
    "struct Stored with 9 elements",
    {{
        {"issuer", [](json::Reader& r, Stored& s) { return r.read_string(s.issuer); }},
        {"subject", [](json::Reader& r, Stored& s) { return r.read_string(s.subject); }},
        {"label", [](json::Reader& r, Stored& s) { return r.read_string(s.label); }},
        {"token", [](json::Reader& r, Stored& s) { return r.read_string(s.token); }},
        {"games",
         [](json::Reader& r, Stored& s) {
           return json::read_map(r, s.games, [](json::Reader& m, std::string& v) { return m.read_string(v); });
         },
         true},
        {"admin",
         [](json::Reader& r, Stored& s) {
           return json::read_optional(r, s.admin, [](json::Reader& m, bool& v) { return m.read_bool(v); });
         },
         true},
        {"allowed",
         [](json::Reader& r, Stored& s) {
           return json::read_map(r, s.allowed, [](json::Reader& m, bool& v) { return m.read_bool(v); });
         },
         true},
        {"game_api", [](json::Reader& r, Stored& s) { return launcher_core::read_game_api_sessions(r, s.game_api); },
         true},
        {"waitlist", [](json::Reader& r, Stored& s) { return launcher_core::read_waitlist_places(r, s.waitlist); },
         true},
    }}};

}  // namespace

std::string stored_json(const Stored& stored) {
  json::Writer writer(json::Writer::Style::Pretty);
  writer.reserve(128);
  writer.begin_object();
  writer.member("issuer", stored.issuer)
      .member("subject", stored.subject)
      .member("label", stored.label)
      .member("token", stored.token);
  writer.key("games").begin_object();
  // The map is unordered, so two equal accounts can give different texts; compare Stored values,
  // not their JSON.
  for (const auto& [game, token] : stored.games) writer.member(game, token);
  writer.end_object();
  // Left out while unknown, so a false in the file is a known answer and not a default.
  if (stored.admin) writer.member("admin", *stored.admin);
  writer.key("allowed").begin_object();
  for (const auto& [game, allowed] : stored.allowed) writer.member(game, allowed);
  writer.end_object();
  writer.key("game_api").begin_object();
  for (const auto& [game, session] : stored.game_api) {
    writer.key(game).begin_object().member("api", session.api).member("token", session.token).end_object();
  }
  writer.end_object();
  writer.key("waitlist").begin_object();
  for (const auto& [game, place] : stored.waitlist) {
    writer.key(game);
    write_place(writer, place);
  }
  writer.end_object();
  writer.end_object();
  return writer.take();
}

tl::expected<Stored, json::Error> read_stored(std::string_view bytes) {
  return json::read_document<Stored>(bytes, json::Input::Bytes,
                                     [](json::Reader& r, Stored& s) { return json::read_record(r, kStored, s); });
}
}  // namespace orvane_launcher::account
