#pragma once

#include <chrono>
#include <cstdlib>
#include <future>
#include <utility>

#include <gtest/gtest.h>

// Calls that must return at once, whatever waits in their way.
namespace test_support {

// What `call` gives, run on a thread of its own. A call still running after `bound`
// fails the test and ends the test program: nothing can stop a thread that waits in a
// system call, and waiting for it would hang the suite.
template <class Call>
auto promptly(Call call, std::chrono::seconds bound = std::chrono::seconds(10)) {
  auto future = std::async(std::launch::async, std::move(call));
  if (future.wait_for(bound) != std::future_status::ready) {
    ADD_FAILURE() << "the call had not returned after " << bound.count() << " s";
    std::abort();
  }
  return future.get();
}

}  // namespace test_support
