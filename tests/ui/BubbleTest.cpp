/*
 * Unit tests for the speech bubble TForm_Msg, built off-screen against a VirtualEventLoop, so time
 * moves only through Advance, and a RecordingCommands controller that records each command a click
 * sends. The BubbleTest fixture sets the global Config's font and colours for every test.
 * Parameterised suites check the balloon's mask and outline pixel by pixel for both tail sides,
 * its placement beside a character window inside a work area, and each icon button's place, hint
 * and command. Other tests cover the glyph art, the program icon, label typing and fonts,
 * dragging, and the translucency-to-alpha rounding.
 */
#include "ui/bubble/UnitFukidashi.h"

#include "RecordingCommands.h"
#include "UiTestSupport.h"

#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"
#include "testdoubles/VirtualEventLoop.h"
#include "ui/art/BubbleArt.h"
#include "ui/controls/KorvaneStyleButton.h"
#include "ui/controls/KorvaneTalkMessageLabel.h"

#include <QApplication>
#include <QFontInfo>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int W = TForm_Msg::kClientWidth;
constexpr int H = TForm_Msg::kClientHeight;
// Balloon and frame colours differ clearly, so a pixel check can tell the outline from the fill.
const TColor kBalloon = Hex("#FFF2B8");
const TColor kFrame = Hex("#766100");

class BubbleTest : public WidgetTest {
protected:
    BubbleTest()
    {
        // This body runs after bubble_ is constructed; the font still takes effect because the
        // bubble reads Config's font at each show.
        Config = {};
        Config.FontName.Assign(cp932::Text("ＭＳ Ｐゴシック"));
        Config.FontSize = 9;
        bubble_.SetColors(kBalloon, kFrame, Hex("#112233"));
    }

    // Members are built in declaration order, so loop_ and commands_ must stay above bubble_,
    // which is constructed from them.
    VirtualEventLoop loop_;
    RecordingCommands commands_;
    TForm_Msg bubble_{loop_, &commands_};
};

// ---- Shape and painting -----------------------------------------------------------------------

struct ShapeCase {
    TBalloonTail tail;
    // The tail's three vertices as TailPoints returns them: upper base corner, tip, lower base
    // corner.
    std::array<QPoint, 3> points;
    // The label's x: 8 with the tail on the right, 20 with it on the left, shifted 12 past the
    // tail.
    int labelLeft;
    int bodyLeft;   // outline column on the body's left edge
    int bodyRight;  // outline column on the body's right edge
    QPoint tip;     // the tail's outermost pixel
    int tailSide;   // +1: the tail grows rightwards from the body, −1 leftwards
};

class ShapeTest : public BubbleTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ShapeTest, RegionAndOutlineAgreePixelForPixel)
{
    const ShapeCase& c = GetParam();
    // Switching to the other side first makes the next call a real change from whichever side was
    // current, including the created right tail.
    bubble_.SetBalloonTail(BT_LEFT == c.tail ? BT_RIGHT : BT_LEFT);
    bubble_.SetBalloonTail(c.tail);
    EXPECT_EQ(bubble_.TailPoints(), c.points);
    EXPECT_EQ(bubble_.KorvaneTalkMessageLabel1->x(), c.labelLeft);

    const QRegion mask = bubble_.mask();
    // The live mask must be the same region that the static BalloonRegion computes, which the
    // on-screen tests also use.
    EXPECT_EQ(mask, TForm_Msg::BalloonRegion(c.tail, W, H));
    const QImage image = Grab(bubble_);

    // Every pixel on the shape's edge is outline: nothing of the inside and no gap shows there.
    int edgePixels = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            if (!mask.contains(QPoint(x, y))) continue;
            // An edge pixel is inside the mask with a 4-neighbour outside it, or lies on the
            // window's border.
            const bool edge = !mask.contains(QPoint(x - 1, y)) || !mask.contains(QPoint(x + 1, y)) ||
                              !mask.contains(QPoint(x, y - 1)) || !mask.contains(QPoint(x, y + 1)) ||
                              x == 0 || y == 0 || x == W - 1 || y == H - 1;
            if (!edge) continue;
            ++edgePixels;
            // ASSERT stops at the first bad pixel, so one broken edge does not flood the log with
            // failures.
            ASSERT_EQ(ToHex(PixelAt(image, x, y)), ToHex(kFrame)) << "edge pixel " << x << "," << y;
        }
    }
    // The lower bound is the window's perimeter less 200 for the rounded corners and the tail; an
    // empty or mostly lost outline falls short.
    EXPECT_GT(edgePixels, 2 * (W + H) - 200);

    // The outline shows three pixels of the five-pixel pen on every side.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ToHex(PixelAt(image, W / 2, i)), ToHex(kFrame)) << "top " << i;
        EXPECT_EQ(ToHex(PixelAt(image, W / 2, H - 1 - i)), ToHex(kFrame)) << "bottom " << i;
        EXPECT_EQ(ToHex(PixelAt(image, c.bodyLeft + i, 60)), ToHex(kFrame)) << "left " << i;
        EXPECT_EQ(ToHex(PixelAt(image, c.bodyRight - i, 60)), ToHex(kFrame)) << "right " << i;
    }
    // The fourth pixel in from each side is already fill, so the outline is exactly three pixels
    // thick there.
    EXPECT_EQ(ToHex(PixelAt(image, W / 2, 3)), ToHex(kBalloon));
    EXPECT_EQ(ToHex(PixelAt(image, c.bodyLeft + 3, 60)), ToHex(kBalloon));
    EXPECT_EQ(ToHex(PixelAt(image, c.bodyRight - 3, 60)), ToHex(kBalloon));

    // The tail: its tip is in the shape and outlined, its inside open to the body.
    const int bodyEdge = c.tailSide > 0 ? c.bodyRight : c.bodyLeft;
    EXPECT_TRUE(mask.contains(c.tip));
    // Three pixels above and below the tip are outside the shape, so the tail narrows to a point.
    EXPECT_FALSE(mask.contains(c.tip + QPoint(0, -3)));
    EXPECT_FALSE(mask.contains(c.tip + QPoint(0, 3)));
    EXPECT_EQ(ToHex(PixelAt(image, c.tip.x(), c.tip.y())), ToHex(kFrame));
    // Row 23 is the tip's row; one pixel into the tail and the body's edge column there are both
    // fill, while row 60 on that column is outline.
    EXPECT_EQ(ToHex(PixelAt(image, bodyEdge + 4 * c.tailSide, 23)), ToHex(kBalloon)) << "inside the tail";
    EXPECT_EQ(ToHex(PixelAt(image, bodyEdge, 23)), ToHex(kBalloon)) << "the outline is open at the tail";
    EXPECT_EQ(ToHex(PixelAt(image, bodyEdge, 60)), ToHex(kFrame)) << "and closed below it";
    // The corner of the rounded body lies outside the shape.
    EXPECT_FALSE(mask.contains(QPoint(c.bodyLeft, 0)));
    EXPECT_FALSE(mask.contains(QPoint(c.bodyRight, H - 1)));
    EXPECT_TRUE(mask.contains(QPoint(c.bodyLeft + 16, 0)));
}

// With the tail on the right the body spans columns 0 to W − 13 and the tip is the last column, W
// − 1; with it on the left the mirror puts the body at 12 to W − 1 and the tip at column 0.
INSTANTIATE_TEST_SUITE_P(Sides, ShapeTest, ::testing::Values(
    ShapeCase{BT_RIGHT, {QPoint(W - 13, 15), QPoint(W, 23), QPoint(W - 13, 31)}, 8, 0, W - 13, QPoint(W - 1, 23), +1},
    ShapeCase{BT_LEFT, {QPoint(13, 15), QPoint(0, 23), QPoint(13, 31)}, 20, 12, W - 1, QPoint(0, 23), -1}),
    [](const auto& info) { return info.param.tail == BT_RIGHT ? "TailRight" : "TailLeft"; });

// A new bubble is hidden, client-sized, and shows the close button (6) rather than OK (1).
TEST_F(BubbleTest, CreatedWithTheTailOnTheRightAndHidden)
{
    EXPECT_EQ(bubble_.BalloonTail(), BT_RIGHT);
    EXPECT_FALSE(bubble_.IsMessageWindowVisible());
    EXPECT_EQ(bubble_.size(), QSize(W, H));
    EXPECT_FALSE(bubble_.KorvaneStyleButton1->isVisibleTo(&bubble_));
    EXPECT_TRUE(bubble_.KorvaneStyleButton6->isVisibleTo(&bubble_));
}

TEST_F(BubbleTest, NeverTakesTheFocusAndStaysOnTop)
{
    EXPECT_TRUE(bubble_.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(bubble_.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(bubble_.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(bubble_.windowFlags() & Qt::FramelessWindowHint);
}

// Pixel (200,1) lies on the outline and (200,40) in the fill; (24,68) is the Mailer button's
// top-left corner.
TEST_F(BubbleTest, ColoursOfTheSettingsRepaintTheBubble)
{
    bubble_.SetColors(Hex("#3D3A3F"), Hex("#D4D5D8"), Hex("#FFFFFF"));
    const QImage image = Grab(bubble_);
    EXPECT_EQ(ToHex(PixelAt(image, 200, 1)), "#D4D5D8");
    EXPECT_EQ(ToHex(PixelAt(image, 200, 40)), "#3D3A3F");
    // The buttons' rounded corners show the bubble's colour.
    EXPECT_EQ(ToHex(PixelAt(image, 24, 68)), "#3D3A3F");
    EXPECT_EQ(bubble_.KorvaneTalkMessageLabel1->FontColor(), Hex("#FFFFFF"));
}

// ---- Placement --------------------------------------------------------------------------------

struct PlacementCase {
    const char* name;
    QRect character;
    QRect workArea;
    TBalloonTail tail;
    QPoint position;
};

class PlacementTest : public BubbleTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, BesideTheCharacterInsideTheWorkArea)
{
    const PlacementCase& c = GetParam();
    bubble_.PlaceMessageWindow(c.character, c.workArea);
    EXPECT_EQ(bubble_.BalloonTail(), c.tail);
    EXPECT_EQ(bubble_.pos(), c.position);
}

// The placement numbers imply W = 468: with the tail on the right the bubble sits at
// character.left − 468, as in NearTheBottom, where 900 − 468 = 432.
const QRect kScreen(0, 0, 1280, 1024);
// Tail left means the bubble goes right of the character at its right edge + 1, for example 300 +
// 120 + 1 = 421. Tail right applies when left − 468 is still ≥ the work area's left: 568 − 468 =
// 100 fits, while 500 − 468 = 32 < 100 does not. Vertically, NearTheBottom is clamped to 1000 −
// 895 = 105 from the bottom, and UnderATopPanel to y = 30.
INSTANTIATE_TEST_SUITE_P(Cases, PlacementTest, ::testing::Values(
    // No room on the left (300 − 468 < 0): right of the character, one pixel apart.
    PlacementCase{"NoRoomOnTheLeft", QRect(300, 200, 120, 150), kScreen, BT_LEFT, QPoint(421, 200)},
    // Exactly room: the tail's tip touches the character's left edge.
    PlacementCase{"ExactlyRoom", QRect(468, 200, 120, 150), kScreen, BT_RIGHT, QPoint(0, 200)},
    // A panel on the left: room is measured from the work area, not from x = 0.
    PlacementCase{"PanelOnTheLeftNoRoom", QRect(500, 200, 120, 150), QRect(100, 0, 1180, 1024), BT_LEFT,
                  QPoint(621, 200)},
    PlacementCase{"PanelOnTheLeftRoom", QRect(568, 200, 120, 150), QRect(100, 0, 1180, 1024), BT_RIGHT,
                  QPoint(100, 200)},
    // A second screen left of the first, at negative coordinates.
    PlacementCase{"ScreenAtNegativeX", QRect(-1000, 300, 120, 150), QRect(-1280, 0, 1280, 1024), BT_LEFT,
                  QPoint(-879, 300)},
    PlacementCase{"ScreenAtNegativeXRoom", QRect(-700, 300, 120, 150), QRect(-1280, 0, 1280, 1024), BT_RIGHT,
                  QPoint(-1168, 300)},
    // Kept inside the work area vertically: a character at the bottom, a panel at the top.
    PlacementCase{"NearTheBottom", QRect(900, 960, 120, 150), QRect(0, 0, 1280, 1000), BT_RIGHT, QPoint(432, 895)},
    PlacementCase{"UnderATopPanel", QRect(900, 10, 120, 150), QRect(0, 30, 1280, 994), BT_RIGHT, QPoint(432, 30)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BubbleTest, MovingAcrossTheLeftPartFlipsTheTailOnlyAtTheEdge)
{
    std::vector<TBalloonTail> sides;
    // Going 468 → 467 flips the tail to the left, and going back 467 → 468 flips it right again;
    // the side depends only on the current position, with no lag on the way back.
    for (int left : {600, 500, 468, 467, 300, 467, 468}) {
        bubble_.PlaceMessageWindow(QRect(left, 100, 120, 150), kScreen);
        sides.push_back(bubble_.BalloonTail());
    }
    EXPECT_EQ(sides, (std::vector<TBalloonTail>{BT_RIGHT, BT_RIGHT, BT_RIGHT, BT_LEFT, BT_LEFT, BT_LEFT, BT_RIGHT}));
}

TEST_F(BubbleTest, FollowsTheCharacterWhenItMoves)
{
    QWidget character(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    character.setGeometry(800, 300, 120, 150);
    character.show();
    // While followed, each move of the character re-places the bubble, here at 900 − W with the
    // tail on the right. After FollowCharacter(nullptr) a move leaves it where it was.
    bubble_.FollowCharacter(&character);
    character.move(900, 400);
    QApplication::processEvents();
    EXPECT_EQ(bubble_.pos(), QPoint(900 - W, 400));
    bubble_.FollowCharacter(nullptr);
    character.move(700, 400);
    QApplication::processEvents();
    EXPECT_EQ(bubble_.pos(), QPoint(900 - W, 400));
}

TEST_F(BubbleTest, ACharacterWindowThatGoesFirstIsLetGo)
{
    auto character = std::make_unique<QWidget>();
    bubble_.FollowCharacter(character.get());
    // Nothing is asserted: the test fails only by crashing if the bubble touches the destroyed
    // widget when unfollowing.
    character.reset();
    bubble_.FollowCharacter(nullptr);  // and the bubble's own end touches nothing of it
}

// ---- Buttons ----------------------------------------------------------------------------------

struct ButtonCase {
    const char* name;
    // A pointer to member, so each case names which of the bubble's buttons it checks.
    TKorvaneStyleButton* TForm_Msg::*button;
    QRect geometry;
    const char* hint;
    const char* command;  // what a click gives the controller
};

class ButtonTest : public BubbleTest, public ::testing::WithParamInterface<ButtonCase> {};

void Click(QWidget& widget)
{
    const QPoint middle(widget.width() / 2, widget.height() / 2);
    SendPress(widget, middle);
    SendRelease(widget, middle);
}

TEST_P(ButtonTest, PlaceHintGlyphAndCommand)
{
    const ButtonCase& c = GetParam();
    // `.*` applies the member pointer to this bubble's instance.
    TKorvaneStyleButton& button = *(bubble_.*c.button);
    EXPECT_EQ(button.geometry(), c.geometry);
    EXPECT_EQ(button.KorvaneButtonStyle(), KVBS_WINXP_STYLE);
    EXPECT_EQ(button.GlyphLayout(), GL_CENTER);
    EXPECT_EQ(cp932::ToUtf8(button.Hint()), c.hint);
    // The hint is turned on only when its text is non-empty; the Minimize case has none.
    EXPECT_EQ(button.ShowHint(), *c.hint != '\0');
    EXPECT_EQ(button.SurfaceInActiveGlyph().size(), QSize(24, 24));
    bubble_.ShowMessageWindow();
    Click(button);
    // Comparing the whole vector requires exactly one command per click.
    EXPECT_EQ(commands_.Calls, std::vector<std::string>{c.command});
}

// The five left buttons sit 40 pixels apart from x = 24; Minimize stands alone at 372.
INSTANTIATE_TEST_SUITE_P(IconButtons, ButtonTest, ::testing::Values(
    ButtonCase{"Mailer", &TForm_Msg::KorvaneStyleButton4, QRect(24, 68, 36, 32), "メーラーを起動します", "MailerRequested"},
    ButtonCase{"CheckNow", &TForm_Msg::KorvaneStyleButton8, QRect(64, 68, 36, 32), "今すぐにメールをチェックする", "CheckNow"},
    ButtonCase{"EventLog", &TForm_Msg::KorvaneStyleButton5, QRect(104, 68, 36, 32), "情報を表示します", "ShowEventLog"},
    ButtonCase{"Settings", &TForm_Msg::KorvaneStyleButton2, QRect(144, 68, 36, 32), "設定ダイアログを表示します", "EditSettings"},
    ButtonCase{"Exit", &TForm_Msg::KorvaneStyleButton3, QRect(184, 68, 36, 32), "アプリケーションを終了します", "ConfirmExit"},
    ButtonCase{"Minimize", &TForm_Msg::KorvaneStyleButton7, QRect(372, 68, 36, 32), "", "MinimizeToTray"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BubbleTest, CloseButtonClosesTheBubble)
{
    bubble_.ShowMessageWindow();
    Click(*bubble_.KorvaneStyleButton6);
    EXPECT_FALSE(bubble_.IsMessageWindowVisible());
    // Closing is handled by the bubble itself and sends the controller nothing.
    EXPECT_TRUE(commands_.Calls.empty());
    EXPECT_EQ(cp932::ToUtf8(bubble_.KorvaneStyleButton6->Hint()), "メッセージウィンドウを閉じます");
}

TEST_F(BubbleTest, OkHidesItselfClosesTheBubbleThenStopsTheSound)
{
    EXPECT_EQ(bubble_.KorvaneStyleButton1->geometry(), QRect(352, 40, 97, 25));
    EXPECT_EQ(bubble_.KorvaneStyleButton1->Caption(), "OK");
    bubble_.SetOkButtonVisible(true);
    bubble_.ShowMessageWindow();
    EXPECT_TRUE(bubble_.KorvaneStyleButton1->isVisible());
    EXPECT_FALSE(bubble_.KorvaneStyleButton6->isVisible());
    std::vector<std::string> seen;
    // Cleared so that only the OK click's commands are compared.
    commands_.Calls.clear();
    Click(*bubble_.KorvaneStyleButton1);
    EXPECT_EQ(commands_.Calls, std::vector<std::string>{"StopSound"});
    EXPECT_FALSE(bubble_.IsMessageWindowVisible());
    // The next bubble shows the close button again.
    bubble_.ShowMessageWindow();
    EXPECT_FALSE(bubble_.KorvaneStyleButton1->isVisible());
    EXPECT_TRUE(bubble_.KorvaneStyleButton6->isVisible());
}

TEST_F(BubbleTest, GlyphsAreDrawnOnTheKeyColourThatTheButtonMakesTransparent)
{
    for (auto which : {TBubbleGlyph::Mailer, TBubbleGlyph::CheckNow, TBubbleGlyph::EventLog, TBubbleGlyph::Settings,
                       TBubbleGlyph::Exit, TBubbleGlyph::Minimize, TBubbleGlyph::Close}) {
        const QImage glyph = BubbleGlyph(which);
        ASSERT_EQ(glyph.size(), QSize(kGlyphSize, kGlyphSize));
        // The top-left pixel is always background, drawn in the key colour.
        EXPECT_EQ(PixelAt(glyph, 0, 0), kGlyphKeyColor);
        int key = 0;
        for (int y = 0; y < kGlyphSize; ++y) {
            for (int x = 0; x < kGlyphSize; ++x) key += PixelAt(glyph, x, y) == kGlyphKeyColor;
        }
        // The drawing covers the middle and leaves a background around it.
        EXPECT_GT(key, 30);
        EXPECT_LT(key, kGlyphSize * kGlyphSize / 2);
        EXPECT_NE(PixelAt(glyph, 12, 12), kGlyphKeyColor);
    }
    // On the button the key colour is gone: the face shows where the picture has no drawing.
    const QImage button = Grab(*bubble_.KorvaneStyleButton6);
    // This 24-by-24 block is where the glyph lies on the button; none of its key colour may
    // survive there.
    for (int y = 4; y < 28; ++y) {
        for (int x = 6; x < 30; ++x) ASSERT_NE(PixelAt(button, x, y), kGlyphKeyColor) << x << "," << y;
    }
    // A background pixel of the glyph matches the face just outside it, so the transparency shows
    // the face through.
    EXPECT_EQ(ToHex(PixelAt(button, 6, 5)), ToHex(PixelAt(button, 5, 5)));
}

// The pictures show what the buttons are known by: counted by hue over the drawing's clearly
// coloured pixels (the key colour left out).
struct GlyphSubject {
    const char* name;
    TBubbleGlyph glyph;
    std::vector<std::pair<const char*, int>> atLeast;  // hue family, pixels
};

const char* HueFamily(QColor colour)
{
    // Washed-out or dark pixels count for no family. The gaps between the ranges (20–38, 70–80,
    // 160–185, 250–330) go to "other", so a hue of 30 counts as neither red nor yellow.
    if (colour.hsvSaturationF() < 0.35 || colour.valueF() < 0.35) return "none";
    const int hue = colour.hsvHue();
    if (hue < 20 || hue >= 330) return "red";
    if (hue >= 38 && hue < 70) return "yellow";
    if (hue >= 80 && hue < 160) return "green";
    if (hue >= 185 && hue < 250) return "blue";
    return "other";
}

class GlyphSubjectTest : public BubbleTest, public ::testing::WithParamInterface<GlyphSubject> {};

TEST_P(GlyphSubjectTest, ColoursOfTheSubject)
{
    const GlyphSubject& c = GetParam();
    const QImage glyph = BubbleGlyph(c.glyph);
    std::map<std::string, int> counts;
    for (int y = 0; y < kGlyphSize; ++y) {
        for (int x = 0; x < kGlyphSize; ++x) {
            if (PixelAt(glyph, x, y) == kGlyphKeyColor) continue;
            ++counts[HueFamily(glyph.pixelColor(x, y))];
        }
    }
    // operator[] yields 0 for a family never seen, so a missing colour fails the check instead of
    // being skipped.
    for (const auto& [family, pixels] : c.atLeast) EXPECT_GE(counts[family], pixels) << family;
}

INSTANTIATE_TEST_SUITE_P(Glyphs, GlyphSubjectTest, ::testing::Values(
    GlyphSubject{"CheckNowYellowBolt", TBubbleGlyph::CheckNow, {{"yellow", 8}}},
    GlyphSubject{"EventLogBlueBalloon", TBubbleGlyph::EventLog, {{"blue", 80}}},
    GlyphSubject{"SettingsGreenAndYellowGears", TBubbleGlyph::Settings, {{"green", 60}, {"yellow", 20}}},
    GlyphSubject{"ExitRedSquare", TBubbleGlyph::Exit, {{"red", 120}}},
    GlyphSubject{"MinimizeBlueSquare", TBubbleGlyph::Minimize, {{"blue", 120}}},
    GlyphSubject{"CloseBlueSquare", TBubbleGlyph::Close, {{"blue", 120}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BubbleTest, ProgramIconHasEverySizeATrayAsks)
{
    const QIcon icon = ProgramIcon();
    // Each size must be rendered exactly, with a transparent corner and an opaque centre.
    for (int size : {16, 22, 24, 32, 48, 64}) {
        EXPECT_EQ(icon.pixmap(size, size).size(), QSize(size, size)) << size;
        const QImage image = icon.pixmap(size, size).toImage();
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "transparent corner at " << size;
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << "opaque middle at " << size;
    }
}

// ---- Label, font, dragging, translucency ------------------------------------------------------

TEST_F(BubbleTest, LabelEventsAndTheFontOfTheSettingsAtEveryShow)
{
    auto* label = bubble_.KorvaneTalkMessageLabel1;
    EXPECT_EQ(label->geometry(), QRect(8, 12, 433, 53));
    EXPECT_TRUE(label->TransParent());
    EXPECT_TRUE(label->WordWrap());
    EXPECT_EQ(label->MessageSpeed(), 50);
    EXPECT_EQ(label->MessageAfterDelay(), 500);

    std::vector<std::string> events;
    // Each handler also checks that the sender passed is this bubble.
    bubble_.OnStartMessage = [&](TForm_Msg* sender) { events.push_back(sender == &bubble_ ? "start" : "?"); };
    bubble_.OnEndMessage = [&](TForm_Msg* sender) { events.push_back(sender == &bubble_ ? "end" : "?"); };
    bubble_.TalkMessage(cp932::Text("新着"));
    // Only virtual time moves the typing; both start and end events must arrive within 600 ms of
    // it.
    loop_.Advance(600);
    EXPECT_EQ(events, (std::vector<std::string>{"start", "end"}));
    EXPECT_EQ(label->Caption(), cp932::Text("新着"));
    // SetMessageText sets the caption at once, with no typing and no Advance.
    bubble_.SetMessageText(cp932::Text("すぐ"));
    EXPECT_EQ(label->Caption(), cp932::Text("すぐ"));

    // The font is read from Config at each show, so a change made while the bubble is closed takes
    // effect on the next ShowMessageWindow.
    Config.FontName.Assign("Serif Test");
    Config.FontSize = 14;
    bubble_.ShowMessageWindow();
    EXPECT_EQ(label->font().family(), "Serif Test");
    EXPECT_EQ(label->font().pointSize(), 14);
    bubble_.CloseMessageWindow();
    Config.FontSize = 11;
    bubble_.ShowMessageWindow();
    EXPECT_EQ(label->font().pointSize(), 11);
}

// The stored default face is a Windows font; the bubble shows it in the Japanese proportional
// Gothic that stands in for it, whoever else has or has not set that up.
TEST_F(BubbleTest, TheStoredDefaultFaceShowsAsAJapaneseGothic)
{
    bubble_.ShowMessageWindow();
    // QFontInfo reports the face actually resolved, not the requested name; the stored default
    // face must resolve to IPAPGothic.
    EXPECT_EQ(QFontInfo(bubble_.KorvaneTalkMessageLabel1->font()).family(), "IPAPGothic");
    EXPECT_EQ(QFontInfo(bubble_.font()).family(), "IPAPGothic") << "the OK button's caption";
}

TEST_F(BubbleTest, HelpIsTypedAndShown)
{
    bubble_.ShowHelpMessage(cp932::Text("ヘルプ"));
    EXPECT_TRUE(bubble_.IsMessageWindowVisible());
    loop_.Advance(150);
    EXPECT_EQ(bubble_.KorvaneTalkMessageLabel1->Caption(), cp932::Text("ヘルプ"));
}

TEST_F(BubbleTest, DraggingTheLabelOrTheSurfaceMovesTheBubble)
{
    // Without a window manager's move loop the bubble follows the mouse itself.
    bubble_.move(300, 300);
    bubble_.ShowMessageWindow();
    auto* label = bubble_.KorvaneTalkMessageLabel1;
    const QPoint start(20, 20);
    // A right-button drag on the label moves the window by the mouse's offset: (300,300) + (30,40)
    // = (330,340).
    SendPress(*label, start, Qt::RightButton);
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(30, 40)),
                     QPointF(label->mapToGlobal(start + QPoint(30, 40))), Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(label, &move);
    SendRelease(*label, start + QPoint(30, 40), Qt::RightButton);
    EXPECT_EQ(bubble_.pos(), QPoint(330, 340));

    // A left-button drag on the bubble's surface does the same: from x 230 to 220, the bubble
    // moves 10 pixels left, to 320.
    SendPress(bubble_, QPoint(230, 5));
    QMouseEvent surfaceMove(QEvent::MouseMove, QPointF(220, 5), QPointF(bubble_.mapToGlobal(QPoint(220, 5))),
                            Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&bubble_, &surfaceMove);
    SendRelease(bubble_, QPoint(220, 5));
    EXPECT_EQ(bubble_.pos(), QPoint(320, 340));
}

TEST_F(BubbleTest, TranslucencyRoundsHalvesToEven)
{
    // Alpha is 255 × (100 − percent) / 100 with halves rounded to even: 50 gives 127.5 → 128, 30
    // gives 178.5 → 178, 70 gives 76.5 → 76, and 10 gives 229.5 → 230.
    const std::vector<std::pair<int, int>> cases = {{0, 255}, {1, 252}, {10, 230}, {25, 191}, {30, 178}, {50, 128},
                                                    {70, 76}, {75, 64}, {90, 26}, {99, 3}, {100, 0}};
    for (const auto& [percent, alpha] : cases) {
        bubble_.SetMessageTranslucency(percent);
        EXPECT_EQ(bubble_.MessageAlpha(), alpha) << percent;
    }
}

}  // namespace
