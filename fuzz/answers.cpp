// The answer records of the accounts service and of games' own servers, each read from
// the same raw bytes: whole answers, the error body, and the stored account's maps.
#include "core/accounts_client/accounts.hpp"
#include "core/documents/answers.hpp"
#include "fuzz/fuzz_support.hpp"

namespace accounts = launcher_core::accounts;
namespace json = platform::json;

namespace {

// Gives each record a reader of its own, so a failure in one leaves the next to start afresh at
// the first byte. Read is a callable that takes the reader and returns something testable as a
// bool, which lets record readers and map readers share this path.
template <class Read>
void read_whole(std::string_view bytes, Read read) {
  json::Reader reader(bytes, json::Input::Bytes);
  auto value = read(reader);
  // finish() is asked only once a value was read, so the text built here is the error for what
  // follows that value, such as a second value.
  if (value && !reader.finish()) (void)reader.error().text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz_support::bytes_of(data, size);
  (void)accounts::read_answer<accounts::CodeSent>(bytes);
  (void)accounts::read_answer<accounts::Discovery>(bytes);
  (void)accounts::read_answer<accounts::ProviderFlow>(bytes);
  (void)accounts::read_answer<accounts::Grant>(bytes);
  (void)accounts::read_answer<accounts::Me>(bytes);
  (void)accounts::read_answer<accounts::Answer>(bytes);
  (void)accounts::read_answer<accounts::Failure>(bytes);
  (void)accounts::read_failure(bytes);
  // Only an accepted value is written out again, as there is nothing to dereference after a failed
  // read.
  if (auto value = accounts::read_answer<json::Value>(bytes)) (void)accounts::compact_json(*value);
  read_whole(bytes, [](json::Reader& r) { return launcher_core::GameApiSession::from_json(r); });
  read_whole(bytes, [](json::Reader& r) { return launcher_core::WaitlistPlace::from_json(r); });
  read_whole(bytes, [](json::Reader& r) { return launcher_core::Detail::from_json(r); });
  read_whole(bytes, [](json::Reader& r) { return launcher_core::Standing::from_json(r); });
  read_whole(bytes, [](json::Reader& r) { return launcher_core::read_game_api_sessions(r); });
  read_whole(bytes, [](json::Reader& r) { return launcher_core::read_waitlist_places(r); });
  return 0;
}
