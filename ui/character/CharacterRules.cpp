/*
 * Pure rules for the character window, used by the window and tested on their own: rounding to an
 * alpha, picking a frame index, and computing a corner or saved position.
 */
#include "ui/character/CharacterRules.h"

#include <algorithm>

int TranslucencyAlpha(int percent)
{
    const int t = std::clamp(percent, 0, 100);
    const int scaled = (100 - t) * 255;
    int alpha = scaled / 100;
    const int remainder = scaled % 100;
    // Decides ties by banker's rounding, using the remainder of the division by 100. At 10 % the
    // value is 90 × 255 = 22950, giving 229 with remainder 50; 229 is odd, so the result is 230.
    // At 30 % the value is 17850, giving 178 with remainder 50; 178 is even, so it stays 178.
    if (remainder > 50 || (remainder == 50 && (alpha % 2) == 1)) ++alpha;
    return alpha;
}

int FrameForState(TNavigatorState state, bool phase)
{
    switch (state) {
    case NS_NORMAL: return phase ? 1 : 0;
    case NS_NEWMAIL: return phase ? 3 : 2;
    case NS_NOMAIL: return phase ? 6 : 5;
    case NS_CHECKING: return 4;
    case NS_ERROR: return 7;
    }
    // Reached only for a value that matches none of the listed enumerators; the paint handler then
    // draws nothing.
    return -1;
}

std::optional<QPoint> CharacterPosition(int placement, const QRect& workArea, int W, int H,
                                        std::optional<int> savedLeft, std::optional<int> savedTop,
                                        const std::vector<QRect>& screens)
{
    // Subtracts W plus 8 so that the whole framed window, not just the picture, ends inside the
    // work area's right and bottom edges.
    const int right = workArea.x() + workArea.width() - W - 8;
    const int bottom = workArea.y() + workArea.height() - H - 8;
    switch (placement) {
    case 0: return QPoint(right, workArea.y());
    case 1: return QPoint(right, bottom);
    case 2: return QPoint(workArea.x(), workArea.y());
    case 3: return QPoint(workArea.x(), bottom);
    case 4: {
        const QPoint saved(savedLeft.value_or(0), savedTop.value_or(0));
        const bool onScreen = std::any_of(screens.begin(), screens.end(),
                                          [&saved](const QRect& screen) { return screen.contains(saved); });
        // Each screen's full geometry is tested, so a saved point on a disconnected monitor falls
        // back to the top-right corner.
        if (!onScreen) return QPoint(right, workArea.y());
        return saved;
    }
    default: return std::nullopt;
    }
}
