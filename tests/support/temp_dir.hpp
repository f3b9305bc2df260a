#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A fresh folder under the system's temporary directory ($TMPDIR, else /tmp),
// removed with everything in it when the object goes away.
//
//   test_support::TempDir dir;
//   dir.write("games/g/state.json", "{}");      // parent folders are made
//   EXPECT_EQ(dir.read("games/g/state.json"), "{}");
//   std::filesystem::path p = dir / "downloads";
//
// Failures to make or write it throw platform::ProgrammingError (the test then fails).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

  // Writes the bytes to a file below the folder, making parent folders; returns its path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const;
  // The whole content of a file below the folder (an absolute path is taken as it is).
  std::string read(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
  pid_t owner_;  // a forked child leaving through exit() must not remove the parent's folder
};

// Helpers for files anywhere, with the same failure behaviour.
void write_file(const std::filesystem::path& file, std::string_view bytes);
std::string read_file(const std::filesystem::path& file);

// The names in a folder, sorted; none when it does not exist.
std::vector<std::string> names_in(const std::filesystem::path& folder);
// The permission bits of a path itself (a link is not followed); 0 when it does not exist.
unsigned mode_of(const std::filesystem::path& path);

}  // namespace test_support
