#pragma once

// What the account-state commands share: their options, the runtime and account state
// they run, and the printed form of the panel snapshot.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/accounts_client/accounts.hpp"
#include "launcher/account/account_state.hpp"
#include "launcher/version.hpp"
#include "platform/json/writer.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/probe/commands.hpp"

namespace probe::account_probe {

namespace accounts = launcher_core::accounts;
namespace account = orvane_launcher::account;

struct Options {
  std::vector<std::string> words;  // ORIGIN and the command's own words
  accounts::AccountsSettings settings;
  std::optional<std::filesystem::path> data;
};

inline std::optional<Options> read_options(Args args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--ca" || word == "--data") {
      if (i + 1 >= args.size()) return std::nullopt;
      if (word == "--ca") options.settings.extra_ca_file = args[i + 1];
      if (word == "--data") options.data = args[i + 1];
      ++i;
    } else {
      options.words.push_back(word);
    }
  }
  if (!options.data) return std::nullopt;
  return options;
}

inline int usage(const char* command, const char* words) {
  std::fprintf(stderr, "usage: orvane-probe %s ORIGIN%s --data DIR [--ca FILE]\n", command, words);
  return 2;
}

inline const char* status_name(account::PanelStatus::Kind kind) {
  switch (kind) {
    case account::PanelStatus::Kind::Connecting:
      return "Connecting";
    case account::PanelStatus::Kind::Unusable:
      return "Unusable";
    case account::PanelStatus::Kind::SignedOut:
      return "SignedOut";
    case account::PanelStatus::Kind::SignedIn:
      return "SignedIn";
  }
  return "?";
}

inline const char* provider_label(account::Provider provider) {
  return provider == account::Provider::Apple ? "Apple" : "Google";
}

inline void optional_text(platform::json::Writer& writer, std::string_view key, const std::optional<std::string>& text) {
  writer.key(key);
  if (text) {
    writer.string(*text);
  } else {
    writer.null();
  }
}

inline std::string snapshot_json(const account::PanelSnapshot& snapshot) {
  platform::json::Writer writer;
  writer.begin_object();
  writer.member("status", status_name(snapshot.status.kind));
  optional_text(writer, "label",
                snapshot.status.kind == account::PanelStatus::Kind::SignedIn
                    ? std::optional<std::string>(snapshot.status.label)
                    : std::nullopt);
  writer.key("providers").begin_array();
  for (auto provider : snapshot.providers) writer.string(provider_label(provider));
  writer.end_array();
  writer.member("email_accounts", snapshot.email_accounts);
  writer.key("flow_provider");
  if (snapshot.flow_provider) {
    writer.string(provider_label(*snapshot.flow_provider));
  } else {
    writer.null();
  }
  optional_text(writer, "flow_error", snapshot.flow_error);
  optional_text(writer, "notice", snapshot.notice);
  writer.end_object();
  return writer.take();
}

template <class T>
void print_result(const tl::expected<T, std::string>& result) {
  if (result) {
    std::cout << "ok\n";
  } else {
    std::cout << "error " << result.error() << "\n";
  }
}

// A runtime and an account state over ORIGIN and the data folder; the state goes first.
class ProbeState {
 public:
  explicit ProbeState(Options options) : options_(std::move(options)) {}

  // Builds the state; prints the error and gives false when the address does not read.
  bool open(account::AccountState::OpenUrl open_url = {}, platform::runtime::TaskClock clock = {}) {
    auto client = accounts::Accounts::create(*runtime_.handle().executor(), options_.words[0],
                                             orvane_launcher::USER_AGENT, options_.settings);
    if (!client) {
      std::cout << "error " << client.error() << std::endl;
      return false;
    }
    state_ = account::AccountState::create(runtime_.handle(), std::move(*client), *options_.data, [] {},
                                           std::move(open_url), std::move(clock));
    return true;
  }

  // open(), then the start-up restore, so that the data folder's account is the one the
  // command acts on; false once either has printed its error.
  bool open_restored(account::AccountState::OpenUrl open_url = {}, platform::runtime::TaskClock clock = {}) {
    return open(std::move(open_url), std::move(clock)) && run(state_->restore());
  }

  template <class T>
  std::optional<T> run(platform::runtime::Task<T> task) {
    auto result = runtime_.block_on(std::move(task), "probe account");
    if (!result) {
      std::cout << "error " << result.error().reason << std::endl;
      return std::nullopt;
    }
    return std::move(*result);
  }
  bool run(platform::runtime::Task<void> task) {
    auto result = runtime_.block_on(std::move(task), "probe account");
    if (!result) std::cout << "error " << result.error().reason << std::endl;
    return result.has_value();
  }

  account::AccountState& state() { return *state_; }
  const Options& options() const { return options_; }
  void print_snapshot() { std::cout << snapshot_json(state_->panel_snapshot()) << std::endl; }

  // Sessions ended in the background (an old account's, a refused one's) get a moment to
  // go out before the runtime stops.
  ~ProbeState() {
    state_.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

 private:
  Options options_;
  platform::runtime::Runtime runtime_ = platform::runtime::Runtime::create(2);
  std::shared_ptr<account::AccountState> state_;
};

inline std::string read_line() {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The options, when exactly `words` words stand besides them.
inline std::optional<Options> prepared(Args args, std::size_t words) {
  auto options = read_options(args);
  if (!options || options->words.size() != words) return std::nullopt;
  return options;
}

}  // namespace probe::account_probe
