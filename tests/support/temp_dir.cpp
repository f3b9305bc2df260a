/*
 * Makes, fills, inspects and removes scratch folders for tests. Each folder gets a unique name and
 * is remembered together with the process that made it, so that only that process removes it.
 * Files below it go through the free helpers, which also work on paths elsewhere. Making, writing
 * and reading throw on failure, while listing names and asking for a mode answer with an empty
 * list or 0.
 */
#include "tests/support/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/programming_error.hpp"

namespace test_support {

TempDir::TempDir() : owner_(::getpid()) {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  // mkdtemp replaces the six X's in place, so the pattern must be writable and holds the real
  // folder name afterwards.
  std::string pattern = (base / "orvane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw platform::ProgrammingError("a temporary test folder is made: " + std::string(std::strerror(errno)));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (::getpid() != owner_) return;
  std::error_code ignored;
  // Tests may leave read-only folders behind; give the owner rights back so removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so without the second test a link to an outside folder would
    // have its target's permissions changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  ignored.clear();
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, std::string_view bytes) const {
  std::filesystem::path file = path_ / relative;
  write_file(file, bytes);
  return file;
}

std::string TempDir::read(const std::filesystem::path& relative) const { return read_file(path_ / relative); }

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code error;
  // An error here surfaces below: without the folder the stream cannot open, and the check after
  // close throws.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a failed last write shows in the stream's state before it is
  // tested.
  out.close();
  if (!out) throw platform::ProgrammingError("a test file is written: " + file.string());
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw platform::ProgrammingError("a test file is read: " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  // Drops the file type and keeps the permission, set-ID and sticky bits: 0100600 becomes 0600.
  return status.st_mode & 07777;
}

}  // namespace test_support
