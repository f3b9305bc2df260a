/*
 * Turns the first command-line word into a call of one probe command and makes that command's
 * return value the process's exit code. main looks the word up in a fixed table of names and
 * functions and hands over the remaining words, so a command sees neither the program's name nor
 * its own. read_stdin serves commands that take a document on standard input.
 */
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/probe/commands.hpp"

namespace probe {

// Reads to the end of input and keeps whitespace and line breaks, which istream_iterator would
// skip. The input is then used up, so a second call gives an empty string.
std::string read_stdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

namespace {

struct Command {
  std::string_view name;
  int (*run)(Args);
};

// Searched from the top by exact, case-sensitive match: a name entered twice would reach only its
// first function.
constexpr Command kCommands[] = {
    {"json", json},
    {"release", release},
    {"catalog-document", catalog_document},
    {"session", session},
    {"timestamp", timestamp},
    {"sha256", sha256},
    {"key-id", key_id},
    {"open-envelope", open_envelope},
    {"ed25519", ed25519},
    {"open-catalog", open_catalog},
    {"shipped", shipped},
    {"url", url},
    {"loopback", loopback},
    {"accounts", accounts_request},
    {"validate-release", validate_release},
    {"validate-catalog", validate_catalog},
    {"release-path", release_path},
    {"restore", account_restore},
    {"sign-in", account_sign_in},
    {"sign-out", account_sign_out},
    {"sign-up", account_sign_up},
    {"reset-password", account_reset_password},
    {"browser-sign-in", browser_sign_in},
    {"game-session", game_session},
    {"access", game_access},
    {"fetch-release", fetch_release},
    {"fetch-document", fetch_document},
    {"download", download},
    {"install", install},
    {"state", state},
    {"uninstall", uninstall},
    {"library", library_status},
    {"action", library_action},
    {"cover", library_cover},
    {"handoff", handoff},
    {"processes", processes_count},
    {"proc-list", proc_list},
    {"launcher", launcher},
    {"self-update", self_update},
    {"signal-running", signal_running},
    {"is-newer", is_newer},
    {"window", window},
};

}  // namespace
}  // namespace probe

int main(int argc, char** argv) {
  // Has to come before any input or output. From here std::cout and stdio buffer separately, so
  // output mixed between them may come out of order.
  std::ios::sync_with_stdio(false);
  if (argc < 2) {
    std::fprintf(stderr, "usage: orvane-probe COMMAND [ARGS...]\n");
    return 2;
  }
  const std::string_view name = argv[1];
  // argc is at least 2 here, so argv + 2 is at most the end: `json a b` gives {"a", "b"}, and
  // `json` alone an empty list.
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& command : probe::kCommands) {
    if (command.name == name) return command.run(args);
  }
  std::fprintf(stderr, "orvane-probe: unknown command %s\n", argv[1]);
  return 2;
}
