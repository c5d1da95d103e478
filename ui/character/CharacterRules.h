#pragma once
// The character window's rules as pure functions: translucency, the frame for a navigator state,
// and where the window goes on the desktop.

#include "app/Presentation.h"

#include <QPoint>
#include <QRect>

#include <optional>
#include <vector>

// The window alpha for a translucency of `percent` (0..100; values outside are clamped):
// round((100 − percent) / 100 × 255) with halves rounded to the even neighbour, in exact integer
// arithmetic. 0 % is fully opaque (255), 100 % fully transparent (0). The bubble uses it too.
int TranslucencyAlpha(int percent);

// The frame (0..7) drawn for a navigator state and animation phase; -1 for a state that draws
// none.
int FrameForState(TNavigatorState state, bool phase);

// Where a window of (W + 8) × (H + 8) goes for `placement`:
// 0 top right, 1 bottom right, 2 top left, 3 bottom left, each inside `workArea` (its origin
// counts, so that a top panel or a left dock does not cover the character); 4 the saved position
// (`savedLeft`, `savedTop`, a missing value being 0), unless that point lies on none of `screens`,
// in which case it is placement 0. Any other placement leaves the window where it is (nothing).
std::optional<QPoint> CharacterPosition(int placement, const QRect& workArea, int W, int H,
                                        std::optional<int> savedLeft, std::optional<int> savedTop,
                                        const std::vector<QRect>& screens);
