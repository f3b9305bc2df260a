/*
 * Carries yes-or-no questions and addresses from background work to the UI over one request
 * channel. A question takes two steps: send_ask queues it with the sending end of a fresh one-shot
 * reply, and ask later waits on the end that was kept. Addresses get no answer back.
 */
#include "launcher/library/requests.hpp"

#include <utility>

#include "platform/url/url.hpp"

namespace orvane_launcher::ui {

platform::runtime::Task<bool> ask(PendingAnswer pending) {
  if (!pending.sent) co_return false;
  auto reply = co_await pending.reply.receive();
  co_return reply && *reply;
}

}  // namespace orvane_launcher::ui

namespace orvane_launcher::library {

ui::PendingAnswer send_ask(platform::runtime::ChannelSender<ui::UiRequest>& requests, ui::Question question) {
  auto [reply, receiver] = platform::runtime::make_one_shot<bool>();
  ui::UiRequest request{ui::UiRequest::Ask{std::move(question), std::move(reply)}};
  const bool sent = requests.send(std::move(request));
  return ui::PendingAnswer{std::move(receiver), sent};
}

void send_open_url(platform::runtime::ChannelSender<ui::UiRequest>& requests, const std::string& address) {
  auto parsed = platform::url::Url::parse(address);
  if (!parsed) return;
  requests.send(ui::UiRequest{ui::UiRequest::OpenUrl{parsed->href()}});
}

}  // namespace orvane_launcher::library
