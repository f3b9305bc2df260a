#pragma once

#include <optional>
#include <string_view>

#include "core/accounts_client/loopback_server.hpp"

namespace launcher_core::accounts {

// What the loopback return server makes of one request head.
struct LoopbackRequest {
  std::optional<LoopbackReturn> back;  // a GET of a well-formed return
  bool page = false;                   // answered with the return page, else "404 Not Found"
};

// Reads the request line of a head that read_head accepted; the target's query goes
// through return_target.
LoopbackRequest read_loopback_request(std::string_view head);

}  // namespace launcher_core::accounts
