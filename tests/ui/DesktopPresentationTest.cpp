// The program's presentation joins its windows: what the controller asks of it reaches the bubble
// and the tray together. Offscreen.
#include "ui/presentation/DesktopPresentation.h"

#include "FakeSoundPlayer.h"
#include "UiTestSupport.h"

#include "launcher/KorvaneMailControl.h"
#include "testdoubles/VirtualEventLoop.h"
#include "ui/bubble/UnitFukidashi.h"
#include "ui/character/CharacterWindow.h"
#include "ui/controls/KorvaneStyleButton.h"
#include "ui/sound/KorvaneSound.h"
#include "ui/tray/UnitNotifyWindow.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class DesktopPresentationTest : public WidgetTest {
protected:
    VirtualEventLoop loop_;
    TCharacterWindow character_{loop_};
    TForm_Msg bubble_{loop_, nullptr};
    TNotifyWindow tray_{character_, character_.PopupMenu(), &bubble_};
    TKorvaneSound sound_{loop_, std::make_unique<FakeSoundPlayer>(loop_)};
    TKorvaneMailControl mailer_;
    TDesktopPresentation presentation_{{character_, bubble_, tray_, sound_, mailer_, [] {}, "/nonexistent/", loop_}};
};

// The tray's tip names the newest mail exactly while the bubble shows the lines, however they go.
TEST_F(DesktopPresentationTest, TheTrayTipFollowsTheBubblesDetailLines)
{
    const QString usual = tray_.ToolTip();
    presentation_.ShowMailDetails({"<i>Eve</i> — x", "Bob — y"});
    EXPECT_EQ(bubble_.MailDetails(), (QStringList{"<i>Eve</i> — x", "Bob — y"}));
    EXPECT_EQ(tray_.ToolTip(), usual + "\n<i>Eve</i> — x");
    presentation_.CloseMessageWindow();
    EXPECT_EQ(tray_.ToolTip(), usual);

    // The bubble's own OK takes the lines, and the tip, along.
    presentation_.ShowMailDetails({"Bob — y"});
    presentation_.SetOkButtonVisible(true);
    bubble_.KorvaneStyleButton1->OnClick(bubble_.KorvaneStyleButton1);
    EXPECT_TRUE(bubble_.MailDetails().isEmpty());
    EXPECT_EQ(tray_.ToolTip(), usual);
}

// A subject may be kilobytes long: the tip carries 200 UTF-16 units of it, ending in "…", and
// never half of a surrogate pair (the emoji straddles the cut).
TEST_F(DesktopPresentationTest, TheTrayTipCutsALongLine)
{
    const QString usual = tray_.ToolTip();
    presentation_.ShowMailDetails({std::string(198, 'a') + "😀" + std::string(16 * 1024, 'b')});
    EXPECT_EQ(tray_.ToolTip(), usual + "\n" + QString(198, 'a') + QChar(0x2026));
}

}  // namespace
