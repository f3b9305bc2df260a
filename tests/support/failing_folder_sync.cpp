#include "tests/support/failing_folder_sync.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace test_support {
namespace {

std::atomic<bool> failing{false};
std::atomic<int> failed{0};
// The one folder that fails, by device and inode; both 0: every folder.
std::atomic<dev_t> only_device{0};
std::atomic<ino_t> only_inode{0};

bool fails(const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return false;
  if (only_device == 0 && only_inode == 0) return true;
  return info.st_dev == only_device && info.st_ino == only_inode;
}

}  // namespace

FailingFolderSync::FailingFolderSync() {
  failed = 0;
  only_device = 0;
  only_inode = 0;
  failing = true;
}

FailingFolderSync::FailingFolderSync(const std::filesystem::path& only) {
  struct stat info {};
  if (::stat(only.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) std::abort();  // a test's mistake
  failed = 0;
  only_device = info.st_dev;
  only_inode = info.st_ino;
  failing = true;
}

FailingFolderSync::~FailingFolderSync() {
  failing = false;
  only_device = 0;
  only_inode = 0;
}

int FailingFolderSync::failures() const { return failed; }

}  // namespace test_support

// The C library's fsync with the failure above. The linker takes this file out of the
// support library only into programs that make a FailingFolderSync.
extern "C" int fsync(int fd) {
  if (test_support::failing) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && test_support::fails(info)) {
      ++test_support::failed;
      errno = EIO;
      return -1;
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
