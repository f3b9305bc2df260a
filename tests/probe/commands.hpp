#pragma once

#include <span>
#include <string>
#include <string_view>

// orvane-probe: a thin command-line dispatcher over the libraries, so that
// outside test suites can run against them. Each command reads stdin, writes
// one result to stdout and returns 0 whenever it could answer.
namespace probe {

using Args = std::span<const std::string>;  // the words after the command name

std::string read_stdin();

// One function per command; each lives in the *_commands.cpp of its area.
int json(Args args);
int release(Args args);
int catalog_document(Args args);
int session(Args args);
int timestamp(Args args);
int sha256(Args args);
int key_id(Args args);
int open_envelope(Args args);
int ed25519(Args args);
int open_catalog(Args args);
int shipped(Args args);
int url(Args args);
int loopback(Args args);
int accounts_request(Args args);
int validate_release(Args args);
int validate_catalog(Args args);
int release_path(Args args);
int account_restore(Args args);
int account_sign_in(Args args);
int account_sign_out(Args args);
int account_sign_up(Args args);
int account_reset_password(Args args);
int browser_sign_in(Args args);
int game_session(Args args);
int game_access(Args args);
int fetch_release(Args args);
int fetch_document(Args args);
int download(Args args);
int install(Args args);
int state(Args args);
int uninstall(Args args);
int library_status(Args args);
int library_action(Args args);
int library_cover(Args args);
int handoff(Args args);
int processes_count(Args args);
int proc_list(Args args);

int launcher(Args args);
int self_update(Args args);
int signal_running(Args args);
int is_newer(Args args);

int window(Args args);

}  // namespace probe
