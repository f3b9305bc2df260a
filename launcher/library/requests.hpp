#pragma once

#include <string>
#include <variant>

#include "platform/runtime/one_shot.hpp"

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
