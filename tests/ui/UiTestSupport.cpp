/*
 * Helpers shared by the widget tests. They grab a widget as an RGB32 image, read pixels as TColor,
 * convert between TColor and "#RRGGBB" text, send enter, leave, press and release events
 * synchronously, and turn descriptions into gtest names.
 */
#include "UiTestSupport.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

void EnsureApplication()
{
    // UiTestMain.cpp makes the application; a test that runs without it cannot draw.
    ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
}

QImage Grab(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TColor PixelAt(const QImage& image, int x, int y)
{
    return FromQColor(image.pixelColor(x, y));
}

TColor Hex(const char* rrggbb)
{
    // The first character is skipped as the '#': "#FF8000" gives 255, 128, 0.
    const unsigned long value = std::strtoul(rrggbb + 1, nullptr, 16);
    return RGBColor(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                    static_cast<int>(value & 0xFF));
}

std::string ToHex(TColor color)
{
    // ColorToRGB puts red in the low byte and blue in the high one, hence the shifts.
    const auto rgb = static_cast<unsigned>(ColorToRGB(color));
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
    return text;
}

void SendEnter(QWidget& widget)
{
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&widget, &event);
}

void SendLeave(QWidget& widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&widget, &event);
}

void SendPress(QWidget& widget, QPoint at, Qt::MouseButton button)
{
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(at), QPointF(widget.mapToGlobal(at)), button, button,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void SendRelease(QWidget& widget, QPoint at, Qt::MouseButton button)
{
    // sendEvent delivers at once, so the widget's state can be checked on the next line; the
    // release carries no buttons still held.
    QMouseEvent event(QEvent::MouseButtonRelease, QPointF(at), QPointF(widget.mapToGlobal(at)), button,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

std::string CaseName(const std::string& what)
{
    std::string name;
    for (const char c : what) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Each non-alphanumeric byte, spaces and non-ASCII included, becomes '_'.
        name += keep ? c : '_';
    }
    return name;
}
