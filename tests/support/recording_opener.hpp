#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.hpp"

// A stand-in for the desktop's URL handler or a browser: a program in a folder that only
// writes down what it was asked to open, one line each, and what descriptors it inherited.
// Several of other names may share a folder.
namespace test_support {

class RecordingOpener {
 public:
  // `before`: shell lines it runs first (as a terminal browser sets the terminal's modes).
  explicit RecordingOpener(const std::filesystem::path& folder, std::string name = "xdg-open",
                           const std::string& before = "")
      : folder_(folder),
        name_(std::move(name)),
        record_(folder / (name_ + ".opened")),
        descriptors_(folder / (name_ + ".descriptors")) {
    std::filesystem::create_directories(folder_);
    // Each descriptor's number and what it names ("socket:[1234]", a path), before the address
    // is written down. find lists the shell's table from outside, and writes a file of its own:
    // a redirection would add the shell's copies of the descriptors it replaces. The tools
    // are found on a PATH of its own, as a test may give the launcher one of only this folder.
    const std::filesystem::path last = folder_ / (name_ + ".last-descriptors");
    write_file(script(), "#!/bin/sh\nPATH=/usr/bin:/bin\n" + before + "\nfind /proc/$$/fd -mindepth 1 -fprintf '" +
                             last.string() + "' '%f %l\\n'\ncat '" + last.string() + "' >> '" +
                             descriptors_.string() + "'\nprintf '%s\\n' \"$*\" >> '" + record_.string() + "'\n");
    std::filesystem::permissions(script(), std::filesystem::perms::owner_all);
  }

  const std::filesystem::path& record() const { return record_; }

  // The current PATH with the opener's folder first.
  std::string path() const {
    const char* inherited = std::getenv("PATH");
    return folder_.string() + ":" + (inherited ? inherited : "/usr/bin:/bin");
  }

  // What it was asked to open so far, in order.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // What the descriptors it inherited name, over every time it was started.
  std::vector<std::string> inherited() const {
    std::vector<std::string> names;
    for (const auto& [number, name] : descriptors()) names.push_back(name);
    return names;
  }

  // The numbers of the descriptors it inherited, over every time it was started: all but
  // the one the shell reads this script through.
  std::vector<int> inherited_numbers() const {
    std::vector<int> numbers;
    const std::string own = std::filesystem::weakly_canonical(script()).string();
    for (const auto& [number, name] : descriptors()) {
      if (name != own) numbers.push_back(number);
    }
    return numbers;
  }

  // Waits (at most `limit`) until it was asked `count` times; whether it was.
  bool wait_for_opened(std::size_t count, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (opened().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return opened().size() >= count;
  }

 private:
  std::filesystem::path script() const { return folder_ / name_; }

  // Each descriptor's number and what it names, in the order found.
  std::vector<std::pair<int, std::string>> descriptors() const {
    std::vector<std::pair<int, std::string>> found;
    std::ifstream in(descriptors_);
    for (std::string line; std::getline(in, line);) {
      const std::size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      found.emplace_back(std::stoi(line.substr(0, space)), line.substr(space + 1));
    }
    return found;
  }

  std::filesystem::path folder_;
  std::string name_;
  std::filesystem::path record_;
  std::filesystem::path descriptors_;
};

}  // namespace test_support
