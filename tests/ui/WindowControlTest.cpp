/*
 * Tests TKorvaneWindowControl on a 30 × 50 control: painting fills with the colour before the
 * owner's hooks draw, the domain size drives the scroll bars, scroll codes and the wheel move and
 * clamp the offsets and leave the uncovered strip in UpdateRect, and presses and releases raise
 * the mouse and click events. Each fixture constructs its control after WidgetTest has made the
 * application, and SetUp gives it the size that every expected offset and rectangle below is
 * worked from.
 */
#include "ui/controls/KorvaneWindowControl.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class WindowControlTest : public WidgetTest {
protected:
    void SetUp() override
    {
        // Every number in these tests comes from this client size: a vertical page is 50 rows and
        // a horizontal page 30 columns.
        control_.resize(30, 50);
    }

    TKorvaneWindowControl control_;
};

TEST_F(WindowControlTest, PaintFillsWithColorThenRaisesOnPaintAndOnSurfacePaint)
{
    // Zero domain sizes keep both offsets at 0, so the pixels drawn land exactly at their client
    // coordinates.
    control_.SetColor(RGBColor(10, 20, 30));
    control_.SetDomainWidth(0);
    control_.SetDomainHeight(0);
    std::vector<std::string> events;
    control_.OnPaint = [&](TKorvaneWindowControl* sender) {
        events.push_back("paint");
        // Drawing happens on top of the fill.
        sender->Canvas()->PenColor = RGBColor(200, 0, 0);
        sender->Canvas()->Polyline({{5, 5}, {7, 5}});
    };
    control_.OnSurfacePaint = [&](TKorvaneWindowControl* sender, const TRect& drawRect) {
        events.push_back("surface");
        EXPECT_EQ(drawRect, (TRect{0, 0, 30, 50}));
        EXPECT_NE(sender->Canvas(), nullptr);
    };
    // Grab renders the control, which runs the fill and both hooks before the picture comes back,
    // so the event order can be checked right after.
    const QImage image = Grab(control_);
    EXPECT_EQ(events, (std::vector<std::string>{"paint", "surface"}));
    // The canvas exists only while painting; outside a paint Canvas() returns null.
    EXPECT_EQ(control_.Canvas(), nullptr);
    EXPECT_EQ(PixelAt(image, 0, 0), RGBColor(10, 20, 30));
    EXPECT_EQ(PixelAt(image, 29, 49), RGBColor(10, 20, 30));
    // The polyline from (5,5) to (7,5) colours (6,5) but leaves its end point (7,5) in the fill
    // colour, as the next line expects.
    EXPECT_EQ(PixelAt(image, 6, 5), RGBColor(200, 0, 0));
    EXPECT_EQ(PixelAt(image, 7, 5), RGBColor(10, 20, 30));
}

TEST_F(WindowControlTest, DomainStartsAsTheSizeAndWritingItUpdatesTheBars)
{
    // A fresh local control rather than the resized fixture, so the domain is compared against the
    // control's default size.
    TKorvaneWindowControl control;
    EXPECT_EQ(control.DomainWidth(), control.width());
    EXPECT_EQ(control.DomainHeight(), control.height());

    control_.SetDomainHeight(200);
    // Max is the domain height and Page the 50-row client height, so the bar spans 200 − 50 = 150
    // rows of scrolling.
    EXPECT_EQ(control_.VertScrollBar().Max, 200);
    EXPECT_EQ(control_.VertScrollBar().Page, 50);
    EXPECT_TRUE(control_.VertScrollBar().Enabled);
    control_.SetDomainWidth(0);
    EXPECT_FALSE(control_.HorzScrollBar().Enabled);
    EXPECT_EQ(control_.OffsetX(), 0);
    EXPECT_EQ(control_.OffsetY(), 0);
}

// One wheel case: the domain height, the offset reached before the wheel, the wheel delta, and the
// offset and exposed rectangle expected afterwards.
struct WheelCase {
    const char* what;
    int domainHeight;
    int startOffset;  // reached by thumb tracking first
    int delta;
    int offset;
    TRect exposed;  // client height 50, width 30
};

class WheelTest : public WindowControlTest, public ::testing::WithParamInterface<WheelCase> {};

TEST_P(WheelTest, MovesByWholeNotchesOfScrollTick)
{
    const WheelCase& c = GetParam();
    control_.SetDomainWidth(30);
    control_.SetDomainHeight(c.domainHeight);
    // Thumb tracking sets the offset exactly, giving each case its starting point; a zero start
    // needs no scrolling.
    if (c.startOffset != 0) control_.VerticalScroll(TScrollCode::ThumbTrack, c.startOffset);
    ASSERT_EQ(control_.OffsetY(), c.startOffset);
    control_.MouseWheel(c.delta);
    EXPECT_EQ(control_.OffsetY(), c.offset) << c.what;
    EXPECT_EQ(control_.UpdateRect(), c.exposed) << c.what;
}

// A notch is 120 units and moves one 16-row tick, a positive delta upwards: −240 is two notches,
// 32 rows down, exposing the bottom strip {0, 50 − 32, 30, 50}. From 20, +240 would reach −12 and
// is clamped to 0, so only 20 rows are exposed; 60 is half a notch and truncates to no move.
INSTANTIATE_TEST_SUITE_P(Cases, WheelTest,
    ::testing::Values(
        WheelCase{"half a notch truncates to nothing", 200, 0, 60, 0, {}},
        WheelCase{"two notches toward the user scroll two ticks down", 200, 0, -240, 32, {0, 18, 30, 50}},
        WheelCase{"a notch away from the user scrolls up", 200, 48, 120, 32, {0, 0, 30, 16}},
        WheelCase{"passing the top clamps at 0", 200, 20, 240, 0, {0, 0, 30, 20}},
        WheelCase{"at the end a notch down stays at the end", 200, 150, -120, 150, {}},
        WheelCase{"short of the end the step is taken whole", 200, 140, -120, 156, {0, 34, 30, 50}},
        WheelCase{"an empty domain never scrolls", 0, 0, -120, 0, {}},
        WheelCase{"an empty domain never scrolls up either", 0, 0, 120, 0, {}}),
    [](const auto& info) { return CaseName(info.param.what); });

TEST_F(WindowControlTest, WheelRaisesTheWheelEventsFirst)
{
    std::vector<std::string> events;
    control_.OnMouseWheel = [&](TKorvaneWindowControl*, TShiftState, int delta, QPoint, bool& handled) {
        events.push_back("wheel " + std::to_string(delta));
        // Marking the positive delta handled keeps OnMouseWheelUp from being raised, while the
        // unhandled negative delta still raises OnMouseWheelDown.
        handled = delta > 0;
    };
    control_.OnMouseWheelDown = [&](TKorvaneWindowControl*, TShiftState, QPoint, bool&) { events.push_back("down"); };
    control_.OnMouseWheelUp = [&](TKorvaneWindowControl*, TShiftState, QPoint, bool&) { events.push_back("up"); };
    control_.MouseWheel(-120);
    control_.MouseWheel(120);
    EXPECT_EQ(events, (std::vector<std::string>{"wheel -120", "down", "wheel 120"}));
}

TEST_F(WindowControlTest, ScrollMessagesMoveAndClampTheOffsets)
{
    // A 100 × 120 domain on a 30 × 50 client: the furthest offsets are 70 across and 70 down.
    control_.SetDomainWidth(100);
    control_.SetDomainHeight(120);

    control_.VerticalScroll(TScrollCode::LineDown);
    EXPECT_EQ(control_.OffsetY(), 16);
    EXPECT_EQ(control_.VertScrollBar().Position, 16);
    // Lines move 16 and pages 50: 16 + 50 = 66, and the next page's 116 is clamped to 120 − 50 =
    // 70.
    control_.VerticalScroll(TScrollCode::PageDown);
    EXPECT_EQ(control_.OffsetY(), 66);
    control_.VerticalScroll(TScrollCode::PageDown);
    EXPECT_EQ(control_.OffsetY(), 70) << "clamped to the domain's end";
    control_.VerticalScroll(TScrollCode::Top);
    EXPECT_EQ(control_.OffsetY(), 70) << "scroll-to-top moves nothing";
    // 70 − 50 = 20, then 20 − 50 is clamped at 0.
    control_.VerticalScroll(TScrollCode::PageUp);
    control_.VerticalScroll(TScrollCode::PageUp);
    EXPECT_EQ(control_.OffsetY(), 0);

    // Thumb tracking moves the offset to T exactly, the content by the distance from the bar's
    // old position.
    control_.HorizontalScroll(TScrollCode::ThumbTrack, 40);
    EXPECT_EQ(control_.OffsetX(), 40);
    EXPECT_EQ(control_.UpdateRect(), (TRect{0, 0, 30, 50}));  // content moved 40 left: all exposed
    // Moving back 16 shifts the content 16 columns right, so only the 16-wide strip on the left is
    // exposed.
    control_.HorizontalScroll(TScrollCode::LineUp);
    EXPECT_EQ(control_.OffsetX(), 24);
    EXPECT_EQ(control_.UpdateRect(), (TRect{0, 0, 16, 50}));
    control_.HorizontalScroll(TScrollCode::Top);
    EXPECT_EQ(control_.OffsetX(), 8) << "far left scrolls like a line left";
    // EndScroll moves nothing and leaves an empty update rectangle.
    control_.HorizontalScroll(TScrollCode::EndScroll);
    EXPECT_EQ(control_.OffsetX(), 8);
    EXPECT_EQ(control_.UpdateRect(), TRect{});
}

TEST_F(WindowControlTest, PressRaisesOnMouseDownAndReleaseInsideClicks)
{
    std::vector<std::string> events;
    control_.OnMouseDown = [&](TKorvaneWindowControl*, TMouseButton button, TShiftState, int x, int y) {
        events.push_back("down " + std::to_string(static_cast<int>(button)) + " " + std::to_string(x) + "," +
                         std::to_string(y));
    };
    control_.OnMouseUp = [&](TKorvaneWindowControl*, TMouseButton, TShiftState, int, int) { events.push_back("up"); };
    control_.OnClick = [&](TKorvaneWindowControl*) { events.push_back("click"); };
    // The left button reports as 0, and both presses land at client point (3,4).
    SendPress(control_, {3, 4});
    SendRelease(control_, {5, 6});
    SendPress(control_, {3, 4});
    // Releasing at x 40, beyond the 30-wide client, still raises OnMouseUp but no click.
    SendRelease(control_, {40, 6});
    EXPECT_EQ(events, (std::vector<std::string>{"down 0 3,4", "up", "click", "down 0 3,4", "up"}));
}

}  // namespace
