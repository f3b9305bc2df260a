#pragma once

// Modes that cannot be changed, as on a file system with fixed modes: while a
// FailingChmod lives, fchmod answers EPERM on every thread. The test program carries
// its own fchmod, which the linker prefers to the C library's, so the product code
// linked into it calls this one.
//
//   test_support::FailingChmod failing;
//   auto started = instance::start(dir, false);
//   EXPECT_GE(failing.failures(), 1);
namespace test_support {

class FailingChmod {
 public:
  FailingChmod();
  ~FailingChmod();
  FailingChmod(const FailingChmod&) = delete;
  FailingChmod& operator=(const FailingChmod&) = delete;

  // How many fchmod calls failed since this one was made.
  int failures() const;
};

}  // namespace test_support
