#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unicode/unicode.hpp"
#include "tests/support/fake_accounts.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/xvfb.hpp"

// The launcher's window (`orvane-probe window --tree`) on a test's Xvfb as xdotool drives
// it: found by its title, clicked where its element tree puts things, screenshots by import.
namespace test_support {

// The first of `tools` that is not on PATH, or "".
inline std::string missing_tool(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    if (!on_path(tool)) return tool;
  }
  return "";
}

class ProbeWindow {
 public:
  struct Options {
    std::filesystem::path tree;         // the file `--tree` writes
    std::filesystem::path screenshots;  // the folder screenshots go to
    std::string shot_prefix;            // their file names' start
    std::chrono::milliseconds settle;   // the wait before a screenshot for the frame after the last change
    std::string key_options;            // for `xdotool key`, such as "--delay 30"
  };

  ProbeWindow(const Xvfb& x, Options options) : x_(x), options_(std::move(options)) {}

  // Finds the window by its title; false when none shows.
  bool find() {
    window_ = x_.run("xdotool search --onlyvisible --name '^Orvane Launcher$'");
    window_ = window_.substr(0, window_.find('\n'));
    return !window_.empty();
  }
  void focus() const { x_.run("xdotool windowfocus --sync " + window_); }

  std::string tree() const { return read_text_file(options_.tree); }
  bool wait_for(const std::string& needle, std::chrono::seconds limit) const {
    return wait_for_text(options_.tree, needle, limit);
  }
  // Waits (at most `limit`) until the last frame's line of `id` holds `needle`.
  bool wait_for_line(const std::string& id, const std::string& needle, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (element_line(tree(), id).find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Resizes the window and waits (at most `limit`) for a frame drawn at the new size.
  bool resize(int width, int height, std::chrono::seconds limit) const {
    x_.run("xdotool windowsize --sync " + window_ + " " + std::to_string(width) + " " + std::to_string(height));
    return wait_for("\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + ",", limit);
  }

  void key(const std::string& names) const {
    x_.run("xdotool key " + (options_.key_options.empty() ? "" : options_.key_options + " ") + names);
  }
  void type(const std::string& text) const { x_.run("xdotool type --delay 30 '" + text + "'"); }
  // Puts every character of `text` outside ASCII on a spare key of its own, for good, with
  // xmodmap; false when there are too few spare keys. Otherwise xdotool maps each such
  // character to one spare key in turn while it types, and the window, which reads the
  // whole keymap again when it hears of a change, may read a later one's.
  bool map_keys_for(const std::string& text) const {
    std::vector<int> spare;
    std::istringstream table(x_.run("xmodmap -pke"));
    for (std::string line; std::getline(table, line);) {
      int code = 0;
      char rest[2] = {};
      // "keycode  93 =" and nothing after it.
      if (std::sscanf(line.c_str(), "keycode %d = %1s", &code, rest) == 1) spare.push_back(code);
    }
    std::set<char32_t> wanted;
    for (const char32_t code_point : platform::unicode::code_points(text)) {
      if (code_point >= 0x80) wanted.insert(code_point);
    }
    if (wanted.size() > spare.size()) return false;
    std::string expressions;
    auto key = spare.begin();
    for (const char32_t code_point : wanted) {
      char keysym[16];
      std::snprintf(keysym, sizeof keysym, "U%04X", static_cast<unsigned>(code_point));
      expressions += " -e 'keycode " + std::to_string(*key++) + " = " + keysym + "'";
    }
    if (!expressions.empty()) x_.run("xmodmap" + expressions);
    return true;
  }
  void click_at(int x, int y) const {
    x_.run("xdotool mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
  // Clicks the middle of the element `id`; false when the last frame shows no such element.
  bool click(const std::string& id) const {
    const std::string line = element_line(tree(), id);
    if (!(field(line, "w") > 0)) return false;
    click_at(static_cast<int>(field(line, "x") + field(line, "w") / 2),
             static_cast<int>(field(line, "y") + field(line, "h") / 2));
    return true;
  }

  // A screenshot of the window as <prefix><name>.png; its file.
  std::filesystem::path shot(const std::string& name) const {
    std::this_thread::sleep_for(options_.settle);
    std::filesystem::create_directories(options_.screenshots);
    const std::filesystem::path file = options_.screenshots / (options_.shot_prefix + name + ".png");
    x_.run("import -window " + window_ + " " + file.string());
    return file;
  }

 private:
  const Xvfb& x_;
  Options options_;
  std::string window_;
};

// The window signed out against a fake accounts service, on a test's own Xvfb, its data
// folder and tree in a temporary folder: the members of a fixture that drives it.
class SignedOutProbeWindow {
 protected:
  // The tree file of `options` is the temporary folder's.
  explicit SignedOutProbeWindow(ProbeWindow::Options options) : window_(x_, with_tree(std::move(options), tree_)) {}

  // Where the window's standard streams go: the test's own, unless a file (output and error)
  // or a pseudo-terminal (all three, its foreground) is named.
  struct Streams {
    std::filesystem::path output;
    std::filesystem::path terminal;
  };

  // Starts `probe` (orvane-probe) with `environment` added and `options` after its own,
  // waits for a frame holding `first_frame` and finds the window; false when one of those fails.
  bool start_signed_out(const std::string& probe, const std::vector<std::string>& environment,
                        const std::string& first_frame, const std::vector<std::string>& options = {},
                        const Streams& streams = {}) {
    std::vector<std::string> args = {probe,     "window",         "--data", (temp_.path() / "data").string(),
                                     "--accounts", accounts_.origin(), "--ca",   test_ca().ca_file.string(),
                                     "--tree",  tree_.string()};
    args.insert(args.end(), options.begin(), options.end());
    return x_.start(probe_, args, environment, streams.output, streams.terminal) &&
           window_.wait_for(first_frame, std::chrono::seconds(60)) && window_.find();
  }

  static ProbeWindow::Options with_tree(ProbeWindow::Options options, std::filesystem::path tree) {
    options.tree = std::move(tree);
    return options;
  }

  TempDir temp_;
  const std::filesystem::path tree_ = temp_.path() / "tree.jsonl";
  accounts::FakeService accounts_;
  Xvfb x_;
  Child probe_;
  ProbeWindow window_;
};

}  // namespace test_support
