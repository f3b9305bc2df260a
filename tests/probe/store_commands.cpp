// The release-host client: documents, releases and object downloads.
//
//   orvane-probe fetch-release [--ca FILE] [--key PEM]... ROOT GAME CHANNEL PLATFORM
//   orvane-probe fetch-document [--ca FILE] [--key PEM]... [--deadline MS] [--then URL] URL
//   orvane-probe download [--ca FILE] [--key PEM]... ROOT SHA256 SIZE PARTFILE
//
// Results: "ok ..." / "none" / "error KIND SENTENCE" (KIND the kind's number);
// downloads print each progress delta first as "progress N".
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/trust/keys.hpp"
#include "core/documents/release.hpp"
#include "core/store/store.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/cancellation.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/probe/commands.hpp"
#include "tests/probe/store_options.hpp"

namespace probe {
namespace {

namespace store = launcher_core::store;
using launcher_core::InstallError;

using Options = StoreCommandOptions;

std::optional<Options> read_options(Args args, std::size_t words, const char* usage) {
  return read_store_options(args, words, usage);
}

// A fetch's answer as the probe prints it: 1 when the runtime failed it, the error, "none", or
// "ok " and what `describe` gives of the document.
template <class Result, class Describe>
int print_fetched(const Result& result, Describe describe) {
  if (!result) {
    std::fprintf(stderr, "orvane-probe: %s\n", result.error().reason.c_str());
    return 1;
  }
  if (!*result) return print_error(result->error());
  if (!**result) {
    std::cout << "none\n";
    return 0;
  }
  std::cout << "ok " << describe(***result) << "\n";
  return 0;
}

}  // namespace

int fetch_release(Args args) {
  auto options = read_options(args, 4, "fetch-release [--ca FILE] [--key PEM]... ROOT GAME CHANNEL PLATFORM");
  if (!options) return 2;
  const auto platform = launcher_core::match_platform_name(options->words[3]);
  if (!platform) {
    std::fprintf(stderr, "orvane-probe: %s\n", platform.error().c_str());
    return 2;
  }
  platform::log::init_from_environment();
  auto runtime = platform::runtime::Runtime::create(2);
  auto host = make_store(runtime, options->words[0], *options);
  if (!host) return 0;
  auto result = runtime.block_on(host->fetch_release(options->words[1], options->words[2], *platform));
  host.reset();
  return print_fetched(result, [](const auto& release) { return release.to_json(); });
}

int fetch_document(Args args) {
  constexpr const char* kUsage = "fetch-document [--ca FILE] [--key PEM]... [--deadline MS] [--then URL] URL";
  // The fetch's deadline in place of the store's, and a second fetch through the same
  // store once the first has ended and its result is out.
  std::optional<std::chrono::milliseconds> deadline;
  std::optional<std::string> then;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--deadline" || args[i] == "--then") && i + 1 < args.size()) {
      const std::string& value = args[++i];
      if (args[i - 1] == "--then") {
        then = value;
        continue;
      }
      std::uint64_t ms = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
        std::fprintf(stderr, "orvane-probe: --deadline is not a number of milliseconds: %s\n", value.c_str());
        return 2;
      }
      deadline = std::chrono::milliseconds(ms);
      continue;
    }
    rest.push_back(args[i]);
  }
  auto options = read_options(rest, 1, kUsage);
  if (!options) return 2;
  if (deadline) options->timeouts.document = *deadline;
  const auto url = platform::url::Url::parse(options->words[0]);
  if (!url) {
    std::cout << "error " << options->words[0] << ": " << url.error().message << "\n";
    return 0;
  }
  const auto other = then ? platform::url::Url::parse(*then) : url;
  if (!other) {
    std::cout << "error " << *then << ": " << other.error().message << "\n";
    return 0;
  }
  platform::log::init_from_environment();
  auto runtime = platform::runtime::Runtime::create(2);
  auto host = make_store(runtime, options->words[0], *options);
  if (!host) return 0;
  auto result = runtime.block_on(host->fetch_document(*url));
  if (then) {
    const int printed = print_fetched(result, [](const auto& document) { return document.size(); });
    std::cout << std::flush;
    if (printed != 0) return printed;
    result = runtime.block_on(host->fetch_document(*other));
  }
  host.reset();
  return print_fetched(result, [](const auto& document) { return document.size(); });
}

int download(Args args) {
  auto options = read_options(args, 4, "download [--ca FILE] [--key PEM]... ROOT SHA256 SIZE PARTFILE");
  if (!options) return 2;
  const std::string& size_text = options->words[2];
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  if (size_text.empty() || error != std::errc() || end != size_text.data() + size_text.size()) {
    std::fprintf(stderr, "orvane-probe: SIZE is not a number: %s\n", size_text.c_str());
    return 2;
  }
  platform::log::init_from_environment();
  auto runtime = platform::runtime::Runtime::create(2);
  auto host = make_store(runtime, options->words[0], *options);
  if (!host) return 0;
  // Called in order on the downloading task, never two at once.
  auto print_progress = [](std::int64_t delta) { std::cout << "progress " << delta << "\n"; };
  auto result = runtime.block_on(host->download_object(options->words[1], size, options->words[3], print_progress,
                                                       platform::runtime::CancellationToken()));
  host.reset();
  if (!result) {
    std::fprintf(stderr, "orvane-probe: %s\n", result.error().reason.c_str());
    return 1;
  }
  if (!*result) return print_error(result->error());
  std::cout << "ok\n";
  return 0;
}

}  // namespace probe
