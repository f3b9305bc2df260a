#pragma once

#include <string>
#include <utility>

#include "launcher/account/stored.hpp"

namespace test_support {

// The signed-in account the window tests and benchmarks start with.
inline orvane_launcher::account::Stored signed_in_account(std::string issuer, std::string token = "t-1") {
  orvane_launcher::account::Stored stored;
  stored.issuer = std::move(issuer);
  stored.subject = "u1";
  stored.label = "ada@example.com";
  stored.token = std::move(token);
  return stored;
}

}  // namespace test_support
