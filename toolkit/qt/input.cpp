#include "toolkit/qt/input.hpp"

#include <QRectF>

#include "toolkit/qt/text_system.hpp"

namespace toolkit::qt {

Modifiers modifiers_from(Qt::KeyboardModifiers m) {
  Modifiers out;
  out.control = m.testFlag(Qt::ControlModifier);
  out.alt = m.testFlag(Qt::AltModifier);
  out.shift = m.testFlag(Qt::ShiftModifier);
  out.platform = m.testFlag(Qt::MetaModifier);
  return out;  // KeypadModifier and GroupSwitchModifier are ignored
}

std::optional<KeyDownEvent> key_down_from(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                                          bool autorepeat) {
  KeyDownEvent out;
  out.repeat = autorepeat;
  out.keystroke.modifiers = modifiers_from(modifiers);
  std::string name;
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: name = "enter"; break;
    case Qt::Key_Backtab:
      name = "tab";
      out.keystroke.modifiers.shift = true;
      break;
    case Qt::Key_Tab: name = "tab"; break;
    case Qt::Key_Escape: name = "escape"; break;
    case Qt::Key_Backspace: name = "backspace"; break;
    case Qt::Key_Delete: name = "delete"; break;
    case Qt::Key_Insert: name = "insert"; break;
    case Qt::Key_Space: name = "space"; break;
    case Qt::Key_Left: name = "left"; break;
    case Qt::Key_Right: name = "right"; break;
    case Qt::Key_Up: name = "up"; break;
    case Qt::Key_Down: name = "down"; break;
    case Qt::Key_Home: name = "home"; break;
    case Qt::Key_End: name = "end"; break;
    case Qt::Key_PageUp: name = "pageup"; break;
    case Qt::Key_PageDown: name = "pagedown"; break;
    case Qt::Key_Menu: name = "menu"; break;
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_unknown:
      return std::nullopt;
    default:
      if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        name = "f" + std::to_string(key - Qt::Key_F1 + 1);
      } else if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        name = std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
      } else if (key > 0x20 && key < 0x7f) {
        name = std::string(1, static_cast<char>(key));
      } else if (!text.isEmpty()) {
        name = to_utf8(text.toLower());
      } else {
        return std::nullopt;
      }
  }
  out.keystroke.key = name;
  // Only printable text types anything.
  bool printable = !text.isEmpty();
  for (QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) printable = false;
  }
  if (printable) out.text = to_utf8(text);
  return out;
}

std::optional<KeyDownEvent> key_down_from(const QKeyEvent& event) {
  return key_down_from(event.key(), event.modifiers(), event.text(), event.isAutoRepeat());
}

MouseButton button_from(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return MouseButton::left;
    case Qt::RightButton: return MouseButton::right;
    case Qt::MiddleButton: return MouseButton::middle;
    default: return MouseButton::other;
  }
}

ScrollWheelEvent wheel_from(QPointF position, QPoint pixel_delta, QPoint angle_delta, Qt::KeyboardModifiers modifiers) {
  ScrollWheelEvent out;
  out.position = {static_cast<float>(position.x()), static_cast<float>(position.y())};
  out.modifiers = modifiers_from(modifiers);
  if (!pixel_delta.isNull()) {
    out.delta = {static_cast<float>(pixel_delta.x()), static_cast<float>(pixel_delta.y())};
  } else {
    out.delta = {static_cast<float>(angle_delta.x()) / 120.f * 48.f, static_cast<float>(angle_delta.y()) / 120.f * 48.f};
  }
  return out;
}

namespace {
constexpr std::size_t kAll = 1u << 30;

QRectF to_qrect(const Rect& r) { return {r.x, r.y, r.width, r.height}; }
}  // namespace

QVariant input_method_query(Window& window, Qt::InputMethodQuery query) {
  InputHandler* h = window.input_handler();
  if (query == Qt::ImEnabled) return QVariant(h != nullptr);
  if (!h) return {};
  const auto selection = h->selected_text_range();
  const std::size_t cursor = selection.reversed ? selection.range.start : selection.range.end;
  const std::size_t anchor = selection.reversed ? selection.range.end : selection.range.start;
  switch (query) {
    case Qt::ImCursorRectangle: {
      auto rect = h->bounds_for_range({cursor, cursor});
      return rect ? QVariant(to_qrect(*rect)) : QVariant(to_qrect(window.input_bounds()));
    }
    case Qt::ImInputItemClipRectangle:
      return QVariant(to_qrect(window.input_bounds()));
    case Qt::ImSurroundingText: {
      Utf16Range adjusted;
      return QVariant(to_qstring(h->text_for_range({0, kAll}, adjusted)));
    }
    case Qt::ImCursorPosition:
      return QVariant(static_cast<int>(cursor));
    case Qt::ImAnchorPosition:
      return QVariant(static_cast<int>(anchor));
    case Qt::ImCurrentSelection: {
      Utf16Range adjusted;
      return QVariant(to_qstring(h->text_for_range(selection.range, adjusted)));
    }
    case Qt::ImHints:
      return QVariant(static_cast<int>(Qt::ImhNone));
    case Qt::ImAbsolutePosition:
      return QVariant(static_cast<int>(cursor));
    default:
      return {};
  }
}

void apply_input_method_event(Window& window, const QInputMethodEvent& event) {
  InputHandler* h = window.input_handler();
  if (!h) return;
  const QString commit = event.commitString();
  const QString preedit = event.preeditString();
  std::optional<Utf16Range> range;
  if (event.replacementLength() > 0) {
    const auto selection = h->selected_text_range();
    const auto base = static_cast<long>(selection.reversed ? selection.range.start : selection.range.end);
    const long start = std::max(0L, base + event.replacementStart());
    range = Utf16Range{static_cast<std::size_t>(start), static_cast<std::size_t>(start + event.replacementLength())};
  }
  const bool composing = h->marked_text_range().has_value();
  if (!commit.isEmpty() || (preedit.isEmpty() && composing)) {
    h->replace_text_in_range(range, to_utf8(commit));
    range.reset();
  }
  if (!preedit.isEmpty()) {
    std::optional<Utf16Range> selected;
    for (const auto& attribute : event.attributes()) {
      if (attribute.type == QInputMethodEvent::Cursor) {
        const auto at = static_cast<std::size_t>(std::max(0, attribute.start));
        selected = Utf16Range{at, at};
      }
    }
    h->replace_and_mark_text_in_range(range, to_utf8(preedit), selected);
  }
}

}  // namespace toolkit::qt
