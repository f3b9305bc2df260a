#include "launcher/library/game_process.hpp"

#include <unistd.h>

#include <optional>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/process/spawn.hpp"
#include "platform/runtime/blocking.hpp"

namespace orvane_launcher::library {

namespace rt = platform::runtime;
using launcher_core::IoError;
using platform::process::SpawnSettings;

GameProcess::~GameProcess() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

namespace {

tl::expected<pid_t, IoError> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const SpawnSettings& settings) {
  auto started = platform::process::spawn(program, args, settings);
  if (!started) return tl::unexpected(IoError::from_errno(started.error()));
  return *started;
}

}  // namespace

tl::expected<pid_t, IoError> start_detached(const std::filesystem::path& program,
                                            const std::vector<std::string>& args) {
  return start(program, args, SpawnSettings(std::nullopt));
}

tl::expected<GameProcess, IoError> start_game(const std::filesystem::path& program,
                                              const std::vector<std::string>& args) {
  auto started = start(program, args, SpawnSettings(program.parent_path()));
  if (!started) return tl::unexpected(started.error());
  const pid_t pid = *started;
  // The child is not reaped before the wait, so its pidfd can be opened even once it ended.
  return GameProcess(pid, platform::process::open_pidfd(pid));
}

rt::Task<void> wait_for_exit(GameProcess process) {
  if (process.pidfd_ < 0) {
    // No pidfd (a kernel without them): a blocking-pool thread waits instead.
    auto wait = [pid = process.pid()] { platform::process::reap(pid, -1, true); };
    auto waited = co_await rt::spawn_blocking(std::move(wait));
    (void)waited;
    co_return;
  }

  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor pidfd(executor, process.pidfd_);
  process.pidfd_ = -1;  // the descriptor object closes it now
  boost::system::error_code error;
  co_await pidfd.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                            boost::asio::redirect_error(boost::asio::use_awaitable, error));
  // Readable means ended; after a failed wait nothing here may block, so only a process that
  // has ended is reaped.
  platform::process::reap(process.pid(), pidfd.native_handle(), !error);
}

}  // namespace orvane_launcher::library
