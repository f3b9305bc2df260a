/*
 * Checks that hash_partial turns the bytes already in a file into a SHA-256 state that later bytes
 * can extend, and that a file it cannot open gives an error.
 */
#include "core/store/part_file.hpp"

#include <errno.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace launcher_core::store {
namespace {

using test_support::TempDir;

TEST(PartFileHashPartial, ReturnsAStateThatContinuesWhereTheFileEnds) {
  TempDir dir;
  // 12345 bytes past two multiples of kReadSize, so the digest depends on all of a longer file;
  // the empty start covers a file holding nothing yet.
  const std::string held(2 * hash::kReadSize + 12345, 'h');
  const std::string rest = "the bytes that arrive after a resume";
  for (const std::string& start : {std::string(), held}) {
    SCOPED_TRACE(start.size());
    auto state = hash_partial(dir.write("object.part", start));
    ASSERT_TRUE(state.has_value()) << state.error().text();
    state->update(rest);
    EXPECT_EQ(std::move(*state).finish_hex(), hash::sha256_hex(start + rest));
  }
}

TEST(PartFileHashPartial, ReturnsTheErrorOfTheOpen) {
  TempDir dir;
  const auto state = hash_partial(dir / "missing.part");
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().os_code(), ENOENT);
}

}  // namespace
}  // namespace launcher_core::store
