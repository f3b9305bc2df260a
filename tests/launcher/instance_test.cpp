#include "launcher/instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/failing_chmod.hpp"
#include "tests/support/held_lock.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/temp_dir.hpp"

namespace orvane_launcher::instance {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;
using launcher_core::FileDescriptor;

// Injected time: sleeps move it on at once and are counted.
struct FakeTime {
  Clock::time_point now = Clock::time_point(1h);
  std::vector<Clock::duration> sleeps;
  std::function<void(std::size_t)> on_sleep;

  Timing timing() {
    return Timing{[this] { return now; },
                  [this](Clock::duration d) {
                    sleeps.push_back(d);
                    now += d;
                    if (on_sleep) on_sleep(sleeps.size());
                    return true;
                  }};
  }
};

// A listener that counts the "show" messages it is sent, as the owner's would.
struct Served {
  std::uint16_t port = 0;
  ShowReceiver receiver;

  static Served start() {
    auto listener = listen_loopback();
    EXPECT_TRUE(listener);
    auto channel = platform::runtime::make_channel<Show>();
    const std::uint16_t port = listener->port;
    start_thread(std::move(channel.sender), std::move(listener->socket));
    return Served{port, std::move(channel.receiver)};
  }

  // Waits (at most 10 s) for `count` messages.
  bool wait_for(int count) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (count > 0) {
      if (receiver.try_receive()) {
        --count;
        continue;
      }
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  bool nothing_waiting() { return !receiver.try_receive(); }
};

int send_raw(std::uint16_t port, std::string_view bytes) {
  const int fd = test_support::connect_loopback(port);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  return fd;
}

TEST(InstancePort, ReadsDigitsWithWhiteSpaceAndAPlus) {
  EXPECT_EQ(read_port("8080"), 8080);
  EXPECT_EQ(read_port("8080\n"), 8080);
  EXPECT_EQ(read_port("  8080 "), 8080);
  EXPECT_EQ(read_port("+8080"), 8080);
  EXPECT_EQ(read_port("65535"), 65535);
  for (const char* text : {"", " ", "65536", "-1", "1x", "++1", "+", "0x10", "1 2", "99999999999999999999"}) {
    EXPECT_FALSE(read_port(text)) << text;
  }
}

TEST(InstanceFiles, TheLockFileIsNotTruncatedAndNotInherited) {
  TempDir dir;
  dir.write("instance.lock", "kept");
  const mode_t old_mask = ::umask(022);
  auto lock = open_lock_file(dir / "instance.lock");
  auto fresh = open_lock_file(dir / "fresh.lock");
  ::umask(old_mask);
  ASSERT_TRUE(lock);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(dir.read("instance.lock"), "kept");
  EXPECT_EQ(test_support::mode_of(dir / "fresh.lock"), 0600u);
  EXPECT_TRUE(::fcntl(lock->get(), F_GETFD) & FD_CLOEXEC);
  auto listener = listen_loopback();
  ASSERT_TRUE(listener);
  EXPECT_TRUE(::fcntl(listener->socket.get(), F_GETFD) & FD_CLOEXEC);
  ASSERT_TRUE(write_port(dir / "instance.port", 9));
  ASSERT_TRUE(write_port(dir / "instance.port", listener->port));
  EXPECT_EQ(dir.read("instance.port"), std::to_string(listener->port));
}

TEST(InstanceSignal, APortFileThatReadsIsDeliveredAtOnce) {
  auto served = Served::start();
  const std::string port = std::to_string(served.port);
  for (const std::string& text : {port + "\n", "  " + port + " ", "+" + port}) {
    TempDir dir;
    dir.write("instance.port", text);
    FakeTime time;
    EXPECT_TRUE(signal_running(dir / "instance.port", time.timing())) << text;
    EXPECT_TRUE(time.sleeps.empty()) << text;
    EXPECT_TRUE(served.wait_for(1)) << text;
  }
}

TEST(InstanceSignal, APortFileThatDoesNotReadFailsTwentyTimesThenWarns) {
  auto& log = test_support::LogCapture::of("orvane_launcher::instance");
  for (const std::optional<std::string>& text :
       {std::optional<std::string>("0"), std::optional<std::string>("65536"), std::optional<std::string>("-1"),
        std::optional<std::string>(""), std::optional<std::string>("1x"), std::optional<std::string>()}) {
    TempDir dir;
    if (text) dir.write("instance.port", *text);
    FakeTime time;
    log.clear();
    EXPECT_FALSE(signal_running(dir / "instance.port", time.timing())) << text.value_or("missing");
    EXPECT_EQ(time.sleeps, std::vector<Clock::duration>(20, 100ms));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning the launcher already running did not answer"});
  }
}

// What can stand where instance.port should be: none of it may hang start-up or be
// followed, and each reads as a missing port file.
struct PlantedPortFile {
  std::string name;
  std::function<void(const std::filesystem::path& port_file, const std::filesystem::path& elsewhere)> plant;
};

std::vector<PlantedPortFile> planted_port_files(std::uint16_t live_port) {
  const std::string port = std::to_string(live_port);
  return {
      {"a FIFO", [](const auto& file, const auto&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to a file with a live port",
       [port](const auto& file, const auto& elsewhere) {
         test_support::write_file(elsewhere, port);
         std::filesystem::create_symlink(elsewhere, file);
       }},
      {"a link to a FIFO",
       [](const auto& file, const auto& elsewhere) {
         ASSERT_EQ(::mkfifo(elsewhere.c_str(), 0600), 0);
         std::filesystem::create_symlink(elsewhere, file);
       }},
      {"a dangling link", [](const auto& file, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, file); }},
      {"a huge sparse file",
       [port](const auto& file, const auto&) {
         test_support::write_file(file, port);
         std::filesystem::resize_file(file, std::uintmax_t{64} << 30);  // 64 GiB of nothing after it
       }},
  };
}

// Runs `call` on a thread of its own; a call still blocked in open() on a FIFO after 10 s
// is let go by opening the other end, so a fault fails the test instead of hanging it.
template <class Call>
bool finishes_without_help(const std::filesystem::path& fifo, Call call) {
  std::atomic<bool> done = false;
  std::thread running([&] {
    call();
    done = true;
  });
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
  const bool unaided = done;
  while (!done) {
    const int other_end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (other_end >= 0) ::close(other_end);
    std::this_thread::sleep_for(50ms);
  }
  running.join();
  return unaided;
}

TEST(InstanceSignal, APortFileThatIsNotARegularFileReadsAsMissing) {
  auto served = Served::start();
  auto& log = test_support::LogCapture::of("orvane_launcher::instance");
  for (const auto& planted : planted_port_files(served.port)) {
    TempDir dir;
    const auto port_file = dir / "instance.port";
    const auto elsewhere = dir / "elsewhere";
    planted.plant(port_file, elsewhere);
    FakeTime time;
    log.clear();
    bool delivered = true;
    EXPECT_TRUE(finishes_without_help(std::filesystem::exists(elsewhere) ? elsewhere : port_file,
                                      [&] { delivered = signal_running(port_file, time.timing()); }))
        << planted.name << ": blocked in open";
    EXPECT_FALSE(delivered) << planted.name;
    EXPECT_EQ(time.sleeps, std::vector<Clock::duration>(20, 100ms)) << planted.name;
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning the launcher already running did not answer"})
        << planted.name;
    EXPECT_TRUE(served.nothing_waiting()) << planted.name;
  }
}

TEST(InstanceFiles, TheOwnerReplacesAPortFileThatIsNotARegularFile) {
  for (const auto& planted : planted_port_files(9)) {
    TempDir dir;
    const auto port_file = dir / "instance.port";
    const auto elsewhere = dir / "elsewhere";
    planted.plant(port_file, elsewhere);
    const bool linked = std::filesystem::is_symlink(port_file);
    const std::string elsewhere_before =
        std::filesystem::is_regular_file(elsewhere) ? test_support::read_file(elsewhere) : std::string();
    tl::expected<void, std::error_code> written;
    EXPECT_TRUE(finishes_without_help(linked ? elsewhere : port_file,
                                      [&] { written = write_port(port_file, 4242); }))
        << planted.name << ": blocked in open";
    ASSERT_TRUE(written) << planted.name << ": " << written.error().message();
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(port_file))) << planted.name;
    EXPECT_EQ(dir.read("instance.port"), "4242") << planted.name;
    if (std::filesystem::is_regular_file(elsewhere)) {
      EXPECT_EQ(test_support::read_file(elsewhere), elsewhere_before) << planted.name << ": written through the link";
    }
  }
}

// The owner writes its port a little after taking the lock.
TEST(InstanceSignal, AStalePortIsRetriedUntilTheOwnerWritesItsOwn) {
  auto served = Served::start();
  TempDir dir;
  auto stale = listen_loopback();
  ASSERT_TRUE(stale);
  const std::uint16_t stale_port = stale->port;
  stale->socket.reset();  // nothing listens there now
  dir.write("instance.port", std::to_string(stale_port));
  FakeTime time;
  time.on_sleep = [&](std::size_t count) {
    if (count == 5) dir.write("instance.port", std::to_string(served.port));  // 500 ms later
  };
  EXPECT_TRUE(signal_running(dir / "instance.port", time.timing()));
  EXPECT_EQ(time.sleeps.size(), 5u);
  EXPECT_TRUE(served.wait_for(1));
}

TEST(InstanceServe, OnlyExactlyShowWithinTheTimeOutSignals) {
  auto served = Served::start();
  ::close(send_raw(served.port, "sho"));         // short, then closed
  const int silent = send_raw(served.port, "");  // nothing for 1.2 s
  std::this_thread::sleep_for(1200ms);
  ::close(silent);
  ::close(send_raw(served.port, "shoe"));  // 4 other bytes
  ::close(send_raw(served.port, "show and more"));
  ASSERT_TRUE(served.wait_for(1));
  EXPECT_TRUE(served.nothing_waiting());
  ::close(send_raw(served.port, "show"));
  ::close(send_raw(served.port, "show"));
  EXPECT_TRUE(served.wait_for(2));
  ::close(send_raw(served.port, "show"));  // the next connection is served as well
  EXPECT_TRUE(served.wait_for(1));
  EXPECT_TRUE(served.nothing_waiting());
}

// The second's limit is for the whole message: bytes that each come within a second
// of the last do not stretch it.
TEST(InstanceServe, ADrippingClientGetsOneSecondForTheWholeMessage) {
  auto served = Served::start();
  const int dripping = send_raw(served.port, "s");
  for (const char* next : {"h", "o", "w"}) {
    std::this_thread::sleep_for(450ms);
    ::send(dripping, next, 1, MSG_NOSIGNAL);  // refused once the thread has closed it
  }
  EXPECT_EQ(test_support::read_to_end(dripping), "");  // closed, and nothing said
  ::close(dripping);
  ::close(send_raw(served.port, "show"));
  ASSERT_TRUE(served.wait_for(1));
  EXPECT_TRUE(served.nothing_waiting()) << "the dripped show counted";
}

// With no descriptor left, accept fails with the connection still queued: the
// thread pauses instead of spinning, and serves it once descriptors are back.
TEST(InstanceServe, AFailedAcceptPausesBeforeTheNext) {
  auto listener = listen_loopback();
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port;
  auto channel = platform::runtime::make_channel<Show>();
  std::atomic<int> pauses = 0;
  std::atomic<bool> wrong_pause = false;
  Timing timing;
  timing.sleep = [&](Clock::duration d) {
    if (d != 100ms) wrong_pause = true;
    ++pauses;
    std::this_thread::sleep_for(d);
    return true;
  };
  const int client = test_support::connect_loopback(listener->port);
  ASSERT_GE(client, 0);
  ASSERT_EQ(::send(client, "show", 4, MSG_NOSIGNAL), 4);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The lowest limit below which no new descriptor fits.
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(probe);
  // The thread starts before the limit is lowered (under sanitizers, starting one takes
  // a descriptor) and serves once it is.
  std::atomic<bool> started = false;
  std::atomic<bool> limited = false;
  std::thread serving([&, sender = std::move(channel.sender), socket = std::move(listener->socket)]() mutable {
    started = true;
    while (!limited) std::this_thread::sleep_for(1ms);
    serve(std::move(sender), std::move(socket), timing);
  });
  while (!started) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  limited = true;
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (pauses < 3 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_GE(pauses, 3);
  EXPECT_FALSE(wrong_pause);
  std::optional<Show> got;
  while (!(got = channel.receiver.try_receive()) && std::chrono::steady_clock::now() < limit + 10s) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(got);
  ::close(client);
  // Dropping the receiver ends the thread at its next "show".
  { auto gone = std::move(channel.receiver); }
  ::close(send_raw(port, "show"));
  serving.join();
}

TEST(InstanceStart, ASecondStartSignalsTheOwnerAndLeavesThePortAlone) {
  TempDir dir;
  auto first = start(dir.path(), false);
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<Owner>(*first));
  auto& owner = std::get<Owner>(*first);
  const std::string port = dir.read("instance.port");
  EXPECT_EQ(port, std::to_string(owner.port));
  FakeTime time;
  auto second = start(dir.path(), false, time.timing());
  ASSERT_TRUE(second);
  ASSERT_TRUE(std::holds_alternative<AnotherRuns>(*second));
  EXPECT_TRUE(std::get<AnotherRuns>(*second).delivered);
  EXPECT_TRUE(time.sleeps.empty());
  EXPECT_EQ(dir.read("instance.port"), port);
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!owner.show.try_receive()) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit);
    std::this_thread::sleep_for(2ms);
  }
  owner.lock.reset();  // released: the next start owns
  auto third = start(dir.path(), false);
  ASSERT_TRUE(third);
  EXPECT_TRUE(std::holds_alternative<Owner>(*third));
}

// Whether a process of `uid` can open `path` for reading, as it would to take its lock.
bool readable_by(uid_t uid, const std::filesystem::path& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The raw calls: they change this one thread, all the child has.
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, uid) != 0 ||
        ::syscall(SYS_setuid, uid) != 0) {
      ::_exit(2);
    }
    ::_exit(::open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// flock needs no more than reading: a lock file others can read is one they can hold.
// The data folder itself is open to all here, as one made under umask 022 is.
TEST(InstanceStart, TheLockFileIsTheUsersAlone) {
  constexpr uid_t kOtherUser = 65534;
  struct Case {
    const char* name;
    std::optional<uid_t> earlier_owner;  // an instance.lock of mode 0644 there before
    unsigned mode;
  };
  const Case cases[] = {
      {"made at start-up", std::nullopt, 0600},
      {"left 0644 by an earlier build", ::geteuid(), 0600},
      {"another user's, replaced by one of the user's own", kOtherUser, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const auto lock = dir / "instance.lock";
    if (c.earlier_owner) {
      dir.write("instance.lock", "");
      ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
      if (::chown(lock.c_str(), *c.earlier_owner, *c.earlier_owner) != 0) {
        ASSERT_NE(*c.earlier_owner, ::geteuid());
        continue;  // giving a file away needs root
      }
    }
    const mode_t old_mask = ::umask(022);
    auto started = start(dir.path(), false);
    ::umask(old_mask);
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_TRUE(std::holds_alternative<Owner>(*started));
    EXPECT_EQ(test_support::mode_of(lock), c.mode);
    struct stat info {};
    ASSERT_EQ(::lstat(lock.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(test_support::names_in(dir.path()), (std::vector<std::string>{"instance.lock", "instance.port"}));
    if (::geteuid() == 0 && c.mode == 0600) {
      EXPECT_FALSE(readable_by(kOtherUser, lock));
    }
  }
}

// Another user's process opened instance.lock read-only while an earlier build left it
// 0644 and kept the descriptor. Once the player's launcher quits it takes the lock of that
// descriptor and listens on the port of instance.port, as if it were the launcher: the
// player's next start must still own, not send "show" there.
TEST(InstanceStart, ADescriptorOpenedWhileOthersCouldOpenTheFileLocksNothingLater) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root";
  constexpr uid_t kOtherUser = 65534;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const auto lock = dir / "instance.lock";
  dir.write("instance.lock", "");
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Raw calls only: a fork of a process with threads. It answers one byte per step.
    ::close(to_child[1]);
    ::close(from_child[0]);
    const auto answer = [&](char c) { (void)!::write(from_child[1], &c, 1); };
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, kOtherUser) != 0 ||
        ::syscall(SYS_setuid, kOtherUser) != 0) {
      answer('u');
      ::_exit(2);
    }
    const int old = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    answer(old >= 0 ? 'o' : 'x');
    std::uint16_t port = 0;
    if (::read(to_child[0], &port, sizeof port) != sizeof port) ::_exit(3);
    answer(::flock(old, LOCK_EX | LOCK_NB) == 0 ? 'L' : 'l');
    // The quit launcher's listener closes on its own thread: the port frees a little later.
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bound = false;
    for (int attempt = 0; attempt < 1000 && !bound; ++attempt) {
      bound = ::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      if (!bound) {
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
      }
    }
    answer(bound && ::listen(listening, 16) == 0 ? 'P' : 'p');
    char end;
    (void)!::read(to_child[0], &end, 1);  // until the test closes its end
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ::close(to_child[0]);
  ::close(from_child[1]);
  const auto next_answer = [&] {
    char c = '?';
    return ::read(from_child[0], &c, 1) == 1 ? c : '?';
  };
  ASSERT_EQ(next_answer(), 'o') << "the other user could not open the 0644 file";

  auto first = start(dir.path(), false);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(std::holds_alternative<Owner>(*first));
  auto& owner = std::get<Owner>(*first);
  const std::uint16_t port = owner.port;
  owner.close_listener();  // the player's launcher quits
  owner.lock.reset();
  ASSERT_EQ(::write(to_child[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  EXPECT_EQ(next_answer(), 'L') << "the old descriptor's file is free: nobody looks at it";
  EXPECT_EQ(next_answer(), 'P');

  FakeTime time;
  auto second = start(dir.path(), false, time.timing());
  ::close(to_child[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(from_child[0]);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(std::holds_alternative<Owner>(*second)) << "sent \"show\" to the other user's port";
  if (auto* next = std::get_if<Owner>(&*second)) next->close_listener();
}

// Where the mode cannot be changed (a file system with fixed modes), start-up goes on,
// as owner or as a second start, and says so.
TEST(InstanceStart, AModeThatCannotBeTightenedIsAWarning) {
  auto& log = test_support::LogCapture::of("orvane_launcher::instance");
  auto served = Served::start();
  for (const bool another_runs : {false, true}) {
    SCOPED_TRACE(another_runs ? "a second start" : "the owner");
    TempDir dir;
    const auto lock = dir.write("instance.lock", "");
    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
    FileDescriptor holder;
    if (another_runs) {
      // An earlier build's launcher holds its 0644 file.
      holder = FileDescriptor(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
      dir.write("instance.port", std::to_string(served.port));
    }
    log.clear();
    int failures = 0;
    auto started = [&] {
      test_support::FailingChmod failing;
      FakeTime time;
      auto result = start(dir.path(), false, time.timing());
      failures = failing.failures();
      return result;
    }();
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_GE(failures, 1);
    EXPECT_EQ(log.count("warning making " + lock.string() + " private: Operation not permitted (os error 1)"), 1u);
    if (another_runs) {
      ASSERT_TRUE(std::holds_alternative<AnotherRuns>(*started));
      EXPECT_TRUE(std::get<AnotherRuns>(*started).delivered);
      EXPECT_TRUE(served.wait_for(1));
    } else {
      ASSERT_TRUE(std::holds_alternative<Owner>(*started));
      std::get<Owner>(*started).close_listener();
    }
  }
}

// A start killed while it replaced the lock file left the fresh one behind: the next
// owner's replacement is not stopped by it, and leaves nothing.
TEST(InstanceStart, AFreshLockFileLeftByAKilledStartIsNotInTheWay) {
  auto& log = test_support::LogCapture::of("orvane_launcher::instance");
  TempDir dir;
  dir.write("instance.lock", "");
  dir.write(".instance.lock.new", "");
  log.clear();
  auto started = start(dir.path(), false);
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_TRUE(std::holds_alternative<Owner>(*started));
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  EXPECT_EQ(test_support::names_in(dir.path()), (std::vector<std::string>{"instance.lock", "instance.port"}));
  std::get<Owner>(*started).close_listener();
}

bool same_file(int fd, const std::filesystem::path& path) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// An owner replaces the lock file while it holds the old one's lock and lets that go
// after. A start that opened the old file before (here: waiting after an update) must
// judge the lock of the file the name points to now.
TEST(InstanceLock, ALockOnAFileRenamedAwayCountsForNothing) {
  struct Case {
    const char* name;
    bool fresh_one_held;  // by the owner that replaced it, which then let the old one go
    LockResult expected;
    std::size_t sleeps;
  };
  const Case cases[] = {
      {"the old one still held, the one in its place free", false, LockResult::Taken, 1},
      {"the old one let go, the one in its place held", true, LockResult::HeldElsewhere, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto lock = dir.write("instance.lock", "");
    FileDescriptor old_holder(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(old_holder.get(), LOCK_EX | LOCK_NB), 0);
    FileDescriptor fresh_holder;
    FakeTime time;
    time.on_sleep = [&](std::size_t count) {
      if (count != 1) return;
      const auto fresh = dir.write(".fresh", "");
      if (c.fresh_one_held) {
        fresh_holder = FileDescriptor(::open(fresh.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(fresh_holder.get(), LOCK_EX | LOCK_NB), 0);
      }
      ASSERT_EQ(::rename(fresh.c_str(), lock.c_str()), 0);
      if (c.fresh_one_held) old_holder.reset();
    };
    auto taken = take_lock(lock, true, time.timing());
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_EQ(taken->result, c.expected);
    EXPECT_EQ(time.sleeps.size(), c.sleeps);
    EXPECT_TRUE(same_file(taken->file.get(), lock)) << "the file renamed away";
  }
}

TEST(InstanceStart, AfterAnUpdateItWaitsForTheOldProcessToLetGo) {
  TempDir dir;
  dir.write("instance.lock", "");
  const pid_t holder = test_support::hold_lock_with_flock(dir / "instance.lock", "1");
  ASSERT_GT(holder, 0) << "flock(1) is needed";
  const auto began = std::chrono::steady_clock::now();
  auto started = start(dir.path(), true);
  const auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(started);
  EXPECT_TRUE(std::holds_alternative<Owner>(*started));
  EXPECT_GE(waited, 500ms);  // it did wait for flock(1) to end
  int status = 0;
  ::waitpid(holder, &status, 0);
}

TEST(InstanceStart, AfterAnUpdateItSignalsOnceTheDeadlinePassed) {
  TempDir dir;
  auto owner = start(dir.path(), false);
  ASSERT_TRUE(owner);
  FakeTime time;
  auto started = start(dir.path(), true, time.timing());
  ASSERT_TRUE(started);
  ASSERT_TRUE(std::holds_alternative<AnotherRuns>(*started));
  EXPECT_TRUE(std::get<AnotherRuns>(*started).delivered);
  EXPECT_EQ(time.sleeps.size(), 300u);  // 30 s of 100 ms pauses
}

}  // namespace
}  // namespace orvane_launcher::instance
