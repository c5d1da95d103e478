/*
 * Implements a custom-drawn Qt widget that fills itself, lets its owner paint, and scrolls a
 * virtual domain larger than its client area. The records horz_ and vert_ hold the scroll state,
 * and SyncScrollBarWidgets copies them into the optional QScrollBar widgets with signals blocked.
 * Bar actions come back through OnScrollBarAction into HorizontalScroll or VerticalScroll; those
 * and MouseWheel move offsetX_/offsetY_ apart from the bar positions, and ScrollContent then
 * shifts the pixels and child widgets. paintEvent draws the border and bar corner, then points
 * canvas_ at a client-clipped canvas only while Paint runs.
 */
#include "ui/controls/KorvaneWindowControl.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Width of the sunken border: paintEvent draws it as two one-pixel rings, and ClientRect insets
// each side by this much.
constexpr int kSunkenEdgeWidth = 2;
// Angle delta of one wheel notch; MouseWheel scrolls only by whole multiples of it.
constexpr int kWheelDelta = 120;

}  // namespace

TKorvaneWindowControl::TKorvaneWindowControl(QWidget* parent) : QWidget(parent)
{
    // Opaque: the control paints every pixel itself and never shows a parent background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    // The domain starts as the widget's current size, so until the owner sets it nothing can
    // scroll.
    domainWidth_ = width();
    domainHeight_ = height();
    // No bars exist yet, so the first Page values are computed from the full rect minus any frame.
    UpdateScrollBars();
}

TKorvaneWindowControl::~TKorvaneWindowControl() = default;

void TKorvaneWindowControl::SetColor(TColor value)
{
    color_ = value;
    parentColor_ = false;
    update();
}

void TKorvaneWindowControl::SetParentColor(bool value)
{
    parentColor_ = value;
    update();
}

QColor TKorvaneWindowControl::FillColor() const
{
    if (parentColor_ && parentWidget() != nullptr) {
        // Recurses up through window control parents that also have ParentColor on, stopping at
        // the first one that has its own Color.
        if (auto* parent = qobject_cast<const TKorvaneWindowControl*>(parentWidget())) return parent->FillColor();
        return parentWidget()->palette().color(parentWidget()->backgroundRole());
    }
    return ToQColor(color_);
}

void TKorvaneWindowControl::SetBorderStyle(TBorderStyle value)
{
    borderStyle_ = value;
    // The client rect shrinks or grows by the frame, so the bars are placed again; the Page and
    // Position values are not recomputed here.
    LayOutScrollBars();
    update();
}

void TKorvaneWindowControl::SetScrollBars(TScrollStyle value)
{
    scrollBars_ = value;
    const bool wantHorz = value == TScrollStyle::ssHorizontal || value == TScrollStyle::ssBoth;
    const bool wantVert = value == TScrollStyle::ssVertical || value == TScrollStyle::ssBoth;
    // The bar is owned by the unique_ptr but parented to this control, so it is drawn inside it
    // and resetting the pointer deletes the widget.
    auto make = [this](Qt::Orientation orientation) {
        auto bar = std::make_unique<QScrollBar>(orientation, this);
        connect(bar.get(), &QAbstractSlider::actionTriggered, this,
                [this, orientation](int action) { OnScrollBarAction(orientation, action); });
        bar->show();
        return bar;
    };
    if (wantHorz && !horzBar_) horzBar_ = make(Qt::Horizontal);
    // Bars no longer asked for are destroyed, not hidden.
    if (!wantHorz) horzBar_.reset();
    if (wantVert && !vertBar_) vertBar_ = make(Qt::Vertical);
    if (!wantVert) vertBar_.reset();
    LayOutScrollBars();
    SyncScrollBarWidgets();
    update();
}

void TKorvaneWindowControl::SetDomainWidth(int value)
{
    domainWidth_ = value;
    UpdateScrollBars();
}

void TKorvaneWindowControl::SetDomainHeight(int value)
{
    domainHeight_ = value;
    UpdateScrollBars();
}

int TKorvaneWindowControl::FrameWidth() const
{
    return borderStyle_ == TBorderStyle::bsSingle ? kSunkenEdgeWidth : 0;
}

QRect TKorvaneWindowControl::ClientRect() const
{
    const int frame = FrameWidth();
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // Example: a 200×100 widget with bsSingle, both bars and an extent of 16 gives a client rect
    // at (2,2) of 180×80.
    QRect client = rect().adjusted(frame, frame, -frame, -frame);
    if (vertBar_) client.setRight(client.right() - extent);
    if (horzBar_) client.setBottom(client.bottom() - extent);
    // Clamped so that a widget smaller than its frame and bars yields an empty rect, never a
    // negative size.
    if (client.width() < 0) client.setWidth(0);
    if (client.height() < 0) client.setHeight(0);
    return client;
}

void TKorvaneWindowControl::SetPosition(TScrollBarState& bar, int position)
{
    // The last position leaves one full page visible: Min 0, Max 500, Page 80 gives positions
    // 0..421. When Page exceeds the range, last falls back to Min, so the position is pinned
    // there.
    const int last = std::max(bar.Min, bar.Max - std::max(bar.Page - 1, 0));
    bar.Position = std::clamp(position, bar.Min, last);
}

void TKorvaneWindowControl::UpdateScrollBars()
{
    const QRect client = ClientRect();
    vert_.Min = 0;
    vert_.Max = domainHeight_;
    vert_.Page = client.height();
    // Example: Page 80 with Max 500 enables the bar; Page 600 disables it, though the bar stays
    // visible.
    vert_.Enabled = vert_.Page <= vert_.Max - vert_.Min;
    // The vertical position always goes back to the top, while the horizontal one keeps its
    // position clamped into the new range; offsetX_ and offsetY_ are not touched.
    SetPosition(vert_, 0);
    horz_.Min = 0;
    horz_.Max = domainWidth_;
    horz_.Page = client.width();
    horz_.Enabled = horz_.Page <= horz_.Max - horz_.Min;
    SetPosition(horz_, horz_.Position);
    SyncScrollBarWidgets();
}

void TKorvaneWindowControl::SyncScrollBarWidgets()
{
    auto sync = [this](QScrollBar* bar, const TScrollBarState& state) {
        if (bar == nullptr) return;
        // Blocks the bar's signals so that setRange and setValue below do not feed back into the
        // control.
        const QSignalBlocker blocker(bar);
        // Uses the same last position as SetPosition, so the widget's range matches the record's.
        bar->setRange(state.Min, std::max(state.Min, state.Max - std::max(state.Page - 1, 0)));
        // QScrollBar needs a positive page step even when the client area is empty.
        bar->setPageStep(std::max(state.Page, 1));
        bar->setSingleStep(scrollTick_);
        bar->setValue(state.Position);
        bar->setEnabled(state.Enabled);
    };
    sync(horzBar_.get(), horz_);
    sync(vertBar_.get(), vert_);
}

void TKorvaneWindowControl::LayOutScrollBars()
{
    const QRect client = ClientRect();
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // Each bar sits just outside the client rect; the square where both would meet is left for
    // paintEvent to fill.
    if (vertBar_) vertBar_->setGeometry(client.right() + 1, client.top(), extent, client.height());
    if (horzBar_) horzBar_->setGeometry(client.left(), client.bottom() + 1, client.width(), extent);
}

void TKorvaneWindowControl::OnScrollBarAction(Qt::Orientation orientation, int action)
{
    QScrollBar* bar = orientation == Qt::Horizontal ? horzBar_.get() : vertBar_.get();
    if (bar == nullptr) return;
    // Any action not listed below (such as SliderNoAction) is reported as EndScroll, which changes
    // nothing.
    TScrollCode code = TScrollCode::EndScroll;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = TScrollCode::LineUp; break;
    case QAbstractSlider::SliderSingleStepAdd: code = TScrollCode::LineDown; break;
    case QAbstractSlider::SliderPageStepSub: code = TScrollCode::PageUp; break;
    case QAbstractSlider::SliderPageStepAdd: code = TScrollCode::PageDown; break;
    case QAbstractSlider::SliderToMinimum: code = TScrollCode::Top; break;
    case QAbstractSlider::SliderToMaximum: code = TScrollCode::Bottom; break;
    case QAbstractSlider::SliderMove: code = TScrollCode::ThumbTrack; break;
    default: break;
    }
    // During actionTriggered the slider position already holds the value Qt is about to apply, so
    // thumb drags pass it as TrackPos.
    const int track = bar->sliderPosition();
    if (orientation == Qt::Horizontal) {
        HorizontalScroll(code, track);
    } else {
        VerticalScroll(code, track);
    }
    // The bar shows the position the control keeps, not the one Qt computed for the action.
    bar->setSliderPosition(orientation == Qt::Horizontal ? horz_.Position : vert_.Position);
}

void TKorvaneWindowControl::HorizontalScroll(TScrollCode Code, int TrackPos)
{
    // The page step is the visible client width, so a page move shifts by exactly one screen.
    const int page = ClientWidth();
    const int position = horz_.Position;
    int newPosition = position;
    int dx = 0;
    switch (Code) {
    case TScrollCode::LineUp:
    // Top scrolls by one ScrollTick here, the same as LineUp.
    case TScrollCode::Top:
        offsetX_ -= scrollTick_;
        newPosition = position - scrollTick_;
        dx = scrollTick_;
        break;
    case TScrollCode::LineDown:
    case TScrollCode::Bottom:
        offsetX_ += scrollTick_;
        newPosition = position + scrollTick_;
        dx = -scrollTick_;
        break;
    case TScrollCode::PageUp:
        offsetX_ -= page;
        newPosition = position - page;
        dx = page;
        break;
    case TScrollCode::PageDown:
        offsetX_ += page;
        newPosition = position + page;
        dx = -page;
        break;
    case TScrollCode::ThumbPosition:
    case TScrollCode::ThumbTrack:
        offsetX_ = TrackPos;
        newPosition = TrackPos;
        dx = position - TrackPos;
        break;
    case TScrollCode::EndScroll: break;
    }
    SetPosition(horz_, newPosition);
    if (offsetX_ < 0) offsetX_ = 0;
    // Keeps the offset within one page of the domain's end: domain 500, page 180, offset 300 plus
    // PageDown gives 480, cut back to 320. A domain narrower than the page would give a negative
    // value, which the next line lifts to 0.
    if (offsetX_ + page >= domainWidth_) offsetX_ = domainWidth_ - page;
    offsetX_ = std::max(offsetX_, 0);
    SyncScrollBarWidgets();
    // The content moves by the step asked for; the repaint that follows corrects any clamp.
    ScrollContent(dx, 0);
}

void TKorvaneWindowControl::VerticalScroll(TScrollCode Code, int TrackPos)
{
    const int page = ClientHeight();
    const int position = vert_.Position;
    int newPosition = position;
    int dy = 0;
    switch (Code) {
    case TScrollCode::LineUp:
        offsetY_ -= scrollTick_;
        newPosition = position - scrollTick_;
        dy = scrollTick_;
        break;
    case TScrollCode::LineDown:
        offsetY_ += scrollTick_;
        newPosition = position + scrollTick_;
        dy = -scrollTick_;
        break;
    case TScrollCode::PageUp:
        offsetY_ -= page;
        newPosition = position - page;
        dy = page;
        break;
    case TScrollCode::PageDown:
        offsetY_ += page;
        newPosition = position + page;
        dy = -page;
        break;
    case TScrollCode::ThumbPosition:
    case TScrollCode::ThumbTrack:
        offsetY_ = TrackPos;
        newPosition = TrackPos;
        dy = position - TrackPos;
        break;
    // Top and Bottom leave the vertical offset unchanged.
    case TScrollCode::Top:
    case TScrollCode::Bottom:
    case TScrollCode::EndScroll: break;
    }
    SetPosition(vert_, newPosition);
    if (offsetY_ < 0) offsetY_ = 0;
    if (offsetY_ + page >= domainHeight_) offsetY_ = domainHeight_ - page;
    if (offsetY_ > domainHeight_) offsetY_ = domainHeight_;
    offsetY_ = std::max(offsetY_, 0);
    SyncScrollBarWidgets();
    ScrollContent(0, dy);
}

void TKorvaneWindowControl::MouseWheel(int WheelDelta, TShiftState Shift, QPoint MousePos)
{
    bool handled = false;
    // Handled only decides whether the up and down events are raised; the scroll below runs either
    // way.
    if (OnMouseWheel) OnMouseWheel(this, Shift, WheelDelta, MousePos, handled);
    if (!handled) {
        if (WheelDelta < 0 && OnMouseWheelDown) OnMouseWheelDown(this, Shift, MousePos, handled);
        if (WheelDelta > 0 && OnMouseWheelUp) OnMouseWheelUp(this, Shift, MousePos, handled);
    }

    // Whole notches only (integer division truncates toward zero); a notch away from the user
    // scrolls up.
    const int step = -(WheelDelta / kWheelDelta) * scrollTick_;
    SetPosition(vert_, vert_.Position + step);
    const int page = ClientHeight();
    const int old = offsetY_;
    int dy = 0;
    // Reaching the top shifts the content back by the whole old offset, so the first rows reappear
    // exactly.
    if (old + step <= 0) {
        dy = old;
        offsetY_ = 0;
    } else if (old + page >= domainHeight_ && step > 0) {
        offsetY_ = std::max(domainHeight_ - page, 0);
        dy = old - offsetY_;
    } else {
        offsetY_ = old + step;
        dy = -step;
    }
    SyncScrollBarWidgets();
    ScrollContent(0, dy);
}

void TKorvaneWindowControl::ScrollContent(int dx, int dy)
{
    const QRect client = ClientRect();
    const int width = client.width();
    const int height = client.height();
    // Only one strip is recorded, with dx taking priority over dy. Example: width 180 and dx −16
    // expose {164, 0, 180, height}, the right-hand strip.
    if (dx > 0) {
        updateRect_ = {0, 0, std::min(dx, width), height};
    } else if (dx < 0) {
        updateRect_ = {std::max(width + dx, 0), 0, width, height};
    } else if (dy > 0) {
        updateRect_ = {0, 0, width, std::min(dy, height)};
    } else if (dy < 0) {
        updateRect_ = {0, std::max(height + dy, 0), width, height};
    } else {
        updateRect_ = {};
    }
    if (dx != 0 || dy != 0) {
        // The rect form of QWidget::scroll does not move child widgets, so every child except the
        // two bars is shifted here by hand.
        for (QObject* object : children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child == nullptr || child == horzBar_.get() || child == vertBar_.get()) continue;
            child->move(child->pos() + QPoint(dx, dy));
        }
        scroll(dx, dy, client);
    }
    // Repaints the whole control, not only the exposed strip.
    update();
}

void TKorvaneWindowControl::Paint()
{
    // Precondition: called only from paintEvent, which sets canvas_; elsewhere it is null.
    TCanvas& canvas = *canvas_;
    canvas.BrushStyle = TBrushStyle::bsSolid;
    canvas.BrushColor = FromQColor(FillColor());
    // Coordinates are client-relative and clipped, so this fills only the client area.
    canvas.FillRect({0, 0, width(), height()});
    if (OnPaint) OnPaint(this);
    if (OnSurfacePaint) {
        // The visible part of the domain: offsets (16, 32) and a 180×80 client give {16, 32, 196,
        // 112}.
        OnSurfacePaint(this, {offsetX_, offsetY_, offsetX_ + ClientWidth(), offsetY_ + ClientHeight()});
    }
}

void TKorvaneWindowControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect client = ClientRect();
    if (borderStyle_ == TBorderStyle::bsSingle) {
        // The sunken client edge: two rings, darker outside at the top and left.
        TCanvas frame(painter);
        const TRect outer{0, 0, width(), height()};
        auto ring = [&frame](const TRect& r, TColor upperLeft, TColor lowerRight) {
            frame.PenColor = upperLeft;
            // Top and left edges in the first colour, bottom and right edges in the second, giving
            // the sunken look.
            frame.Polyline({{r.Left, r.Bottom - 1}, {r.Left, r.Top}, {r.Right, r.Top}});
            frame.PenColor = lowerRight;
            frame.Polyline({{r.Left + 1, r.Bottom - 1}, {r.Right - 1, r.Bottom - 1}, {r.Right - 1, r.Top}});
        };
        ring(outer, clBtnShadow, clBtnHighlight);
        ring({1, 1, width() - 1, height() - 1}, cl3DDkShadow, cl3DLight);
    }
    if (horzBar_ && vertBar_) {
        // Fills the square between the two bars, which neither bar covers.
        painter.fillRect(client.right() + 1, client.bottom() + 1, width(), height(), ToQColor(clBtnFace));
    }
    painter.translate(client.topLeft());
    painter.setClipRect(QRect(QPoint(0, 0), client.size()));
    TCanvas canvas(painter);
    canvas.Font = font();
    // canvas_ points at a local object, so it is cleared again before the canvas goes out of
    // scope.
    canvas_ = &canvas;
    Paint();
    canvas_ = nullptr;
}

void TKorvaneWindowControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
    // Focus, so that wheel turns come here.
    setFocus(Qt::MouseFocusReason);
}

void TKorvaneWindowControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

void TKorvaneWindowControl::mousePressEvent(QMouseEvent* event)
{
    if (!IsControlButton(event->button())) return;  // taken, and reported to no one
    // Positions are turned into client coordinates by subtracting the client rect's corner, so the
    // border and bars are excluded.
    const QPoint at = PixelOf(event->position()) - ClientRect().topLeft();
    // Recorded before MouseDown so that a release can tell the press began on this control.
    if (event->button() == Qt::LeftButton) leftPressed_ = true;
    MouseDown(ToMouseButton(event->button()), event->modifiers(), at.x(), at.y());
    event->accept();
}

void TKorvaneWindowControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (!IsControlButton(event->button())) return;  // taken, and reported to no one
    const QPoint at = PixelOf(event->position()) - ClientRect().topLeft();
    const bool left = event->button() == Qt::LeftButton;
    const bool wasPressed = leftPressed_;
    if (left) leftPressed_ = false;
    // OnMouseUp may delete the control; the guard stops any use of members afterwards.
    QPointer<TKorvaneWindowControl> alive(this);
    MouseUp(ToMouseButton(event->button()), event->modifiers(), at.x(), at.y());
    if (!alive) return;
    // The click test uses widget coordinates over the whole rect, border and bars included.
    if (left && wasPressed && ClicksOnRelease() && rect().contains(PixelOf(event->position())) && OnClick) {
        OnClick(this);
    }
    event->accept();
}

void TKorvaneWindowControl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!IsControlButton(event->button())) return;  // taken, and reported to no one
    QPointer<TKorvaneWindowControl> alive(this);
    if (OnDblClick) OnDblClick(this);
    // Qt delivers the second press of a double click as this event; replaying it as a press lets
    // the release that follows pair with it, so that release raises OnClick too.
    if (alive) mousePressEvent(event);
}

void TKorvaneWindowControl::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = PixelOf(event->position()) - ClientRect().topLeft();
    if (OnMouseMove) OnMouseMove(this, event->modifiers(), at.x(), at.y());
}

void TKorvaneWindowControl::wheelEvent(QWheelEvent* event)
{
    const QPoint at = PixelOf(event->position()) - ClientRect().topLeft();
    // Only the vertical wheel delta is used; the event is always accepted, so it never reaches the
    // parent.
    MouseWheel(event->angleDelta().y(), event->modifiers(), at);
    event->accept();
}

void TKorvaneWindowControl::enterEvent(QEnterEvent*)
{
    // The base hooks are empty, so nothing happens unless a derived control overrides them.
    MouseEnter();
}

void TKorvaneWindowControl::leaveEvent(QEvent*)
{
    MouseLeave();
}

void TKorvaneWindowControl::resizeEvent(QResizeEvent*)
{
    // Only the bar widgets move; the scroll state keeps its old Page values until the domain is
    // set again.
    LayOutScrollBars();
    if (OnResize) OnResize(this);
}
