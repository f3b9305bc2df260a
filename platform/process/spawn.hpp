#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

// Starting a program as a child process that inherits nothing of the launcher's but its
// environment and, where asked, its standard streams; and reaping it once it ended.
//
//   const SpawnSettings settings(std::nullopt, StandardStreams::inherited, Detachment::session);
//   auto pid = spawn("/usr/bin/xdg-open", {"https://example.org/"}, settings);
//   if (!pid) ... std::strerror(pid.error()) ...
//   const int pidfd = open_pidfd(*pid);  // readable once it ended; then reap(*pid, pidfd, false)
namespace platform::process {

// What the child's standard input, output and error are.
enum class StandardStreams {
  null,       // /dev/null, all three
  inherited,  // the launcher's own
};

// What the child leads, apart from the launcher's.
enum class Detachment {
  // A process group in the launcher's session: a terminal's Ctrl+C to the launcher spares
  // it, and a game with /dev/null for its streams never touches the terminal.
  process_group,
  // A session without a controlling terminal: a child that keeps the launcher's streams may
  // set a terminal's modes or write to it while the launcher runs in the foreground (a
  // terminal browser does), which a background process group of its session may not: the
  // terminal would stop it (SIGTTOU) until the launcher exits.
  session,
};

// How every child is started: the working directory is `folder`, the standard streams as
// `streams` says and every other descriptor is closed (a library's socket or pipe without
// close-on-exec, or instance.lock, must not live on in the child, whichever thread made it);
// no signal is blocked or ignored (start-up blocks some, and a mask survives exec); and the
// child leads what `detachment` says.
//
// Without a folder the child keeps the launcher's working directory.
class SpawnSettings {
 public:
  explicit SpawnSettings(const std::optional<std::filesystem::path>& folder,
                         StandardStreams streams = StandardStreams::null,
                         Detachment detachment = Detachment::process_group);
  ~SpawnSettings();
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // The errno of the first step that could not be set up, else 0.
  int error() const { return error_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  int error_ = 0;
};

// Starts `program` (a path: no PATH search) with argv[0] the path itself, then `args`, with
// the launcher's environment and `settings`. The process id, or the errno of the failure.
// The child is the caller's to reap.
tl::expected<pid_t, int> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const SpawnSettings& settings);

// A pidfd of the child `pid`, readable once it ended; -1 where none can be opened (a kernel
// without them). A child not yet reaped has one even once it ended.
int open_pidfd(pid_t pid);

// Reaps the child `pid` (through `pidfd` when it is not -1). With `block` false it only
// reaps a child that has ended; whether the child is reaped now (or cannot be waited for).
bool reap(pid_t pid, int pidfd, bool block);

}  // namespace platform::process
