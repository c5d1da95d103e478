#include "ui/tray/UnitNotifyWindow.h"

#include "RecordingCommands.h"
#include "UiTestSupport.h"

#include "platform/text/Cp932.h"
#include "testdoubles/VirtualEventLoop.h"
#include "ui/bubble/UnitFukidashi.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr Qt::WindowFlags kCharacterFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

class NotifyWindowTest : public WidgetTest {
protected:
    NotifyWindowTest()
    {
        character_.setGeometry(900, 300, 120, 150);
        character_.show();
        bubble_.ShowMessageWindow();
    }

    void UseTray(bool available)
    {
        tray_.TrayAvailable = [available] { return available; };
    }

    VirtualEventLoop loop_;
    RecordingCommands commands_;
    QWidget character_{nullptr, kCharacterFlags};
    QMenu menu_;
    TForm_Msg bubble_{loop_, &commands_};
    TNotifyWindow tray_{character_, &menu_, &bubble_};
};

TEST_F(NotifyWindowTest, IntoTheTrayAndBack)
{
    UseTray(true);
    ASSERT_TRUE(tray_.RegisterTrayIcon());
    EXPECT_EQ(tray_.TrayIcon()->toolTip(), "Korvane Lumiquill");
    EXPECT_EQ(tray_.TrayIcon()->contextMenu(), &menu_);

    tray_.MinimizeToTray();
    EXPECT_TRUE(tray_.HiddenInTray());
    EXPECT_EQ(tray_.Minimized(), TNotifyWindow::TMinimized::IntoTray);
    EXPECT_FALSE(character_.isVisible());
    EXPECT_FALSE(bubble_.IsMessageWindowVisible());
    EXPECT_FALSE(tray_.CharacterShown());
    EXPECT_EQ(character_.windowFlags(), kCharacterFlags) << "nothing to find in the taskbar";

    // A plain click while the character is away brings it back (all that some tray hosts send).
    emit tray_.TrayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(tray_.HiddenInTray());
    EXPECT_TRUE(character_.isVisible());
    EXPECT_TRUE(bubble_.IsMessageWindowVisible()) << "the bubble comes back because it was shown";
    EXPECT_TRUE(tray_.CharacterShown());
    EXPECT_EQ(character_.geometry(), QRect(900, 300, 120, 150));

    // The bubble stays away when it was closed before minimising; a double-click restores too.
    bubble_.CloseMessageWindow();
    tray_.MinimizeToTray();
    emit tray_.TrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(character_.isVisible());
    EXPECT_FALSE(bubble_.IsMessageWindowVisible());
}

// While details show, the tip names the first line under the program's name. A host that reads
// markup, and Qt's own tip, which reads the whole tip as markup, show the line's characters.
TEST_F(NotifyWindowTest, TipNamesTheFirstDetailLineAsPlainText)
{
    const struct {
        const char* name;
        std::string line;
        QString shown;  // the tip, which no host reads as markup
    } cases[] = {
        {"markup", "<img src=x> & <b>co</b>", "Korvane Lumiquill\n<img src=x> & <b>co</b>"},
        {"entities stay as typed", "Q&amp;A \"quoted\" 'x'", "Korvane Lumiquill\nQ&amp;A \"quoted\" 'x'"},
        {"outside code page 932", "\xF0\x9F\x93\xA7 \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 caf\xC3\xA9",
         QString::fromUtf8("Korvane Lumiquill\n\xF0\x9F\x93\xA7 \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 caf\xC3\xA9")},
    };
    UseTray(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tray_.SetMailDetailTip(c.line);
        ASSERT_TRUE(tray_.RegisterTrayIcon());
        const QString tip = tray_.TrayIcon()->toolTip();
        EXPECT_EQ(tip, tray_.ToolTip());
        EXPECT_FALSE(Qt::mightBeRichText(tip));
        EXPECT_EQ(tip, c.shown);
    }
    tray_.SetMailDetailTip("");
    EXPECT_EQ(tray_.TrayIcon()->toolTip(), "Korvane Lumiquill");
}

// The close timer may close the bubble while the character is away: it must not come back then.
TEST_F(NotifyWindowTest, ABubbleClosedWhileAwayStaysClosed)
{
    for (bool trayThere : {true, false}) {
        SCOPED_TRACE(trayThere ? "tray" : "no tray");
        UseTray(trayThere);
        tray_.RegisterTrayIcon();
        bubble_.ShowMessageWindow();
        tray_.MinimizeToTray();
        bubble_.CloseMessageWindow();
        tray_.RestoreFromTray();
        EXPECT_TRUE(character_.isVisible());
        EXPECT_FALSE(bubble_.IsMessageWindowVisible());
    }
}

TEST_F(NotifyWindowTest, APlainClickOnTheIconLeavesAVisibleCharacterAlone)
{
    UseTray(true);
    tray_.RegisterTrayIcon();
    character_.lower();
    emit tray_.TrayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(tray_.HiddenInTray());
    EXPECT_TRUE(character_.isVisible());
}

TEST_F(NotifyWindowTest, WithoutATrayTheProgramRunsAndLogsOnce)
{
    UseTray(false);
    EXPECT_FALSE(tray_.RegisterTrayIcon());
    std::vector<std::string> entries;
    tray_.ReportRegistrationFailure([&](int level, const std::string& category, const std::string& message) {
        entries.push_back(std::to_string(level) + " " + cp932::ToUtf8(category) + " " + cp932::ToUtf8(message));
    });
    EXPECT_EQ(entries, std::vector<std::string>{"10 エラー タスクトレイに登録できません"});
}

TEST_F(NotifyWindowTest, WithoutATrayMinimisingIsAnOrdinaryMinimise)
{
    UseTray(false);
    tray_.RegisterTrayIcon();
    tray_.MinimizeToTray();
    EXPECT_TRUE(tray_.HiddenInTray());
    EXPECT_EQ(tray_.Minimized(), TNotifyWindow::TMinimized::OrdinaryMinimize);
    // A normal window now, so that the taskbar and the task switcher list it.
    EXPECT_EQ(character_.windowFlags() & Qt::WindowType_Mask, Qt::Window);
    EXPECT_TRUE(character_.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(character_.windowState() & Qt::WindowMinimized);
    EXPECT_FALSE(bubble_.IsMessageWindowVisible());
    EXPECT_FALSE(tray_.CharacterShown());

    // New mail or a second start: back with its tool type, not minimised, bubble and all.
    tray_.RestoreFromTray();
    EXPECT_EQ(character_.windowFlags(), kCharacterFlags);
    EXPECT_FALSE(character_.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(character_.isVisible());
    EXPECT_TRUE(bubble_.IsMessageWindowVisible());
    EXPECT_FALSE(tray_.HiddenInTray());
}

TEST_F(NotifyWindowTest, RestoredByTheWindowSystemGetsItsTypeBack)
{
    UseTray(false);
    tray_.RegisterTrayIcon();
    tray_.MinimizeToTray();
    // The user clicks the taskbar entry: the window system un-minimises the window.
    character_.setWindowState(Qt::WindowNoState);
    QApplication::processEvents();
    EXPECT_FALSE(tray_.HiddenInTray());
    EXPECT_EQ(character_.windowFlags(), kCharacterFlags);
    EXPECT_TRUE(character_.isVisible());
    EXPECT_TRUE(tray_.CharacterShown());
}

TEST_F(NotifyWindowTest, ATrayThatAppearsLaterIsUsedAtTheNextMinimise)
{
    UseTray(false);
    EXPECT_FALSE(tray_.RegisterTrayIcon());
    UseTray(true);
    tray_.MinimizeToTray();
    EXPECT_EQ(tray_.Minimized(), TNotifyWindow::TMinimized::IntoTray);
    EXPECT_FALSE(character_.isVisible());
    tray_.RestoreFromTray();
    EXPECT_TRUE(character_.isVisible());
}

}  // namespace
