#pragma once
// TKorvaneTalkMessageLabel: a label that speaks a text. TalkMessage reveals the text one whole
// character per MessageSpeed ms (a double-byte code page 932 character is never cut in half),
// then waits MessageAfterDelay ms and raises OnEndMessage.
//
// Timing, with n characters: OnStartMessage at the call; the caption shows the first k
// characters k × MessageSpeed ms after it (k = 1..n; an empty text shows "" after one interval);
// OnEndMessage MessageAfterDelay ms after the last one. A TalkMessage during the pause does not
// cancel the pending OnEndMessage: that one still arrives, and the new text ends with its own.
// The two timers run on the event loop given at construction.

#include "platform/loop/EventLoop.h"
#include "platform/loop/TTimer.h"
#include "ui/controls/KorvaneColor.h"
#include "ui/controls/KorvaneMouse.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>

class TKorvaneTalkMessageLabel : public QWidget {
    Q_OBJECT
public:
    explicit TKorvaneTalkMessageLabel(EventLoop& loop, QWidget* parent = nullptr);
    ~TKorvaneTalkMessageLabel() override;

    using TNotifyEvent = std::function<void(TKorvaneTalkMessageLabel* Sender)>;
    using TMouseEvent = std::function<void(TKorvaneTalkMessageLabel* Sender, TMouseButton Button,
                                           TShiftState Shift, int X, int Y)>;
    using TMouseMoveEvent = std::function<void(TKorvaneTalkMessageLabel* Sender, TShiftState Shift, int X, int Y)>;

    // Types Text out: raises OnStartMessage, then starts from the first character. A typing timer
    // that is already running keeps its schedule.
    void TalkMessage(const std::string& Text);
    // Shows Text at once: no typing, no events, the timers are left alone (a running typing
    // tick overwrites it).
    void SetMessageText(const std::string& Text);

    // True from TalkMessage until the last character of its text is shown.
    bool Typing() const noexcept { return typingTimer_.Enabled(); }

    // The text shown (code page 932).
    const std::string& Caption() const noexcept { return caption_; }
    void SetCaption(const std::string& value);

    // The text being typed; writing it does not start typing.
    const std::string& MessageBuffer() const noexcept { return messageBuffer_; }
    void SetMessageBuffer(const std::string& value) { messageBuffer_ = value; }
    // Milliseconds between two revealed characters; a change takes effect from the next tick.
    int MessageSpeed() const noexcept { return messageSpeed_; }
    void SetMessageSpeed(int value);
    // Milliseconds between the last revealed character and OnEndMessage.
    int MessageAfterDelay() const noexcept { return messageAfterDelay_; }
    void SetMessageAfterDelay(int value) noexcept { messageAfterDelay_ = value; }

    TColor Color() const noexcept { return color_; }
    void SetColor(TColor value);
    // When on, only the text is drawn and the parent shows through.
    bool TransParent() const noexcept { return transParent_; }
    void SetTransParent(bool value);
    bool AutoSize() const noexcept { return autoSize_; }
    void SetAutoSize(bool value);
    bool WordWrap() const noexcept { return wordWrap_; }
    void SetWordWrap(bool value);
    // The colour of the text (the font's colour).
    TColor FontColor() const noexcept { return fontColor_; }
    void SetFontColor(TColor value);

    TNotifyEvent OnStartMessage;
    TNotifyEvent OnEndMessage;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void TypingTimerTick();
    void AfterDelayTimerTick();
    void AdjustSize();
    int TextFlags() const;

    std::string messageBuffer_;
    int messageSpeed_ = 250;
    int messageAfterDelay_ = 500;
    int position_ = 1;  // characters to show at the next tick
    std::string caption_;
    QString shownCaption_;  // caption_ converted once for drawing
    TColor color_ = clBtnFace;
    bool transParent_ = false;
    bool autoSize_ = false;
    bool wordWrap_ = false;
    TColor fontColor_ = clWindowText;
    bool leftPressed_ = false;
    TTimer typingTimer_;
    TTimer afterDelayTimer_;
};
