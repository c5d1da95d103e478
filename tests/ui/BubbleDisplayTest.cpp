// The bubble, the tray and the sound on a real X server (run by tests/support/xvfb/
// run-with-display.sh): the window's shape as the screen shows it, the tray icon in a real tray
// (trayer) and the fallback without one, and one real playback through an audio sink.

#include "RecordingCommands.h"
#include "UiTestSupport.h"

#include "platform/files/Paths.h"
#include "platform/loop/qt/QtEventLoop.h"
#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"
#include "testdoubles/VirtualEventLoop.h"
#include "ui/bubble/UnitFukidashi.h"
#include "ui/controls/KorvaneStyleButton.h"
#include "ui/controls/KorvaneTalkMessageLabel.h"
#include "ui/controls/KorvaneWindowControl.h"
#include "ui/sound/KorvaneSound.h"
#include "ui/sound/qt/QtSoundPlayer.h"
#include "ui/tray/UnitNotifyWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>
#include <QToolTip>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs the loop until `done` or the time-out; true when done.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// A frameless window of one colour over the whole screen, behind what a test shows.
struct Backdrop {
    explicit Backdrop(TColor color) : window(nullptr, Qt::FramelessWindowHint)
    {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, ToQColor(color));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.setGeometry(QGuiApplication::primaryScreen()->geometry());
        window.show();
    }
    QWidget window;
};

void Settle(int ms)
{
    WaitFor([] { return false; }, ms);
}

// ---- The shape on the screen ------------------------------------------------------------------

TEST(BubbleOnScreen, OnlyTheBalloonCoversTheBackdrop)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const TColor backdropColor = Hex("#FF00FF");
    Backdrop backdrop(backdropColor);

    Config = {};
    VirtualEventLoop loop;
    TForm_Msg bubble(loop, nullptr);
    bubble.SetColors(Hex("#FFFFFF"), Hex("#0054E3"), Hex("#000000"));
    bubble.move(300, 200);
    bubble.ShowMessageWindow();

    for (TBalloonTail tail : {BT_RIGHT, BT_LEFT}) {
        SCOPED_TRACE(tail == BT_RIGHT ? "tail right" : "tail left");
        bubble.SetBalloonTail(tail);
        Settle(300);
        const QImage screen = QGuiApplication::primaryScreen()
                                  ->grabWindow(0, 300, 200, TForm_Msg::kClientWidth, TForm_Msg::kClientHeight)
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        const QImage painted = Grab(bubble);
        const QRegion shape = TForm_Msg::BalloonRegion(tail, TForm_Msg::kClientWidth, TForm_Msg::kClientHeight);
        int mismatches = 0;
        for (int y = 0; y < screen.height(); ++y) {
            for (int x = 0; x < screen.width(); ++x) {
                const TColor seen = PixelAt(screen, x, y);
                // Outside the shape the backdrop shows; inside, exactly what the bubble paints.
                const TColor expected = shape.contains(QPoint(x, y)) ? PixelAt(painted, x, y) : backdropColor;
                if (seen != expected && ++mismatches <= 5) {
                    ADD_FAILURE() << x << "," << y << " shows " << ToHex(seen) << ", expected " << ToHex(expected);
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(BubbleOnScreen, ShowingItTakesNoFocus)
{
    QWidget editor;
    editor.setGeometry(100, 600, 300, 100);
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return editor.isActiveWindow(); }));
    VirtualEventLoop loop;
    TForm_Msg bubble(loop, nullptr);
    bubble.ShowMessageWindow();
    Settle(200);
    EXPECT_TRUE(editor.isActiveWindow());
    EXPECT_FALSE(bubble.isActiveWindow());
}

// The bubble is never the active window, and the toolkit shows hints only over the active window
// unless told otherwise: hovering a button must still show its hint.
TEST(BubbleOnScreen, HintsShowWhileAnotherWindowIsActive)
{
    QWidget editor;
    editor.setGeometry(100, 600, 300, 100);
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return editor.isActiveWindow(); }));
    Config = {};
    VirtualEventLoop loop;
    TForm_Msg bubble(loop, nullptr);
    bubble.move(300, 200);
    bubble.ShowMessageWindow();
    Settle(200);
    ASSERT_FALSE(bubble.isActiveWindow());

    QTest::mouseMove(bubble.KorvaneStyleButton8, QPoint(10, 10));
    const QString hint = QString::fromUtf8("今すぐにメールをチェックする");
    EXPECT_TRUE(WaitFor([&] { return QToolTip::isVisible() && QToolTip::text() == hint; }, 3000));
    QToolTip::hideText();
}

// The detail lines on a real screen: the taller bubble's shape, and characters the Japanese font
// lacks drawn from the fonts that have them. A character no font has (U+10FFFD) draws the
// fallback (a box, or nothing); a character that is shown draws something else, with ink, and an
// emoji draws in colour.
TEST(BubbleOnScreen, DetailLinesShowEmojiHangulAndAccentsAsThemselves)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const TColor backdropColor = Hex("#FF00FF");
    const TColor balloon = Hex("#FFFFFF");
    Backdrop backdrop(backdropColor);

    Config = {};
    Config.FontName.Assign(cp932::Text("ＭＳ Ｐゴシック"));
    Config.FontSize = 12;
    VirtualEventLoop loop;
    TForm_Msg bubble(loop, nullptr);
    bubble.SetColors(balloon, Hex("#0054E3"), Hex("#000000"));
    bubble.move(300, 200);
    bubble.ShowMessageWindow();
    const struct {
        const char* name;
        const char* line;
        bool colour;
    } cases[] = {
        {"emoji", "\xF0\x9F\x93\xA7", true},             // U+1F4E7, an e-mail symbol
        {"Hangul", "\xED\x95\x9C", false},               // U+D55C
        {"accented Latin", "\xC3\xA9", false},           // U+00E9
        {"Latin Extended-A", "\xC5\x91", false},         // U+0151, not in code page 932
    };
    const std::string noFont = "\xF4\x8F\xBF\xBD";  // U+10FFFD
    std::vector<std::string> lines{noFont};
    for (const auto& c : cases) lines.emplace_back(c.line);
    bubble.ShowMailDetails(lines);
    Settle(400);

    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, bubble.x(), bubble.y(), bubble.width(), bubble.height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    // The taller shape as the screen shows it: the backdrop outside, the bubble's paint inside.
    const QImage painted = Grab(bubble);
    const QRegion shape = TForm_Msg::BalloonRegion(bubble.BalloonTail(), bubble.width(), bubble.height());
    int mismatches = 0;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            const TColor expected = shape.contains(QPoint(x, y)) ? PixelAt(painted, x, y) : backdropColor;
            if (PixelAt(screen, x, y) != expected) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);

    // One row of the detail area as the screen shows it.
    const TKorvaneWindowControl& area = *bubble.KorvaneWindowControl1;
    const QFontMetrics metrics(bubble.KorvaneTalkMessageLabel1->font());
    const int rowHeight = metrics.lineSpacing();
    auto row = [&](int index) {
        const QPoint topLeft = area.geometry().topLeft() + area.ClientRect().topLeft();
        return screen.copy(topLeft.x(), topLeft.y() + index * rowHeight, 3 * rowHeight, rowHeight);
    };
    auto inked = [&](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) count += PixelAt(image, x, y) != balloon;
        return count;
    };
    auto coloured = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60;
            }
        }
        return count;
    };
    const QImage fallback = row(0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QImage shown = row(static_cast<int>(i) + 1);
        EXPECT_GT(inked(shown), 5);
        EXPECT_NE(shown, fallback) << "drawn as the fallback glyph";
        if (cases[i].colour) {
            EXPECT_GT(coloured(shown), 20);
        }
    }
    EXPECT_EQ(coloured(fallback), 0);
}

// ---- The tray -----------------------------------------------------------------------------------

class TrayFixture : public ::testing::Test {
protected:
    TrayFixture()
    {
        character_.setGeometry(800, 300, 120, 150);
        menu_.addAction(QStringLiteral("exit"));
        character_.show();
        bubble_.PlaceBeside(character_);
        bubble_.ShowMessageWindow();
        Settle(100);
    }

    VirtualEventLoop loop_;
    RecordingCommands commands_;
    QWidget character_{nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint};
    QMenu menu_;
    TForm_Msg bubble_{loop_, &commands_};
    TNotifyWindow tray_{character_, &menu_, &bubble_};
};

// The widget Qt embeds into an X11 tray for the icon.
QWidget* EmbeddedTrayIcon()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (QByteArray(widget->metaObject()->className()) == "QSystemTrayIconSys") return widget;
    }
    return nullptr;
}

using TrayOnScreen = TrayFixture;

TEST_F(TrayOnScreen, IconInTheTrayMinimiseAndDoubleClickBack)
{
    ASSERT_TRUE(tray_.RegisterTrayIcon()) << "trayer should provide a tray";
    ASSERT_TRUE(WaitFor([] { return EmbeddedTrayIcon() != nullptr && EmbeddedTrayIcon()->isVisible(); }));
    QWidget* icon = EmbeddedTrayIcon();
    EXPECT_GT(icon->width(), 0);
    EXPECT_TRUE(tray_.TrayIcon()->geometry().isValid());

    tray_.MinimizeToTray();
    Settle(100);
    EXPECT_EQ(tray_.Minimized(), TNotifyWindow::TMinimized::IntoTray);
    EXPECT_FALSE(character_.isVisible());
    EXPECT_FALSE(bubble_.isVisible());

    // The right button opens the character's menu.
    QTest::mouseClick(icon, Qt::RightButton, {}, QPoint(icon->width() / 2, icon->height() / 2));
    EXPECT_TRUE(WaitFor([&] { return menu_.isVisible(); }));
    menu_.hide();

    QTest::mouseDClick(icon, Qt::LeftButton, {}, QPoint(icon->width() / 2, icon->height() / 2));
    EXPECT_TRUE(WaitFor([&] { return character_.isVisible(); }));
    EXPECT_FALSE(tray_.HiddenInTray());
    EXPECT_TRUE(bubble_.isVisible());
    EXPECT_EQ(character_.geometry(), QRect(800, 300, 120, 150));
}

// New mail brings the character back without taking the keyboard from the user's window; the
// user's own double-click on the icon gives it the focus.
TEST_F(TrayOnScreen, BackFromTheTrayTakesTheFocusOnlyWhenTheUserAsks)
{
    character_.setAttribute(Qt::WA_ShowWithoutActivating);  // as the character window is made
    ASSERT_TRUE(tray_.RegisterTrayIcon());
    QWidget editor;
    editor.setGeometry(100, 600, 300, 100);
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return editor.isActiveWindow(); }));

    tray_.MinimizeToTray();
    Settle(100);
    tray_.RestoreFromTray();
    Settle(300);
    EXPECT_TRUE(character_.isVisible());
    EXPECT_TRUE(editor.isActiveWindow());
    EXPECT_FALSE(character_.isActiveWindow());

    tray_.MinimizeToTray();
    Settle(100);
    emit tray_.TrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(WaitFor([&] { return character_.isActiveWindow(); }, 2000));
}

using NoTrayOnScreen = TrayFixture;

TEST_F(NoTrayOnScreen, StartsLogsAndMinimisesIntoTheTaskbar)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_FALSE(tray_.RegisterTrayIcon());
    int entries = 0;
    tray_.ReportRegistrationFailure([&](int, const std::string&, const std::string&) { ++entries; });
    EXPECT_EQ(entries, 1);

    tray_.MinimizeToTray();
    Settle(100);
    EXPECT_EQ(tray_.Minimized(), TNotifyWindow::TMinimized::OrdinaryMinimize);
    EXPECT_EQ(character_.windowFlags() & Qt::WindowType_Mask, Qt::Window);
    EXPECT_TRUE(character_.windowState() & Qt::WindowMinimized);
    EXPECT_FALSE(tray_.CharacterShown());

    tray_.RestoreFromTray();
    Settle(100);
    EXPECT_EQ(character_.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_FALSE(character_.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(character_.isVisible());
    EXPECT_TRUE(bubble_.isVisible());
}

// ---- A real playback ----------------------------------------------------------------------------

// Passes everything to the real player and keeps the notices it gives.
class RecordingPlayer final : public TSoundPlayer {
public:
    RecordingPlayer()
    {
        inner_.OnNotify = [this](TSoundPlayer*, TNotifyValue notify, const std::string& error) {
            Notices.push_back(notify);
            if (OnNotify) OnNotify(this, notify, error);
        };
        inner_.OnLength = [this](TSoundPlayer*, std::int64_t ms) {
            LengthMs = ms;
            if (OnLength) OnLength(this, ms);
        };
    }
    void Prepare() override { inner_.Prepare(); }
    bool Prepared() const { return inner_.Prepared(); }
    Status Play(const std::string& path) override { return inner_.Play(path); }
    void Close() override { inner_.Close(); }
    bool IsOpen() const override { return inner_.IsOpen(); }

    std::vector<TNotifyValue> Notices;
    std::int64_t LengthMs = 0;

private:
    QtSoundPlayer inner_;
};

class SoundPlayback : public ::testing::Test {
protected:
    SoundPlayback()
    {
        auto player = std::make_unique<RecordingPlayer>();
        player_ = player.get();
        sound_ = std::make_unique<TKorvaneSound>(loop_, std::move(player));
        sound_->OnLog = [this](int, const std::string&, const std::string& message) {
            logs_.push_back(cp932::ToUtf8(message));
        };
        Config = {};
    }

    QtEventLoop loop_;
    RecordingPlayer* player_ = nullptr;
    std::unique_ptr<TKorvaneSound> sound_;
    std::vector<std::string> logs_;
};

TEST_F(SoundPlayback, TheBellPlaysToItsEndOnceWithALimitOfOne)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "run with --audio";
    const std::string bell = paths::ProgramFolder() + "bell.wav";
    ASSERT_TRUE(std::filesystem::exists(bell));
    Config.SoundFile.Assign(bell);
    Config.SoundStop = 1;
    Config.SoundCount = 1;
    // The media framework is loaded when the announcement starts, not before.
    EXPECT_FALSE(player_->Prepared());
    QElapsedTimer clock;
    clock.start();
    sound_->StartSound();
    EXPECT_TRUE(player_->Prepared());
    ASSERT_TRUE(WaitFor([&] { return !player_->Notices.empty(); }, 15000)) << "no end of playback reported";
    const qint64 ended = clock.elapsed();
    EXPECT_EQ(player_->Notices.front(), TSoundPlayer::TNotifyValue::Successful);
    // The pause, then the whole chime (about 1.4 s) in real time through the sink.
    EXPECT_GE(ended, 3000 + 1000);
    EXPECT_NEAR(player_->LengthMs, 1400, 100);
    // The next tick ends the repetition at the limit without playing again.
    ASSERT_TRUE(WaitFor([&] { return !sound_->Timer_Sound.Enabled(); }, 6000));
    EXPECT_EQ(sound_->RepeatCount(), 2);
    EXPECT_EQ(player_->Notices.size(), 1u);
    EXPECT_TRUE(logs_.empty());
}

TEST_F(SoundPlayback, OkDuringThePlaybackStopsItAtOnce)
{
    Config.SoundFile.Assign(paths::ProgramFolder() + "bell.wav");
    sound_->StartSound();
    ASSERT_TRUE(WaitFor([&] { return sound_->Playing(); }, 6000));
    Settle(300);
    sound_->StopSound();
    EXPECT_FALSE(player_->IsOpen());
    Settle(4000);
    EXPECT_FALSE(sound_->Timer_Sound.Enabled());
    EXPECT_EQ(sound_->RepeatCount(), 1);
    EXPECT_TRUE(player_->Notices.empty()) << "nothing is reported for a stopped playback";
}

TEST_F(SoundPlayback, AFileThatIsNoSoundEndsTheRepetitionWithOneEntry)
{
    const std::string junk = (std::filesystem::temp_directory_path() / "lumiquill-not-a-sound.wav").string();
    std::ofstream(junk) << "this is not a sound file";
    Config.SoundFile.Assign(junk);
    sound_->StartSound();
    ASSERT_TRUE(WaitFor([&] { return !logs_.empty(); }, 15000));
    Settle(4000);
    EXPECT_EQ(logs_.size(), 1u);
    EXPECT_FALSE(sound_->Timer_Sound.Enabled());
    std::filesystem::remove(junk);
}

}  // namespace
