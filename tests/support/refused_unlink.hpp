#pragma once

// A deletion that fails for root too: `work` runs on a thread of its own on which the
// kernel answers unlink and unlinkat with EPERM (a seccomp filter that only that thread
// carries), while every other call, rename included, works as usual. Permissions cannot
// do this: root ignores them, and what stops an unlink (a folder in the way, an immutable
// file) stops a rename over the file as well.
//
//   bool installed = test_support::run_refusing_unlink([&] { state->remove(token, {}); });
//   if (!installed) GTEST_SKIP() << "no seccomp filters here";
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <iterator>
#include <thread>

namespace test_support {

#if defined(__x86_64__)
inline constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// Installs the filter on the calling thread; false when the kernel refuses filters.
inline bool refuse_unlink_on_this_thread() {
#ifdef __NR_unlink
  constexpr unsigned kUnlink = __NR_unlink;
#else
  constexpr unsigned kUnlink = __NR_unlinkat;  // the only way to unlink there
#endif
  struct sock_filter filter[] = {
      // Another architecture's numbers mean other calls: allowed.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kUnlink, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  // Both settings belong to the calling thread only, and end with it.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs `work` on a new thread that cannot unlink and waits for it; false (and `work` not
// run) when the filter could not be installed.
inline bool run_refusing_unlink(const std::function<void()>& work) {
  bool installed = false;
  std::thread worker([&] {
    installed = refuse_unlink_on_this_thread();
    if (installed) work();
  });
  worker.join();
  return installed;
}

}  // namespace test_support
