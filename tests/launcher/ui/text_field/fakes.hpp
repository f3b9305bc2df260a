#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/ui/text_field/display_line.hpp"
#include "launcher/ui/text_field/text_field.hpp"
#include "launcher/ui/text_field/toolkit_line.hpp"
#include "toolkit/text.hpp"

namespace orvane_launcher::text_field::testing {

class FakeClipboard final : public Clipboard {
 public:
  std::optional<std::string> read_text() override { return text; }
  void write_text(const std::string& written) override {
    text = written;
    ++writes;
  }

  std::optional<std::string> text;
  int writes = 0;
};

// A line of 10 px per displayed character, each character one cursor position.
class FakeLine final : public DisplayLine {
 public:
  explicit FakeLine(std::string_view display) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < display.size(); ++i) {
      if ((static_cast<unsigned char>(display[i]) & 0xC0) == 0x80) continue;
      stops_.push_back({10.0f * static_cast<float>(characters++), i});
    }
    width_ = 10.0f * static_cast<float>(characters);
    stops_.push_back({width_, display.size()});
  }

  float width() const override { return width_; }
  std::span<const LineStop> stops() const override { return stops_; }

 private:
  std::vector<LineStop> stops_;
  float width_ = 0;
};

// Counts what the field tells its surroundings.
struct HookCounts {
  int changed = 0;
  int enter = 0;
  int focus = 0;
  int dropped = 0;
  toolkit::Subscription enter_subscription;

  void attach(TextField& field) {
    field.set_hooks({[this] { ++changed; }, [this] { ++focus; }, [this] { ++dropped; }});
    enter_subscription = field.enter_pressed().subscribe([this](const EnterPressed&) { ++enter; });
  }
};

// A field holding `content` with the cursor at its end.
inline std::shared_ptr<TextField> field_with(std::string_view content, bool masked = false) {
  auto field = TextField::create("Placeholder", masked);
  field->replace_text(std::nullopt, content);
  return field;
}

// Selects start..end with the cursor at `end`, or at `start` when reversed.
inline void select(TextField& field, std::size_t start, std::size_t end, bool reversed = false) {
  field.move_to(reversed ? end : start);
  field.select_to(reversed ? start : end);
}

// Paints the field at the given text area and scroll as the window does, with the
// toolkit's fixed-advance text system at 20 px: 10 px per displayed character.
inline void paint(TextField& field, Bounds bounds, float scroll = 0) {
  toolkit::FixedAdvanceTextSystem system;
  const std::string text = field.display_text();
  toolkit::ShapedLine shaped =
      system.shape_line(text, {toolkit::TextRun{text.size(), toolkit::Font{"DejaVu Sans", 20}, {}, std::nullopt}});
  field.remember_paint(std::make_shared<ToolkitLine>(std::move(shaped), field.display_cluster_starts()), bounds,
                       scroll);
}

}  // namespace orvane_launcher::text_field::testing
