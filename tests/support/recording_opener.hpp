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

// A stand-in for the desktop's URL handler: an xdg-open in a folder of its own that only
// writes down what it was asked to open, one line each, and what descriptors it inherited.
namespace test_support {

class RecordingOpener {
 public:
  explicit RecordingOpener(const std::filesystem::path& folder)
      : folder_(folder), record_(folder / "opened"), descriptors_(folder / "descriptors") {
    std::filesystem::create_directories(folder_);
    // Each descriptor's number and what it names ("socket:[1234]", a path), before the address
    // is written down. find lists the shell's table from outside, and writes a file of its own:
    // a redirection would add the shell's copies of the descriptors it replaces.
    const std::filesystem::path last = folder_ / "last-descriptors";
    write_file(script(), "#!/bin/sh\nfind /proc/$$/fd -mindepth 1 -fprintf '" + last.string() +
                             "' '%f %l\\n'\ncat '" + last.string() + "' >> '" + descriptors_.string() +
                             "'\nprintf '%s\\n' \"$*\" >> '" + record_.string() + "'\n");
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
  std::filesystem::path script() const { return folder_ / "xdg-open"; }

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
  std::filesystem::path record_;
  std::filesystem::path descriptors_;
};

}  // namespace test_support
