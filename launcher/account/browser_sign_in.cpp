// The browser sign-in: a flow at the accounts service, the provider page the browser
// opens, and the task that waits for the browser to come back to the loopback server.
#include "launcher/account/account_state.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <sodium.h>

#include "core/base/hash.hpp"
#include "platform/url/url.hpp"

namespace orvane_launcher::account {
namespace {

namespace accounts = launcher_core::accounts;
namespace rt = platform::runtime;
using accounts::LoopbackReturn;
using accounts::LoopbackServer;
using accounts::ProviderFlow;
using rt::Task;

constexpr std::string_view kNotReadyText = "The launcher couldn't get ready for your browser. Try again.";
// How long a flow may wait for the browser, from its task's start.
constexpr std::chrono::seconds kFlowLimit(600);
constexpr std::uint64_t kShortestPollSeconds = 1;
constexpr std::uint64_t kLongestPollSeconds = 10;
// Result requests that returns ask for keep at least this far apart, so visits to the
// loopback port cannot drive requests faster than this. A return that comes sooner asks
// as soon as the spacing allows.
constexpr rt::Duration kReturnRequestSpacing = std::chrono::milliseconds(500);

std::string malformed_text() { return accounts::user_message(AccountsError::malformed()); }

std::string ran_out_text() { return accounts::user_message(AccountsError::failure(400, "invalid_flow")); }

// PKCE S256: the SHA-256 of the verifier's text in URL-safe Base64 without padding.
std::string code_challenge(std::string_view verifier) {
  const launcher_core::hash::Digest digest = launcher_core::hash::sha256(verifier);
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  char text[sodium_base64_ENCODED_LEN(sizeof(launcher_core::hash::Digest), kVariant)];
  sodium_bin2base64(text, sizeof text, digest.data(), digest.size(), kVariant);
  return std::string(text);
}

bool is_ascii_alphanumeric(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The flow id goes into request paths as it came.
bool is_flow_id(std::string_view flow) {
  return !flow.empty() && std::all_of(flow.begin(), flow.end(), is_ascii_alphanumeric);
}

// Only a page of the accounts service itself is handed to the browser, and only in the form
// the check read: the serialized address. A text that other readers would take to another
// host (a backslash or a second "@" before the path, say) is refused as one on another host.
std::optional<std::string> service_page(const std::string& address, const Accounts& service) {
  auto page = platform::url::Url::parse(address);
  if (!page || !page->origin().same_origin(service.base().origin())) return std::nullopt;
  if (!platform::url::reads_alike_as_uri(address)) return std::nullopt;
  return page->href();
}

rt::Duration poll_interval(std::uint64_t poll_seconds) {
  return std::chrono::seconds(std::clamp(poll_seconds, kShortestPollSeconds, kLongestPollSeconds));
}

// Failures that say the service is out of reach or busy for now: the flow asks again.
bool asks_again(const AccountsError& error) {
  if (error.kind() != AccountsError::Kind::Failure) return true;
  return error.status() == 429 || error.status() >= 500;
}

// How a flow ended: with the sentence the panel shows, or with none.
struct FlowEnd {
  std::optional<std::string> sentence;
};

// What woke the flow's task; the values follow the order of the race in first_event.
enum class Event : std::uint8_t { Cancelled = 0, TimedOut = 1, Returned = 2, PollDue = 3 };

struct Woken {
  Event event = Event::PollDue;
  // A return taken during this wait, also when another event came first.
  std::optional<LoopbackReturn> back;
  bool closed = false;  // the return channel has closed: no return can come any more
};

// Stands in for the returns once their channel has closed; only a lost race ends it.
Task<std::optional<LoopbackReturn>> no_more_returns() {
  const rt::CancellationToken never;
  co_await never.wait();
  co_return std::nullopt;
}

// The first of the four events. Unlike first_of, a return that arrives while another
// event wins is not dropped: it comes back beside that event.
Task<Woken> first_event(Task<void> cancelled, Task<void> timed_out, Task<std::optional<LoopbackReturn>> returned,
                        Task<void> poll_due) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  auto [order, cancel_error, deadline_error, return_error, back, poll_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(cancelled), asio::deferred),
          asio::co_spawn(executor, std::move(timed_out), asio::deferred),
          asio::co_spawn(executor, std::move(returned), asio::deferred),
          asio::co_spawn(executor, std::move(poll_due), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  const std::exception_ptr errors[] = {cancel_error, deadline_error, return_error, poll_error};
  if (errors[order[0]]) std::rethrow_exception(errors[order[0]]);
  Woken woken;
  woken.event = static_cast<Event>(order[0]);
  if (!return_error) {
    woken.closed = !back.has_value();
    woken.back = std::move(back);
  }
  co_return woken;
}

Task<void> cancel_flow_task(Accounts service, std::string flow, std::string verifier) {
  auto cancelled = co_await service.cancel_provider_flow(flow, verifier);
  (void)cancelled;  // nobody is told, nothing is logged
}

// Signs the session in while the flow is still the registered one. A launcher session
// that cannot be kept is ended at the service, so none stays open there; a session for
// another game is refused and left alone.
FlowEnd adopt_flow_session(AccountState& state, const std::string& flow, const Session& session) {
  const std::string token = *session.session_token;
  auto still_registered = [&flow](AccountState::Guarded& guarded) {
    return guarded.browser && guarded.browser->flow == flow;
  };
  auto adopted = state.adopt_session(token, session, still_registered);
  if (adopted) return {};
  switch (adopted.error()) {
    case AdoptFailure::Refused:  // cancelled or replaced meanwhile
      state.end_session_later(token);
      return {};
    case AdoptFailure::Malformed:  // a session for another game: nothing changes
      return FlowEnd{malformed_text()};
    case AdoptFailure::NotSaved:  // the adoption has ended it already
      break;
  }
  return FlowEnd{adopt_failure_text(adopted.error())};
}

// One result request; none while the flow goes on.
Task<std::optional<FlowEnd>> ask_result(AccountState& state, const ProviderFlow& flow, const std::string& verifier,
                                        const std::optional<std::string>& proof) {
  std::optional<std::string_view> sent_proof;
  if (proof) sent_proof = *proof;
  auto asking = state.accounts().provider_result(flow.flow, verifier, sent_proof);
  auto answer = co_await std::move(asking);
  if (!answer) {
    if (asks_again(answer.error())) co_return std::nullopt;
    co_return FlowEnd{accounts::user_message(answer.error())};
  }
  if (answer->status == 202) co_return std::nullopt;  // still pending, whatever the body says
  // An answer that is no session counts as malformed: asked again.
  auto read = accounts::read_value_answer<Session>(answer->value);
  if (!read) co_return std::nullopt;
  auto session = accounts::signed_in(std::move(*read));
  if (!session) co_return std::nullopt;
  co_return adopt_flow_session(state, flow.flow, *session);
}

Task<tl::expected<void, std::string>> start_flow(std::shared_ptr<AccountState> self, Provider provider) {
  self->cancel_browser_sign_in();
  std::uint64_t generation = 0;
  {
    auto locked = self->lock();
    generation = locked->flow_generation;
  }

  const std::optional<rt::Executor> executor = self->runtime().executor();
  if (!executor) co_return tl::unexpected(std::string(kNotReadyText));
  auto bound = accounts::bind_loopback(*executor);
  if (!bound) co_return tl::unexpected(std::string(kNotReadyText));  // the system's error is not shown
  LoopbackServer server = std::move(*bound);

  std::string verifier = accounts::random_token();
  const std::string challenge = code_challenge(verifier);
  auto asking = self->accounts().provider_sign_in(provider_name(provider), challenge, server.port);
  auto answer = co_await std::move(asking);
  if (!answer) co_return tl::unexpected(accounts::user_message(answer.error()));
  ProviderFlow flow = std::move(*answer);
  auto page = service_page(flow.url, self->accounts());
  if (!is_flow_id(flow.flow) || !page) co_return tl::unexpected(malformed_text());
  flow.url = std::move(*page);

  rt::CancellationToken cancel;
  bool registered = false;
  {
    auto locked = self->lock();
    // A cancel or another start meanwhile, or a sign-in by other means: this flow is given up.
    registered = locked->flow_generation == generation && !locked->stored;
    if (registered) {
      locked->browser = BrowserSignIn{flow.flow, flow.url, cancel, provider, server.port};
      locked->flow_error.reset();
      locked->notice.reset();
    }
  }
  if (!registered) {
    self->cancel_flow_later(self->accounts(), std::move(flow.flow), std::move(verifier));
    co_return tl::expected<void, std::string>();
  }
  self->open_url(flow.url);
  self->on_changed();
  auto finishing = AccountState::finish_browser_sign_in(self, std::move(flow), std::move(verifier),
                                                        std::move(server), std::move(cancel));
  self->runtime().spawn_detached(std::move(finishing), "browser sign-in");
  co_return tl::expected<void, std::string>();
}

}  // namespace

Task<tl::expected<void, std::string>> AccountState::start_browser_sign_in(Provider provider) {
  return start_flow(shared_from_this(), provider);
}

void AccountState::cancel_browser_sign_in() {
  std::optional<BrowserSignIn> taken;
  {
    auto locked = lock();
    ++locked->flow_generation;
    taken = std::exchange(locked->browser, std::nullopt);
  }
  if (!taken) return;
  // The flow's task wakes up and sends the cancel request itself.
  taken->cancel.cancel();
  on_changed();
}

Task<void> AccountState::finish_browser_sign_in(std::shared_ptr<AccountState> self, ProviderFlow flow,
                                                std::string verifier, LoopbackServer server,
                                                rt::CancellationToken cancel) {
  const platform::runtime::TaskClock& clock = self->clock_;
  const rt::Duration interval = poll_interval(flow.poll_seconds);
  const rt::Clock::time_point started = clock.now();
  const rt::Clock::time_point deadline = started + kFlowLimit;
  // Every answer, to a poll or to a return, gives the service a whole interval before the
  // next poll, however long the request took. A return for another flow leaves the timer
  // running: otherwise anything that visits the loopback port more often than the interval
  // would keep the polls off until the flow runs out.
  rt::Clock::time_point next_poll = started + interval;
  std::optional<std::string> proof;
  std::optional<rt::Clock::time_point> last_asked;
  // When a matching return that came too soon after the last request asks.
  std::optional<rt::Clock::time_point> return_asks_at;
  std::optional<LoopbackServer> listening(std::move(server));
  bool returns_open = true;

  FlowEnd end;
  for (;;) {
    auto cancelled = cancel.wait();
    auto timed_out = clock.sleep_until(deadline);
    auto returned = returns_open ? listening->returns.receive() : no_more_returns();
    auto poll_due = clock.sleep_until(return_asks_at ? std::min(*return_asks_at, next_poll) : next_poll);
    auto woken = co_await first_event(std::move(cancelled), std::move(timed_out), std::move(returned),
                                      std::move(poll_due));
    if (woken.closed) returns_open = false;
    const bool for_this_flow = woken.back && woken.back->flow == flow.flow;
    if (for_this_flow) proof = std::move(woken.back->proof);

    if (woken.event == Event::Cancelled) {
      auto cancelling = cancel_flow_task(self->accounts_, flow.flow, verifier);
      co_await std::move(cancelling);
      break;
    }
    if (woken.event == Event::TimedOut) {
      end.sentence = ran_out_text();
      break;
    }
    if (woken.event == Event::Returned) {
      if (!for_this_flow) continue;  // the poll timer runs on
      if (last_asked && clock.now() - *last_asked < kReturnRequestSpacing) {
        return_asks_at = *last_asked + kReturnRequestSpacing;
        continue;
      }
    }
    // Cancellation and the deadline wait for the answer. Every request carries the latest
    // proof: a return held back by the spacing goes with the next request, whether its
    // own time or the poll comes first.
    last_asked = clock.now();
    return_asks_at.reset();
    auto asking = ask_result(*self, flow, verifier, proof);
    auto ended = co_await std::move(asking);
    if (ended) {
      end = std::move(*ended);
      break;
    }
    next_poll = clock.now() + interval;
  }

  listening.reset();  // the port refuses the browser from here on
  {
    auto locked = self->lock();
    // After a cancel or a newer start the registration is gone or another flow's: left alone.
    if (locked->browser && locked->browser->flow == flow.flow) {
      locked->browser.reset();
      locked->flow_error = std::move(end.sentence);
    }
  }
  self->on_changed();
}

void AccountState::cancel_flow_later(Accounts accounts, std::string flow, std::string verifier) const {
  runtime_.spawn_detached(cancel_flow_task(std::move(accounts), std::move(flow), std::move(verifier)),
                          "browser sign-in cancel");
}

}  // namespace orvane_launcher::account
