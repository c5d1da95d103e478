// The character window's pure rules: translucency, frames, placement, colour themes.

#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"
#include "ui/character/CharacterRules.h"
#include "ui/character/ColorThemes.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

namespace {

// Each percent from 0 to 100 is checked against an independent reference, then against hand-picked
// values, then outside the range. For example, t = 30 gives 70 × 255 / 100 = 178.5, which rounds
// to the even 178 rather than 179, and t = 50 gives 127.5, which rounds to 128.
TEST(TranslucencyAlpha, EveryPercentRoundsHalvesToEven)
{
    // nearbyint follows the current floating-point rounding mode, so it is set to round-to-nearest
    // explicitly. Without this, a mode left over from elsewhere would skew the reference values.
    std::fesetround(FE_TONEAREST);
    for (int t = 0; t <= 100; ++t) {
        // (100 − t) × 255 / 100 is exact in binary at every tie (x.5), so nearbyint's
        // round-half-to-even is an independent reference.
        const int expected = static_cast<int>(std::nearbyint((100 - t) * 255 / 100.0));
        EXPECT_EQ(TranslucencyAlpha(t), expected) << t;
    }
    // Several of these values are ties, and half-to-even and half-up disagree on some of them: 30
    // gives 178 and 70 gives 76 (76.5), where half-up would give 179 and 77.
    const std::pair<int, int> telling[] = {{1, 252}, {10, 230}, {25, 191}, {30, 178}, {50, 128},
                                           {70, 76}, {75, 64},  {90, 26},  {99, 3},   {100, 0}};
    for (auto [t, alpha] : telling) EXPECT_EQ(TranslucencyAlpha(t), alpha) << t;
    // Percentages outside 0..100 clamp: −5 behaves like 0 (fully opaque, 255) and 150 behaves like
    // 100 (0).
    EXPECT_EQ(TranslucencyAlpha(-5), 255);
    EXPECT_EQ(TranslucencyAlpha(150), 0);
}

// Animated states give one frame per phase (false, true), NS_CHECKING and NS_ERROR give the same
// frame in both phases, and the out-of-range value 9 gives −1.
TEST(FrameForState, PairsAndStills)
{
    struct Case {
        TNavigatorState state;
        int phaseFalse, phaseTrue;
    };
    const Case cases[] = {{NS_NORMAL, 0, 1}, {NS_NEWMAIL, 2, 3}, {NS_NOMAIL, 5, 6},
                          {NS_CHECKING, 4, 4}, {NS_ERROR, 7, 7}, {static_cast<TNavigatorState>(9), -1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(FrameForState(c.state, false), c.phaseFalse) << int(c.state);
        EXPECT_EQ(FrameForState(c.state, true), c.phaseTrue) << int(c.state);
    }
}

// The window is 100 × 80. Right and bottom placements stop 8 pixels short of the work area's edge
// beyond the window size: 1024 − 100 − 8 = 916 and 738 − 80 − 8 = 650. With the shifted area, 768
// − 88 = 680.
TEST(CharacterPosition, PlacementTableInsideTheWorkArea)
{
    const std::vector<QRect> screens = {QRect(0, 0, 1024, 768)};
    struct Case {
        const char* what;
        int placement;
        QRect workArea;
        std::optional<int> left, top;
        std::optional<QPoint> expected;
    };
    const QRect plain(0, 0, 1024, 738);
    // A 30-pixel top bar and a 60-pixel left dock.
    const QRect shifted(60, 30, 964, 738);
    // Placement 4 uses the saved Left/Top, taking 0 for a missing value. A saved point that falls
    // on no screen, or is above every screen, ends up at the work area's top-right corner instead.
    // Placements outside 0..4 give nullopt.
    const Case cases[] = {
        {"top right", 0, plain, {}, {}, QPoint(916, 0)},
        {"bottom right", 1, plain, {}, {}, QPoint(916, 650)},
        {"top left", 2, plain, {}, {}, QPoint(0, 0)},
        {"bottom left", 3, plain, {}, {}, QPoint(0, 650)},
        {"top right below a top bar", 0, shifted, {}, {}, QPoint(916, 30)},
        {"bottom right with bar and dock", 1, shifted, {}, {}, QPoint(916, 680)},
        {"top left beside a dock", 2, shifted, {}, {}, QPoint(60, 30)},
        {"bottom left beside a dock", 3, shifted, {}, {}, QPoint(60, 680)},
        {"saved position", 4, plain, 300, 200, QPoint(300, 200)},
        {"saved, Top missing", 4, plain, 300, {}, QPoint(300, 0)},
        {"nothing saved", 4, plain, {}, {}, QPoint(0, 0)},
        {"saved on a screen no longer there", 4, plain, 1900, 200, QPoint(916, 0)},
        {"saved above every screen", 4, shifted, 10, -50, QPoint(916, 30)},
        {"unknown placement stays", 5, plain, {}, {}, std::nullopt},
        {"negative placement stays", -1, plain, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CharacterPosition(c.placement, c.workArea, 100, 80, c.left, c.top, screens), c.expected) << c.what;
    }
    // A second screen to the right keeps a position saved there.
    const std::vector<QRect> two = {QRect(0, 0, 1024, 768), QRect(1024, 0, 1280, 1024)};
    // 1900 lies inside the second screen, which spans x 1024..2303, so the saved point is kept
    // unchanged.
    EXPECT_EQ(CharacterPosition(4, plain, 100, 80, 1900, 200, two), QPoint(1900, 200));
}

// Sixteen named themes occupy indices 0..15 of a 33-entry table. ApplyColorTheme reads the global
// Config.ColorTheme and writes the four global colours that the cases compare.
TEST(ColorThemes, TableAndApply)
{
    BuildColorThemes();
    EXPECT_EQ(ColorThemeLastIndex, 15);
    EXPECT_EQ(cp932::ToUtf8(ColorThemes[0].Name.Text()), "スタンダードな白地");
    EXPECT_EQ(cp932::ToUtf8(ColorThemes[15].Name.Text()), "ファンシーアクア");
    EXPECT_EQ(sizeof ColorThemes / sizeof ColorThemes[0], 33u);

    struct Case {
        int index;
        TColor frame, balloonFrame, balloon, text;
    };
    // For index 2 the balloon frame is grey while the character frame is blue. For index 8 the
    // balloon fill differs from both frames, and index 15 is the only case here whose text is
    // neither clWhite nor clBlack.
    const Case cases[] = {
        {2, RGBColor(0x00, 0x54, 0xE3), RGBColor(0x80, 0x80, 0x80), RGBColor(0x00, 0x54, 0xE3), clWhite},
        {8, RGBColor(0x51, 0x4D, 0x38), RGBColor(0x51, 0x4D, 0x38), RGBColor(0x6F, 0x6B, 0x53), clWhite},
        {15, RGBColor(0x3C, 0xD7, 0xE9), RGBColor(0x3C, 0xD7, 0xE9), RGBColor(0xCF, 0xFC, 0xFF),
         RGBColor(0x00, 0x5D, 0xB4)},
        // A damaged settings file: the first theme rather than an empty one.
        {16, clBlack, clBlack, clWhite, clBlack},
        {-3, clBlack, clBlack, clWhite, clBlack},
    };
    for (const auto& c : cases) {
        Config.ColorTheme = c.index;
        ApplyColorTheme();
        EXPECT_EQ(CharacterFrameColor, c.frame) << c.index;
        EXPECT_EQ(BalloonFrameColor, c.balloonFrame) << c.index;
        EXPECT_EQ(BalloonColor, c.balloon) << c.index;
        EXPECT_EQ(TextColor, c.text) << c.index;
    }
    // The bytes are packed with red lowest: red 0x00, green 0x54 and blue 0xE3 give 0x00E35400.
    EXPECT_EQ(RGBColor(0x00, 0x54, 0xE3), 0x00E35400);  // stored as 0x00BBGGRR
}

}  // namespace
