/*
 * Pixel tests for TKorvaneStyleButton. Each test builds a button through Prepare (size, style,
 * white background) and drives it with synthetic enter, leave, press and release events. It then
 * grabs the button as an RGB32 image and compares single pixels or ink boxes with the colours it
 * expects. The XP look is checked against MakeColorGradient gradients indexed by pixel row, and
 * the classic looks against tables of highlight and shadow pixels. Glyph and caption placement are
 * checked against the rounding rules the button applies. The last tests cover which glyph each
 * state shows and which mouse events reach OnClick, OnMouseDown, OnMouseUp and the enter and leave
 * callbacks.
 */
#include "ui/controls/KorvaneStyleButton.h"

#include "ui/controls/KorvaneGradationUtils.h"

#include "UiTestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// White, so any pixel the button leaves alone compares equal to this and every drawn pixel stands
// out.
constexpr TColor kBackground = RGBColor(255, 255, 255);
// TColor keeps red in the low byte, as ToHex unpacks it, so 0x743C00 reads as #003C74.
constexpr TColor kOutline = 7617536;  // #003C74

// Base fixture; tests that need their own size, style or several buttons create local ones and
// call Prepare.
class StyleButtonTest : public WidgetTest {
protected:
    // A button on a white background, its caption empty so that only the look is drawn.
    static void Prepare(TKorvaneStyleButton& button, TKorvaneButtonStyle style, int w, int h)
    {
        button.resize(w, h);
        button.SetKorvaneButtonStyle(style);
        // SetColor fixes the fill to kBackground, which every background check compares against;
        // it also turns ParentColor off, as a later test shows.
        button.SetColor(kBackground);
    }
};

// ---- The XP look ------------------------------------------------------------------------------

class WinXPButtonTest : public StyleButtonTest {
protected:
    void SetUp() override
    {
        // Every XP test starts from a 36 × 32 button at rest, with no caption and no glyph.
        Prepare(button_, KVBS_WINXP_STYLE, kW, kH);
    }

    // The rim colour of row i is visible inside the outline: across the middle on the rows the
    // face leaves free (2, 3, H − 4, H − 3), and in column 2 beside the face.
    void ExpectRim(const QImage& image, const TColorArray& rim, int firstRow, int lastRow)
    {
        for (int i = firstRow; i <= lastRow; ++i) {
            // For kH = 32, rows 2, 3, 28 and 29 are read at x = 18 where the face does not reach,
            // and rows 4..27 at x = 2, left of the face that starts at x = 4.
            const int x = (i < 4 || i > kH - 5) ? kW / 2 : 2;
            // The gradient is indexed by the pixel row itself, so row i is compared with entry i.
            EXPECT_EQ(ToHex(PixelAt(image, x, i)), ToHex(rim[static_cast<std::size_t>(i)])) << "rim row " << i;
        }
    }

    static constexpr int kW = 36;
    static constexpr int kH = 32;
    // gtest builds a new fixture for each test, so hover and press state never carry over between
    // tests.
    TKorvaneStyleButton button_;
};

TEST_F(WinXPButtonTest, AtRest)
{
    const QImage image = Grab(button_);
    // Built with a step count of H − 2 and indexed by pixel row, like every rim gradient here.
    const TColorArray rim = MakeColorGradient(16771022, 14986633, kH - 2);
    ExpectRim(image, rim, 2, kH - 3);
    // Fixed values for rows 15, 2 and 29 pin the gradient itself; ExpectRim only compares the
    // button with MakeColorGradient and would still pass if both changed together.
    EXPECT_EQ(ToHex(PixelAt(image, 2, 15)), "#ABCAF1");
    EXPECT_EQ(ToHex(PixelAt(image, kW / 2, 2)), "#C9E3FD");
    EXPECT_EQ(ToHex(PixelAt(image, kW / 2, 29)), "#8BAEE4");

    // The face runs over rows 4..27 from x = 4 to x = W − 5; the rim shows on either side.
    const TColorArray face = MakeColorGradient(16382714, 15067372, kH - 5);
    for (int i = 4; i <= kH - 5; ++i) {
        const TColor expected = face[static_cast<std::size_t>(i)];
        EXPECT_EQ(ToHex(PixelAt(image, 4, i)), ToHex(expected)) << "face row " << i;
        EXPECT_EQ(ToHex(PixelAt(image, kW - 5, i)), ToHex(expected)) << "face row " << i;
        // Column W − 4 = 32 lies just right of the face's last column W − 5 = 31, so it shows the
        // rim of the same row.
        EXPECT_EQ(ToHex(PixelAt(image, kW - 4, i)), ToHex(rim[static_cast<std::size_t>(i)])) << "rim row " << i;
    }
    // (10, 4) and (10, 27) are the face's first and last rows, pinned as fixed colours.
    EXPECT_EQ(ToHex(PixelAt(image, 10, 4)), "#F7F7F6");
    EXPECT_EQ(ToHex(PixelAt(image, 10, 27)), "#ECE8E5");
}

TEST_F(WinXPButtonTest, OutlineIsADarkBlueRoundedRectangle)
{
    const QImage image = Grab(button_);
    // The straight edges run along x = 1, x = W − 2, y = 1 and y = H − 2 ...
    for (int x = 4; x <= kW - 5; ++x) {
        EXPECT_EQ(PixelAt(image, x, 1), kOutline) << x;
        EXPECT_EQ(PixelAt(image, x, kH - 2), kOutline) << x;
    }
    for (int y = 4; y <= kH - 5; ++y) {
        EXPECT_EQ(PixelAt(image, 1, y), kOutline) << y;
        EXPECT_EQ(PixelAt(image, kW - 2, y), kOutline) << y;
    }
    // ... the corners are cut, and nothing is drawn on the outermost ring.
    for (const QPoint corner : {QPoint(1, 1), QPoint(kW - 2, 1), QPoint(1, kH - 2), QPoint(kW - 2, kH - 2)}) {
        // Each corner of the outline ring must differ from the outline colour; what it shows
        // instead is left open.
        EXPECT_NE(PixelAt(image, corner.x(), corner.y()), kOutline) << corner.x() << "," << corner.y();
    }
    // Row 0, row H − 1, column 0 and column W − 1 stay background over their whole length, corners
    // included.
    for (int x = 0; x < kW; ++x) {
        EXPECT_EQ(PixelAt(image, x, 0), kBackground);
        EXPECT_EQ(PixelAt(image, x, kH - 1), kBackground);
    }
    for (int y = 0; y < kH; ++y) {
        EXPECT_EQ(PixelAt(image, 0, y), kBackground);
        EXPECT_EQ(PixelAt(image, kW - 1, y), kBackground);
    }
}

TEST_F(WinXPButtonTest, HoveringSwitchesTheRimToOrange)
{
    // Entering is enough for the XP look to track hovering; the classic 3D look ignores it, as
    // later tests show.
    SendEnter(button_);
    ASSERT_TRUE(button_.Hovered());
    const QImage image = Grab(button_);
    // Only the rim gradient changes with hover; the face check below shows the face keeps its
    // colour.
    const TColorArray rim = MakeColorGradient(7983868, 3191544, kH - 2);
    ExpectRim(image, rim, 2, kH - 3);
    // Entries 1 and 30 are not read from the image; they pin the hover gradient's end values
    // directly.
    EXPECT_EQ(ToHex(rim[1]), "#FBD076");
    EXPECT_EQ(ToHex(rim[30]), "#F8B230");
    EXPECT_EQ(ToHex(PixelAt(image, 10, 4)), "#F7F7F6") << "the face stays";

    // Leaving restores the resting rim, checked at (2, 15).
    SendLeave(button_);
    EXPECT_FALSE(button_.Hovered());
    EXPECT_EQ(ToHex(PixelAt(Grab(button_), 2, 15)), "#ABCAF1");
}

TEST_F(WinXPButtonTest, PressingTurnsTheInsideGreyWithDarkUpperLeftLines)
{
    SendEnter(button_);
    // Pressed at (10, 10) while hovered; Pressed() must be true before the image is grabbed.
    SendPress(button_, {10, 10});
    ASSERT_TRUE(button_.Pressed());
    const QImage image = Grab(button_);
    // Pressed, the rim gradient turns grey and, with no face drawn, fills the whole inside from
    // row 3 to H − 4, checked both in the middle and at column W − 3.
    const TColorArray grey = MakeColorGradient(14607589, 14344930, kH - 2);
    EXPECT_EQ(ToHex(grey[0]), "#E5E4DE");
    EXPECT_EQ(ToHex(grey[30]), "#E2E2DA");
    // No face: the grey rim rows fill the inside.
    for (int i = 3; i <= kH - 4; ++i) {
        EXPECT_EQ(ToHex(PixelAt(image, kW / 2, i)), ToHex(grey[static_cast<std::size_t>(i)])) << "row " << i;
        EXPECT_EQ(ToHex(PixelAt(image, kW - 3, i)), ToHex(grey[static_cast<std::size_t>(i)])) << "row " << i;
    }
    // Dark lines along row 2 (x = 2..W − 3) and column 2 (y = 2..H − 4), a light one along row H − 3.
    for (int x = 3; x <= kW - 3; ++x) {
        // Row 2 is dark from x = 3 on, and row H − 3 is light over the same span; column 2 is dark
        // from y = 3 to H − 4, so the dark lines meet at the upper-left.
        EXPECT_EQ(ToHex(PixelAt(image, x, 2)), "#D1CCC1") << x;
        EXPECT_EQ(ToHex(PixelAt(image, x, kH - 3)), "#F2F1EE") << x;
    }
    for (int y = 3; y <= kH - 4; ++y) EXPECT_EQ(ToHex(PixelAt(image, 2, y)), "#D1CCC1") << y;
    // Pressing leaves the outline on row 1 unchanged.
    EXPECT_EQ(PixelAt(image, kW / 2, 1), kOutline);

    // Releasing brings the face back, checked at its first row.
    SendRelease(button_, {10, 10});
    EXPECT_FALSE(button_.Pressed());
    EXPECT_EQ(ToHex(PixelAt(Grab(button_), 10, 4)), "#F7F7F6");
}

TEST_F(WinXPButtonTest, CaptionIsCentredInTheFontColour)
{
    // At 80 × 32 the ideal centre is x = 40, y = 16.
    button_.resize(80, 32);
    button_.SetFontColor(RGBColor(255, 0, 0));
    button_.SetCaption("OK");
    const QImage image = Grab(button_);
    int left = 1000, right = -1, top = 1000, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A loose test for reddish ink: the caption may be antialiased, and its edge pixels
            // blend red with the face.
            if (c.red() > 200 && c.green() < 120 && c.blue() < 120) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // right stays −1 when no pixel matched, so this fails when the caption left no ink.
    ASSERT_GE(right, left) << "no caption drawn";
    // The ink's box sits in the middle; glyph side bearings and the font's internal leading
    // allow a few pixels either way.
    EXPECT_NEAR((left + right) / 2.0, 40, 3);
    EXPECT_NEAR((top + bottom) / 2.0, 16, 4);
}

// ---- The classic looks ------------------------------------------------------------------------

constexpr TColor kHighlight = RGBColor(255, 0, 0);
// Red highlight and blue shadow differ from each other and from white, so each bevel pixel names
// exactly one of the three.
constexpr TColor kShadow = RGBColor(0, 0, 255);

class ClassicButtonTest : public StyleButtonTest {
protected:
    void SetUp() override
    {
        // KVBS_DEFAULT gives the 3D look unless SetFlat(true) makes it flat.
        Prepare(button_, KVBS_DEFAULT, kW, kH);
        button_.SetHighlightColor(kHighlight);
        button_.SetShadowColor(kShadow);
    }

    static constexpr int kW = 20;
    static constexpr int kH = 10;
    TKorvaneStyleButton button_;
};

// One entry of a bevel table: a position and the colour letter expected there in the raised and in
// the sunken state.
struct BevelPixel {
    int x;
    int y;
    char raised;  // 'h', 's' or '.' (background)
    char sunken;
};

// Maps a table letter to a colour; any letter other than 'h' or 's', such as '.', means
// background.
TColor Expected(char which)
{
    return which == 'h' ? kHighlight : which == 's' ? kShadow : kBackground;
}

TEST_F(ClassicButtonTest, FlatShowsABevelOnlyWhenHoveredOrPressed)
{
    button_.SetFlat(true);
    const QImage rest = Grab(button_);
    // At rest a flat button draws nothing, so every pixel must be background.
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) ASSERT_EQ(PixelAt(rest, x, y), kBackground) << x << "," << y;
    }

    // The bevel around (0, 0, W, H): top row and left column in one colour, except the
    // top-right and bottom-left corners which belong to the bottom row and right column.
    const std::vector<BevelPixel> pixels = {
        {0, 0, 'h', 's'}, {kW - 2, 0, 'h', 's'}, {kW - 1, 0, 's', 'h'}, {0, kH - 2, 'h', 's'},
        {0, kH - 1, 's', 'h'}, {10, kH - 1, 's', 'h'}, {kW - 1, 5, 's', 'h'}, {kW - 1, kH - 1, 's', 'h'},
        {1, 1, '.', '.'}, {kW - 2, kH - 2, '.', '.'}};
    // Hovering gives the raised bevel, and pressing while still hovered gives the sunken one with
    // the letters swapped: (0, 0) is 'h' raised and 's' sunken, and (W − 1, 0) the reverse. (1, 1)
    // and (W − 2, H − 2) show the bevel is one pixel wide.
    SendEnter(button_);
    const QImage hovered = Grab(button_);
    SendPress(button_, {5, 5});
    const QImage pressed = Grab(button_);
    for (const BevelPixel& p : pixels) {
        EXPECT_EQ(PixelAt(hovered, p.x, p.y), Expected(p.raised)) << p.x << "," << p.y;
        EXPECT_EQ(PixelAt(pressed, p.x, p.y), Expected(p.sunken)) << p.x << "," << p.y;
    }

    // Released and then disabled, the flat button draws no frame at (0, 0), even though no leave
    // was sent.
    SendRelease(button_, {5, 5});
    button_.setEnabled(false);
    EXPECT_EQ(PixelAt(Grab(button_), 0, 0), kBackground) << "no frame when disabled";
}

TEST_F(ClassicButtonTest, ThreeDHasAShadowLineInsideTheBevel)
{
    // The shadow line (0, H − 2) → (W − 2, H − 2) → (W − 2, 0) lies under the bevel in both states.
    const std::vector<BevelPixel> pixels = {
        {10, kH - 2, 's', 's'}, {kW - 2, 5, 's', 's'}, {0, kH - 2, 'h', 's'}, {kW - 2, 0, 'h', 's'},
        {10, 0, 'h', 's'}, {0, 5, 'h', 's'}, {10, kH - 1, 's', 'h'}, {kW - 1, 5, 's', 'h'},
        {kW - 1, 0, 's', 'h'}, {5, 5, '.', '.'}, {kW - 3, kH - 3, '.', '.'}};
    // Grabbed without any enter event: the 3D look is raised at rest.
    const QImage raised = Grab(button_);
    EXPECT_FALSE(button_.Hovered()) << "the 3D look does not track hovering";
    // Pressing sinks the bevel, while (10, H − 2) and (W − 2, 5) stay shadow in both states; (W −
    // 3, H − 3) shows nothing is drawn inside that line.
    SendPress(button_, {5, 5});
    const QImage sunken = Grab(button_);
    for (const BevelPixel& p : pixels) {
        EXPECT_EQ(PixelAt(raised, p.x, p.y), Expected(p.raised)) << p.x << "," << p.y;
        EXPECT_EQ(PixelAt(sunken, p.x, p.y), Expected(p.sunken)) << p.x << "," << p.y;
    }
}

TEST_F(ClassicButtonTest, ThreeDWithFocusDrawsTheEdgeBevelShadowAndFocusDots)
{
    // Green, distinct from highlight, shadow and background.
    constexpr TColor kEdge = RGBColor(0, 128, 0);
    button_.SetEdgeColor(kEdge);
    button_.SetDrawFocus(true);
    // Focus needs a shown, active window; processEvents lets the platform deliver the focus change
    // before hasFocus is asked.
    button_.show();
    button_.activateWindow();
    button_.setFocus();
    QApplication::processEvents();
    // Without focus there are no dots, so on such platforms the test is skipped rather than
    // failed.
    if (!button_.hasFocus()) GTEST_SKIP() << "this platform gives no focus to the test window";

    struct Pixel {
        int x;
        int y;
        TColor raised;
        TColor sunken;
    };
    // Inverting a white pixel gives black, so dots read as black and gaps as background: (4, 4)
    // and (6, 4) are dots, while (5, 4) between them and (3, 4) outside are not.
    constexpr TColor kBlack = RGBColor(0, 0, 0);
    // Edge rectangle outside, the bevel one pixel in, the extra shadow line two in (raised only),
    // and the focus rectangle (4, 4, W − 4, H − 4) as inverted dots.
    const Pixel pixels[] = {
        {10, 0, kEdge, kEdge}, {0, 5, kEdge, kEdge}, {kW - 1, 5, kEdge, kEdge}, {10, kH - 1, kEdge, kEdge},
        {10, 1, kHighlight, kShadow}, {1, 5, kHighlight, kShadow}, {kW - 2, 5, kShadow, kShadow},
        {10, kH - 2, kShadow, kShadow}, {10, kH - 3, kShadow, kBackground}, {kW - 3, 4, kShadow, kBackground},
        {4, 4, kBlack, kBlack}, {5, 4, kBackground, kBackground}, {6, 4, kBlack, kBlack},
        {3, 4, kBackground, kBackground}};
    const QImage raised = Grab(button_);
    // Pressed, the edge stays, the bevel's top and left turn to shadow, and the inner shadow line
    // at H − 3 and W − 3 gives way to background.
    SendPress(button_, {5, 5});
    const QImage sunken = Grab(button_);
    for (const Pixel& p : pixels) {
        EXPECT_EQ(ToHex(PixelAt(raised, p.x, p.y)), ToHex(p.raised)) << p.x << "," << p.y;
        EXPECT_EQ(ToHex(PixelAt(sunken, p.x, p.y)), ToHex(p.sunken)) << p.x << "," << p.y;
    }
}

TEST_F(ClassicButtonTest, ParentColorFillsWithTheParentsColour)
{
    TKorvaneWindowControl parent;
    parent.SetColor(RGBColor(1, 2, 3));
    // The child's colour is never set, so ParentColor() is true and the fill uses the parent's
    // RGB(1, 2, 3).
    TKorvaneStyleButton child(&parent);
    child.resize(20, 10);
    child.SetKorvaneButtonStyle(KVBS_WINXP_STYLE_NOFRAME);
    EXPECT_TRUE(child.ParentColor());
    EXPECT_EQ(PixelAt(Grab(child), 5, 5), RGBColor(1, 2, 3));
    // An explicit SetColor turns ParentColor off, and the fill switches to the child's own colour.
    child.SetColor(RGBColor(9, 9, 9));
    EXPECT_FALSE(child.ParentColor());
    EXPECT_EQ(PixelAt(Grab(child), 5, 5), RGBColor(9, 9, 9));
}

TEST_F(ClassicButtonTest, NoFrameDrawsOnlyTheBackground)
{
    // Even hovered and with a caption set, the no-frame look must leave every pixel of the 20 × 10
    // button background.
    button_.SetKorvaneButtonStyle(KVBS_WINXP_STYLE_NOFRAME);
    button_.SetCaption("OK");
    SendEnter(button_);
    const QImage image = Grab(button_);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) ASSERT_EQ(PixelAt(image, x, y), kBackground) << x << "," << y;
    }
}

// ---- Glyphs -----------------------------------------------------------------------------------

constexpr TColor kMagenta = RGBColor(255, 0, 255);

// An 8 × 6 glyph: a one-pixel border in magenta (its top-left colour, so transparent) around a
// solid inside.
QImage Glyph(TColor inside)
{
    // Format_RGB32 carries no alpha, so the border can be see-through only through its colour.
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(ToQColor(kMagenta));
    // The inside is columns 1..6 and rows 1..4; the border is one pixel on every side.
    for (int y = 1; y < 5; ++y) {
        for (int x = 1; x < 7; ++x) image.setPixelColor(x, y, ToQColor(inside));
    }
    return image;
}

// One ink per glyph kind, all distinct from each other and from white, so one pixel tells which
// glyph was drawn.
constexpr TColor kInActiveInk = RGBColor(0, 160, 0);
constexpr TColor kActiveInk = RGBColor(255, 128, 0);
constexpr TColor kClickInk = RGBColor(0, 0, 160);
constexpr TColor kDisableInk = RGBColor(128, 128, 128);

TEST_F(StyleButtonTest, GlyphIsCentredAtTheTopWithHalvesRoundedToEven)
{
    struct Case {
        int width;
        int glyphLeft;
    };
    // (W − 8) / 2: 16 exactly, 16.5 → 16, 17.5 → 18.
    for (const Case c : {Case{40, 16}, Case{41, 16}, Case{43, 18}}) {
        TKorvaneStyleButton button;
        // Flat and at rest, the button draws no bevel, so only the glyph leaves ink; GL_CENTER is
        // needed for the glyph to be drawn at all.
        Prepare(button, KVBS_DEFAULT, c.width, 30);
        button.SetFlat(true);
        button.SetGlyphLayout(GL_CENTER);
        // Puts the glyph's top row at y = 5 and its inside at rows 6..9.
        button.SetTopMargin(5);
        button.SetSurfaceInActiveGlyph(Glyph(kInActiveInk));
        const QImage image = Grab(button);
        // The transparent border shows the background; the inside starts one pixel in.
        EXPECT_EQ(PixelAt(image, c.glyphLeft, 5), kBackground) << c.width;
        // (left + 1, 6) and (left + 6, 9) are the inside's opposite corners; the other three
        // checks are border pixels beside them, so a one-pixel shift either way fails.
        EXPECT_EQ(PixelAt(image, c.glyphLeft + 1, 6), kInActiveInk) << c.width;
        EXPECT_EQ(PixelAt(image, c.glyphLeft + 6, 9), kInActiveInk) << c.width;
        EXPECT_EQ(PixelAt(image, c.glyphLeft, 6), kBackground) << c.width;
        EXPECT_EQ(PixelAt(image, c.glyphLeft + 7, 9), kBackground) << c.width;
        EXPECT_EQ(PixelAt(image, c.glyphLeft + 1, 5), kBackground) << c.width;
    }
}

TEST_F(StyleButtonTest, GlyphIsDrawnOverTheXPFaceOnlyInTheCentreLayout)
{
    TKorvaneStyleButton button;
    Prepare(button, KVBS_WINXP_STYLE, 36, 32);
    button.SetSurfaceInActiveGlyph(Glyph(kInActiveInk));
    // The default layout is GL_NONE, which draws no glyph over the face.
    EXPECT_NE(PixelAt(Grab(button), 15, 6), kInActiveInk) << "GL_NONE does not draw the glyph";
    button.SetGlyphLayout(GL_CENTER);
    const QImage image = Grab(button);
    // GL_CENTER puts the glyph's left at (36 − 8) / 2 = 14: (15, 6) is inside and (14, 6) is on
    // the masked border, which must show row 6 of the face gradient.
    EXPECT_EQ(PixelAt(image, 15, 6), kInActiveInk);
    EXPECT_EQ(ToHex(PixelAt(image, 14, 6)), ToHex(MakeColorGradient(16382714, 15067372, 27)[6]))
        << "the masked border shows the face";
}

TEST_F(StyleButtonTest, XPCaptionPlacementRoundsHalvesToEvenAndTruncatesTheHeightWithoutAGlyph)
{
    // The same caption drawn at whole-pixel positions always leaves the same ink, so its ink box
    // minus the position the rules give must not move while the button's size does. Without a
    // glyph the top is trunc((H − TH) / 2); with a glyph in GL_NONE it is round((H − TH) / 2),
    // halves to even; the left is round((W − TW) / 2) in both.
    QFont font = QApplication::font();
    // Without antialiasing the caption's ink is pure RGB(255, 0, 0), which the exact comparison
    // below relies on.
    font.setStyleStrategy(QFont::NoAntialias);
    const QString caption = QStringLiteral("OK");
    const QFontMetrics metrics(font);
    // With the caption's advance and line height known, dw and dh are exactly W − TW and H − TH.
    const int tw = metrics.horizontalAdvance(caption);
    const int th = metrics.height();
    // std::nearbyint uses the current rounding mode, round-to-nearest-even by default: 21 / 2.0 =
    // 10.5 gives 10, and 23 / 2.0 = 11.5 gives 12.
    auto roundHalf = [](int n) { return static_cast<int>(std::nearbyint(n / 2.0)); };  // to even
    auto truncHalf = [](int n) { return n / 2; };

    std::vector<std::pair<int, int>> offsets;  // ink left and top less the rule's position
    std::vector<std::string> sizes;
    for (const bool withGlyph : {false, true}) {
        // dw 20..23 and dh 9..12 each cover two even and two odd values, so half-pixel positions
        // occur in both directions.
        for (int dw = 20; dw <= 23; ++dw) {
            for (int dh = 9; dh <= 12; ++dh) {
                TKorvaneStyleButton button;
                Prepare(button, KVBS_WINXP_STYLE, tw + dw, th + dh);
                // Both face colours white make the face uniform, so only caption ink is red.
                button.SetWinXPStyleSurfaceStartColor(kBackground);
                button.SetWinXPStyleSurfaceEndColor(kBackground);
                button.SetFont(font);
                button.SetFontColor(RGBColor(255, 0, 0));
                button.SetCaption("OK");
                if (withGlyph) button.SetSurfaceInActiveGlyph(Glyph(kInActiveInk));  // GL_NONE: not drawn
                const QImage image = Grab(button);
                int left = image.width();
                int top = image.height();
                for (int y = 0; y < image.height(); ++y) {
                    for (int x = 0; x < image.width(); ++x) {
                        if (PixelAt(image, x, y) == RGBColor(255, 0, 0)) {
                            left = std::min(left, x);
                            top = std::min(top, y);
                        }
                    }
                }
                ASSERT_LT(left, image.width()) << "no caption drawn";
                // Subtracting the rule's position leaves the ink's offset inside the text box,
                // which stays constant across sizes only if the button used that rule. For
                // example, dh = 11 gives 5 without a glyph and round(5.5) = 6 with one.
                offsets.push_back({left - roundHalf(dw), top - (withGlyph ? roundHalf(dh) : truncHalf(dh))});
                sizes.push_back((withGlyph ? "glyph " : "no glyph ") + std::to_string(tw + dw) + " x " +
                                std::to_string(th + dh));
            }
        }
    }
    // All 2 × 4 × 4 = 32 results are compared with the first one (no glyph, tw + 20 by th + 9).
    for (std::size_t i = 1; i < offsets.size(); ++i) {
        EXPECT_EQ(offsets[i], offsets[0]) << sizes[i] << " against " << sizes[0];
    }
}

// One row of the glyph-selection table: which of the four glyphs are set, and the letters expected
// in four states.
struct GlyphCase {
    const char* what;
    bool active, inActive, click, disable;
    const char* states;  // expected ink at rest, hovered, pressed, disabled: I A C D or . (none)
};

class GlyphSelectionTest : public StyleButtonTest, public ::testing::WithParamInterface<GlyphCase> {};

TEST_P(GlyphSelectionTest, ShowsTheGlyphOfTheState)
{
    const GlyphCase& c = GetParam();
    TKorvaneStyleButton button;
    // 30 × 30 and flat, so no bevel shows at rest and the centred glyph's left is (30 − 8) / 2 =
    // 11.
    Prepare(button, KVBS_DEFAULT, 30, 30);
    button.SetFlat(true);
    button.SetGlyphLayout(GL_CENTER);
    if (c.active) button.SetSurfaceActiveGlyph(Glyph(kActiveInk));
    if (c.inActive) button.SetSurfaceInActiveGlyph(Glyph(kInActiveInk));
    if (c.click) button.SetSurfaceClickGlyph(Glyph(kClickInk));
    if (c.disable) button.SetSurfaceDisableGlyph(Glyph(kDisableInk));

    // '?' marks any colour that is neither glyph ink nor background, so a bevel or blended pixel
    // fails visibly.
    auto shown = [&button] {
        const TColor ink = PixelAt(Grab(button), 13, 6);  // inside the glyph (left 11, top 4)
        return ink == kInActiveInk ? 'I' : ink == kActiveInk ? 'A' : ink == kClickInk ? 'C'
             : ink == kDisableInk  ? 'D' : ink == kBackground ? '.' : '?';
    };
    std::string states;
    states += shown();
    SendEnter(button);
    states += shown();
    SendPress(button, {5, 5});
    states += shown();
    // The fourth state is reached only after release and leave, so neither hover nor press can mix
    // into the disabled look.
    SendRelease(button, {5, 5});
    SendLeave(button);
    button.setEnabled(false);
    states += shown();
    EXPECT_EQ(states, c.states) << c.what;
}

// For example, with active, inactive and disable glyphs but no click glyph, pressing shows the
// active one, giving IAAD. With no inactive glyph, nothing shows at rest or when disabled, even
// though a disable glyph is set.
INSTANTIATE_TEST_SUITE_P(Cases, GlyphSelectionTest,
    ::testing::Values(GlyphCase{"inactive only", false, true, false, false, "III."},
                      GlyphCase{"all four", true, true, true, true, "IACD"},
                      GlyphCase{"no click glyph: pressed shows the active one", true, true, false, true, "IAAD"},
                      GlyphCase{"disable glyph without an inactive one", true, false, true, true, ".AC."},
                      GlyphCase{"none", false, false, false, false, "...."}),
    [](const auto& info) { return CaseName(info.param.what); });

TEST_F(StyleButtonTest, ClearingAGlyphRemovesIt)
{
    TKorvaneStyleButton button;
    button.SetSurfaceInActiveGlyph(Glyph(kInActiveInk));
    EXPECT_EQ(button.CurrentGlyph(), TKorvaneStyleButton::TGlyphKind::InActive);
    // A null QImage clears the glyph, and CurrentGlyph falls back to None.
    button.SetSurfaceInActiveGlyph(QImage());
    EXPECT_EQ(button.CurrentGlyph(), TKorvaneStyleButton::TGlyphKind::None);
}

// ---- Clicks -----------------------------------------------------------------------------------

TEST_F(StyleButtonTest, OnlyALeftReleaseOverTheButtonClicks)
{
    // Each case presses at (10, 10) with its button on a new 36 × 32 button, then releases at its
    // point.
    struct Case {
        const char* what;
        Qt::MouseButton button;
        QPoint release;
        int clicks;
    };
    // The far edges count: a release at (36, 32), one past the last pixel (35, 31), still clicks,
    // while x = 37 and y = −1 do not.
    const Case cases[] = {
        {"left, inside", Qt::LeftButton, {10, 10}, 1},
        {"left, on the far edges (included)", Qt::LeftButton, {36, 32}, 1},
        {"left, on the near edges", Qt::LeftButton, {0, 0}, 1},
        {"left, outside", Qt::LeftButton, {37, 10}, 0},
        {"left, above", Qt::LeftButton, {10, -1}, 0},
        {"right, inside", Qt::RightButton, {10, 10}, 0},
        {"middle, inside", Qt::MiddleButton, {10, 10}, 0},
    };
    for (const Case& c : cases) {
        TKorvaneStyleButton button;
        Prepare(button, KVBS_WINXP_STYLE, 36, 32);
        int clicks = 0;
        button.OnClick = [&](TKorvaneWindowControl* sender) {
            EXPECT_EQ(sender, &button);
            // OnClick runs only after the pressed state has been cleared.
            EXPECT_FALSE(button.Pressed()) << "released before OnClick";
            ++clicks;
        };
        SendPress(button, {10, 10}, c.button);
        // Any of the three buttons sets Pressed, but only the left one can click.
        EXPECT_TRUE(button.Pressed()) << c.what;
        SendRelease(button, c.release, c.button);
        EXPECT_EQ(clicks, c.clicks) << c.what;
        EXPECT_FALSE(button.Pressed()) << c.what;
    }
}

TEST_F(StyleButtonTest, SideButtonsNeitherPressNorClick)
{
    // The window system reports only the left, right and middle buttons to a control.
    for (const Qt::MouseButton side : {Qt::BackButton, Qt::ForwardButton}) {
        TKorvaneStyleButton button;
        Prepare(button, KVBS_WINXP_STYLE, 36, 32);
        std::vector<std::string> events;
        // Each callback records its event; none may fire for a side button.
        button.OnMouseDown = [&](TKorvaneWindowControl*, TMouseButton, TShiftState, int, int) {
            events.push_back("down");
        };
        button.OnMouseUp = [&](TKorvaneWindowControl*, TMouseButton, TShiftState, int, int) { events.push_back("up"); };
        button.OnClick = [&](TKorvaneWindowControl*) { events.push_back("click"); };
        SendPress(button, {10, 10}, side);
        // A side-button press does not set Pressed either.
        EXPECT_FALSE(button.Pressed()) << side;
        SendRelease(button, {10, 10}, side);
        EXPECT_TRUE(events.empty()) << side << ": " << (events.empty() ? "" : events.front());
    }
}

TEST_F(StyleButtonTest, EnterAndLeaveAreReported)
{
    // Not prepared, so the button keeps the default 3D look.
    TKorvaneStyleButton button;
    std::vector<std::string> events;
    button.OnMouseEnter = [&](TKorvaneWindowControl*) { events.push_back("enter"); };
    button.OnMouseLeave = [&](TKorvaneWindowControl*) { events.push_back("leave"); };
    SendEnter(button);
    EXPECT_FALSE(button.Hovered()) << "the 3D look does not track hovering";
    SendLeave(button);
    // Once flat, hovering is tracked; the callbacks fire in both looks, giving four events in
    // order.
    button.SetFlat(true);
    SendEnter(button);
    EXPECT_TRUE(button.Hovered());
    SendLeave(button);
    EXPECT_FALSE(button.Hovered());
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "leave", "enter", "leave"}));
}

}  // namespace
