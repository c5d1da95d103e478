#pragma once
// The bevel frame of the classic button looks.

#include "ui/controls/KorvaneCanvas.h"

enum class TBevel { Raised, Sunken };

// A bevel along the edge of Rect: the upper-left edges in HighlightColor and the lower-right
// ones in ShadowColor when raised, the other way round when sunken. With Width 1 one ring is
// drawn: the upper-left lines on the Left column and Top row, the lower-right lines one pixel
// inside the Right and Bottom edges. With Width 2 or more, rings 0..Width (Width + 1 of them) are
// drawn over it, each one pixel further in. Moves the canvas's pen.
void DrawBevelFrame(TCanvas& Canvas, const TRect& Rect, TColor HighlightColor, TColor ShadowColor,
                    int Width, TBevel Sunken);
