#include "tests/support/failing_folder_sync.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace test_support {
namespace {

std::atomic<bool> failing{false};
std::atomic<int> failed{0};

}  // namespace

FailingFolderSync::FailingFolderSync() {
  failed = 0;
  failing = true;
}

FailingFolderSync::~FailingFolderSync() { failing = false; }

int FailingFolderSync::failures() const { return failed; }

}  // namespace test_support

// The C library's fsync with the failure above. The linker takes this file out of the
// support library only into programs that make a FailingFolderSync.
extern "C" int fsync(int fd) {
  if (test_support::failing) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      ++test_support::failed;
      errno = EIO;
      return -1;
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
