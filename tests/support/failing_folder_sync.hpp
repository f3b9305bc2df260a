#pragma once

#include <filesystem>

// Folder syncs that fail as a failing disk makes them fail: while a FailingFolderSync
// lives, fsync of a descriptor that names a folder answers EIO, on every thread, and
// fsync of anything else works as usual. The test program carries its own fsync, which
// the linker prefers to the C library's, so the product code linked into it calls this
// one; it asks the kernel what the descriptor names (a seccomp filter could not: it sees
// only the number).
//
//   test_support::FailingFolderSync failing;
//   ASSERT_TRUE(write_private_file(path, "new"));
//   EXPECT_GE(failing.failures(), 1);
namespace test_support {

class FailingFolderSync {
 public:
  FailingFolderSync();
  // Only syncs of that one folder, which exists already, fail.
  explicit FailingFolderSync(const std::filesystem::path& only);
  ~FailingFolderSync();
  FailingFolderSync(const FailingFolderSync&) = delete;
  FailingFolderSync& operator=(const FailingFolderSync&) = delete;

  // How many folder syncs failed since this one was made.
  int failures() const;
};

}  // namespace test_support
