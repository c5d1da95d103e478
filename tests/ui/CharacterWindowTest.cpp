// The character window offscreen: its pixels (grab()), placement, animation timer rules, the
// all-or-nothing load, the mouse press, the popup menu and translucency.

#include "UiTestSupport.h"
#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"
#include "testdoubles/VirtualEventLoop.h"
#include "tests/support/files/TestFiles.h"
#include "ui/character/CharacterWindow.h"
#include "ui/character/ColorThemes.h"
#include "ui/character/NavigatorTable.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Test frames (40 × 30): 0 red, 1 green, 2 blue, 3 yellow, 4 cyan, 5 magenta, 6 grey, 7 navy.
const TColor kFrameColors[8] = {Hex("#FF0000"), Hex("#00FF00"), Hex("#0000FF"), Hex("#FFFF00"),
                                Hex("#00FFFF"), Hex("#FF00FF"), Hex("#808080"), Hex("#000080")};

// Records the name of each TMainCommands call in order, so a test can compare the whole sequence
// of commands a menu or close triggered.
class RecordingCommands : public TMainCommands {
public:
    std::vector<std::string> calls;
    void CheckNow() override { calls.push_back("CheckNow"); }
    void StopSound() override { calls.push_back("StopSound"); }
    void LockChecking() override { calls.push_back("LockChecking"); }
    void RestartChecking() override { calls.push_back("RestartChecking"); }
    void MenuStart() override { calls.push_back("MenuStart"); }
    void MenuStop() override { calls.push_back("MenuStop"); }
    void MailerRequested() override { calls.push_back("MailerRequested"); }
    void EditSettings() override { calls.push_back("EditSettings"); }
    void ShowEventLog() override { calls.push_back("ShowEventLog"); }
    void MinimizeToTray() override { calls.push_back("MinimizeToTray"); }
    void ConfirmExit() override { calls.push_back("ConfirmExit"); }
};

// Copies three test libraries into a temporary folder under prefixed names, so their name order
// decides which one wins TEST-A. It then scans them, builds the themes and puts the window
// bottom-right in a 1024 × 738 work area. Load failures are collected as "caption: text" in UTF-8.
class CharacterWindowTest : public WidgetTest {
protected:
    CharacterWindowTest()
    {
        for (const char* name : {"c-one", "b-two", "a-badpicture"}) {
            // name + 2 skips the two-character prefix, so one.so from the charset folder is copied
            // as c-one.so.
            fs::copy_file(std::string(TEST_CHARSET_DIR) + "/" + (name + 2) + ".so", folder.path() + "/" + name + ".so");
        }
        // a-badpicture.so and b-two.so list TEST-A too; c-one.so is last in name order and wins.
        ScanNavigators(folder.path(), "TEST-A");
        BuildColorThemes();
        Config.ColorTheme = 1;
        Config.Placement = 1;
        window.SetWorkArea(QRect(0, 0, 1024, 738));
        window.SetCommands(&commands);
        window.ApplyColorTheme();
        window.OnLoadFailed = [this](TCharacterWindow*, const std::string& text, const std::string& caption) {
            failures.push_back(cp932::ToUtf8(caption) + ": " + cp932::ToUtf8(text));
        };
    }

    // Linear search of the global NavigatorTable for a library file and its index within that
    // library; returns −1 when no entry matches.
    int EntryOf(const std::string& file, int libraryIndex) const
    {
        for (int i = 0; i < NavigatorCount; ++i) {
            if (NavigatorTable[i].LibraryFile.Text() == file && NavigatorTable[i].LibraryIndex == libraryIndex) return i;
        }
        return -1;
    }
    // Samples the middle of the 40 × 30 character, which sits 4 pixels in from the window edge: (4
    // + 20, 4 + 15) = (24, 19).
    TColor CharacterPixel() { return PixelAt(Grab(window), 4 + 20, 4 + 15); }

    // The fixture members are built in declaration order, so loop and commands exist before window
    // is constructed with loop.
    testsupport::TempFolder folder{"lumiquill-character"};
    VirtualEventLoop loop;
    RecordingCommands commands;
    TCharacterWindow window{loop};
    std::vector<std::string> failures;
};

// The window is the 40 × 30 character plus a 4-pixel border on each side, 48 × 38. Bottom-right
// placement puts it at (1024 − 48, 738 − 38) = (976, 700).
TEST_F(CharacterWindowTest, LoadedNavigatorIsFramedPlacedAndDrawnByState)
{
    ASSERT_EQ(cp932::ToUtf8(NavigatorTable[NavigatorIndex].LibraryFile.Text()), "c-one.so");
    ASSERT_TRUE(window.LoadNavigator(NavigatorIndex));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(window.size(), QSize(48, 38));
    EXPECT_EQ(window.CharacterControl()->geometry(), QRect(4, 4, 40, 30));
    EXPECT_EQ(window.pos(), QPoint(1024 - 48, 738 - 38));
    EXPECT_EQ(cp932::ToUtf8(window.Messages().MsgHelp), "甲のヘルプ");

    const QImage image = Grab(window);
    // The four sample points all lie in the 4-pixel border outside the control at (4, 4, 40, 30);
    // for instance y = 35 is below its last row, 33.
    for (QPoint frame : {QPoint(0, 0), QPoint(3, 20), QPoint(47, 37), QPoint(20, 35)}) {
        EXPECT_EQ(ToHex(PixelAt(image, frame.x(), frame.y())), "#0054E3") << frame.x() << "," << frame.y();
    }
    struct Case {
        TNavigatorState state;
        int frame;
    };
    for (auto [state, frame] : {Case{NS_NORMAL, 0}, {NS_NEWMAIL, 2}, {NS_NOMAIL, 5}, {NS_CHECKING, 4}, {NS_ERROR, 7}}) {
        window.SetNavigatorState(state);
        EXPECT_EQ(ToHex(CharacterPixel()), ToHex(kFrameColors[frame])) << int(state);
    }
    // A state value with no frame draws the control white.
    window.SetNavigatorState(static_cast<TNavigatorState>(5));
    EXPECT_EQ(ToHex(CharacterPixel()), "#FFFFFF");

    // Applying another theme recolours the border at once, with no reload.
    Config.ColorTheme = 13;
    window.ApplyColorTheme();
    EXPECT_EQ(ToHex(PixelAt(Grab(window), 1, 1)), "#FFD71C");
}

// Read while the splash stands, the navigator is taken from memory when it is shown: the library
// may be gone by then. A preload of another index, or one that failed, is no use to the load.
TEST_F(CharacterWindowTest, PreloadedNavigatorIsShownWithoutReadingTheLibraryAgain)
{
    // The library is deleted after the preload, so a successful load proves the picture and
    // messages came from memory.
    const int one = NavigatorIndex;
    window.PreloadNavigator(one);
    fs::remove(folder.path() + "/c-one.so");
    ASSERT_TRUE(window.LoadNavigator(one));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(window.size(), QSize(48, 38));
    EXPECT_EQ(cp932::ToUtf8(window.Messages().MsgHelp), "甲のヘルプ");
    EXPECT_EQ(ToHex(CharacterPixel()), ToHex(kFrameColors[0]));
    // Taken once: a second load reads the library, which is gone.
    EXPECT_FALSE(window.LoadNavigator(one));
    EXPECT_EQ(failures.size(), 1u);

    const int two = EntryOf("b-two.so", 2);
    const int bad = EntryOf("a-badpicture.so", 1);
    ASSERT_GE(two, 0);
    ASSERT_GE(bad, 0);
    // A preload that fails stays silent; the failure is reported only by the load that follows it.
    window.PreloadNavigator(bad);
    EXPECT_EQ(failures.size(), 1u) << "a preload reports nothing";
    EXPECT_FALSE(window.LoadNavigator(bad));
    EXPECT_EQ(failures.size(), 2u);
    // A failed preload of a different index leaves the load of two unaffected, and no new failure
    // appears.
    window.PreloadNavigator(one);  // fails now: the library is gone
    ASSERT_TRUE(window.LoadNavigator(two));
    EXPECT_EQ(failures.size(), 2u);
}

// The c-one library sets a 90 ms interval. Loading does not start the timer; only
// StartTalkAnimation does.
TEST_F(CharacterWindowTest, AnimationRunsBetweenTalkStartAndEnd)
{
    ASSERT_TRUE(window.LoadNavigator(NavigatorIndex));
    EXPECT_EQ(window.AnimationInterval(), 90u);
    EXPECT_FALSE(window.AnimationRunning());

    window.SetNavigatorState(NS_NEWMAIL);
    window.StartTalkAnimation();
    EXPECT_TRUE(window.AnimationRunning());
    // The first tick flips the phase to true, so the NS_NEWMAIL pair (2, 3) shows 3, then 2 on the
    // next tick.
    loop.Advance(90);
    EXPECT_EQ(window.CurrentFrame(), 3);
    EXPECT_EQ(ToHex(CharacterPixel()), ToHex(kFrameColors[3]));
    loop.Advance(90);
    EXPECT_EQ(window.CurrentFrame(), 2);

    // Still frames keep still; the phase is kept for the next pair.
    loop.Advance(90);
    // After a third tick the phase is true. A still state shows frame 4 regardless of phase and
    // does not reset it.
    window.SetNavigatorState(NS_CHECKING);
    loop.Advance(900);
    EXPECT_EQ(window.CurrentFrame(), 4);

    window.StopTalkAnimation();
    EXPECT_FALSE(window.AnimationRunning());
    EXPECT_FALSE(window.AnimationPhase());
    // Once stopped, ticks no longer change the frame, and NS_NOMAIL shows its phase-false frame 5.
    window.SetNavigatorState(NS_NOMAIL);
    loop.Advance(1000);
    EXPECT_EQ(window.CurrentFrame(), 5);

    // Restarting begins with the first frame of the pair.
    window.StartTalkAnimation();
    // StopTalkAnimation cleared the phase, so the first tick after a restart shows the pair's
    // second frame, 6.
    loop.Advance(90);
    EXPECT_EQ(window.CurrentFrame(), 6);

    // A library without an interval animates at 150 ms.
    ASSERT_TRUE(window.LoadNavigator(EntryOf("b-two.so", 2)));
    // b-two sets no interval, so the 150 ms fallback applies.
    EXPECT_EQ(window.AnimationInterval(), 150u);
    EXPECT_EQ(cp932::ToUtf8(window.Messages().MsgHelp), "乙のヘルプ");
}

TEST_F(CharacterWindowTest, FailedLoadKeepsEverythingOfTheNavigatorBefore)
{
    // Before any load, the messages are the defaults.
    EXPECT_EQ(window.Messages().MsgNoMail, DefaultMessages().MsgNoMail);
    ASSERT_TRUE(window.LoadNavigator(NavigatorIndex));
    window.SetNavigatorState(NS_ERROR);
    const QPoint position = window.pos();
    const std::string help = window.Messages().MsgHelp;

    // Placement 2 is top-left, so an unchanged pos() shows that no failed load repositioned the
    // window.
    Config.Placement = 2;  // a successful load would move the window
    // The cases are a library whose picture is broken, an index one past the end of the table, and
    // a negative index. Each must fail and report one failure.
    for (int index : {EntryOf("a-badpicture.so", 1), NavigatorCount, -1}) {
        EXPECT_FALSE(window.LoadNavigator(index)) << index;
    }
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0], "予期しないエラー: ナビゲータとして登録されているにもかかわらずロードに失敗しました");
    EXPECT_EQ(window.pos(), position);
    EXPECT_EQ(window.size(), QSize(48, 38));
    EXPECT_EQ(window.Messages().MsgHelp, help);
    EXPECT_EQ(window.AnimationInterval(), 90u);
    // The character still shows frame 7, the NS_ERROR frame set before the failed loads.
    EXPECT_EQ(ToHex(CharacterPixel()), ToHex(kFrameColors[7]));
}

TEST_F(CharacterWindowTest, AnyButtonPressShowsTheNormalFramesAtOnce)
{
    ASSERT_TRUE(window.LoadNavigator(NavigatorIndex));
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        window.SetNavigatorState(NS_NEWMAIL);
        // A press of any button switches to NS_NORMAL and repaints frame 0 before the release
        // arrives.
        SendPress(*window.CharacterControl(), QPoint(5, 5), button);
        EXPECT_EQ(window.NavigatorState(), NS_NORMAL) << button;
        EXPECT_EQ(ToHex(CharacterPixel()), ToHex(kFrameColors[0])) << button;
        SendRelease(*window.CharacterControl(), QPoint(5, 5), button);
    }

    int doubleClicks = 0;
    window.OnCharacterDblClick = [&doubleClicks](TCharacterWindow*) { ++doubleClicks; };
    // A double click goes to OnCharacterDblClick exactly once, with no TMainCommands call.
    QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(window.CharacterControl(), &event);
    EXPECT_EQ(doubleClicks, 1);
}

TEST_F(CharacterWindowTest, DragByHandFollowsThePointerFromWhereItWasPressed)
{
    ASSERT_TRUE(window.LoadNavigator(NavigatorIndex));
    const QPoint start = window.pos();
    // The pointer has travelled on by the time the press is handled: the drag still counts from
    // the press.
    QCursor::setPos(QPoint(3, 3));
    QWidget& control = *window.CharacterControl();
    SendPress(control, QPoint(5, 5), Qt::LeftButton);
    // Builds a move event with the left button held, which is the state a drag sees.
    auto moveTo = [&control](QPoint global) {
        const QPoint local = control.mapFromGlobal(global);
        QMouseEvent event(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&control, &event);
    };
    const QPoint grip = control.mapToGlobal(QPoint(5, 5));
    moveTo(grip + QPoint(-1, 0));  // within the drag distance: a click, not yet a drag
    EXPECT_EQ(window.pos(), start);
    moveTo(grip + QPoint(-100, -50));
    // Beyond the drag distance, the window moves by exactly the pointer's offset from the grip.
    EXPECT_EQ(window.pos(), start + QPoint(-100, -50));
    SendRelease(control, control.mapFromGlobal(grip + QPoint(-100, -50)), Qt::LeftButton);
}

TEST_F(CharacterWindowTest, ForceForegroundNeverBringsBackAHiddenCharacter)
{
    ASSERT_TRUE(window.LoadNavigator(NavigatorIndex));
    // Hidden in the tray: a check must not undo the user's choice behind the tray's back.
    window.ForceForeground();
    EXPECT_FALSE(window.isVisible());

    window.showMinimized();
    window.ForceForeground();
    EXPECT_TRUE(window.isMinimized());

    window.showNormal();
    window.ForceForeground();
    EXPECT_TRUE(window.isVisible());
    window.hide();
}

TEST_F(CharacterWindowTest, PopupMenuCaptionsOrderVisibilityAndCommands)
{
    struct Item {
        const char* name;
        const char* caption;
        bool visible;
    };
    // Fourteen actions in menu order; an empty caption marks a separator. Restart, Start, Stop and
    // the separator after them start out hidden.
    const Item expected[] = {
        {"N1", "設定 (&C)", true},
        {"N6", "ログ表示 (&V)", true},
        {"M1", "最小化 (&M)", true},
        {"N3", "", true},
        {"Popup_Restart", "メールチェックをリスタート (&R)", false},
        {"Popup_Lock", "メールチェックを停止する (&L)", true},
        {"N2", "開始 (&S)", false},
        {"N5", "停止 (&W)", false},
        {"N4", "", false},
        {"N9", "ヘルプを表示 (&H)", true},
        {"Korvane1", "Korvane ホームページへ (&i)", true},
        {"About1", "バージョン情報 (&P)", true},
        {"N7", "", true},
        {"Exit1", "終了 (&X)", true},
    };
    const QList<QAction*> actions = window.PopupMenu()->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(expected)));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        QAction* action = actions[static_cast<qsizetype>(i)];
        EXPECT_EQ(action->objectName().toStdString(), expected[i].name);
        EXPECT_EQ(action->isSeparator(), expected[i].caption[0] == '\0') << expected[i].name;
        if (!action->isSeparator()) {
            EXPECT_EQ(action->text().toStdString(), expected[i].caption);
        }
        EXPECT_EQ(action->isVisible(), expected[i].visible) << expected[i].name;
    }

    // Looks up a menu action by its objectName among the menu's children.
    auto find = [&window = window](const char* name) { return window.PopupMenu()->findChild<QAction*>(name); };
    // Qt reports a hidden action as disabled; the hidden start item's own state shows when shown.
    auto startEnabled = [&find] {
        find("N2")->setVisible(true);
        const bool enabled = find("N2")->isEnabled();
        find("N2")->setVisible(false);
        return enabled;
    };
    // The two calls set opposite values and flip both Restart's visibility and Start's enabled
    // state.
    window.SetCheckMenuState(true, false);
    EXPECT_TRUE(find("Popup_Restart")->isVisible());
    EXPECT_FALSE(startEnabled());
    window.SetCheckMenuState(false, true);
    EXPECT_FALSE(find("Popup_Restart")->isVisible());
    EXPECT_TRUE(startEnabled());

    std::vector<std::string> hooks;
    window.OnShowHelp = [&hooks](TCharacterWindow*) { hooks.push_back("help"); };
    window.OnOpenHomePage = [&hooks](TCharacterWindow*) { hooks.push_back("home"); };
    window.OnAbout = [&hooks](TCharacterWindow*) { hooks.push_back("about"); };
    // Hidden actions are triggered too. Eight of them reach TMainCommands in trigger order, and
    // N9, Korvane1 and About1 go to the window's hooks instead.
    for (const char* name : {"N1", "N6", "M1", "Popup_Restart", "Popup_Lock", "N2", "N5", "N9", "Korvane1", "About1",
                             "Exit1"}) {
        find(name)->trigger();
    }
    EXPECT_EQ(commands.calls, (std::vector<std::string>{"EditSettings", "ShowEventLog", "MinimizeToTray",
                                                        "RestartChecking", "LockChecking", "MenuStart", "MenuStop",
                                                        "ConfirmExit"}));
    EXPECT_EQ(hooks, (std::vector<std::string>{"help", "home", "about"}));
}

TEST_F(CharacterWindowTest, TranslucencyOffOrAlpha)
{
    struct Case {
        int percent, alpha;
    };
    // The alpha follows TranslucencyAlpha, and the window opacity is alpha / 255; 0 percent gives
    // 255, fully opaque.
    for (auto [percent, alpha] : {Case{50, 128}, {100, 0}, {1, 252}, {0, 255}}) {
        window.SetCharacterTranslucency(percent);
        EXPECT_EQ(window.CharacterAlpha(), alpha) << percent;
        EXPECT_DOUBLE_EQ(window.windowOpacity(), alpha / 255.0) << percent;
    }
}

TEST_F(CharacterWindowTest, WindowKeepsOffTheTaskbarAndTheFocus)
{
    // The window has no frame, stays on top, is a Tool window and does not take activation when
    // shown.
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window.windowType(), Qt::Tool);
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
}

// Closed by the window manager, the character asks the exit question as the menu does and stays
// on screen until the exit sequence hides it; at the end of the session nothing is asked.
TEST_F(CharacterWindowTest, ACloseAsksTheExitQuestionExceptAtTheSessionsEnd)
{
    window.show();
    bool sessionEnding = false;
    int sessionCloses = 0;
    window.SessionEnding = [&] { return sessionEnding; };
    window.OnSessionClose = [&](TCharacterWindow*) { ++sessionCloses; };

    // The close is refused: the window stays visible and the exit question goes through
    // ConfirmExit.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(commands.calls, std::vector<std::string>{"ConfirmExit"});
    EXPECT_EQ(sessionCloses, 0);

    // Another close while the question stands asks nothing more.
    class ClosingAgain final : public TMainCommands {
    public:
        // Closes the window again from inside ConfirmExit, as a second close would arrive while
        // the question is still open.
        explicit ClosingAgain(TCharacterWindow& window) : window_(window) {}
        int questions = 0;
        void CheckNow() override {}
        void StopSound() override {}
        void LockChecking() override {}
        void RestartChecking() override {}
        void MenuStart() override {}
        void MenuStop() override {}
        void MailerRequested() override {}
        void EditSettings() override {}
        void ShowEventLog() override {}
        void MinimizeToTray() override {}
        void ConfirmExit() override
        {
            ++questions;
            window_.close();
        }

    private:
        TCharacterWindow& window_;
    } closingAgain(window);
    window.SetCommands(&closingAgain);
    // The nested close is refused without asking again, so the question count stays at 1.
    EXPECT_FALSE(window.close());
    EXPECT_EQ(closingAgain.questions, 1);

    sessionEnding = true;
    // When the session is ending, the close is still refused and nothing is asked. OnSessionClose
    // is called once instead.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(closingAgain.questions, 1);
    EXPECT_EQ(sessionCloses, 1);
}

}  // namespace
