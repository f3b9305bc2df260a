#include <time.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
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

}  // namespace

// window --data DIR [--root URL] [--accounts ORIGIN] [--ca FILE] [--key PEM]... [--tree FILE]
//        [--first-frame] [--quit-after-first-frame]
// Start-up with the window's host until it quits. --tree: after every painted frame FILE holds
// the window's inspection lines. --first-frame prints the wall-clock time of the first painted
// frame in microseconds since the epoch (bench/first-frame).
int window(Args args) {
  constexpr const char* usage =
      "window --data DIR [--root URL] [--accounts ORIGIN] [--ca FILE] [--key PEM]... [--tree FILE] "
      "[--first-frame] [--quit-after-first-frame]";
  orvane_launcher::main::Services services;
  services.release_host = "https://127.0.0.1:9/";
  services.accounts = "https://127.0.0.1:9";
  auto watch = std::make_shared<FrameWatch>();
  std::vector<std::string> store_args;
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
    } else if (arg == "--quit-after-first-frame") {
      watch->quit_after_first_frame = true;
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
