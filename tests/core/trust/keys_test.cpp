/*
 * Checks the built-in key list against the PEM file in the assets folder, by id. The other test
 * gives trusted_keys_from a PEM and a stored id; it computes the id itself and throws when the two
 * differ or the PEM does not read. stop_text turns that throw into a string to compare.
 */
#include "core/trust/keys.hpp"

#include <string>

#include <gtest/gtest.h>

#include "platform/programming_error.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_keys.hpp"

namespace launcher_core::keys {
namespace {

TEST(KeysTrustedKeys, HoldsTheBuiltInReleaseKey) {
  const auto keys = trusted_keys();
  ASSERT_EQ(keys.size(), 1u);
  const std::string pem = test_support::read_file(ORVANE_SOURCE_DIR "/assets/release-key.pem");
  // 27 bytes of BEGIN line, 60 of base64, a line feed and 25 of END line make 113.
  EXPECT_EQ(pem.size(), 113u);
  EXPECT_EQ(keys[0].id(), signing::TrustedKey::from_pem(pem)->id());
}

std::string stop_text(std::string_view pem, std::string_view id) {
  try {
    trusted_keys_from(pem, id);
  } catch (const platform::ProgrammingError& stop) {
    return stop.what();
  }
  return "no stop";
}

TEST(KeysTrustedKeys, StopsOnAKeyThatDoesNotReadOrHasAnotherId) {
  const auto& key = test_support::rfc8032_key1();
  const std::string pem = test_support::public_pem(key.public_key);
  EXPECT_EQ(trusted_keys_from(pem, "06e3fd8fda29bb60").at(0).id(), "06e3fd8fda29bb60");
  // Ids compare byte by byte, so upper case is a mismatch.
  EXPECT_EQ(stop_text(pem, "06E3FD8FDA29BB60"),
            "a release key in keys has the wrong id: computed 06e3fd8fda29bb60, stored 06E3FD8FDA29BB60");
  EXPECT_EQ(stop_text(pem, test_support::rfc8032_key2().id),
            "a release key in keys has the wrong id: computed 06e3fd8fda29bb60, stored deb2ded39dc26fce");
  EXPECT_TRUE(stop_text("-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n", "06e3fd8fda29bb60")
                  .starts_with("a release key in keys reads: not an Ed25519 public key: "));
}

}  // namespace
}  // namespace launcher_core::keys
