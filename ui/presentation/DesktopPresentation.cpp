/*
 * Implements the desktop presentation over the character window, bubble, tray, sound and mail
 * control it is given, and hands nearly every controller request straight to one of them. The
 * constructor links the parts through callbacks: the bubble's typing starts and stops the
 * character's talking, a change of mail details sets the tray tip, and the character's menu and
 * double-click open help, the home page, the version window or the help message. Each of those
 * callbacks captures this, so the destructor clears every one of them. Message boxes go to the
 * hook when one is set, else to a modal QMessageBox.
 */
#include "ui/presentation/DesktopPresentation.h"

#include "launcher/KorvaneMailControl.h"
#include "platform/text/qt/QtText.h"
#include "store/ConfigRecord.h"
#include "ui/bubble/UnitFukidashi.h"
#include "ui/character/CharacterWindow.h"
#include "ui/character/ColorThemes.h"
#include "ui/sound/KorvaneSound.h"
#include "ui/tray/UnitNotifyWindow.h"

#include <QMessageBox>

namespace {

// The most of a detail line that the tray's tip shows: a subject may be kilobytes long.
constexpr qsizetype kTipLineLimit = 200;

// `line` cut to at most `limit` UTF-16 units, ending in "…" when cut; a surrogate pair is never
// cut in two.
QString CutLine(const QString& line, qsizetype limit)
{
    if (line.size() <= limit) return line;
    // One unit is kept for the ellipsis: a 250-unit line with the limit 200 keeps 199 units, and
    // the result is 200 units long.
    qsizetype cut = limit - 1;
    // If the last kept unit is a high surrogate, keeping it would split its pair, so the pair goes
    // whole and the result is one unit shorter.
    if (line.at(cut - 1).isHighSurrogate()) --cut;
    return line.left(cut) + QChar(0x2026);
}

}  // namespace

TDesktopPresentation::TDesktopPresentation(Parts parts)
    : character_(parts.Character),
      bubble_(parts.Bubble),
      tray_(parts.Tray),
      sound_(parts.Sound),
      mailer_(parts.Mailer),
      mailerStarter_(parts.Loop, parts.Mailer),
      showVersion_(std::move(parts.ShowVersion)),
      programFolder_(std::move(parts.ProgramFolder))
{
    // The character talks for exactly as long as the bubble is typing a message.
    bubble_.OnStartMessage = [this](TForm_Msg*) { character_.StartTalkAnimation(); };
    bubble_.OnEndMessage = [this](TForm_Msg*) { character_.StopTalkAnimation(); };
    bubble_.OnMailDetailsChanged = [this](TForm_Msg* bubble) {
        const QStringList& lines = bubble->MailDetails();
        // Only the first detail line reaches the tip, cut to kTipLineLimit; with no lines the
        // empty string takes the tip back to the program name alone.
        tray_.SetMailDetailTip(lines.isEmpty() ? std::string() : CutLine(lines.front(), kTipLineLimit).toStdString());
    };
    character_.OnCharacterDblClick = [this](TCharacterWindow*) { bubble_.ShowHelpMessage(character_.Messages().MsgHelp); };
    // The bubble stands beside the character inside the work area of the screen the character
    // is on now, wherever the user dragged it.
    character_.OnWindowMoved = [this](TCharacterWindow*) { bubble_.PlaceBeside(character_); };
    // The program folder ends in "/", which the help lookup relies on.
    character_.OnShowHelp = [this](TCharacterWindow*) { ShowHelp(mailer_, programFolder_); };
    character_.OnOpenHomePage = [this](TCharacterWindow*) { OpenHomePage(mailer_); };
    character_.OnAbout = [this](TCharacterWindow*) {
        // ShowVersion may be left empty, and then About does nothing.
        if (showVersion_) showVersion_();
    };
}

// The parts outlive this object and still hold the lambdas capturing this, so each one is cleared
// before it goes.
TDesktopPresentation::~TDesktopPresentation()
{
    bubble_.OnStartMessage = nullptr;
    bubble_.OnEndMessage = nullptr;
    bubble_.OnMailDetailsChanged = nullptr;
    character_.OnCharacterDblClick = nullptr;
    character_.OnWindowMoved = nullptr;
    character_.OnShowHelp = nullptr;
    character_.OnOpenHomePage = nullptr;
    character_.OnAbout = nullptr;
}

void TDesktopPresentation::SetNavigatorState(TNavigatorState state) { character_.SetNavigatorState(state); }
const TMessageSlots& TDesktopPresentation::Messages() const { return character_.Messages(); }
void TDesktopPresentation::ForceForeground() { character_.ForceForeground(); }
bool TDesktopPresentation::IsMainWindowVisible() const { return character_.IsCharacterVisible(); }

void TDesktopPresentation::PlaceMessageWindow() { bubble_.PlaceBeside(character_); }
void TDesktopPresentation::ShowMessageWindow() { bubble_.ShowMessageWindow(); }
void TDesktopPresentation::CloseMessageWindow() { bubble_.CloseMessageWindow(); }
bool TDesktopPresentation::IsMessageWindowVisible() const { return bubble_.IsMessageWindowVisible(); }
void TDesktopPresentation::TalkMessage(const std::string& text) { bubble_.TalkMessage(text); }
void TDesktopPresentation::SetMessageText(const std::string& text) { bubble_.SetMessageText(text); }
void TDesktopPresentation::ShowMailDetails(const std::vector<std::string>& utf8Lines) { bubble_.ShowMailDetails(utf8Lines); }
void TDesktopPresentation::RepaintMessageWindow() { bubble_.RepaintMessageWindow(); }
void TDesktopPresentation::SetOkButtonVisible(bool visible) { bubble_.SetOkButtonVisible(visible); }

void TDesktopPresentation::StartSound() { sound_.StartSound(); }
void TDesktopPresentation::StopSound() { sound_.StopSound(); }
void TDesktopPresentation::StopSoundTimer() { sound_.StopSoundTimer(); }

bool TDesktopPresentation::HiddenInTray() const { return tray_.HiddenInTray(); }
void TDesktopPresentation::RestoreFromTray() { tray_.RestoreFromTray(); }

void TDesktopPresentation::SetCheckMenuState(bool restartVisible, bool startEnabled)
{
    character_.SetCheckMenuState(restartVisible, startEnabled);
}

TMessageAnswer TDesktopPresentation::MessageBox(const std::string& text, const std::string& caption,
                                                TMessageButtons buttons, TMessageIcon icon)
{
    // The hook answers in place of the whole box, and its answer is returned as it stands.
    if (messageBoxHook_) return messageBoxHook_(text, caption, buttons, icon);
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    switch (icon) {
    case TMessageIcon::None: boxIcon = QMessageBox::NoIcon; break;
    case TMessageIcon::Information: boxIcon = QMessageBox::Information; break;
    case TMessageIcon::Warning: boxIcon = QMessageBox::Warning; break;
    case TMessageIcon::Error: boxIcon = QMessageBox::Critical; break;
    }
    // YesNo gets Yes and No; every other choice gets a single Ok.
    const auto standard = buttons == TMessageButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
    // While the character is away in the tray a box transient for it would be hidden with it.
    QWidget* owner = character_.isVisible() ? &character_ : nullptr;
    // Caption and text arrive in code page 932 and are converted for Qt.
    QMessageBox box(boxIcon, cp932::ToQString(caption), cp932::ToQString(text), standard, owner);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    const int answer = box.exec();
    // With Ok the answer is Ok however the box was closed; with YesNo any close but Yes, such as
    // Escape, counts as No.
    if (buttons == TMessageButtons::Ok) return TMessageAnswer::Ok;
    return answer == QMessageBox::Yes ? TMessageAnswer::Yes : TMessageAnswer::No;
}

// The starter reads the current Config at each start, so settings changed since the last start
// take effect.
void TDesktopPresentation::StartMailer() { mailerStarter_.Start(Config); }

void TDesktopPresentation::ApplyColorTheme()
{
    character_.ApplyColorTheme();
    // The bubble takes the three current colour globals; the character applies its own part of the
    // theme.
    bubble_.SetColors(BalloonColor, BalloonFrameColor, TextColor);
}

void TDesktopPresentation::ShowAndRestore()
{
    if (tray_.HiddenInTray()) {
        tray_.RestoreFromTray();
        // The tray raises the window without activating it, and the early return keeps the steps
        // below from running as well.
        return;
    }
    if (character_.isMinimized()) character_.showNormal();
    if (!character_.isVisible()) character_.show();
    character_.raise();
    // Here the user asked for the character, so it is also activated and takes the keyboard.
    character_.activateWindow();
}
