#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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
    // What each descriptor names ("socket:[1234]", a path), before the address is written down.
    write_file(folder_ / "xdg-open", "#!/bin/sh\nfor fd in /proc/$$/fd/*; do readlink \"$fd\"; done >> '" +
                                         descriptors_.string() + "'\nprintf '%s\\n' \"$*\" >> '" +
                                         record_.string() + "'\n");
    std::filesystem::permissions(folder_ / "xdg-open", std::filesystem::perms::owner_all);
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
    std::ifstream in(descriptors_);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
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
  std::filesystem::path folder_;
  std::filesystem::path record_;
  std::filesystem::path descriptors_;
};

}  // namespace test_support
