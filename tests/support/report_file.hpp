#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace test_support {

// Written beside the target and renamed, so a reader never sees half a report.
inline void write_report(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  std::rename(temporary.c_str(), path.c_str());
}

}  // namespace test_support
