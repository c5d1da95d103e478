// The new mails' detail lines in the speech bubble, offscreen.
#include "ui/bubble/UnitFukidashi.h"

#include "RecordingCommands.h"
#include "UiTestSupport.h"

#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"
#include "testdoubles/VirtualEventLoop.h"
#include "ui/controls/KorvaneStyleButton.h"
#include "ui/controls/KorvaneTalkMessageLabel.h"
#include "ui/controls/KorvaneWindowControl.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int W = TForm_Msg::kClientWidth;
constexpr int H = TForm_Msg::kClientHeight;
const TColor kBalloon = Hex("#FFF2B8");
const TColor kText = Hex("#112233");

using Lines = std::vector<std::string>;

Lines Numbered(int count)
{
    Lines lines;
    for (int i = 1; i <= count; ++i) lines.push_back("sender " + std::to_string(i) + " — subject " + std::to_string(i));
    return lines;
}

QStringList ToQt(const Lines& lines)
{
    QStringList list;
    for (const auto& line : lines) list.push_back(QString::fromStdString(line));
    return list;
}

class BubbleDetailsTest : public WidgetTest {
protected:
    BubbleDetailsTest()
    {
        Config = {};
        Config.FontName.Assign(cp932::Text("ＭＳ Ｐゴシック"));
        Config.FontSize = 9;
        bubble_.SetColors(kBalloon, Hex("#766100"), kText);
        bubble_.ShowMessageWindow();
        bubble_.OnMailDetailsChanged = [this](TForm_Msg* sender) {
            changes_.push_back(sender == &bubble_ ? sender->MailDetails() : QStringList{"?"});
        };
    }

    int LineHeight() const { return QFontMetrics(bubble_.KorvaneTalkMessageLabel1->font()).lineSpacing(); }
    TKorvaneWindowControl& Area() { return *bubble_.KorvaneWindowControl1; }

    // The leftmost and rightmost columns of the detail area, in its client coordinates, where a
    // row of text draws anything but the balloon's colour; (-1, -1) for none.
    std::pair<int, int> InkColumns(int row)
    {
        const QImage image = Grab(Area());
        const QPoint origin = Area().ClientRect().topLeft();
        std::pair<int, int> ink{-1, -1};
        for (int y = row * LineHeight(); y < (row + 1) * LineHeight(); ++y) {
            for (int x = 0; x < Area().ClientWidth(); ++x) {
                if (PixelAt(image, origin.x() + x, origin.y() + y) == kBalloon) continue;
                if (ink.first < 0 || x < ink.first) ink.first = x;
                ink.second = std::max(ink.second, x);
            }
        }
        return ink;
    }

    VirtualEventLoop loop_;
    RecordingCommands commands_;
    TForm_Msg bubble_{loop_, &commands_};
    std::vector<QStringList> changes_;
};

// The lines follow the typing of the summary, never appear in the middle of it, and replace
// each other.
TEST_F(BubbleDetailsTest, LinesAppearOnlyWhenTheTypingHasEnded)
{
    const Lines lines{"a — x", "b — y"};
    // An earlier message ends while the summary is being typed: that end is not the summary's.
    bubble_.TalkMessage(cp932::Text("前"));
    loop_.Advance(100);
    bubble_.TalkMessage(cp932::Text("仕事に2通のメールが来ています"));
    bubble_.ShowMailDetails(lines);
    loop_.Advance(600);  // the first message's end
    ASSERT_TRUE(bubble_.KorvaneTalkMessageLabel1->Typing());
    EXPECT_TRUE(bubble_.MailDetails().isEmpty());
    EXPECT_FALSE(Area().isVisible());
    EXPECT_EQ(bubble_.size(), QSize(W, H));

    loop_.Advance(1500);  // the summary's last character, and its end
    EXPECT_EQ(bubble_.MailDetails(), ToQt(lines));
    EXPECT_TRUE(Area().isVisible());
    EXPECT_GE(Area().y(), bubble_.KorvaneTalkMessageLabel1->geometry().bottom());
    EXPECT_EQ(changes_, std::vector<QStringList>{ToQt(lines)});
    // The lines stand under the text on either side of the tail, in the taller shape.
    for (const TBalloonTail tail : {BT_LEFT, BT_RIGHT}) {
        bubble_.SetBalloonTail(tail);
        EXPECT_EQ(Area().x(), bubble_.KorvaneTalkMessageLabel1->x());
        EXPECT_EQ(bubble_.mask(), TForm_Msg::BalloonRegion(tail, W, bubble_.height()));
    }

    // Nothing is being typed: new lines show at once.
    bubble_.ShowMailDetails({"c — z"});
    EXPECT_EQ(bubble_.MailDetails(), QStringList{"c — z"});
    EXPECT_EQ(changes_.size(), 2u);
}

// Room for five rows below the label, the buttons below that, the rest reached by scrolling.
TEST_F(BubbleDetailsTest, FiveRowsShowTheRestScroll)
{
    for (const int count : {1, 5, 6, 23}) {
        SCOPED_TRACE(count);
        bubble_.ShowMailDetails(Numbered(count));
        const int rows = std::min(count, TForm_Msg::kMailDetailRows);
        EXPECT_EQ(Area().ClientHeight(), rows * LineHeight());
        EXPECT_GE(Area().y(), bubble_.KorvaneTalkMessageLabel1->geometry().bottom());
        EXPECT_GT(bubble_.KorvaneStyleButton4->y(), Area().geometry().bottom());
        EXPECT_EQ(bubble_.height() - bubble_.KorvaneStyleButton4->y(), H - 68);
        EXPECT_EQ(bubble_.mask(), TForm_Msg::BalloonRegion(bubble_.BalloonTail(), W, bubble_.height()));
        EXPECT_EQ(Area().ScrollBars(), count > 5 ? TScrollStyle::ssVertical : TScrollStyle::ssNone);
        EXPECT_EQ(Area().OffsetY(), 0);
        // The first row draws, and scrolling to the end brings the last line to the last row.
        EXPECT_GE(InkColumns(0).first, 0);
        for (int notch = 0; notch < count; ++notch) Area().MouseWheel(-120);
        EXPECT_EQ(Area().OffsetY(), (count - rows) * LineHeight());
        EXPECT_EQ(bubble_.MailDetailsAsDrawn().size(), count);
    }
}

// A line too wide is cut with "…"; what a subject holds is drawn as characters, never as markup.
TEST_F(BubbleDetailsTest, LinesAreCutToTheWidthAndDrawnAsPlainText)
{
    const std::string wide = "someone — " + std::string(300, 'W');
    const Lines lines{wide, "<img src=x> <b>bold</b> &amp;", "short"};
    bubble_.ShowMailDetails(lines);
    const QStringList& drawn = bubble_.MailDetailsAsDrawn();
    ASSERT_EQ(drawn.size(), 3);
    const QFontMetrics metrics(bubble_.KorvaneTalkMessageLabel1->font());
    EXPECT_TRUE(drawn[0].endsWith(QChar(0x2026))) << drawn[0].toStdString();
    EXPECT_TRUE(drawn[0].startsWith("someone — W"));
    EXPECT_LE(metrics.horizontalAdvance(drawn[0]), Area().ClientWidth());
    EXPECT_EQ(drawn[1], QString::fromStdString(lines[1]));
    EXPECT_EQ(drawn[2], "short");
    // The ink of each row spans what the text measures: markup laid out would draw a picture's
    // box, a bold word or a "&", and the cut line reaches no further than the area.
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const auto [left, right] = InkColumns(row);
        EXPECT_LE(left, 2);
        EXPECT_NEAR(right, metrics.horizontalAdvance(drawn[row]), 3);
        EXPECT_LT(right, Area().ClientWidth());
    }
}

// However the lines go, the bubble is the usual one again: size, shape, buttons, pixels and place.
TEST_F(BubbleDetailsTest, BackToTheUsualBubble)
{
    const QRect workArea = bubble_.screen()->availableGeometry();
    const QImage usual = Grab(bubble_);
    const struct {
        const char* name;
        std::function<void(TForm_Msg&)> remove;
    } ways[] = {
        {"an empty list", [](TForm_Msg& b) { b.ShowMailDetails({}); }},
        {"the bubble closed", [](TForm_Msg& b) { b.CloseMessageWindow(); }},
        {"the OK button", [](TForm_Msg& b) {
             b.SetOkButtonVisible(true);
             const QPoint middle(b.KorvaneStyleButton1->width() / 2, b.KorvaneStyleButton1->height() / 2);
             SendPress(*b.KorvaneStyleButton1, middle);
             SendRelease(*b.KorvaneStyleButton1, middle);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // A character near the bottom: the taller bubble is lifted to stay in the work area.
        const QRect character(workArea.left() + 600, workArea.bottom() - 130, 120, 150);
        bubble_.PlaceMessageWindow(character, workArea);
        const QPoint usualPlace = bubble_.pos();
        bubble_.ShowMessageWindow();
        changes_.clear();
        bubble_.ShowMailDetails(Numbered(8));
        EXPECT_GT(bubble_.height(), H);
        EXPECT_LE(bubble_.frameGeometry().bottom(), workArea.bottom());
        EXPECT_LT(bubble_.y(), usualPlace.y());

        way.remove(bubble_);
        bubble_.SetOkButtonVisible(false);
        EXPECT_TRUE(bubble_.MailDetails().isEmpty());
        EXPECT_EQ(changes_, (std::vector<QStringList>{ToQt(Numbered(8)), {}}));
        EXPECT_EQ(bubble_.size(), QSize(W, H));
        EXPECT_EQ(bubble_.pos(), usualPlace);
        EXPECT_EQ(bubble_.mask(), TForm_Msg::BalloonRegion(bubble_.BalloonTail(), W, H));
        EXPECT_EQ(bubble_.KorvaneStyleButton4->y(), 68);
        EXPECT_FALSE(Area().isVisibleTo(&bubble_));
        EXPECT_EQ(Grab(bubble_), usual);
    }
}

// Lines waiting for the typing are dropped with the bubble: they never show in a later one.
TEST_F(BubbleDetailsTest, WaitingLinesGoWithTheBubble)
{
    bubble_.TalkMessage(cp932::Text("仕事に1通のメールが来ています"));
    bubble_.ShowMailDetails({"a — x"});
    bubble_.CloseMessageWindow();
    loop_.Advance(5000);
    EXPECT_TRUE(bubble_.MailDetails().isEmpty());
    EXPECT_EQ(bubble_.size(), QSize(W, H));
    EXPECT_TRUE(changes_.empty());
}

}  // namespace
