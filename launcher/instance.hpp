#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <tl/expected.hpp>

#include "core/base/files.hpp"
#include "platform/runtime/channel.hpp"

// One launcher per data folder: an exclusive lock on `instance.lock`, and a
// loopback port in `instance.port` on which a second start sends "show".
//
//   auto started = instance::start(data_dir, after_update);
//   if (!started) ... "{data_dir}: {started.error().message()}", status 1
//   if (!std::holds_alternative<instance::Owner>(*started)) ... status 0
//   auto owner = std::get<instance::Owner>(std::move(*started));  // holds the lock
namespace orvane_launcher::instance {

using Show = std::monostate;
using ShowSender = platform::runtime::ChannelSender<Show>;
using ShowReceiver = platform::runtime::ChannelReceiver<Show>;
using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kLockFile = "instance.lock";
inline constexpr std::string_view kPortFile = "instance.port";
inline constexpr std::string_view kShowMessage = "show";
inline constexpr std::chrono::seconds kAfterUpdateWait{30};
inline constexpr std::chrono::milliseconds kLockRetry{100};
inline constexpr int kSignalAttempts = 20;
inline constexpr std::chrono::milliseconds kSignalPause{100};
// For the whole message of one connection, counted from its accept.
inline constexpr std::chrono::seconds kReadTimeout{1};
// instance.port holds a few digits; anything longer is not a port file.
inline constexpr std::size_t kPortFileLimit = 4096;
// A failed accept (no descriptors left, say) waits this long before the next.
inline constexpr std::chrono::milliseconds kAcceptPause{100};

// What tests change; production keeps the defaults, watching start-up's quit signals.
struct Timing {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // Pauses for the duration; false when a quit signal came first.
  std::function<bool(Clock::duration)> sleep = [](Clock::duration d) {
    std::this_thread::sleep_for(d);
    return true;
  };
  // Readable once a quit signal came (start-up's signalfd), or -1: a connect to the
  // running launcher waits on it too.
  int quit = -1;

  // Pauses that end as soon as `quit_fd` is readable.
  static Timing watching(int quit_fd);
};

// The lock owner: the held lock, and the receiver of what the instance thread
// hears. Dropping `lock` releases the lock.
struct Owner {
  launcher_core::FileDescriptor lock;
  ShowReceiver show;
  std::uint16_t port = 0;
  int listener = -1;  // owned by the instance thread

  // Stops the listener (a start-up that fails after this step): the instance
  // thread then closes it and ends.
  void close_listener() const;
};

// Another launcher held the lock; it was signalled (or did not answer).
struct AnotherRuns {
  bool delivered = false;
};

// A quit signal came while start-up waited for the lock or for the running launcher:
// nothing was written and no lock is held.
struct QuitAsked {};

using Started = std::variant<Owner, AnotherRuns, QuitAsked>;

// The whole single-instance step of start-up: opens and takes the lock (with
// `after_update`, retried every 100 ms for 30 s) and makes the file private (a mode
// that cannot be changed is a warning), then either replaces the lock file with a
// fresh one (a failure is a warning), binds the listener, writes the port, makes
// show_channel and starts the instance thread, or signals the launcher holding it;
// every wait ends early on a quit signal (`timing.quit`). The error is the system's;
// the caller has nothing to close. A thread that cannot start throws the
// programming error "failed to spawn thread".
tl::expected<Started, std::error_code> start(const std::filesystem::path& data_dir, bool after_update,
                                             const Timing& timing = {});

// instance.lock opened for writing: created 0600, never truncated, not inherited by
// started processes. Opened without blocking and without following a link; whatever
// stands there that is not a regular file (a FIFO, a link, a socket) is removed and a
// fresh file made in its place.
tl::expected<launcher_core::FileDescriptor, std::error_code> open_lock_file(const std::filesystem::path& path);

// flock needs no more than reading, so a lock file others can open is one they can hold:
// one of this user's own with another mode is made 0600. One of another user's is left as
// it is (the owner replaces it). Fails where the mode cannot be changed (EPERM on a file
// system with fixed modes).
tl::expected<void, std::error_code> make_private(int fd);

enum class LockResult : std::uint8_t { Taken, HeldElsewhere, Quit };

struct Lock {
  launcher_core::FileDescriptor file;  // the file `path` named when its lock was tried
  LockResult result = LockResult::HeldElsewhere;
};

// Opens `path` and takes its flock, exclusive, without blocking; with `after_update`,
// tried every 100 ms until 30 s after the first try, unless a quit signal ends the wait.
// A lock taken or refused counts only while `path` still names the file locked: one
// renamed away meanwhile (an owner replaced it) is let go and the name opened again.
tl::expected<Lock, std::error_code> take_lock(const std::filesystem::path& path, bool after_update,
                                              const Timing& timing = {});

// Made beside the lock file while it is replaced.
inline constexpr std::string_view kFreshLockFile = ".instance.lock.new";
// Reopens in a row, with no pause between, after which take_lock gives up (EAGAIN): only
// a file system whose names never match their open files gets this far.
inline constexpr int kLockReopenLimit = 64;

// For the holder of the lock of the file at `path`: a fresh file of mode 0600, already
// locked, is renamed over it. A descriptor someone opened on the earlier file while its
// mode let them then locks a file no later start looks at. The fresh file's lock, or the
// error (the earlier file then stays, and its lock held).
tl::expected<launcher_core::FileDescriptor, std::error_code> replace_lock_file(const std::filesystem::path& path);

// A listener on 127.0.0.1 at a port the system picks, not inherited.
struct Listener {
  launcher_core::FileDescriptor socket;
  std::uint16_t port = 0;
};
tl::expected<Listener, std::error_code> listen_loopback();

// The port as bare digits, replacing any earlier content. Opened without blocking
// and without following a link; whatever stands there that is not a regular file
// (a FIFO, a link, a device) is removed and a fresh file made in its place.
tl::expected<void, std::error_code> write_port(const std::filesystem::path& path, std::uint16_t port);

// The text of a port file that is a regular file (a link is not followed; a FIFO or
// device is neither opened in a way that blocks nor read) of at most
// kPortFileLimit bytes; otherwise none, as if it were missing.
std::optional<std::string> read_port_file(const std::filesystem::path& path);

// White space trimmed, then digits with an optional "+", at most 65535.
// Port 0 reads, but no launcher listens there.
std::optional<std::uint16_t> read_port(std::string_view text);

// Up to 20 attempts to deliver "show" to the port in `port_file`, 100 ms
// after every failure; then the warning "the launcher already running did
// not answer". Whether one attempt succeeded; a quit signal ends the attempts
// at once, without the warning.
bool signal_running(const std::filesystem::path& port_file, const Timing& timing = {});

// The instance thread's body: serves one connection at a time, at most
// kReadTimeout from its accept, sends one unit per "show", returns once
// show_channel's receiver is gone (closing the listener).
void serve(ShowSender show, launcher_core::FileDescriptor listener, const Timing& timing = {});

// Starts serve on a detached plain thread.
void start_thread(ShowSender show, launcher_core::FileDescriptor listener);

}  // namespace orvane_launcher::instance
