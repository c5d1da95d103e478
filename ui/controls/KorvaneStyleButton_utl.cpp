/*
 * Draws the bevel as polylines, upper-left in one colour and then lower-right in the other, one
 * pair per ring.
 */
#include "ui/controls/KorvaneStyleButton_utl.h"

void DrawBevelFrame(TCanvas& Canvas, const TRect& Rect, TColor HighlightColor, TColor ShadowColor,
                    int Width, TBevel Sunken)
{
    const TColor upperLeft = Sunken == TBevel::Sunken ? ShadowColor : HighlightColor;
    const TColor lowerRight = Sunken == TBevel::Sunken ? HighlightColor : ShadowColor;
    const int l = Rect.Left;
    const int t = Rect.Top;
    const int r = Rect.Right;
    const int b = Rect.Bottom;

    Canvas.PenColor = upperLeft;
    Canvas.Polyline({{l, b}, {l, t}, {r, t}});
    Canvas.PenColor = lowerRight;
    // E.g. Rect 0,0,75,25 raised: highlight (0,25)-(0,0)-(75,0), then shadow
    // (-1,24)-(74,24)-(74,-1).
    Canvas.Polyline({{l - 1, b - 1}, {r - 1, b - 1}, {r - 1, t - 1}});
    if (Width < 2) return;
    // Ring 0 repeats the first upper-left line.
    for (int i = 0; i <= Width; ++i) {
        Canvas.PenColor = upperLeft;
        Canvas.Polyline({{l + i, b - i}, {l + i, t + i}, {r - i, t + i}});
        Canvas.PenColor = lowerRight;
        Canvas.Polyline({{l + i, b - i - 1}, {r - i - 1, b - i - 1}, {r - i - 1, t + i}});
    }
}
