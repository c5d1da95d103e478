#pragma once
// Mouse arguments of the controls' events, as the window system reports them.

#include <QPoint>
#include <QPointF>
#include <Qt>

#include <cmath>

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
using TShiftState = Qt::KeyboardModifiers;

// The buttons the window system reports to a control: left, right and middle. Presses and
// releases of any other button (the side buttons) reach no control's mouse handling.
inline bool IsControlButton(Qt::MouseButton button) noexcept
{
    return button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton;
}

// Only for a button IsControlButton accepts.
inline TMouseButton ToMouseButton(Qt::MouseButton button) noexcept
{
    switch (button) {
    case Qt::RightButton: return TMouseButton::mbRight;
    case Qt::MiddleButton: return TMouseButton::mbMiddle;
    default: return TMouseButton::mbLeft;
    }
}

// Qt positions are fractional; the window system reports the pixel the cursor is on.
inline QPoint PixelOf(QPointF position) noexcept
{
    return QPoint(static_cast<int>(std::floor(position.x())), static_cast<int>(std::floor(position.y())));
}
