// A Session answer read from raw bytes, whole and as a field of a record.
#include "core/documents/answers.hpp"
#include "fuzz/fuzz_support.hpp"

namespace json = platform::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz_support::bytes_of(data, size);
  const auto session = launcher_core::read_session(bytes);
  if (session) {
    for (std::string_view text : {std::string_view(session->subject), std::string_view(session->game)}) {
      if (!platform::unicode::is_valid_utf8(text)) fuzz_support::broken("a session holds invalid UTF-8");
    }
  }
  json::Reader reader(bytes, json::Input::Bytes);
  const auto value = launcher_core::Session::from_json(reader);
  // The whole answer is the field reader's value with nothing but white space after it.
  const bool whole = value && reader.finish();
  if (whole != session.has_value()) fuzz_support::broken("the whole answer and the field reader disagree");
  if (whole && !(*value == *session)) fuzz_support::broken("the whole answer and the field reader differ");
  return 0;
}
