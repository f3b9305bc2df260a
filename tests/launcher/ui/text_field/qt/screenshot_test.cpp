// Pictures of the field's looks for a reviewer, written to build/screenshots/.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "tests/launcher/ui/text_field/qt/qt_fields.hpp"

namespace orvane_launcher::text_field {
namespace {

using testing::QtFields;

// Runs before a picture is taken and makes the whole directory chain. A directory that already
// exists is left alone, and one that can't be made throws and fails the test. A relative path,
// including the default, starts at the process's working directory.
std::filesystem::path screenshot_dir() {
  const char* dir = std::getenv("ORVANE_SCREENSHOTS");
  std::filesystem::path path = dir ? dir : "build/screenshots";
  std::filesystem::create_directories(path);
  return path;
}

TEST(TextFieldScreenshotTest, Looks) {
  const struct {
    const char* name;
    bool masked;
    bool focused;
    // An empty function leaves the field as created, which shows the placeholder.
    std::function<void(TextField&)> setup;
  } shots[] = {
      {"text-field-placeholder", false, false, nullptr},
      {"text-field-placeholder-focused", false, true, nullptr},
      {"text-field-selection-focused", false, true,
       [](TextField& f) {
         f.replace_text(std::nullopt, "player@example.com");
         // Offsets are bytes: 7 is just after the @ and 14 just before the dot, so "example" is
         // highlighted.
         f.move_to(7);
         f.select_to(14);
       }},
      {"text-field-selection-unfocused", false, false,
       [](TextField& f) {
         f.replace_text(std::nullopt, "player@example.com");
         f.move_to(7);
         f.select_to(14);
       }},
      {"text-field-masked-selection", true, true,
       [](TextField& f) {
         f.replace_text(std::nullopt, "correct horse");
         // Bytes 2 to 6 hold "rrec", so four bullets carry the highlight.
         f.move_to(2);
         f.select_to(6);
       }},
      {"text-field-composition", false, true,
       [](TextField& f) {
         f.replace_text(std::nullopt, "ab");
         f.compose_text(std::nullopt, "nihao", Utf16Range{2, 2});
       }},
      {"text-field-composition-masked", true, true,
       [](TextField& f) {
         f.replace_text(std::nullopt, "pass");
         f.compose_text(std::nullopt, "word", std::nullopt);
       }},
      {"text-field-long-line-scrolled", false, true,
       [](TextField& f) {
         f.replace_text(std::nullopt,
                        "A rather long line of text that does not fit into the field and scrolls to the cursor at its end");
       }},
      {"text-field-mixed-scripts", false, true,
       [](TextField& f) { f.replace_text(std::nullopt, "Latin \u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430 \U0001F600\U0001F44D\U0001F3FD tab\there"); }},
      // The caret at the left end of Latin closing a right-to-left line, and after an
      // Arabic phrase that begins with a lam-alef.
      {"text-field-rtl-line-latin-start", false, true,
       [](TextField& f) {
         f.replace_text(std::nullopt, "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645 ok");
         // The eight Persian characters take 17 bytes, the joiner between them being 3 and the
         // others 2 each, and the space makes 18: the caret stands before "o".
         f.move_to(18);
       }},
      {"text-field-lam-alef-phrase-end", false, true,
       [](TextField& f) {
         f.replace_text(std::nullopt, "a \u0644\u0627 \u0625\u0644\u0647 b");
         // "a " is 2 bytes, lam-alef 4, the space 1 and the last word 6, so 13 is the end of the
         // Arabic phrase.
         f.move_to(13);
       }},
  };
  const auto dir = screenshot_dir();
  // Each look gets its own field and window, so no selection or composition carries over to the
  // next picture.
  for (const auto& shot : shots) {
    auto field = TextField::create("E-mail address", shot.masked);
    QtFields fields({field}, {420, 76});
    if (shot.setup) shot.setup(*field);
    if (shot.focused) fields.focus(0);
    // Without a frame there is nothing to grab, so the whole test stops here, while a picture that
    // fails to save lets the others go on.
    ASSERT_TRUE(fields.wait_for_frame()) << shot.name;
    fields.wait_for_frame();  // the scroll settles from the first painted line
    const QImage image = fields.grab();
    const auto file = dir / (std::string(shot.name) + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG")) << file;
  }
}

}  // namespace
}  // namespace orvane_launcher::text_field
