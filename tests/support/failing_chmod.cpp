#include "tests/support/failing_chmod.hpp"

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

FailingChmod::FailingChmod() {
  failed = 0;
  failing = true;
}

FailingChmod::~FailingChmod() { failing = false; }

int FailingChmod::failures() const { return failed; }

}  // namespace test_support

// The C library's fchmod with the failure above. The linker takes this file out of the
// support library only into programs that make a FailingChmod.
extern "C" int fchmod(int fd, mode_t mode) noexcept {
  if (test_support::failing) {
    ++test_support::failed;
    errno = EPERM;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}
