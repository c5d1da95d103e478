/*
 * Implements TCanvas's pixel-exact drawing on a QPainter with antialiasing off: lines, outlines
 * and arcs become one-pixel rows and columns filled with fillRect and widened by the round pen dot
 * from DotHalfWidth. RoundRect and RoundRectRegion share RoundRectShape, so a window shaped by the
 * region has its edge on exactly the pixels RoundRect outlines. Text and images go to the painter,
 * its state saved and restored around each change.
 */
#include "ui/controls/KorvaneCanvas.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

TCanvas::TCanvas(QPainter& painter) : painter_(painter)
{
    // Without antialiasing a one-pixel fillRect covers exactly one pixel, which the pixel rules
    // below rely on.
    painter_.setRenderHint(QPainter::Antialiasing, false);
    Font = painter_.font();
}

namespace {

// Half the width of a round pen's dot on the row `dy` away from its centre, for a pen of radius r.
int DotHalfWidth(int r, int dy)
{
    const double reach = (r + 0.5) * (r + 0.5) - static_cast<double>(dy) * dy;
    // For r = 1 the rows dy = 0 and dy = ±1 all give 1, a 3 × 3 dot; for r = 2 the half widths
    // over dy = −2..2 are 1, 2, 2, 2, 1.
    return static_cast<int>(std::sqrt(std::max(reach, 0.0)));
}

}  // namespace

void TCanvas::Pixel(int x, int y)
{
    PenRow(x, y, 1);
}

void TCanvas::PenRow(int x, int y, int length)
{
    if (length <= 0) return;
    const QColor color = ToQColor(PenColor);
    // PenWidth 3 gives r = 1 and PenWidth 2 gives r = 0, so an even width draws as the odd one
    // below; widths below 1 act as 1.
    const int r = std::max(PenWidth - 1, 0) / 2;
    for (int dy = -r; dy <= r; ++dy) {
        const int half = DotHalfWidth(r, dy);
        // Each row of the dot is stretched along the whole run, so the run gets round ends in the
        // pen's shape.
        painter_.fillRect(x - half, y + dy, length + 2 * half, 1, color);
    }
}

void TCanvas::PenColumn(int x, int y, int length)
{
    if (length <= 0) return;
    const QColor color = ToQColor(PenColor);
    const int r = std::max(PenWidth - 1, 0) / 2;
    for (int dx = -r; dx <= r; ++dx) {
        const int half = DotHalfWidth(r, dx);
        painter_.fillRect(x + dx, y - half, 1, length + 2 * half, color);
    }
}

void TCanvas::LineTo(int x, int y)
{
    const QPoint from = position_;
    position_ = QPoint(x, y);
    if (from.y() == y) {
        const int length = std::abs(x - from.x());
        // From x 2 to 6 this fills 2..5; from 6 to 2 it fills 3..6, so the start is drawn and the
        // end left out either way.
        const int left = x > from.x() ? from.x() : x + 1;
        PenRow(left, y, length);
        return;
    }
    if (from.x() == x) {
        const int length = std::abs(y - from.y());
        const int top = y > from.y() ? from.y() : y + 1;
        PenColumn(x, top, length);
        return;
    }
    // Any other direction: Bresenham's line, the end point left out.
    int x0 = from.x();
    int y0 = from.y();
    const int dx = std::abs(x - x0);
    const int dy = -std::abs(y - y0);
    const int sx = x0 < x ? 1 : -1;
    const int sy = y0 < y ? 1 : -1;
    int error = dx + dy;
    // The loop stops on reaching the end point before drawing it, which leaves that point out like
    // the straight cases.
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
    if (BrushStyle == TBrushStyle::bsClear || rect.Width() <= 0 || rect.Height() <= 0) return;
    painter_.fillRect(rect.Left, rect.Top, rect.Width(), rect.Height(), ToQColor(BrushColor));
}

void TCanvas::Rectangle(const TRect& rect)
{
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    FillRect({rect.Left + 1, rect.Top + 1, rect.Right - 1, rect.Bottom - 1});
    // Closing on the start point works since Polyline leaves out only that last point, which the
    // first segment already drew.
    Polyline({{rect.Left, rect.Top}, {rect.Right - 1, rect.Top}, {rect.Right - 1, rect.Bottom - 1},
              {rect.Left, rect.Bottom - 1}, {rect.Left, rect.Top}});
}

namespace {

// The first quadrant of an ellipse with radii rx, ry around (0, 0), by the midpoint algorithm: a
// thin, 8-connected arc from (0, ry) to (rx, 0).
std::vector<QPoint> QuarterEllipse(int rx, int ry)
{
    std::vector<QPoint> points;
    const double rx2 = static_cast<double>(rx) * rx;
    const double ry2 = static_cast<double>(ry) * ry;
    int x = 0;
    int y = ry;
    double px = 0;
    double py = 2 * rx2 * y;
    double p = ry2 - rx2 * ry + 0.25 * rx2;
    // The first region steps x while the arc is flatter than 45°; the second, from the midpoint (x
    // + 0.5, y − 1), steps y down to 0 through the steep part.
    while (px < py) {
        points.emplace_back(x, y);
        ++x;
        px += 2 * ry2;
        if (p < 0) {
            p += ry2 + px;
        } else {
            --y;
            py -= 2 * rx2;
            p += ry2 + px - py;
        }
    }
    p = ry2 * (x + 0.5) * (x + 0.5) + rx2 * (y - 1.0) * (y - 1.0) - rx2 * ry2;
    while (y >= 0) {
        points.emplace_back(x, y);
        --y;
        py -= 2 * rx2;
        if (p > 0) {
            p += rx2 - py;
        } else {
            ++x;
            px += 2 * ry2;
            p += rx2 - py + px;
        }
    }
    return points;
}

}  // namespace

namespace {

// How far row `fromEdge` (0 = the top or bottom row) of a rounded rectangle starts inside its left
// and right edges: the arcs' outermost pixel on that row.
struct RoundRectShape {
    int rx = 0;
    int ry = 0;
    std::vector<QPoint> arc;
    std::vector<int> inset;  // by ry − fromEdge

    RoundRectShape(const TRect& rect, int cornerWidth, int cornerHeight)
    {
        const int right = rect.Right - 1;
        const int bottom = rect.Bottom - 1;
        // Radii are half the corner sizes, clamped so the two arcs of a side cannot overlap; a 5 ×
        // 5 corner gives rx = ry = 2.
        rx = std::clamp((cornerWidth - 1) / 2, 0, (right - rect.Left) / 2);
        ry = std::clamp((cornerHeight - 1) / 2, 0, (bottom - rect.Top) / 2);
        arc = QuarterEllipse(rx, ry);
        inset.assign(static_cast<std::size_t>(ry) + 1, rx);
        for (const QPoint& point : arc) {
            // Index ry − fromEdge equals the arc point's y, and the smallest rx − x wins; for rx =
            // ry = 2 the arc (0,2), (1,2), (2,1), (2,0) gives insets 2, 0, 0 from the edge row
            // inwards.
            auto& value = inset[static_cast<std::size_t>(point.y())];
            value = std::min(value, rx - point.x());
        }
    }

    int InsetOfRow(const TRect& rect, int y) const
    {
        const int fromEdge = std::min(y - rect.Top, rect.Bottom - 1 - y);
        return fromEdge < ry ? inset[static_cast<std::size_t>(ry - fromEdge)] : 0;
    }
};

}  // namespace

void TCanvas::RoundRect(const TRect& rect, int cornerWidth, int cornerHeight)
{
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    // The outline runs on columns Left..Right − 1 and rows Top..Bottom − 1; each corner is a
    // quarter of a cornerWidth × cornerHeight ellipse.
    const int left = rect.Left;
    const int top = rect.Top;
    const int right = rect.Right - 1;
    const int bottom = rect.Bottom - 1;
    const RoundRectShape shape(rect, cornerWidth, cornerHeight);
    const int rx = shape.rx;
    const int ry = shape.ry;

    if (BrushStyle == TBrushStyle::bsSolid) {
        const QColor brush = ToQColor(BrushColor);
        for (int y = top; y <= bottom; ++y) {
            const int in = shape.InsetOfRow(rect, y);
            // The fill uses the same insets as the region, so it reaches the outline's outermost
            // pixel on every row and leaves no gap at the corners.
            painter_.fillRect(left + in, y, right - left + 1 - 2 * in, 1, brush);
        }
    }

    // The straight edges run between the arcs, columns left + rx to right − rx inclusive; the arcs
    // are mirrored into the four corners below.
    PenRow(left + rx, top, right - left - 2 * rx + 1);
    PenRow(left + rx, bottom, right - left - 2 * rx + 1);
    PenColumn(left, top + ry, bottom - top - 2 * ry + 1);
    PenColumn(right, top + ry, bottom - top - 2 * ry + 1);
    for (const QPoint& point : shape.arc) {
        Pixel(left + rx - point.x(), top + ry - point.y());
        Pixel(right - rx + point.x(), top + ry - point.y());
        Pixel(left + rx - point.x(), bottom - ry + point.y());
        Pixel(right - rx + point.x(), bottom - ry + point.y());
    }
}

QRegion RoundRectRegion(const TRect& rect, int cornerWidth, int cornerHeight)
{
    QRegion region;
    if (rect.Width() <= 0 || rect.Height() <= 0) return region;
    const RoundRectShape shape(rect, cornerWidth, cornerHeight);
    for (int y = rect.Top; y < rect.Bottom; ++y) {
        const int in = shape.InsetOfRow(rect, y);
        region += QRect(rect.Left + in, y, rect.Width() - 2 * in, 1);
    }
    return region;
}

void TCanvas::DrawFocusRect(const TRect& rect)
{
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    painter_.save();
    // NotDestination inverts what is there whatever the source colour, so black only decides which
    // pixels are touched.
    painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
    auto dot = [this](int x, int y) {
        if (((x + y) & 1) == 0) painter_.fillRect(x, y, 1, 1, Qt::black);
    };
    for (int x = rect.Left; x < rect.Right; ++x) {
        dot(x, rect.Top);
        // The guards keep a one-row or one-column rectangle from inverting the same pixel twice,
        // which would undo it.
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
    return QFontMetrics(Font).height();
}

void TCanvas::TextOut(int x, int y, const QString& text)
{
    if (text.isEmpty()) return;
    painter_.save();
    painter_.setFont(Font);
    painter_.setPen(ToQColor(FontColor));
    // drawText takes a baseline, so the ascent is added to place the text by the top of its cell.
    painter_.drawText(QPoint(x, y + QFontMetrics(Font).ascent()), text);
    painter_.restore();
}

void TCanvas::Draw(int x, int y, const QImage& image)
{
    if (!image.isNull()) painter_.drawImage(QPoint(x, y), image);
}
