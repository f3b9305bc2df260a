#include <unistd.h>

#include <array>

#include <gtest/gtest.h>

#include "tests/toolkit/qt/qt_support.hpp"
#include "toolkit/qt/descriptor_watch.hpp"

using namespace toolkit;

namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds.data()), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void put(char byte) const { ASSERT_EQ(::write(fds[1], &byte, 1), 1); }
  char take() const {
    char byte = 0;
    EXPECT_EQ(::read(fds[0], &byte, 1), 1);
    return byte;
  }
  std::array<int, 2> fds{-1, -1};
};

// Each byte written wakes the loop once it is there to read; an ended watch calls nothing.
TEST(DescriptorWatch, CallsWhileItLivesEachTimeThereIsDataToRead) {
  Pipe pipe;
  std::string read;
  {
    DescriptorWatch watch(qt_test::app(), pipe.fds[0], [&] { read += pipe.take(); });
    qt_test::spin();
    EXPECT_EQ(read, "");
    pipe.put('a');
    ASSERT_TRUE(qt_test::app().process_until([&] { return read == "a"; }));
    pipe.put('b');
    ASSERT_TRUE(qt_test::app().process_until([&] { return read == "ab"; }));
  }
  pipe.put('c');
  qt_test::spin(50);
  EXPECT_EQ(read, "ab");
}

}  // namespace
