#pragma once

#include <string>
#include <variant>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/one_shot.hpp"
#include "platform/runtime/task.hpp"

// What background work asks of the UI thread, through request_channel. Free of UI
// code: the library sends these, only the window receives them.
namespace orvane_launcher::ui {

// A yes-or-no prompt: the UI shows `message` and `detail` with two answers,
// `confirm` first and "Cancel" second.
struct Question {
  std::string message;  // one line
  std::string detail;   // a longer explanation under it
  std::string confirm;  // the confirming answer's label
  bool operator==(const Question&) const = default;
};

struct UiRequest {
  // Replied true only when the user chose `confirm`; dropping `reply` unsent means no.
  struct Ask {
    Question question;
    platform::runtime::OneShotSender<bool> reply;
  };
  // An address to open with the desktop's URL handler.
  struct OpenUrl {
    std::string address;
  };

  std::variant<Ask, OpenUrl> value;
};

}  // namespace orvane_launcher::ui

// Asking the UI from background work: a question whose answer is awaited, or an address to
// open. Neither needs a window to exist; a UI that has ended reads as "no".
//
//   auto pending = library::send_ask(requests, ui::Question{"Uninstall Mossfall?", detail, "Uninstall"});
//   if (!co_await ui::ask(std::move(pending))) co_return;
namespace orvane_launcher::ui {

// A question sent to the UI: its reply's receiving end, and whether the send succeeded.
struct PendingAnswer {
  platform::runtime::OneShotReceiver<bool> reply;
  bool sent = false;
};

// True only when the question was sent and the UI replied true: false at once when it was
// not sent, false when the reply end is dropped without a reply.
platform::runtime::Task<bool> ask(PendingAnswer pending);

}  // namespace orvane_launcher::ui

namespace orvane_launcher::library {

// Sends UiRequest::Ask with the question and a fresh one-shot reply.
ui::PendingAnswer send_ask(platform::runtime::ChannelSender<ui::UiRequest>& requests, ui::Question question);

// Sends UiRequest::OpenUrl with the address as the URL parser reads and serializes it, so the
// desktop is given what was checked and never the outside text itself; an address that does
// not parse is not sent. Dropped without a word when the UI has ended.
void send_open_url(platform::runtime::ChannelSender<ui::UiRequest>& requests, const std::string& address);

}  // namespace orvane_launcher::library
