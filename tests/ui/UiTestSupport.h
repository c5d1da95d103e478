#pragma once
// What the widget tests share: the QApplication check, pixels read back as
// colour values, and mouse events sent the way the window system delivers them.

#include "ui/controls/KorvaneColor.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <string>

// Checks that the process's QApplication (made in UiTestMain.cpp) exists.
void EnsureApplication();

// The widget as it paints itself now (grab() renders without showing it).
QImage Grab(QWidget& widget);
// The colour value of one pixel.
TColor PixelAt(const QImage& image, int x, int y);
// "#RRGGBB" as a colour value, so expectations read like the colours people write.
TColor Hex(const char* rrggbb);
// A colour value as "#RRGGBB", for failure messages.
std::string ToHex(TColor color);

void SendEnter(QWidget& widget);
void SendLeave(QWidget& widget);
void SendPress(QWidget& widget, QPoint at, Qt::MouseButton button = Qt::LeftButton);
void SendRelease(QWidget& widget, QPoint at, Qt::MouseButton button = Qt::LeftButton);

#include <gtest/gtest.h>

// A fixture base that makes the application before any widget member of the fixture exists.
class WidgetTest : public ::testing::Test {
protected:
    WidgetTest() { EnsureApplication(); }
};

// A readable test name from a case's description: letters and digits kept, the rest '_'.
std::string CaseName(const std::string& what);
