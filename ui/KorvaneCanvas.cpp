/*
 * Draws onto a QPainter with pixel-exact primitives in the manner of window-system drawing: lines
 * and rectangle edges are filled one pixel wide rather than stroked, so line end points and the
 * last row and column of a rectangle stay uncovered. The pen position, which LineTo starts from
 * and moves to its end, lets Polyline and Rectangle chain segments. Pen, brush and font colours
 * and styles are read from the public fields at each call. RoundRect, DrawFocusRect and TextOut
 * save and restore the painter around their own changes.
 */
#include "ui/KorvaneCanvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cstdlib>

TCanvas::TCanvas(QPainter& painter) : painter_(painter)
{
    // Antialiasing is off so that diagonal and rounded outlines land on whole pixels.
    painter_.setRenderHint(QPainter::Antialiasing, false);
    Font = painter_.font();
}

void TCanvas::Pixel(int x, int y)
{
    painter_.fillRect(x, y, 1, 1, ToQColor(PenColor));
}

void TCanvas::LineTo(int x, int y)
{
    const QPoint from = position_;
    position_ = QPoint(x, y);
    const QColor color = ToQColor(PenColor);
    // A horizontal run is one fillRect that always includes the start and leaves out the end: from
    // (2,5) to (6,5) fills x 2..5, and from (6,5) to (2,5) starts at 3 and fills 3..6.
    if (from.y() == y) {
        const int length = std::abs(x - from.x());
        const int left = x > from.x() ? from.x() : x + 1;
        painter_.fillRect(left, y, length, 1, color);
        return;
    }
    if (from.x() == x) {
        const int length = std::abs(y - from.y());
        const int top = y > from.y() ? from.y() : y + 1;
        painter_.fillRect(x, top, 1, length, color);
        return;
    }
    // Any other direction: Bresenham's line, the end point left out.
    int x0 = from.x();
    int y0 = from.y();
    const int dx = std::abs(x - x0);
    const int dy = -std::abs(y - y0);
    const int sx = x0 < x ? 1 : -1;
    const int sy = y0 < y ? 1 : -1;
    // Each step moves x when twice the error is at least dy and y when it is at most dx. From
    // (0,0) to (2,1): dx 2, dy -1, error 1; the loop plots (0,0), then (1,1), and stops at (2,1)
    // unplotted.
    int error = dx + dy;
    while (x0 != x || y0 != y) {
        Pixel(x0, y0);
        const int twice = 2 * error;
        if (twice >= dy) { error += dy; x0 += sx; }
        if (twice <= dx) { error += dx; y0 += sy; }
    }
}

void TCanvas::Polyline(std::initializer_list<QPoint> points)
{
    auto it = points.begin();
    if (it == points.end()) return;
    MoveTo(it->x(), it->y());
    for (++it; it != points.end(); ++it) LineTo(it->x(), it->y());
}

void TCanvas::FillRect(const TRect& rect)
{
    // bsClear draws nothing; empty or inverted rectangles are skipped.
    if (BrushStyle == TBrushStyle::bsClear || rect.Width() <= 0 || rect.Height() <= 0) return;
    painter_.fillRect(rect.Left, rect.Top, rect.Width(), rect.Height(), ToQColor(BrushColor));
}

void TCanvas::Rectangle(const TRect& rect)
{
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    // Right and Bottom are exclusive, so the brush fills the inside one pixel in from each edge,
    // and the outline runs along Right-1 and Bottom-1. Because LineTo leaves out each end point,
    // closing back at (Left, Top) covers every corner exactly once.
    FillRect({rect.Left + 1, rect.Top + 1, rect.Right - 1, rect.Bottom - 1});
    Polyline({{rect.Left, rect.Top}, {rect.Right - 1, rect.Top}, {rect.Right - 1, rect.Bottom - 1},
              {rect.Left, rect.Bottom - 1}, {rect.Left, rect.Top}});
}

void TCanvas::RoundRect(const TRect& rect, int cornerWidth, int cornerHeight)
{
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(ToQColor(PenColor));
    pen.setWidth(0);  // cosmetic: exactly one pixel
    painter_.setPen(pen);
    if (BrushStyle == TBrushStyle::bsSolid) {
        painter_.setBrush(ToQColor(BrushColor));
    } else {
        painter_.setBrush(Qt::NoBrush);
    }
    // An aliased outline of QRect(x, y, w, h) covers x..x+w, so the last column and row of the
    // rectangle stay outside as the window system's rectangles do.
    painter_.drawRoundedRect(QRect(rect.Left, rect.Top, rect.Width() - 1, rect.Height() - 1),
                             cornerWidth / 2.0, cornerHeight / 2.0, Qt::AbsoluteSize);
    painter_.restore();
}

void TCanvas::DrawFocusRect(const TRect& rect)
{
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    painter_.save();
    // NotDestination inverts what lies under each dot, so drawing the same rectangle twice removes
    // it. Dots fall only where x+y is even, a checker pattern. The two ifs keep a one-pixel-high
    // or one-pixel-wide rectangle from inverting a pixel twice.
    painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
    auto dot = [this](int x, int y) {
        if (((x + y) & 1) == 0) painter_.fillRect(x, y, 1, 1, Qt::black);
    };
    for (int x = rect.Left; x < rect.Right; ++x) {
        dot(x, rect.Top);
        if (rect.Bottom - 1 != rect.Top) dot(x, rect.Bottom - 1);
    }
    for (int y = rect.Top + 1; y < rect.Bottom - 1; ++y) {
        dot(rect.Left, y);
        if (rect.Right - 1 != rect.Left) dot(rect.Right - 1, y);
    }
    painter_.restore();
}

int TCanvas::TextWidth(const QString& text) const
{
    return QFontMetrics(Font).horizontalAdvance(text);
}

int TCanvas::TextHeight(const QString&) const
{
    // The text is ignored: every string gets the font's line height.
    return QFontMetrics(Font).height();
}

void TCanvas::TextOut(int x, int y, const QString& text)
{
    if (text.isEmpty()) return;
    painter_.save();
    painter_.setFont(Font);
    painter_.setPen(ToQColor(FontColor));
    // y is the top of the text; adding the ascent gives the baseline that drawText expects.
    painter_.drawText(QPoint(x, y + QFontMetrics(Font).ascent()), text);
    painter_.restore();
}

void TCanvas::Draw(int x, int y, const QImage& image)
{
    if (!image.isNull()) painter_.drawImage(QPoint(x, y), image);
}
