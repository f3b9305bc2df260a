// Library actions, covers and the session handoff.
//
//   orvane-probe action [--ca FILE] [--key PEM]... [--accounts ORIGIN] [--confirm] ROOT DATA GAME ACTION
//   orvane-probe cover [--ca FILE] [--key PEM]... [--accounts ORIGIN] ROOT DATA SHA256
//   orvane-probe handoff ISSUER GAME SUBJECT TOKEN
//
// action loads the library as `library` does, runs the action (by name, "Install" ...
// "Waitlist") to its end, printing each request as it comes ("ask MESSAGE<TAB>DETAIL<TAB>
// CONFIRM", answered true only with --confirm, or "open URL"); SIGINT or SIGTERM runs Cancel
// for GAME; after Play it waits until the game no longer plays; last line "game JSON".
// cover prints "ok TYPE SIZE SHA256" of the bytes served, or "none". handoff prints the
// handoff file's bytes exactly.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/hash.hpp"
#include "launcher/account/handoff.hpp"
#include "platform/runtime/time.hpp"
#include "tests/probe/cancel_on_signal.hpp"
#include "tests/probe/library_probe.hpp"

namespace probe {
namespace {

namespace library = orvane_launcher::library;
namespace ui = orvane_launcher::ui;
namespace rt = platform::runtime;

std::mutex output;

void say(const std::string& line) {
  std::lock_guard guard(output);
  std::cout << line << std::endl;
}

// The UI's side: prints each request and answers questions with `confirm`.
rt::Task<void> serve_requests(rt::ChannelReceiver<ui::UiRequest> requests, bool confirm) {
  while (auto request = co_await requests.receive()) {
    if (auto* ask = std::get_if<ui::UiRequest::Ask>(&request->value)) {
      say("ask " + ask->question.message + "\t" + ask->question.detail + "\t" + ask->question.confirm);
      ask->reply.send(confirm);
    } else {
      say("open " + std::get<ui::UiRequest::OpenUrl>(request->value).address);
    }
  }
}

// A signal's cancellation becomes the Cancel action, until `done`.
rt::Task<void> cancel_on(std::shared_ptr<library::Library> made, std::string game, rt::CancellationToken signalled,
                         rt::CancellationToken done) {
  auto raced = co_await rt::first_of(signalled.wait(), done.wait());
  if (raced.index() == 0) co_await library::Library::run_action(made, game, library::LibraryAction::Cancel);
}

}  // namespace

int library_action(Args args) {
  const char* usage = "action [--ca FILE] [--key PEM]... [--accounts ORIGIN] [--confirm] ROOT DATA GAME ACTION";
  std::vector<std::string> words(args.begin(), args.end());
  const auto flag = std::find(words.begin(), words.end(), "--confirm");
  const bool confirm = flag != words.end();
  if (confirm) words.erase(flag);

  // Before any thread starts, so that every thread leaves the signals to it.
  rt::CancellationToken signalled;
  CancelOnSignal on_signal(signalled, {SIGINT, SIGTERM});

  auto loaded = load_library(words, 4, usage);
  if (const int* code = std::get_if<int>(&loaded)) return *code;
  LoadedLibrary& parts = std::get<LoadedLibrary>(loaded);
  const std::string game = parts.words[0];
  const auto action = library::library_action_named(parts.words[1]);
  if (!action) {
    std::fprintf(stderr, "usage: orvane-probe %s\n", usage);
    return 2;
  }

  auto handle = parts.runtime.handle();
  handle.spawn_detached(serve_requests(std::move(*parts.requests), confirm), "probe ui");
  rt::CancellationToken done;
  handle.spawn_detached(cancel_on(parts.library, game, signalled, done), "probe cancel");
  (void)parts.runtime.block_on(library::Library::run_action(parts.library, game, *action), "action");
  if (*action == library::LibraryAction::Play) {
    while (parts.library->lock()->playing.contains(game)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  done.cancel();

  for (const auto& view : parts.library->status()) {
    if (view.id == game) say("game " + game_json(view));
  }
  return 0;
}

int library_cover(Args args) {
  auto loaded = load_library(args, 3, "cover [--ca FILE] [--key PEM]... [--accounts ORIGIN] ROOT DATA SHA256");
  if (const int* code = std::get_if<int>(&loaded)) return *code;
  LoadedLibrary& parts = std::get<LoadedLibrary>(loaded);
  auto cover = parts.runtime.block_on(library::Library::load_cover(parts.library, parts.words[0]), "cover");
  if (!cover || !*cover) {
    std::cout << "none\n";
    return 0;
  }
  const auto& bytes = *(*cover)->bytes;
  std::cout << "ok " << launcher_core::image_type_name((*cover)->type) << " " << bytes.size() << " "
            << launcher_core::hash::sha256_hex(std::span<const std::uint8_t>(bytes.data(), bytes.size())) << "\n";
  return 0;
}

int handoff(Args args) {
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: orvane-probe handoff ISSUER GAME SUBJECT TOKEN\n");
    return 2;
  }
  std::cout << orvane_launcher::account::handoff_json({args[0], args[1], args[2], args[3]});
  return 0;
}

}  // namespace probe
