#pragma once

#include <memory>

#include "launcher/ui/text_field/text_field.hpp"
#include "toolkit/input.hpp"

namespace orvane_launcher::text_field {

// The focused field's answers to the window's input method, with the bounds of the paint
// that registered it. A field that is gone answers nothing and takes nothing.
class TextFieldInput final : public toolkit::InputHandler {
 public:
  TextFieldInput(std::weak_ptr<TextField> field, Bounds element_bounds)
      : field_(std::move(field)), bounds_(element_bounds) {}

  Selection selected_text_range() override;
  std::optional<Utf16Range> marked_text_range() override;
  std::string text_for_range(Utf16Range range, Utf16Range& adjusted) override;
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) override;
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> selected) override;
  void unmark_text() override;
  std::optional<Bounds> bounds_for_range(Utf16Range range) override;
  std::optional<std::size_t> character_index_for_point(Point point) override;
  bool hides_text() override;

 private:
  std::weak_ptr<TextField> field_;
  Bounds bounds_;
};

}  // namespace orvane_launcher::text_field
