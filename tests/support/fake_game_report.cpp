/*
 * Turns the JSON report a fake game writes into a FakeGameReport, and helps a test start that game
 * and watch its processes. Reading is tolerant: a file that is missing or does not parse to an
 * object gives no report, while a missing or mistyped member becomes zero or empty. Waiting is
 * repeated reading, so a file that is only partly written counts as not there yet. Installing, in
 * contrast, throws when it fails.
 */
#include "tests/support/fake_game_report.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/json/value.hpp"
#include "platform/programming_error.hpp"

namespace test_support {
namespace {

namespace json = platform::json;

// Zero stands for an absent or non-numeric value, so callers can pass the result of find()
// unchecked. The number's kind decides which of its members is read.
std::int64_t integer(const json::Value* value) {
  if (!value || !value->is_number()) return 0;
  const auto& number = value->as_number();
  return number.kind == json::Number::Kind::Signed ? number.i : static_cast<std::int64_t>(number.u);
}

std::string text(const json::Value* value) { return value && value->is_string() ? value->as_string() : ""; }

}  // namespace

std::optional<FakeGameReport> read_fake_game_report(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = json::parse_document(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value& root = *parsed;

  // For example, {"pid":7} gives pid 7, pgid 0, an empty cwd and no handoff.
  FakeGameReport report;
  report.monotonic_ns = static_cast<std::uint64_t>(integer(root.find("monotonic_ns")));
  report.pid = static_cast<pid_t>(integer(root.find("pid")));
  report.pgid = static_cast<pid_t>(integer(root.find("pgid")));
  report.sid = static_cast<pid_t>(integer(root.find("sid")));
  report.cwd = text(root.find("cwd"));
  if (const auto* argv = root.find("argv"); argv && argv->is_array()) {
    // An argument that is not a string is kept as "", so the later ones keep their positions.
    for (const auto& arg : argv->as_array()) report.argv.push_back(text(&arg));
  }
  if (const auto* fds = root.find("fds"); fds && fds->is_object()) {
    // JSON keys are strings, so "3" becomes descriptor 3.
    for (const auto& member : fds->as_object()) report.fds[std::atoi(member.key.c_str())] = text(&member.value);
  }
  if (const auto* blocked = root.find("blocked"); blocked && blocked->is_array()) {
    for (const auto& signal : blocked->as_array()) report.blocked.push_back(static_cast<int>(integer(&signal)));
  }
  if (const auto* ignored = root.find("ignored"); ignored && ignored->is_array()) {
    for (const auto& signal : ignored->as_array()) report.ignored.push_back(static_cast<int>(integer(&signal)));
  }
  // Stays empty unless the member is an object, which keeps "no handoff" apart from a handoff with
  // empty fields.
  if (const auto* handoff = root.find("handoff"); handoff && handoff->is_object()) {
    report.handoff = FakeGameReport::Handoff{text(handoff->find("path")), text(handoff->find("bytes")),
                                             static_cast<unsigned>(integer(handoff->find("mode")))};
  }
  if (const auto* children = root.find("children"); children && children->is_array()) {
    for (const auto& child : children->as_array()) report.children.push_back(static_cast<pid_t>(integer(&child)));
  }
  return report;
}

std::optional<FakeGameReport> wait_for_fake_game_report(const std::filesystem::path& file,
                                                        std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Reading comes before the deadline check, so even a limit of zero gets one attempt.
    if (auto report = read_fake_game_report(file)) return report;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::filesystem::path install_fake_game(const std::filesystem::path& program) {
  std::error_code error;
  std::filesystem::create_directories(program.parent_path(), error);
  std::filesystem::copy_file(ORVANE_FAKE_GAME, program, std::filesystem::copy_options::overwrite_existing, error);
  // The copy resets the error code, but a folder that could not be made still shows up here,
  // because the copy into it fails. The mode is set only after a successful copy.
  if (error || ::chmod(program.c_str(), 0755) != 0) {
    throw platform::ProgrammingError("the fake game installs at " + program.string());
  }
  return program;
}

// Signal 0 delivers nothing and only checks the target. EPERM means the process exists but may not
// be signalled.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace test_support
