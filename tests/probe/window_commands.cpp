#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/main.hpp"
#include "launcher/ui/qt/qt_host.hpp"
#include "tests/probe/commands.hpp"
#include "tests/probe/store_options.hpp"
#include "tests/probe/window_tree.hpp"
#include "toolkit/window.hpp"

namespace probe {

namespace {

namespace fs = std::filesystem;

long long realtime_us() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

struct FrameWatch {
  std::optional<fs::path> tree;
  bool first_frame = false;
  bool quit_after_first_frame = false;
  bool printed = false;
  std::vector<toolkit::Subscription> subscriptions;
};

// Stand-ins for what libraries leave open to children: a pipe without close-on-exec, held
// for the window's life, and a thread that keeps making socket pairs without it, as
// libcurl's threaded resolver does for every name lookup. There is always one pair open.
class InheritableDescriptors {
 public:
  InheritableDescriptors() {
    if (::pipe(pipe_) != 0) pipe_[0] = pipe_[1] = -1;
    maker_ = std::jthread([](std::stop_token stop) {
      int held[2] = {-1, -1};
      while (!stop.stop_requested()) {
        int made[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, made) == 0) {
          close_pair(held);
          held[0] = made[0];
          held[1] = made[1];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      close_pair(held);
    });
  }
  ~InheritableDescriptors() {
    maker_.request_stop();
    maker_.join();
    close_pair(pipe_);
  }
  InheritableDescriptors(const InheritableDescriptors&) = delete;
  InheritableDescriptors& operator=(const InheritableDescriptors&) = delete;

 private:
  static void close_pair(int (&fds)[2]) {
    for (int& fd : fds) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }

  int pipe_[2] = {-1, -1};
  std::jthread maker_;
};

}  // namespace

// window --data DIR [--root URL] [--accounts ORIGIN] [--ca FILE] [--key PEM]... [--tree FILE]
//        [--first-frame] [--quit-after-first-frame] [--executable PATH] [--inheritable-descriptors]
// Start-up with the window's host until it quits. --tree: after every painted frame FILE holds
// the window's inspection lines. --first-frame prints the wall-clock time of the first painted
// frame in microseconds since the epoch (bench/first-frame). --executable: the file a launcher
// update replaces and a restart starts, in place of the probe's own. --inheritable-descriptors:
// while the window runs the process holds a pipe and, from another thread, ever new socket
// pairs, none close-on-exec.
int window(Args args) {
  constexpr const char* usage =
      "window --data DIR [--root URL] [--accounts ORIGIN] [--ca FILE] [--key PEM]... [--tree FILE] "
      "[--first-frame] [--quit-after-first-frame] [--executable PATH] [--inheritable-descriptors]";
  orvane_launcher::main::Services services;
  services.release_host = "https://127.0.0.1:9/";
  services.accounts = "https://127.0.0.1:9";
  auto watch = std::make_shared<FrameWatch>();
  std::vector<std::string> store_args;
  bool inheritable_descriptors = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--data" && has_value) {
      services.data_dir = fs::path(args[++i]);
    } else if (arg == "--root" && has_value) {
      services.release_host = args[++i];
    } else if (arg == "--accounts" && has_value) {
      services.accounts = args[++i];
    } else if (arg == "--tree" && has_value) {
      watch->tree = fs::path(args[++i]);
    } else if (arg == "--first-frame") {
      watch->first_frame = true;
    } else if (arg == "--executable" && has_value) {
      services.executable = fs::path(args[++i]);
    } else if (arg == "--quit-after-first-frame") {
      watch->quit_after_first_frame = true;
    } else if (arg == "--inheritable-descriptors") {
      inheritable_descriptors = true;
    } else {
      store_args.push_back(arg);
    }
  }
  if (!services.data_dir) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return 2;
  }
  auto options = read_store_options(store_args, 0, usage);
  if (!options) return 2;
  services.extra_ca = options->ca;
  if (options->keys_given) services.keys = std::move(options->keys);

  std::optional<InheritableDescriptors> held;
  if (inheritable_descriptors) held.emplace();
  auto host = std::make_unique<orvane_launcher::ui::QtHost>([watch](toolkit::App& app) {
    for (const auto& opened : app.windows()) {
      watch->subscriptions.push_back(opened->on_frame([watch](toolkit::Window& w) {
        if (watch->tree) write_window_tree(*watch->tree, w);
        if (watch->printed) return;
        watch->printed = true;
        if (watch->first_frame) {
          std::printf("%lld\n", realtime_us());
          std::fflush(stdout);
        }
        if (watch->quit_after_first_frame) w.app().quit();
      }));
    }
  });
  return orvane_launcher::main::run({"orvane-probe"}, std::move(host), std::move(services));
}

}  // namespace probe
