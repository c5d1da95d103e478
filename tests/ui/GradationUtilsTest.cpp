/*
 * Tests the colour helpers behind the gradient buttons. They split a colour into red, green and
 * blue with red taken from the low byte, and resolve system colours before splitting. They also
 * build gradients where a count of n steps yields n + 1 colours, start and end included. The
 * parametrised rows check single colours against the button's rim and face.
 */
#include "ui/controls/KorvaneGradationUtils.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(GradationUtils, ColorToRGBElemSplitsRedFromTheLowByte)
{
    // 16382714 is also the face's start colour in the rows below, so this split is the first face
    // row.
    EXPECT_EQ(ColorToRGBElem(16382714), (TKorvaneRGBElem{250, 250, 249, 0}));
    // The high byte of a plain colour is not part of it.
    EXPECT_EQ(ColorToRGBElem(0x02030201), (TKorvaneRGBElem{1, 2, 3, 0}));
}

TEST(GradationUtils, SystemColorsAreResolvedBeforeSplitting)
{
    EnsureApplication();
    const TKorvaneRGBElem face = ColorToRGBElem(clBtnFace);
    // A system colour splits into the same components as its resolved RGB value, which is itself
    // no longer a system colour.
    EXPECT_EQ(RGBColor(face.R, face.G, face.B), ColorToRGB(clBtnFace));
    EXPECT_FALSE(IsSystemColor(ColorToRGB(clBtnFace)));
}

TEST(GradationUtils, NoStepsGiveTheStartAlone)
{
    EXPECT_EQ(MakeRGBGradient({1, 2, 3, 0}, {200, 100, 50, 0}, 0), (TKorvaneRGBElemArray{{1, 2, 3, 0}}));
    EXPECT_EQ(MakeColorGradient(Hex("#FAFAF9"), Hex("#ECE8E5"), 0), (TColorArray{Hex("#FAFAF9")}));
    // A zero count still yields the start colour, but a negative count yields no colours at all.
    EXPECT_TRUE(MakeColorGradient(Hex("#FAFAF9"), Hex("#ECE8E5"), -1).empty());
}

TEST(GradationUtils, WorkedExample)
{
    // Two steps from red 250 to 236 move 7 each, giving 243 in the middle; green moves 9 (250 to
    // 241 to 232) and blue 10 (249 to 239 to 229).
    EXPECT_EQ(MakeRGBGradient({250, 250, 249, 0}, {236, 232, 229, 0}, 2),
              (TKorvaneRGBElemArray{{250, 250, 249, 0}, {243, 241, 239, 0}, {236, 232, 229, 0}}));
}

TEST(GradationUtils, StepsAreCarriedInExtendedPrecision)
{
    // 59 / 7 × 7 falls just below 59 in extended precision (so the last row is 58), just on it in
    // double; 61 / 7 × 7 the other way round. The buttons' rows were made with the former.
    const TKorvaneRGBElemArray rows = MakeRGBGradient({0, 0, 0, 0}, {59, 61, 0, 0}, 7);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[7], (TKorvaneRGBElem{58, 61, 0, 0}));
}

// One parametrised case: the gradient's ends and step count n, the index of the row to check, and
// its expected hex colour.
struct GradientRow {
    const char* what;
    TColor start;
    TColor end;
    int n;
    int row;
    const char* expected;
};

class GradientRows : public ::testing::TestWithParam<GradientRow> {};

TEST_P(GradientRows, MatchTheButtonsColours)
{
    const GradientRow& c = GetParam();
    const TColorArray colors = MakeColorGradient(c.start, c.end, c.n);
    // The size is asserted first, so that a row beyond n fails here instead of indexing past the
    // end.
    ASSERT_EQ(colors.size(), static_cast<std::size_t>(c.n) + 1);
    EXPECT_EQ(ToHex(colors[static_cast<std::size_t>(c.row)]), c.expected) << c.what << " row " << c.row;
}

// The 36 × 32 button's rim (N = 30) and face (N = 27) with the default colours.
INSTANTIATE_TEST_SUITE_P(Button36x32, GradientRows,
    ::testing::Values(GradientRow{"rim at rest", 16771022, 14986633, 30, 1, "#CBE5FE"},
                      GradientRow{"rim at rest", 16771022, 14986633, 30, 2, "#C9E3FD"},
                      GradientRow{"rim at rest", 16771022, 14986633, 30, 15, "#ABCAF1"},
                      GradientRow{"rim at rest", 16771022, 14986633, 30, 29, "#8BAEE4"},
                      GradientRow{"rim at rest", 16771022, 14986633, 30, 30, "#89ADE4"},
                      GradientRow{"rim hovered", 7983868, 3191544, 30, 1, "#FBD076"},
                      GradientRow{"rim hovered", 7983868, 3191544, 30, 30, "#F8B230"},
                      GradientRow{"face", 16382714, 15067372, 27, 4, "#F7F7F6"},
                      GradientRow{"face", 16382714, 15067372, 27, 27, "#ECE8E5"}),
    [](const auto& info) { return CaseName(std::string(info.param.what) + " " + std::to_string(info.param.row)); });

}  // namespace
