// browser-sign-in ORIGIN PROVIDER: the browser sign-in against an accounts service.
//
//   orvane-probe browser-sign-in ORIGIN google|apple --data DIR [--ca FILE]
//
// Restores the data folder's account, starts the flow and prints "open URL" (the page the
// browser is to open) and "port N" (the loopback server's), each flushed at once so that a
// driver can play the browser. Once the flow has ended it prints "ok" or "error SENTENCE"
// (the start's error, or the sentence the flow ended with), then the panel snapshot.
// SIGINT cancels the flow.
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "platform/runtime/cancellation.hpp"
#include "tests/probe/account_probe.hpp"
#include "tests/probe/cancel_on_signal.hpp"

namespace probe {
namespace {

using namespace account_probe;

std::optional<account::Provider> provider_named(const std::string& name) {
  if (name == "google") return account::Provider::Google;
  if (name == "apple") return account::Provider::Apple;
  return std::nullopt;
}

// The flow's task holds the state until it has ended, its cancel request included; then
// the probe's handle is the only one left. An interrupt cancels the flow as the panel's
// cancel button does.
void wait_for_flow_end(account::AccountState& state, const platform::runtime::CancellationToken& interrupted) {
  bool cancelled = false;
  while (state.weak_from_this().use_count() > 1) {
    if (!cancelled && interrupted.is_cancelled()) {
      state.cancel_browser_sign_in();
      cancelled = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int browser_sign_in(Args args) {
  auto options = prepared(args, 2);
  if (!options) return usage("browser-sign-in", " google|apple");
  const auto provider = provider_named(options->words[1]);
  if (!provider) return usage("browser-sign-in", " google|apple");

  platform::runtime::CancellationToken interrupted;
  CancelOnSignal on_interrupt(interrupted, {SIGINT});
  ProbeState session(std::move(*options));
  // Called by the start right after the flow is registered, before its task runs.
  auto print_page = [&session](const std::string& address) {
    std::cout << "open " << address << std::endl;
    std::optional<std::uint16_t> port;
    {
      auto locked = session.state().lock();
      if (locked->browser) port = locked->browser->port;
    }
    if (port) std::cout << "port " << *port << std::endl;
  };
  if (!session.open_restored(print_page)) return 0;

  auto started = session.run(session.state().start_browser_sign_in(*provider));
  if (!started) return 0;
  if (!*started) {
    print_result(*started);
    session.print_snapshot();
    return 0;
  }
  wait_for_flow_end(session.state(), interrupted);
  const std::optional<std::string> sentence = session.state().lock()->flow_error;
  if (sentence) {
    std::cout << "error " << *sentence << "\n";
  } else {
    std::cout << "ok\n";
  }
  session.print_snapshot();
  return 0;
}

}  // namespace probe
