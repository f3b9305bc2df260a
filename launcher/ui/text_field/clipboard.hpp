#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane_launcher::text_field {

// The desktop clipboard as the field uses it: one plain-text entry.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's plain text, or none when it holds no text.
  virtual std::optional<std::string> read_text() = 0;
  virtual void write_text(std::string_view text) = 0;
};

}  // namespace orvane_launcher::text_field
