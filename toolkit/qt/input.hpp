#pragma once

#include <optional>

#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVariant>
#include <QWheelEvent>

#include "toolkit/events.hpp"
#include "toolkit/input_method_edit.hpp"
#include "toolkit/window.hpp"

// Qt input to the toolkit's events. Key_Return and Key_Enter are "enter"; Key_Backtab is
// shift-"tab"; the keypad modifier is ignored (keypad arrows are the arrows); letters are
// lowercase with Shift as a modifier; Qt's Meta is "super". Modifier keys alone give nothing.
namespace toolkit::qt {

std::optional<KeyDownEvent> key_down_from(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                                          bool autorepeat = false);
std::optional<KeyDownEvent> key_down_from(const QKeyEvent& event);
Modifiers modifiers_from(Qt::KeyboardModifiers modifiers);
MouseButton button_from(Qt::MouseButton button);
// Pixel deltas as they are; angle deltas at 48 px per 120 units (one notch).
ScrollWheelEvent wheel_from(QPointF position, QPoint pixel_delta, QPoint angle_delta, Qt::KeyboardModifiers modifiers);

// The input-method bridge: answers a query from the window's input handler, in UTF-16 offsets.
QVariant input_method_query(Window& window, Qt::InputMethodQuery query);
// The event's commit, replacement and composition with its cursor.
InputMethodEdit input_method_edit_from(const QInputMethodEvent& event);
// Hands a composition or commit to the window's input handler.
void apply_input_method_event(Window& window, const QInputMethodEvent& event);

}  // namespace toolkit::qt
