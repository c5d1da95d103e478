/*
 * Checks the start-up splash (TForm9) and the version window (TForm8): their sizes, frames and
 * pictures; the splash's fixed three-second stand, with the start-up work run once during it; and
 * the version window coming back as the same window instead of a second one. On an X display only,
 * it also checks that both open centred on the desktop. The helpers find visible top-level windows
 * by class, and they save screenshots when LUMIQUILL_SCREENSHOT_DIR names a folder.
 */
#include "dialogs/UnitSplash.h"
#include "dialogs/UnitVersion.h"

#include "platform/text/qt/QtText.h"
#include "ui/controls/KorvaneColor.h"
#include "ui/controls/KorvaneStyleButton.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

bool OnRealDisplay()
{
    // "xcb" is Qt's X11 platform. Other platforms, such as offscreen, have no real window
    // placement to measure.
    return QGuiApplication::platformName() == "xcb";
}

// The match uses inherits, so subclasses of the named class are counted too.
int CountVisible(const char* className)
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits(className) && widget->isVisible()) ++count;
    return count;
}

// Returns the first visible splash among the top-level windows, or null when none is shown.
TForm9* FindSplash()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* splash = qobject_cast<TForm9*>(widget); splash && splash->isVisible()) return splash;
    return nullptr;
}

// Saves the screen (or the window, offscreen) when LUMIQUILL_SCREENSHOT_DIR names a folder.
void MaybeScreenshot(QWidget& window, const char* name)
{
    const char* folder = std::getenv("LUMIQUILL_SCREENSHOT_DIR");
    if (!folder || !*folder) return;
    // grab renders the widget itself, and save picks the image format from the name's suffix.
    window.grab().save(QString::fromLocal8Bit(folder) + "/" + name);
}

TEST(Splash, IsAPlainPictureOfItsSizeWaitingToBeShown)
{
    TForm9 splash;
    EXPECT_EQ(splash.size(), QSize(620, 140));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash.Image1->geometry(), QRect(0, 0, 620, 140));
    // Asserted so that the pixel reads below never run on an empty picture.
    ASSERT_FALSE(splash.Image1->pixmap().isNull());
    EXPECT_EQ(splash.Image1->pixmap().size(), QSize(620, 140));
    const QImage picture = splash.Image1->pixmap().toImage();
    // The post-bird's sky-blue body above its eyes, rendered from the drawing.
    EXPECT_EQ(picture.pixelColor(128, 44), QColor("#5BB6E8"));
    EXPECT_EQ(splash.Timer1->interval(), 3000);
    // The timer waits for the splash to be shown before it starts.
    EXPECT_FALSE(splash.Timer1->isActive());
}

TEST(Splash, StandsForThreeSecondsWhateverTheUserDoesThenCloses)
{
    int pokes = 0;
    bool stillShownAfterPokes = false;
    // While it stands: the window system's close, Escape and a click.
    QTimer poke;
    // Every 400 ms, about seven times in three seconds; the test needs at least three.
    poke.setInterval(400);
    QObject::connect(&poke, &QTimer::timeout, [&] {
        TForm9* splash = FindSplash();
        if (!splash) return;
        ++pokes;
        QCloseEvent close;
        QApplication::sendEvent(splash, &close);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(splash, &escape);
        // A direct reject and close, besides the events, must not end the stand either.
        splash->reject();
        splash->close();
        QMouseEvent click(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(splash, &click);
        // Records the state after the latest poke, so it reflects the last attempt.
        stillShownAfterPokes = splash->isVisible();
    });
    poke.start();
    QElapsedTimer clock;
    clock.start();
    // The start-up work handed to it runs once, while it stands, after it has had time to paint.
    int workRuns = 0;
    qint64 workAt = -1;
    bool workWhileShown = false;
    // ShowSplash returns only once the splash has closed, so the elapsed time covers the whole
    // stand.
    TForm9::ShowSplash(nullptr, [&] {
        ++workRuns;
        workAt = clock.elapsed();
        workWhileShown = FindSplash() != nullptr && FindSplash()->isVisible();
    });
    const qint64 elapsed = clock.elapsed();
    poke.stop();
    EXPECT_GE(elapsed, 3000);
    EXPECT_GE(pokes, 3);
    EXPECT_TRUE(stillShownAfterPokes);
    EXPECT_EQ(FindSplash(), nullptr);
    EXPECT_EQ(workRuns, 1);
    // The work runs no earlier than kWorkDelayMs after the start.
    EXPECT_GE(workAt, TForm9::kWorkDelayMs);
    EXPECT_TRUE(workWhileShown);
}

TEST(Version, WindowButtonAndPictureAsDesigned)
{
    TForm8 version;
    EXPECT_EQ(version.windowTitle(), QString::fromUtf8("バージョン情報"));
    EXPECT_EQ(version.size(), QSize(650, 250));
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(version.minimumSize(), version.maximumSize());
    EXPECT_FALSE(version.isModal());
    EXPECT_FALSE(version.windowFlags() & Qt::WindowMinMaxButtonsHint);
    ASSERT_FALSE(version.Image1->pixmap().isNull());
    EXPECT_EQ(version.Image1->geometry(), QRect(0, 0, 650, 250));
    const QImage picture = version.Image1->pixmap().toImage();
    EXPECT_EQ(picture.size(), QSize(650, 250));
    EXPECT_EQ(picture.pixelColor(122, 93), QColor("#5BB6E8"));
    // The button's corner of the picture is plain.
    for (int y = 210; y < 246; y += 5)
        for (int x = 478; x < 628; x += 5) ASSERT_EQ(picture.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;

    const TKorvaneStyleButton& button = *version.KorvaneStyleButton1;
    EXPECT_EQ(button.geometry(), QRect(484, 216, 137, 25));
    EXPECT_EQ(button.Caption(), "OK");
    EXPECT_EQ(button.KorvaneButtonStyle(), KVBS_WINXP_STYLE);
    EXPECT_FALSE(button.Flat());
    EXPECT_FALSE(button.DrawFocus());
    EXPECT_EQ(button.GlyphLayout(), GL_NONE);
    EXPECT_EQ(button.TopMargin(), 4);
    EXPECT_EQ(button.CaptionMargin(), 2);
    EXPECT_EQ(button.HighlightColor(), clBtnHighlight);
    EXPECT_EQ(button.ShadowColor(), clBtnShadow);
    EXPECT_EQ(button.EdgeColor(), clBtnShadow);
    EXPECT_EQ(button.WinXPStyleSurfaceStartColor(), 16382714);
    EXPECT_EQ(button.WinXPStyleSurfaceEndColor(), 15067372);
    EXPECT_EQ(button.WinXPStyleInActiveFrameStartColor(), 16566880);
    EXPECT_EQ(button.WinXPStyleInActiveFrameEndColor(), 16020241);
    EXPECT_EQ(button.WinXPStyleActiveFrameStartColor(), 7983868);
    EXPECT_EQ(button.WinXPStyleActiveFrameEndColor(), 3191544);
}

TEST(Version, ShownTwiceIsOneWindowAndOkHidesIt)
{
    TForm8 version;
    // A second call only shows the same window again.
    version.About1Click();
    version.About1Click();
    EXPECT_EQ(CountVisible("TForm8"), 1);
    EXPECT_TRUE(version.isVisible());
    MaybeScreenshot(version, "version.png");

    TKorvaneStyleButton& ok = *version.KorvaneStyleButton1;
    // A press and a release sent straight to the button make one click, whatever the screen
    // position.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), ok.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&ok, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), ok.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&ok, &release);
    EXPECT_FALSE(version.isVisible());

    // Hidden, not gone: the same window comes back.
    version.About1Click();
    EXPECT_TRUE(version.isVisible());
    EXPECT_EQ(CountVisible("TForm8"), 1);
}

TEST(OnTheDesktop, SplashAndVersionWindowAreCentredAndTheSplashHasNoFrame)
{
    if (!OnRealDisplay()) GTEST_SKIP() << "needs an X server";
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    QRect splashFrame, splashClient;
    // A second into the stand, with ShowSplash still running, the splash's geometry is read.
    QTimer::singleShot(1000, [&] {
        if (TForm9* splash = FindSplash()) {
            splashFrame = splash->frameGeometry();
            splashClient = splash->geometry();
            MaybeScreenshot(*splash, "splash.png");
        }
    });
    TForm9::ShowSplash(nullptr);
    EXPECT_EQ(splashClient.size(), QSize(620, 140));
    // Frame and client areas are equal, so the window has no frame.
    EXPECT_EQ(splashFrame, splashClient);
    EXPECT_LE((splashClient.center() - desktop.center()).manhattanLength(), 2);

    TForm8 version;
    version.About1Click();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(version.geometry().size(), QSize(650, 250));
    EXPECT_LE((version.geometry().center() - desktop.center()).manhattanLength(), 2);
}

}  // namespace
