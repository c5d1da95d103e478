#pragma once
// TKorvaneWindowControl: a custom-drawn window control. It fills itself with Color, lets its
// owner draw through OnPaint and OnSurfacePaint, and can scroll a virtual drawing area (the
// domain) that is larger than its client area, with scroll bars and the mouse wheel.
//
// Paint order: the whole client area is filled with Color, then OnPaint, then OnSurfacePaint
// with the visible part of the domain. Canvas() is valid only while painting.
//
// Scroll offsets never become negative: when the domain is smaller than the client area they stay
// at 0 (the visible part of the domain never starts before it).

#include "ui/controls/KorvaneCanvas.h"
#include "ui/controls/KorvaneColor.h"
#include "ui/controls/KorvaneMouse.h"

#include <QPoint>
#include <QWidget>

#include <functional>
#include <memory>

class QScrollBar;

enum class TBorderStyle { bsNone, bsSingle };
enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// The scroll message codes a scroll bar sends.
enum class TScrollCode {
    LineUp,         // line left on a horizontal bar
    LineDown,       // line right
    PageUp,         // page left
    PageDown,       // page right
    ThumbPosition,  // the thumb was let go at the track position
    ThumbTrack,     // the thumb is being dragged to the track position
    Top,            // scroll to the far left / top
    Bottom,         // scroll to the far right / bottom
    EndScroll,
};

// A scroll bar as the window system keeps it: the position runs over Min..Max − Page + 1, and the
// bar is disabled (not hidden) when Page exceeds the range so that nothing can scroll.
struct TScrollBarState {
    int Min = 0;
    int Max = 0;
    int Page = 0;
    int Position = 0;
    bool Enabled = false;
};

class TKorvaneWindowControl : public QWidget {
    Q_OBJECT
public:
    explicit TKorvaneWindowControl(QWidget* parent = nullptr);
    ~TKorvaneWindowControl() override;

    using TNotifyEvent = std::function<void(TKorvaneWindowControl* Sender)>;
    using TSurfacePaintEvent = std::function<void(TKorvaneWindowControl* Sender, const TRect& DrawRect)>;
    using TMouseEvent = std::function<void(TKorvaneWindowControl* Sender, TMouseButton Button,
                                           TShiftState Shift, int X, int Y)>;
    using TMouseMoveEvent = std::function<void(TKorvaneWindowControl* Sender, TShiftState Shift, int X, int Y)>;
    using TMouseWheelEvent = std::function<void(TKorvaneWindowControl* Sender, TShiftState Shift,
                                                int WheelDelta, QPoint MousePos, bool& Handled)>;
    using TMouseWheelUpDownEvent =
        std::function<void(TKorvaneWindowControl* Sender, TShiftState Shift, QPoint MousePos, bool& Handled)>;

    TColor Color() const noexcept { return color_; }
    // Also turns ParentColor off.
    void SetColor(TColor value);
    // When on, the control is filled with its parent's colour (a window control parent's Color,
    // else the parent's background).
    bool ParentColor() const noexcept { return parentColor_; }
    void SetParentColor(bool value);
    // The colour the control is filled with.
    QColor FillColor() const;

    TBorderStyle BorderStyle() const noexcept { return borderStyle_; }
    void SetBorderStyle(TBorderStyle value);
    TScrollStyle ScrollBars() const noexcept { return scrollBars_; }
    void SetScrollBars(TScrollStyle value);
    int DomainWidth() const noexcept { return domainWidth_; }
    void SetDomainWidth(int value);
    int DomainHeight() const noexcept { return domainHeight_; }
    void SetDomainHeight(int value);
    int ScrollTick() const noexcept { return scrollTick_; }
    void SetScrollTick(int value) noexcept { scrollTick_ = value; }
    // Kept for the forms; Qt always paints through a back buffer.
    bool DoubleBuffered() const noexcept { return doubleBuffered_; }
    void SetDoubleBuffered(bool value) noexcept { doubleBuffered_ = value; }

    // Top-left corner of the visible part of the domain.
    int OffsetX() const noexcept { return offsetX_; }
    int OffsetY() const noexcept { return offsetY_; }
    // The area the last scroll exposed, in client coordinates.
    TRect UpdateRect() const noexcept { return updateRect_; }
    const TScrollBarState& HorzScrollBar() const noexcept { return horz_; }
    const TScrollBarState& VertScrollBar() const noexcept { return vert_; }

    // The area inside the border and the scroll bars, in widget coordinates.
    QRect ClientRect() const;
    int ClientWidth() const { return ClientRect().width(); }
    int ClientHeight() const { return ClientRect().height(); }

    // Valid only during a paint (OnPaint, OnSurfacePaint, Paint overrides); null otherwise.
    TCanvas* Canvas() noexcept { return canvas_; }

    // Scroll messages, as the scroll bars send them; TrackPos is used by the thumb codes.
    void HorizontalScroll(TScrollCode Code, int TrackPos = 0);
    void VerticalScroll(TScrollCode Code, int TrackPos = 0);
    // A wheel turn of WheelDelta (120 per notch, positive away from the user): raises the wheel
    // events, then scrolls vertically by whole notches of ScrollTick.
    void MouseWheel(int WheelDelta, TShiftState Shift = {}, QPoint MousePos = {});

    TNotifyEvent OnPaint;
    TSurfacePaintEvent OnSurfacePaint;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    // Never raised by the window control itself; derived controls may raise OnMouseEnter.
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeft;
    TNotifyEvent OnResize;
    TMouseWheelEvent OnMouseWheel;
    TMouseWheelUpDownEvent OnMouseWheelUp;
    TMouseWheelUpDownEvent OnMouseWheelDown;

protected:
    // Draws the control on Canvas(), in client coordinates. The window control fills the client
    // area with its colour and raises OnPaint and OnSurfacePaint; derived controls draw after it.
    virtual void Paint();
    // Mouse handling, in client coordinates. MouseDown raises OnMouseDown and takes the focus;
    // MouseUp raises OnMouseUp.
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseEnter() {}
    virtual void MouseLeave() {}
    // Whether a left release over the control after a press on it raises OnClick.
    virtual bool ClicksOnRelease() const { return true; }

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int FrameWidth() const;
    void UpdateScrollBars();
    void LayOutScrollBars();
    void SyncScrollBarWidgets();
    static void SetPosition(TScrollBarState& bar, int position);
    void ScrollContent(int dx, int dy);
    void OnScrollBarAction(Qt::Orientation orientation, int action);

    TColor color_ = clBtnFace;
    bool parentColor_ = false;
    TBorderStyle borderStyle_ = TBorderStyle::bsNone;
    TScrollStyle scrollBars_ = TScrollStyle::ssNone;
    int domainWidth_ = 0;
    int domainHeight_ = 0;
    int scrollTick_ = 16;
    bool doubleBuffered_ = false;
    int offsetX_ = 0;
    int offsetY_ = 0;
    TRect updateRect_;
    TScrollBarState horz_;
    TScrollBarState vert_;
    std::unique_ptr<QScrollBar> horzBar_;
    std::unique_ptr<QScrollBar> vertBar_;
    TCanvas* canvas_ = nullptr;
    bool leftPressed_ = false;
};
