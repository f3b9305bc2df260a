#pragma once

#include <any>
#include <memory>
#include <optional>
#include <vector>

#include "launcher/ui/text_field/ranges.hpp"
#include "launcher/ui/text_field/text_field.hpp"
#include "launcher/ui/text_field/toolkit_line.hpp"
#include "toolkit/canvas.hpp"

namespace orvane_launcher::text_field {

// What prepare hands to paint.
struct TextFieldFrame {
  std::shared_ptr<const ToolkitLine> line;
  std::optional<Bounds> cursor;
  std::vector<Bounds> selection;  // one rectangle per stretch of the line it covers
  float scroll = 0;
};

// One field's line with its selection or cursor; its paint records the line, bounds and
// scroll in the field and registers the field's input handler while it has the focus.
class TextFieldElement final : public toolkit::CustomElement {
 public:
  explicit TextFieldElement(std::shared_ptr<TextField> field) : input(std::move(field)) {}

  Request layout(toolkit::LayoutContext& context) override;
  std::any prepare(const toolkit::Rect& bounds, toolkit::PaintContext& context) override;
  void paint(const toolkit::Rect& bounds, std::any& frame, toolkit::PaintContext& context) override;

  std::shared_ptr<TextField> input;
};

}  // namespace orvane_launcher::text_field
