#pragma once
// TForm_Msg: the speech bubble beside the character. A borderless, always-on-top window shaped as
// a rounded balloon with a small triangular tail that points at the character window; its talk
// label types what the navigator says, and a row of icon buttons gives the user the program's
// main commands. It is created once, hidden, and shown and closed many times.
//
// The bubble never takes the keyboard focus: it appears at every check, while the user works in
// another window. Its buttons call the controller only through TMainCommands.
//
// Shape: the window's shape and its painted 5-pixel outline are built from the same one-pixel
// lines, so the shape's edge is exactly the outline's middle line and the outline shows the same
// three pixels all round, tail included. Shape and label are rebuilt only when the tail changes
// side, and the shape when the detail lines change the bubble's height.

#include "platform/loop/EventLoop.h"
#include "ui/controls/KorvaneCanvas.h"
#include "ui/controls/KorvaneColor.h"
#include "ui/controls/KorvaneMouse.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TMainCommands;
class TKorvaneStyleButton;
class TKorvaneTalkMessageLabel;
class TKorvaneWindowControl;

// Which edge carries the tail. BT_RIGHT: the tail is on the right edge and the bubble stands left
// of the character; BT_LEFT: the tail is on the left edge and the bubble stands right of it.
enum TBalloonTail : std::uint8_t { BT_NONE = 0, BT_RIGHT = 1, BT_LEFT = 2 };

class TForm_Msg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 468;
    static constexpr int kClientHeight = 105;

    // `commands` may be null (nothing happens on a button then) and must outlive the bubble.
    TForm_Msg(EventLoop& loop, TMainCommands* commands, QWidget* parent = nullptr);
    ~TForm_Msg() override;

    // ---- Shape ----
    // Shapes the window for a tail side; nothing happens when the side is the current one.
    void SetBalloonTail(TBalloonTail Tail);
    TBalloonTail BalloonTail() const noexcept { return tail_; }
    // The tail's three points P0, P1 (tip), P2 in window coordinates, as the side defines them.
    const std::array<QPoint, 3>& TailPoints() const noexcept { return tailPoints_; }
    // The window's shape for a side and size: the rounded body joined with the tail.
    static QRegion BalloonRegion(TBalloonTail tail, int width, int height);

    // ---- Placement ----
    // Puts the bubble beside the character: left of it with the tail on the right, or right of it
    // with the tail on the left when there is no room on the left of the work area. The top is the
    // character's top, kept inside the work area. `characterFrame` is the character window's
    // frame geometry and `workArea` the available area of its screen, both in global coordinates.
    void PlaceMessageWindow(const QRect& characterFrame, const QRect& workArea);
    // The same, measured from a character window and the work area of the screen it is on.
    void PlaceBeside(const QWidget& character);
    // From now on the bubble is placed beside `character` again whenever that window moves (it
    // stays where the user dragged it until then). Null stops following.
    void FollowCharacter(QWidget* character);

    // ---- Showing ----
    // Shows the bubble without taking the focus and raises it; the label's font comes from the
    // settings (Config.FontName, Config.FontSize) at every show.
    void ShowMessageWindow();
    // Hides the bubble (it is never destroyed by this).
    void CloseMessageWindow();
    bool IsMessageWindowVisible() const;
    // Hides the bubble along with the character (into the tray, or minimised), remembering whether
    // it was shown; BringBack shows it again only if it was and nothing closed it meanwhile. Both
    // do nothing when called twice.
    void PutAway();
    void BringBack();
    // Paints the bubble now rather than when the loop is idle again.
    void RepaintMessageWindow();
    // The help text typed and the bubble shown, whatever the navigator does (a double-click on the
    // character).
    void ShowHelpMessage(const std::string& msgHelp);

    // ---- The talk label (code page 932 texts) ----
    void TalkMessage(const std::string& text);
    void SetMessageText(const std::string& text);
    // The label's start and end of a typed message (the character's talking animation).
    std::function<void(TForm_Msg* Sender)> OnStartMessage;
    std::function<void(TForm_Msg* Sender)> OnEndMessage;

    // ---- The new mails' detail lines (UTF-8) ----
    // Shows `utf8Lines` below the talk label once the label has finished typing (at once when it
    // is not typing), each line in one row, cut with "…" where it is too wide, drawn as plain
    // text. While they show the bubble is taller, growing downward (lifted only as far as the
    // work area needs) with room for kMailDetailRows rows; the rest scrolls. An empty list, and
    // CloseMessageWindow, remove them and give the bubble back its usual size and shape, and its
    // usual top when nothing moved it meanwhile. Lines waiting for the typing to end are replaced
    // by a later call.
    static constexpr int kMailDetailRows = 5;
    void ShowMailDetails(const std::vector<std::string>& utf8Lines);
    // The lines shown now (empty while none are, also while they wait for the typing), whole, and
    // as drawn (cut to the width).
    const QStringList& MailDetails() const noexcept { return detailLines_; }
    const QStringList& MailDetailsAsDrawn() const noexcept { return drawnLines_; }
    // Raised after lines appeared, changed or went away; MailDetails() tells which.
    std::function<void(TForm_Msg* Sender)> OnMailDetailsChanged;

    // ---- Buttons and colours ----
    // true: the OK button shown and the close button hidden (mail is being announced); false: the
    // other way round.
    void SetOkButtonVisible(bool visible);
    // The theme's colours: the inside and window colour, the outline and tail, the label's text.
    void SetColors(TColor balloonColor, TColor balloonFrameColor, TColor textColor);
    TColor BalloonColor() const noexcept { return balloonColor_; }
    TColor BalloonFrameColor() const noexcept { return balloonFrameColor_; }
    TColor TextColor() const noexcept { return textColor_; }
    // Translucency in percent, 0 (opaque) to 100 (invisible); alpha = round((100 − t) / 100 × 255)
    // with halves to even. Seen only where a compositor runs.
    void SetMessageTranslucency(int percent);
    int MessageAlpha() const noexcept { return alpha_; }

    // The form's controls, by their form names.
    TKorvaneTalkMessageLabel* KorvaneTalkMessageLabel1 = nullptr;
    TKorvaneStyleButton* KorvaneStyleButton1 = nullptr;  // "OK"
    TKorvaneStyleButton* KorvaneStyleButton2 = nullptr;  // settings
    TKorvaneStyleButton* KorvaneStyleButton3 = nullptr;  // exit
    TKorvaneStyleButton* KorvaneStyleButton4 = nullptr;  // mail program
    TKorvaneStyleButton* KorvaneStyleButton5 = nullptr;  // event log
    TKorvaneStyleButton* KorvaneStyleButton6 = nullptr;  // close the bubble
    TKorvaneStyleButton* KorvaneStyleButton7 = nullptr;  // minimise to the tray
    TKorvaneStyleButton* KorvaneStyleButton8 = nullptr;  // check now
    TKorvaneWindowControl* KorvaneWindowControl1 = nullptr;  // the detail lines, hidden without them

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TKorvaneStyleButton* MakeIconButton(int x, const char* hintUtf8, const QImage& glyph);
    void ApplyFont();
    void ApplyColors();
    // Dragging: the window system's move loop where there is one, else the bubble follows the
    // mouse itself until the button is released.
    void BeginDrag(QPoint globalPos);
    void DragTo(QPoint globalPos);
    void EndDrag();
    void OkClick();
    // The detail lines: shown now, laid out for the current font, or taken away.
    void RevealMailDetails();
    void LayOutMailDetails();
    void RemoveMailDetails();
    void PaintMailDetails(const TRect& drawRect);
    // The size and shape for the detail area's height (0: the usual bubble).
    void Resize(int extraHeight);

    EventLoop& loop_;
    TMainCommands* commands_;
    TBalloonTail tail_ = BT_NONE;
    std::array<QPoint, 3> tailPoints_{};
    TColor balloonColor_;
    TColor balloonFrameColor_;
    TColor textColor_;
    int alpha_ = 255;
    bool away_ = false;      // put away with the character
    bool comeBack_ = false;  // shown when put away, and not closed since
    bool dragging_ = false;
    QPoint dragOffset_;
    QPointer<QWidget> character_;
    std::vector<std::string> pendingDetails_;  // waiting for the typing to end
    QStringList detailLines_;
    QStringList drawnLines_;
    int detailLineHeight_ = 0;
    int extraHeight_ = 0;  // what the detail area adds to the usual height
    int usualTop_ = 0;     // where the usual bubble stands, while the taller one shows
    int grownTop_ = 0;     // where the taller one was put
};
