/*
 * Draws a text field's single line with its selection and cursor. A frame runs layout, prepare,
 * then paint: prepare shapes the display text and works out the rectangles and scroll, and paint
 * draws them and hands the line, bounds and scroll back to the field. That scroll feeds the next
 * prepare, and the pointer and input method are answered from what was stored.
 */
#include "launcher/ui/text_field/text_field_element.hpp"

#include <cmath>
#include <vector>

#include "launcher/ui/text_field/palette.hpp"
#include "toolkit/window.hpp"

namespace orvane_launcher::text_field {

toolkit::CustomElement::Request TextFieldElement::layout(toolkit::LayoutContext& context) {
  // std::round takes halves away from zero.
  return {toolkit::full(), toolkit::px(std::round(context.line_height))};
}

std::any TextFieldElement::prepare(const toolkit::Rect& bounds, toolkit::PaintContext& context) {
  const TextField& field = *input;
  const toolkit::Rgba color = field.showing_placeholder() ? kPlaceholder : context.text.color;
  const toolkit::Font font = toolkit::font_of(context.text);
  std::vector<toolkit::TextRun> runs;
  // Run lengths count bytes of display_text(), which is read again below, so the field must not
  // change between the two reads.
  for (const TextField::DisplayRun& run : field.display_runs()) {
    runs.push_back({run.length, font, color, run.underlined ? std::optional(color) : std::nullopt});
  }
  auto line = std::make_shared<const ToolkitLine>(
      context.text_system.shape_line(field.display_text(), runs, toolkit::TextSystem::GlyphEdges::OnRequest),
      field.display_cluster_starts());
  // The last paint's scroll goes in and the new one comes out; the field takes it only in paint.
  const FieldRects rects =
      field_rects(*line, field.content().empty(), field.display_selection(), bounds, field.scroll_x());
  return TextFieldFrame{std::move(line), rects.cursor, rects.selection, rects.scroll};
}

void TextFieldElement::paint(const toolkit::Rect& bounds, std::any& any_frame, toolkit::PaintContext& context) {
  auto& frame = std::any_cast<TextFieldFrame&>(any_frame);
  TextField& field = *input;
  const bool focused = context.window.is_focused(field.focus_handle());
  const toolkit::Corners square;
  // Filled before the text, so the glyphs lie over the selection.
  if (!frame.selection.empty()) {
    context.canvas.push_clip(bounds, square);
    for (const Bounds& rect : frame.selection) context.canvas.fill(rect, square, kSelection, context.opacity);
    context.canvas.pop_clip();
  }
  // A scrolled line starts left of the box: with bounds.x 100 and scroll 30 it is drawn from 70,
  // and the clip hides the first 30 px.
  context.canvas.push_clip(bounds, square);
  context.canvas.shaped_line(frame.line->shaped(), {bounds.x - frame.scroll, bounds.y},
                             std::round(context.line_height), context.opacity);
  context.canvas.pop_clip();
  // The cursor is not clipped: at the right edge it fills the last 2 px of the text area.
  if (focused && frame.cursor) context.canvas.fill(*frame.cursor, square, kAccent, context.opacity);
  field.remember_paint(frame.line, bounds, frame.scroll);
  // Registered once the field holds this paint's line and scroll, which the handler answers from.
  if (focused) context.window.handle_input(field.input_handler(bounds), bounds);
}

}  // namespace orvane_launcher::text_field
