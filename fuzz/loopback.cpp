// The loopback return server's request head and the query of its target. A return it
// accepts carries a flow id and a proof of the forms the flow checks, and gets the page.
#include <algorithm>

#include "core/accounts_client/loopback_request.hpp"
#include "fuzz/fuzz_support.hpp"

namespace accounts = launcher_core::accounts;

namespace {

bool is_alphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

void check(const accounts::LoopbackReturn& back) {
  if (back.flow.empty() || back.flow.size() > 128 || !std::all_of(back.flow.begin(), back.flow.end(), is_alphanumeric))
    fuzz_support::broken("a return carries a malformed flow id");
  if (back.proof.size() != 43 || !std::all_of(back.proof.begin(), back.proof.end(), [](char c) {
        return is_alphanumeric(c) || c == '-' || c == '_';
      }))
    fuzz_support::broken("a return carries a malformed proof");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz_support::bytes_of(data, size);
  const accounts::LoopbackRequest request = accounts::read_loopback_request(bytes);
  if (request.back) {
    check(*request.back);
    if (!request.page) fuzz_support::broken("a return gets no page");
  }
  if (const auto back = accounts::return_target(bytes)) check(*back);
  return 0;
}
