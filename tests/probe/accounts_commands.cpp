// Commands over the accounts module.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "core/accounts_client/accounts.hpp"
#include "core/accounts_client/loopback_server.hpp"
#include "launcher/version.hpp"
#include "platform/json/value.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/probe/commands.hpp"

namespace probe {
namespace {

namespace accounts = launcher_core::accounts;

platform::runtime::Task<std::optional<accounts::LoopbackReturn>> first_return(accounts::LoopbackServer server) {
  co_return co_await server.returns.receive();
}

}  // namespace

// loopback: binds the return server, prints "port N", serves until one valid return has
// been handed over and prints "return FLOW PROOF".
int loopback(Args) {
  auto runtime = platform::runtime::Runtime::create(2);
  auto server = accounts::bind_loopback(*runtime.handle().executor());
  if (!server) {
    std::cout << "error " << server.error().message() << std::endl;
    return 0;
  }
  std::cout << "port " << server->port << std::endl;
  const auto back = runtime.block_on(first_return(std::move(*server)), "probe loopback");
  if (!back || !*back) {
    std::cout << "error the return server stopped" << std::endl;
    return 0;
  }
  std::cout << "return " << (*back)->flow << " " << (*back)->proof << std::endl;
  return 0;
}

namespace {

std::optional<accounts::Method> method_named(const std::string& name) {
  if (name == "GET") return accounts::Method::Get;
  if (name == "POST") return accounts::Method::Post;
  if (name == "DELETE") return accounts::Method::Delete;
  return std::nullopt;
}

int accounts_usage(const char* why) {
  std::fprintf(stderr, "orvane-probe accounts: %s\nusage: orvane-probe accounts ORIGIN GET|POST|DELETE PATH "
               "[--token T] [--body JSON] [--ca FILE] [--then ORIGIN]\n", why);
  return 2;
}

// What one request gave: "ok STATUS {compact answer}", or "error {log text}" and the
// user's sentence on a second line.
std::string request_result(
    const tl::expected<tl::expected<accounts::ValueAnswer, accounts::AccountsError>, platform::runtime::TaskFailure>&
        answer) {
  if (!answer) return "error " + answer.error().reason + "\n";
  if (!*answer) return "error " + answer->error().text() + "\n" + accounts::user_message(answer->error()) + "\n";
  return "ok " + std::to_string((*answer)->status) + " " + accounts::compact_json((*answer)->value) + "\n";
}

}  // namespace

// accounts ORIGIN METHOD PATH [--token T] [--body JSON] [--ca FILE] [--then ORIGIN]: one
// request through the accounts client and prints what it gave. With --then, once it has
// ended and its result is out, the same request to the other origin on the same client,
// as a game's server is asked (Accounts::with_base).
int accounts_request(Args args) {
  if (args.size() < 3) return accounts_usage("ORIGIN, METHOD and PATH are needed");
  const auto method = method_named(args[1]);
  if (!method) return accounts_usage("the method is GET, POST or DELETE");
  std::optional<std::string> token;
  std::optional<platform::json::Value> body;
  accounts::AccountsSettings settings;
  std::optional<std::string> then;
  for (std::size_t i = 3; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return accounts_usage("an option without its value");
    const std::string& option = args[i];
    const std::string& value = args[i + 1];
    if (option == "--token") {
      token = value;
    } else if (option == "--body") {
      auto parsed = platform::json::parse_document(value);
      if (!parsed) return accounts_usage("--body is not JSON");
      body = std::move(*parsed);
    } else if (option == "--ca") {
      settings.extra_ca_file = value;
    } else if (option == "--then") {
      then = value;
    } else {
      return accounts_usage("unknown option");
    }
  }

  auto runtime = platform::runtime::Runtime::create(2);
  std::string output;
  {
    auto client = accounts::Accounts::create(*runtime.handle().executor(), args[0], orvane_launcher::USER_AGENT,
                                             std::move(settings));
    if (!client) {
      std::cout << "error " << client.error() << std::endl;
      return 0;
    }
    output = request_result(runtime.block_on(client->request_value(*method, args[2], token, body), "probe accounts"));
    if (then) {
      std::cout << output << std::flush;
      auto other = client->with_base(*then);
      if (!other) {
        std::cout << "error " << other.error() << std::endl;
        return 0;
      }
      output = request_result(runtime.block_on(other->request_value(*method, args[2], token, body), "probe accounts"));
    }
  }
  std::cout << output << std::flush;
  return 0;
}

}  // namespace probe
