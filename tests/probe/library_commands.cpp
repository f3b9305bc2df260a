// The game library and the process scan.
//
//   orvane-probe library [--ca FILE] [--key PEM]... [--accounts ORIGIN] ROOT DATA
//   orvane-probe processes FOLDER
//   orvane-probe proc-list
//
// library builds the library as start-up does (the shipped catalog and covers,
// DATA/Cache, DATA/Games, a store over ROOT; with --accounts the account restored from
// DATA/account.json first, else signed out and nothing sent), runs the start-up load
// with its first refresh and prints "catalog ISSUEDAT COUNT", one "game JSON" per game
// in catalog order, and "offline true|false". processes prints "count N" or "none";
// proc-list one line per executable, then "ok N", or "error TEXT".
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/accounts_client/accounts.hpp"
#include "core/installer/installer.hpp"
#include "launcher/library/library.hpp"
#include "launcher/processes.hpp"
#include "launcher/shipped.hpp"
#include "launcher/version.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/probe/commands.hpp"
#include "tests/probe/library_probe.hpp"
#include "tests/probe/store_options.hpp"

namespace probe {
namespace {

namespace library = orvane_launcher::library;
namespace account = orvane_launcher::account;
namespace rt = platform::runtime;
using platform::json::Writer;

void optional_text(Writer& out, std::string_view key, const std::optional<std::string>& text) {
  // The key is written even when there is no text, so a reader finds null rather than a missing
  // member.
  out.key(key);
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

std::string place_text(const launcher_core::WaitlistPlace& place) {
  // A place of 3 among 10 becomes "waiting 3 of 10". Any alternative other than Waiting and
  // NotJoined ends up as "off".
  if (const auto* waiting = std::get_if<launcher_core::WaitlistPlace::Waiting>(&place.value)) {
    return "waiting " + std::to_string(waiting->place) + " of " + std::to_string(waiting->of);
  }
  if (std::holds_alternative<launcher_core::WaitlistPlace::NotJoined>(place.value)) return "notJoined";
  return "off";
}

void write_status(Writer& out, const library::GameStatus& status) {
  using S = library::GameStatus;
  // The variant name comes first and tells a reader which members follow. A status that matches
  // none of the branches below is written with its variant alone.
  out.begin_object().member("variant", library::status_name(status));
  if (const auto* unavailable = std::get_if<S::Unavailable>(&status.value)) {
    out.member("text", unavailable->text);
  } else if (const auto* available = std::get_if<S::Available>(&status.value)) {
    out.member("version", available->version).member("size", available->size);
  } else if (const auto* busy = std::get_if<S::Busy>(&status.value)) {
    out.member("kind", library::job_kind_text(busy->kind)).key("progress");
    if (busy->progress) {
      const auto& p = *busy->progress;
      // Progress is an array whose order matters: bytes done, bytes total, files done, files
      // total, phase number. Half of 200 bytes and 1 of 4 files in phase 2 gives [100,200,1,4,2];
      // a job without a report yet gives null.
      out.begin_array().number(p.bytes_done).number(p.bytes_total).number(p.files_done).number(p.files_total);
      out.number(static_cast<int>(p.phase)).end_array();
    } else {
      out.null();
    }
  } else if (const auto* installed = std::get_if<S::Installed>(&status.value)) {
    out.member("version", installed->version).key("update");
    // An installed game without an update gets "update": null, so the member is there in both
    // cases.
    if (installed->update) {
      out.begin_object().member("version", installed->update->version);
      out.member("download", installed->update->download).end_object();
    } else {
      out.null();
    }
    out.member("current", installed->current);
  } else if (const auto* held = std::get_if<S::Held>(&status.value)) {
    out.member("text", held->text).member("checking", held->checking).member("installed", held->installed);
    // The place is turned into text before it is written; null says that the status carries no
    // place at all, which differs from "notJoined" and "off".
    optional_text(out, "place", held->place ? std::optional<std::string>(place_text(*held->place)) : std::nullopt);
  }
  out.end_object();
}

// The shipped covers as start-up builds them: each cover object's bytes by SHA-256.
library::ShippedCovers shipped_covers(const launcher_core::publish::BuiltCatalog& built) {
  library::ShippedCovers covers;
  for (const auto& [sha256, path] : built.cover_objects) {
    // A path without shipped bytes is left out of the map rather than stored empty. The bytes are
    // copied into a shared, read-only vector under their hash.
    if (auto bytes = orvane_launcher::shipped::cover(path)) {
      covers.emplace(sha256, std::make_shared<const std::vector<std::uint8_t>>(bytes->begin(), bytes->end()));
    }
  }
  return covers;
}

}  // namespace

std::string game_json(const library::GameView& view) {
  Writer out;
  out.begin_object().member("id", view.id).member("name", view.name);
  // The cover is shown by its SHA-256 alone, which keeps image bytes out of the line.
  optional_text(out, "cover", view.cover ? std::optional<std::string>(view.cover->sha256) : std::nullopt);
  optional_text(out, "website", view.website);
  optional_text(out, "offer", view.offer);
  optional_text(out, "notice", view.notice);
  out.key("status");
  write_status(out, view.status);
  out.member("waitlist", view.waitlist).member("playing", view.playing).end_object();
  return out.take();
}

// Builds the whole library and returns it with its runtime, or returns the exit code with which
// the command should end: 2 for a bad command line, 0 when setting up or loading failed. Callers
// must test for the int before they take the library. ROOT and DATA are read as the first two
// words, so positional has to be at least 2.
std::variant<LoadedLibrary, int> load_library(Args args, std::size_t positional, const char* usage) {
  std::vector<std::string> words(args.begin(), args.end());
  std::optional<std::string> accounts_origin;
  if (auto flag = std::find(words.begin(), words.end(), "--accounts"); flag != words.end()) {
    if (flag + 1 == words.end()) return 2;
    accounts_origin = *(flag + 1);
    // The flag and its value are taken out before read_store_options sees the words: "--accounts O
    // R D" leaves "R D". A flag without a value ends the command with 2.
    words.erase(flag, flag + 2);
  }
  auto options = read_store_options(words, positional, usage);
  if (!options) return 2;
  platform::log::init_from_environment();
  const std::filesystem::path data = options->words[1];
  const std::optional<std::filesystem::path> ca = options->ca;

  LoadedLibrary loaded{rt::Runtime::create(2)};
  // The runtime lives inside the result from the start, and this is only a reference to it. The
  // library's tasks therefore keep their runtime after this function returns.
  rt::Runtime& runtime = loaded.runtime;
  auto store = make_store(runtime, options->words[0], *options);
  if (!store) return 0;

  launcher_core::accounts::AccountsSettings settings;
  settings.extra_ca_file = ca;
  // Signed out without --accounts: an address nothing is ever sent to.
  auto client = launcher_core::accounts::Accounts::create(*runtime.handle().executor(),
                                                          accounts_origin.value_or("https://127.0.0.1:9/"),
                                                          orvane_launcher::USER_AGENT, settings);
  if (!client) {
    std::cout << "error " << client.error() << "\n";
    return 0;
  }
  // Both senders go to the library. Only the receiver for requests is kept in the result; the one
  // for changes ends with this function.
  auto changed = rt::make_channel<library::Changed>();
  auto requests = rt::make_channel<orvane_launcher::ui::UiRequest>();
  auto state = account::AccountState::create(runtime.handle(), std::move(*client), data, [] {}, {});
  // Without --accounts the left side is false, so no restore is started. With it, the restore has
  // to finish before the library loads, since the load works with this account state.
  if (accounts_origin && !runtime.block_on(state->restore(), "restore")) {
    std::cout << "error the restore did not finish\n";
    return 0;
  }

  auto built = orvane_launcher::shipped::catalog();
  library::Library::Parts parts{
      .runtime = runtime.handle(),
      .cache = data / "Cache",
      .shipped_catalog = built.catalog,
      .store = store,
      .installer = launcher_core::Installer::create(data / "Games", store),
      .shipped_covers = shipped_covers(built),
      .changed = std::move(changed.sender),
      .requests = std::move(requests.sender),
      .account = state,
  };
  auto made = library::Library::create(std::move(parts));
  // The load is waited for here, so the caller gets a library whose start-up load has ended. A
  // false result means the task did not finish, not that a refresh failed; that shows in the
  // library's offline flag.
  if (!runtime.block_on(library::Library::load(made), "library load")) {
    std::cout << "error the load did not finish\n";
    return 0;
  }
  loaded.library = std::move(made);
  loaded.requests.emplace(std::move(requests.receiver));
  // Words after ROOT and DATA are passed on for the command's own use: "R D g c" leaves {"g",
  // "c"}. With positional 2 the list is empty.
  loaded.words = std::vector<std::string>(options->words.begin() + 2, options->words.end());
  return loaded;
}

int library_status(Args args) {
  auto loaded = load_library(args, 2, "library [--ca FILE] [--key PEM]... [--accounts ORIGIN] ROOT DATA");
  if (const int* code = std::get_if<int>(&loaded)) return *code;
  const auto& made = std::get<LoadedLibrary>(loaded).library;
  {
    // The lock covers only the catalog line and is released before status() is called on the same
    // library.
    auto locked = made->lock();
    std::cout << "catalog " << locked->catalog.issued_at.text() << " " << locked->catalog.games.size() << "\n";
  }
  for (const auto& view : made->status()) std::cout << "game " << game_json(view) << "\n";
  // The temporary lock ends with this statement, so the flag is copied out and printed without
  // holding it.
  const bool offline = made->lock()->offline;
  std::cout << "offline " << (offline ? "true" : "false") << std::endl;
  return 0;
}

int processes_count(Args args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: orvane-probe processes FOLDER\n");
    return 2;
  }
  platform::log::init_from_environment();
  auto runtime = rt::Runtime::create(2);
  auto counted = runtime.block_on(orvane_launcher::processes::count_in(args[0]), "count");
  // Both a task that failed and a count that could not be given print "none". A count of zero is
  // still a value and prints "count 0".
  if (counted && *counted) {
    std::cout << "count " << **counted << "\n";
  } else {
    std::cout << "none\n";
  }
  return 0;
}

int proc_list(Args args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: orvane-probe proc-list\n");
    return 2;
  }
  // The scan runs directly on this thread, without a runtime. Its closing "ok N" line lets a
  // reader check that the N lines before it arrived in full.
  auto list = orvane_launcher::processes::read_proc();
  if (!list) {
    std::cout << "error " << list.error().text() << "\n";
    return 0;
  }
  for (const auto& executable : *list) std::cout << executable << "\n";
  std::cout << "ok " << list->size() << "\n";
  return 0;
}

}  // namespace probe
