#pragma once
// A drawing surface with the window system's drawing rules, over a QPainter, so that the
// controls' pixel rules read as they are meant:
// - rectangles are (Left, Top, Right, Bottom) with Right and Bottom outside the area;
// - LineTo and Polyline leave out the final point of what they draw;
// - text is placed by the top-left corner of its cell and drawn without a background.
// The pen is one pixel wide unless PenWidth says otherwise: a wider pen puts a round dot of that
// diameter, centred, on every pixel of the one-pixel line (an even width draws like the odd one
// below it), as the window system's wide pens do with their round ends and joins.

#include "ui/controls/KorvaneColor.h"

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QString>

#include <initializer_list>

class QPainter;

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const noexcept { return Right - Left; }
    int Height() const noexcept { return Bottom - Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

enum class TBrushStyle { bsSolid, bsClear };

class TCanvas {
public:
    explicit TCanvas(QPainter& painter);

    QPainter& Painter() noexcept { return painter_; }

    TColor PenColor = clBlack;
    int PenWidth = 1;
    TColor BrushColor = clWhite;
    TBrushStyle BrushStyle = TBrushStyle::bsSolid;
    QFont Font;
    TColor FontColor = clWindowText;

    void MoveTo(int x, int y) noexcept { position_ = QPoint(x, y); }
    // A line in the pen colour from the current position to (x, y), that point left out; the
    // current position moves there.
    void LineTo(int x, int y);
    // Connected lines through the points; only the last point is left out.
    void Polyline(std::initializer_list<QPoint> points);
    // Fills the rectangle with the brush (nothing with a clear brush); no outline.
    void FillRect(const TRect& rect);
    // Outline in the pen colour along the rectangle's inner edge, inside filled with the brush.
    void Rectangle(const TRect& rect);
    // As Rectangle, with corners rounded by a quarter of a cornerWidth × cornerHeight ellipse
    // (drawn thin and symmetric, the same on every platform).
    void RoundRect(const TRect& rect, int cornerWidth, int cornerHeight);
    // The dotted focus outline: every other pixel of the rectangle's edge inverted.
    void DrawFocusRect(const TRect& rect);

    int TextWidth(const QString& text) const;
    int TextHeight(const QString& text) const;
    void TextOut(int x, int y, const QString& text);

    // Draws an image with its transparency at (x, y).
    void Draw(int x, int y, const QImage& image);

private:
    void Pixel(int x, int y);
    // `length` pixels of the one-pixel line from (x, y), rightwards or downwards, in the pen.
    void PenRow(int x, int y, int length);
    void PenColumn(int x, int y, int length);

    QPainter& painter_;
    QPoint position_;
};

// The area a RoundRect of the same rectangle and corners covers with a one-pixel pen, its outline
// included: as a window's shape, its edge is exactly that outline.
QRegion RoundRectRegion(const TRect& rect, int cornerWidth, int cornerHeight);
