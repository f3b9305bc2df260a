// JSON reading, release and catalog documents, answer records and timestamps.
#include <iostream>
#include <string>

#include "core/documents/answers.hpp"
#include "core/documents/catalog.hpp"
#include "core/documents/release.hpp"
#include "core/documents/timestamp.hpp"
#include "platform/json/reader.hpp"
#include "tests/probe/commands.hpp"

namespace probe {

int json(Args) {
  const std::string input = read_stdin();
  platform::json::Reader reader(input);
  // finish runs only if skip_value succeeded, so reader.error() belongs to whichever of the two
  // failed first. No value is built; the command answers only whether the input reads as JSON.
  if (!reader.skip_value() || !reader.finish()) {
    std::cout << "error " << reader.error().text() << "\n";
    return 0;
  }
  std::cout << "ok\n";
  return 0;
}

int release(Args) {
  const std::string input = read_stdin();
  const auto release = launcher_core::read_release_document(input);
  if (!release) {
    std::cout << "error " << release.error().text() << "\n";
    return 0;
  }
  std::cout << "ok " << release->to_json() << "\n";
  return 0;
}

int catalog_document(Args) {
  const std::string input = read_stdin();
  const auto catalog = launcher_core::read_catalog_document(input);
  if (!catalog) {
    std::cout << "error " << catalog.error().text() << "\n";
    return 0;
  }
  std::string ids;
  for (const auto& game : catalog->games) {
    // The space goes in front of every id after the first, so games "a" and "b" give "ok a b". A
    // catalog without games prints "ok " with nothing after the space.
    if (!ids.empty()) ids += ' ';
    ids += game.id;
  }
  std::cout << "ok " << ids << "\n";
  return 0;
}

int session(Args) {
  const std::string input = read_stdin();
  const auto session = launcher_core::read_session(std::string_view(input));
  if (!session) {
    std::cout << "error " << session.error().text() << "\n";
    return 0;
  }
  std::cout << "ok " << session->subject << "\n";
  return 0;
}

int timestamp(Args args) {
  if (args.size() != 1) {
    std::cerr << "usage: orvane-probe timestamp TEXT\n";
    return 2;
  }
  const auto timestamp = launcher_core::Timestamp::parse(args[0]);
  // Text that does not parse is still an answer, so it exits with 0; only a wrong number of words
  // exits with 2.
  if (!timestamp) {
    std::cout << "none\n";
    return 0;
  }
  const auto instant = timestamp->instant();
  // Nanoseconds are printed as a plain integer without padding: 5 ns prints "5", so the two
  // numbers must not be joined as a decimal fraction.
  std::cout << "ok " << timestamp->text() << " " << instant.seconds << " " << instant.nanoseconds << "\n";
  return 0;
}

}  // namespace probe
