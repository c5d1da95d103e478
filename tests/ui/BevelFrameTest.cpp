#include "ui/controls/KorvaneStyleButton_utl.h"

#include "UiTestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr TColor kHighlight = RGBColor(255, 0, 0);
constexpr TColor kShadow = RGBColor(0, 0, 255);
constexpr TColor kBackground = RGBColor(255, 255, 255);

// The bevel drawn on a white image, as rows of 'h' (highlight), 's' (shadow) and '.'.
std::string DrawnBevel(int size, const TRect& rect, int width, TBevel bevel)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(ToQColor(kBackground));
    {
        QPainter painter(&image);
        TCanvas canvas(painter);
        DrawBevelFrame(canvas, rect, kHighlight, kShadow, width, bevel);
    }
    std::string rows;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const TColor pixel = PixelAt(image, x, y);
            rows += pixel == kHighlight ? 'h' : pixel == kShadow ? 's' : pixel == kBackground ? '.' : '?';
        }
        rows += '\n';
    }
    return rows;
}

TEST(DrawBevelFrame, WidthOneIsOneRingWithTheLowerRightInsideTheEdge)
{
    // The upper-left line runs down to the Bottom edge itself; the lower-right one starts one
    // pixel left of Left and wins the top-right corner.
    EXPECT_EQ(DrawnBevel(8, {1, 1, 7, 7}, 1, TBevel::Raised),
              "........\n"
              ".hhhhhs.\n"
              ".h....s.\n"
              ".h....s.\n"
              ".h....s.\n"
              ".h....s.\n"
              "sssssss.\n"
              ".h......\n");
    EXPECT_EQ(DrawnBevel(8, {1, 1, 7, 7}, 1, TBevel::Sunken),
              "........\n"
              ".sssssh.\n"
              ".s....h.\n"
              ".s....h.\n"
              ".s....h.\n"
              ".s....h.\n"
              "hhhhhhh.\n"
              ".s......\n");
}

TEST(DrawBevelFrame, WiderFramesDrawRingsZeroToWidth)
{
    struct Case {
        int width;
        int rings;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 3}, Case{3, 4}}) {
        const std::string rows = DrawnBevel(14, {1, 1, 13, 13}, c.width, TBevel::Raised);
        // The middle row: upper-left rings from x = 1 inwards, lower-right ones from x = 12.
        const std::string middle = rows.substr(7 * 15, 14);
        const std::string expected = "." + std::string(static_cast<std::size_t>(c.rings), 'h') +
                                     std::string(static_cast<std::size_t>(12 - 2 * c.rings), '.') +
                                     std::string(static_cast<std::size_t>(c.rings), 's') + ".";
        EXPECT_EQ(middle, expected) << "width " << c.width << "\n" << rows;
    }
}

}  // namespace
