#include "launcher/ui/library_view.hpp"

#include "launcher/ui/style.hpp"

namespace orvane_launcher::ui {

// The root alone: the key context of the library's bindings, the view's focus, the
// window's colours and font.
toolkit::Element LibraryView::render(toolkit::Window&) {
  return toolkit::div()
      .id("library")
      .key_context("Library")
      .track_focus(focus_handle)
      .size_full()
      .bg(palette::kWindowBackground)
      .text_color(palette::kText)
      .text_size(15)
      .font_family(*font);
}

}  // namespace orvane_launcher::ui
