/*
 * Counts the running programs whose executable lies inside a folder. A count joins the scan
 * registered in IN_FLIGHT under the same root, or registers a new one, and waits for it outside
 * the lock. The scan reads the process links on the blocking pool and hands all its waiters one
 * read-only list, which each then matches against its own folder's prefixes. A failed scan or an
 * unusable folder gives none, not 0, so "unknown" stays distinct from "nothing runs there".
 */
#include "launcher/processes.hpp"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "platform/log/log.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/unicode/unicode.hpp"

namespace orvane_launcher::processes {

namespace rt = platform::runtime;
using launcher_core::IoError;

InFlight IN_FLIGHT;

namespace {

constexpr std::string_view kDeleted = " (deleted)";

platform::log::Logger logger() { return platform::log::get("orvane_launcher::processes"); }

// Digits only, so "412" passes while "self", "." and ".." do not; the loop alone would accept an
// empty name.
bool is_process_id(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Link targets and folder prefixes both go through here, so a path with invalid bytes is altered
// alike on both sides and still matches.
std::string as_text(std::string_view bytes) {
  if (platform::unicode::is_valid_utf8(bytes)) return std::string(bytes);
  return platform::unicode::to_well_formed_utf8(bytes);
}

// The folder made absolute without touching the file system: joined to the current
// directory when relative, "." and empty components dropped, ".." kept.
std::optional<std::filesystem::path> lexical_absolute(const std::filesystem::path& folder) {
  if (folder.empty()) return std::nullopt;
  std::error_code error;
  const std::filesystem::path joined = std::filesystem::absolute(folder, error);
  if (error) return std::nullopt;
  std::filesystem::path result;
  for (const auto& component : joined) {
    // A trailing slash yields an empty last component: "/srv/./app/" becomes "/srv/app".
    if (component.empty() || component == ".") continue;
    result /= component;
  }
  return result;
}

std::string prefix_of(const std::filesystem::path& root) {
  std::string text = as_text(root.native());
  while (!text.empty() && text.back() == '/') text.pop_back();
  // The closing slash keeps "/a/b" from matching "/a/bc/tool"; the root folder is stripped to
  // nothing and ends up as "/".
  text.push_back('/');
  return text;
}

}  // namespace

tl::expected<void, IoError> list_directory(const std::filesystem::path& folder,
                                           const std::function<void(std::string_view name)>& each) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return tl::unexpected(IoError::from_errno(errno));
  for (;;) {
    // A null from readdir means either the end or an error, and only errno tells which; the
    // callback may have changed it since the last pass.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    each(entry->d_name);
  }
  // Saved first, since closedir may overwrite errno.
  const int failure = errno;
  ::closedir(dir);
  if (failure != 0) return tl::unexpected(IoError::from_errno(failure));
  return {};
}

tl::expected<ProcessList, IoError> read_proc(const ProcSource& source) {
  ProcessList list;
  std::string link = source.root.native();
  if (link.empty() || link.back() != '/') link.push_back('/');
  const std::size_t base = link.size();
  char target[PATH_MAX];
  auto listed = source.list(source.root, [&](std::string_view name) {
    if (!is_process_id(name)) return;
    // One buffer serves all entries: cut back to "/proc/", it grows to "/proc/412/exe".
    link.resize(base);
    link.append(name);
    link.append("/exe");
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    // Another user's process, a kernel thread, one that has just ended.
    if (length < 0) return;
    std::string text = as_text(std::string_view(target, static_cast<std::size_t>(length)));
    if (std::string_view(text).ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
    list.push_back(std::move(text));
  });
  if (!listed) return tl::unexpected(std::move(listed.error()));
  return list;
}

rt::Task<std::optional<SharedList>> list_executables(ProcSource source) {
  const std::string key = source.root.native();
  auto reading = [source = std::move(source)] { return read_proc(source); };
  auto result = co_await rt::spawn_blocking(std::move(reading));
  {
    // Cleared before the result is looked at, so a failed scan is not kept and the next count
    // starts afresh.
    std::lock_guard guard(IN_FLIGHT.mutex);
    IN_FLIGHT.scans.erase(key);
  }
  // The outer result tells whether the blocking job itself ran through, the inner one whether the
  // listing worked.
  if (!result) {
    logger()->error("listing processes: {}", result.error().reason);
    co_return std::nullopt;
  }
  if (!*result) {
    logger()->error("listing processes: {}", result->error().text());
    co_return std::nullopt;
  }
  co_return std::make_shared<const ProcessList>(std::move(**result));
}

std::vector<std::string> folder_prefixes(const std::filesystem::path& folder) {
  const auto absolute = lexical_absolute(folder);
  if (!absolute) return {};
  std::vector<std::string> prefixes{prefix_of(*absolute)};
  std::error_code error;
  // Links under /proc hold resolved paths, so a folder reached through a link needs this second
  // prefix. When resolving fails, the absolute path serves alone.
  const std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  // Compared component by component: "/a/b" and "/a/b/" are one root.
  if (!error && canonical.compare(*absolute) != 0) {
    std::string second = prefix_of(canonical);
    if (second != prefixes.front()) prefixes.push_back(std::move(second));
  }
  return prefixes;
}

rt::Task<std::optional<std::size_t>> count_in(std::filesystem::path folder, ProcSource source) {
  const auto executor = co_await boost::asio::this_coro::executor;
  std::optional<InFlight::Scan> scan;
  {
    std::lock_guard guard(IN_FLIGHT.mutex);
    // Copied before source is moved into the scan. The text is compared as given, so "/proc" and
    // "/proc/" would scan separately.
    const std::string key = source.root.native();
    if (auto found = IN_FLIGHT.scans.find(key); found != IN_FLIGHT.scans.end()) {
      scan = found->second;
    } else {
      // Spawned under the lock: the scan clears its entry only after it is in place.
      scan = InFlight::Scan::spawn(executor, list_executables(std::move(source)), "process scan");
      IN_FLIGHT.scans.emplace(key, *scan);
    }
  }
  auto result = co_await scan->wait();
  if (!result || !*result) co_return std::nullopt;
  const SharedList& list = **result;

  const std::vector<std::string> prefixes = folder_prefixes(folder);
  if (prefixes.empty()) co_return std::nullopt;
  std::size_t count = 0;
  for (const auto& executable : *list) {
    for (const auto& prefix : prefixes) {
      // One match is enough; without the break, an executable under both prefixes would count
      // twice.
      if (std::string_view(executable).starts_with(prefix)) {
        ++count;
        break;
      }
    }
  }
  co_return count;
}

}  // namespace orvane_launcher::processes
