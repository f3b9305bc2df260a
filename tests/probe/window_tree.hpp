#pragma once

#include <filesystem>
#include <fstream>
#include <system_error>

#include "toolkit/window.hpp"

namespace probe {

// Writes the window's inspection lines to `file`, replaced whole so a reader never sees
// half a frame.
inline void write_window_tree(const std::filesystem::path& file, toolkit::Window& window) {
  const std::filesystem::path temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << window.inspect().to_json_lines();
  }
  std::error_code ignored;
  std::filesystem::rename(temp, file, ignored);
}

}  // namespace probe
