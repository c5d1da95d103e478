/*
 * Shows a message one character at a time. TalkMessage raises OnStartMessage, stores the text and
 * starts the typing timer. Each typing tick shows one more code page 932 character through
 * SetCaption, which resizes the label when AutoSize is on and repaints. After the last character
 * the typing timer stops and the after-delay timer fires once, raising OnEndMessage. Mouse events
 * go to the OnMouse handlers, OnDblClick and OnClick.
 */
#include "ui/controls/KorvaneTalkMessageLabel.h"

#include "platform/text/Cp932.h"
#include "platform/text/qt/QtText.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace {

// The first `count` characters of a code page 932 text, and how many characters it holds in all.
struct Prefix {
    std::size_t bytes = 0;
    int totalCharacters = 0;
};

// Walks the whole text so the total is known, while bytes stops growing at the end of character
// count. E.g. characters of 1, 2 and 1 bytes with count 2 give bytes 3, total 3; count 0 gives
// bytes 0.
Prefix CharacterPrefix(std::string_view text, int count)
{
    Prefix prefix;
    std::size_t pos = 0;
    while (pos < text.size()) {
        pos += cp932::CharLength(text, pos);
        ++prefix.totalCharacters;
        if (prefix.totalCharacters <= count) prefix.bytes = pos;
    }
    return prefix;
}

std::uint32_t TimerInterval(int ms)
{
    // Negative milliseconds become 0.
    return static_cast<std::uint32_t>(std::max(ms, 0));
}

}  // namespace

TKorvaneTalkMessageLabel::TKorvaneTalkMessageLabel(EventLoop& loop, QWidget* parent)
    : QWidget(parent), typingTimer_(loop), afterDelayTimer_(loop)
{
    typingTimer_.SetEnabled(false);
    afterDelayTimer_.SetEnabled(false);
    typingTimer_.SetInterval(TimerInterval(messageSpeed_));
    typingTimer_.OnTimer = [this](TTimer*) { TypingTimerTick(); };
    afterDelayTimer_.OnTimer = [this](TTimer*) { AfterDelayTimerTick(); };
}

TKorvaneTalkMessageLabel::~TKorvaneTalkMessageLabel() = default;

void TKorvaneTalkMessageLabel::TalkMessage(const std::string& Text)
{
    if (OnStartMessage) {
        QPointer<TKorvaneTalkMessageLabel> alive(this);
        OnStartMessage(this);
        // The handler may destroy the label, and then no message starts.
        if (!alive) return;
    }
    messageBuffer_ = Text;
    // Position 1, so the first tick shows one character.
    position_ = 1;
    typingTimer_.SetEnabled(true);
}

void TKorvaneTalkMessageLabel::SetMessageText(const std::string& Text)
{
    SetCaption(Text);
}

void TKorvaneTalkMessageLabel::SetCaption(const std::string& value)
{
    // Unchanged text skips the resize and the repaint.
    if (value == caption_) return;
    caption_ = value;
    shownCaption_ = cp932::ToQString(caption_);
    AdjustSize();
    update();
}

void TKorvaneTalkMessageLabel::SetMessageSpeed(int value)
{
    messageSpeed_ = value;
    typingTimer_.SetInterval(TimerInterval(value));
}

void TKorvaneTalkMessageLabel::TypingTimerTick()
{
    const Prefix prefix = CharacterPrefix(messageBuffer_, position_);
    // E.g. three characters: the ticks show 1, 2 and then 3 of them; after the third, position_ is
    // 4 > 3, so typing stops. Empty text stops on the first tick and still raises OnEndMessage
    // later.
    SetCaption(messageBuffer_.substr(0, prefix.bytes));
    ++position_;
    if (prefix.totalCharacters < position_) {
        typingTimer_.SetEnabled(false);
        // The delay is read when the message ends, so a changed messageAfterDelay_ applies to the
        // next ending.
        afterDelayTimer_.SetInterval(TimerInterval(messageAfterDelay_));
        afterDelayTimer_.SetEnabled(true);
    }
}

void TKorvaneTalkMessageLabel::AfterDelayTimerTick()
{
    // Disabled before the handler runs, so the end is raised once per message.
    afterDelayTimer_.SetEnabled(false);
    if (OnEndMessage) OnEndMessage(this);
}

void TKorvaneTalkMessageLabel::SetColor(TColor value)
{
    color_ = value;
    update();
}

void TKorvaneTalkMessageLabel::SetTransParent(bool value)
{
    transParent_ = value;
    update();
}

void TKorvaneTalkMessageLabel::SetAutoSize(bool value)
{
    autoSize_ = value;
    AdjustSize();
}

void TKorvaneTalkMessageLabel::SetWordWrap(bool value)
{
    wordWrap_ = value;
    AdjustSize();
    update();
}

void TKorvaneTalkMessageLabel::SetFontColor(TColor value)
{
    fontColor_ = value;
    update();
}

int TKorvaneTalkMessageLabel::TextFlags() const
{
    return Qt::AlignLeft | Qt::AlignTop | (wordWrap_ ? Qt::TextWordWrap : 0);
}

void TKorvaneTalkMessageLabel::AdjustSize()
{
    if (!autoSize_) return;
    const QFontMetrics metrics(font());
    if (wordWrap_) {
        // Wrapped: the width stays and the height follows the wrapped text, at least one line, so
        // an empty caption keeps one line's height.
        const QRect bounds = metrics.boundingRect(QRect(0, 0, width(), 0x3FFF), TextFlags(), shownCaption_);
        resize(width(), std::max(bounds.height(), metrics.height()));
    } else {
        // Unwrapped: one line, as wide as the text, so an empty caption gives width 0.
        resize(metrics.horizontalAdvance(shownCaption_), metrics.height());
    }
}

void TKorvaneTalkMessageLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // When transparent, the background is left unpainted; the text is drawn either way.
    if (!transParent_) painter.fillRect(rect(), ToQColor(color_));
    painter.setPen(ToQColor(fontColor_));
    painter.setFont(font());
    painter.drawText(rect(), TextFlags(), shownCaption_);
}

void TKorvaneTalkMessageLabel::mousePressEvent(QMouseEvent* event)
{
    if (!IsControlButton(event->button())) return;  // taken, and reported to no one
    const QPoint at = PixelOf(event->position());
    // Only a left press arms the click, while OnMouseDown is raised for all three buttons.
    if (event->button() == Qt::LeftButton) leftPressed_ = true;
    if (OnMouseDown) OnMouseDown(this, ToMouseButton(event->button()), event->modifiers(), at.x(), at.y());
}

void TKorvaneTalkMessageLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!IsControlButton(event->button())) return;  // taken, and reported to no one
    const QPoint at = PixelOf(event->position());
    // A click needs an earlier left press on this label and a release inside it; contains excludes
    // the pixel just past the right and bottom edges.
    const bool click = event->button() == Qt::LeftButton && leftPressed_ && rect().contains(at);
    if (event->button() == Qt::LeftButton) leftPressed_ = false;
    QPointer<TKorvaneTalkMessageLabel> alive(this);
    if (OnMouseUp) OnMouseUp(this, ToMouseButton(event->button()), event->modifiers(), at.x(), at.y());
    if (alive && click && OnClick) OnClick(this);
}

void TKorvaneTalkMessageLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!IsControlButton(event->button())) return;  // taken, and reported to no one
    QPointer<TKorvaneTalkMessageLabel> alive(this);
    if (OnDblClick) OnDblClick(this);
    // The double click also counts as a press, so its release can raise OnClick.
    if (alive) mousePressEvent(event);
}

void TKorvaneTalkMessageLabel::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = PixelOf(event->position());
    if (OnMouseMove) OnMouseMove(this, event->modifiers(), at.x(), at.y());
}

void TKorvaneTalkMessageLabel::enterEvent(QEnterEvent*)
{
    if (OnMouseEnter) OnMouseEnter(this);
}

void TKorvaneTalkMessageLabel::leaveEvent(QEvent*)
{
    if (OnMouseLeave) OnMouseLeave(this);
}
