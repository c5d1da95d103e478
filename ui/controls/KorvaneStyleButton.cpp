/*
 * Paints an owner-drawn button and keeps the state that painting reads. Every property setter
 * stores its value and calls update(), so drawing happens only in Paint. Paint picks the look from
 * buttonStyle_ and flat_, and the glyph from CurrentGlyph. The mouse handlers set pressed_ and
 * hovered_ and raise OnClick; enable and focus changes only repaint. Glyph pictures are kept as
 * given in pictures_, and as masked copies in imageLists_; the masked copies are the ones drawn
 * and the ones CurrentGlyph tests.
 */
#include "ui/controls/KorvaneStyleButton.h"

#include "platform/text/qt/QtText.h"
#include "ui/controls/KorvaneGradationUtils.h"
#include "ui/controls/KorvaneStyleButton_utl.h"

#include <QEvent>
#include <QPointer>

namespace {

// The XP look's fixed colours: the pressed rim gradient, the pressed inner lines, the outline.
constexpr TColor kPressedRimStartColor = 14607589;  // #E5E4DE
constexpr TColor kPressedRimEndColor = 14344930;    // #E2E2DA
constexpr TColor kPressedDarkLineColor = 12700881;  // #D1CCC1
constexpr TColor kPressedLightLineColor = 15659506; // #F2F1EE
constexpr TColor kOutlineColor = 7617536;           // #003C74
constexpr int kOutlineCorner = 5;

// n / 2 rounded to the nearest integer, halves to the even one.
int HalfRoundedToEven(int n)
{
    // Division truncates toward zero, so the remainder carries the sign: 5 gives 2, 7 gives 4, and
    // -3 gives -1 + -1 = -2.
    const int quotient = n / 2;
    const int remainder = n % 2;
    if (remainder == 0 || quotient % 2 == 0) return quotient;
    return quotient + remainder;
}

// The picture as an opaque bitmap in which the top-left pixel's colour is transparent.
QImage MaskedByTopLeftPixel(const QImage& picture)
{
    // Going through RGB32 drops any alpha, and ARGB32 then gives each pixel an alpha that can be
    // cleared.
    QImage image = picture.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
    // Only the RGB bits are compared, so every pixel of that colour becomes fully transparent (0),
    // not just the corner.
    const QRgb transparent = image.pixel(0, 0) & RGB_MASK;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & RGB_MASK) == transparent) line[x] = 0;
        }
    }
    return image;
}

}  // namespace

TKorvaneStyleButton::TKorvaneStyleButton(QWidget* parent)
    : TKorvaneWindowControl(parent),
      highlightColor_(clBtnHighlight),
      shadowColor_(clBtnShadow),
      edgeColor_(clBtnShadow),
      fontColor_(clWindowText),
      activeFontColor_(clWindowText)
{
    resize(75, 25);
    SetParentColor(true);
}

TKorvaneStyleButton::~TKorvaneStyleButton() = default;

void TKorvaneStyleButton::SetKorvaneButtonStyle(TKorvaneButtonStyle value)
{
    buttonStyle_ = value;
    update();
}

void TKorvaneStyleButton::SetFlat(bool value)
{
    flat_ = value;
    update();
}

void TKorvaneStyleButton::SetCaption(const std::string& value)
{
    caption_ = value;
    // Converted once here, so each paint draws the cached QString.
    shownCaption_ = cp932::ToQString(caption_);
    update();
}

void TKorvaneStyleButton::SetColorProperty(TColor& field, TColor value)
{
    field = value;
    update();
}

void TKorvaneStyleButton::SetHighlightColor(TColor value) { SetColorProperty(highlightColor_, value); }
void TKorvaneStyleButton::SetShadowColor(TColor value) { SetColorProperty(shadowColor_, value); }
void TKorvaneStyleButton::SetEdgeColor(TColor value) { SetColorProperty(edgeColor_, value); }
void TKorvaneStyleButton::SetFontColor(TColor value) { SetColorProperty(fontColor_, value); }
void TKorvaneStyleButton::SetActiveFontColor(TColor value) { SetColorProperty(activeFontColor_, value); }
void TKorvaneStyleButton::SetWinXPStyleSurfaceStartColor(TColor value) { SetColorProperty(surfaceStart_, value); }
void TKorvaneStyleButton::SetWinXPStyleSurfaceEndColor(TColor value) { SetColorProperty(surfaceEnd_, value); }
void TKorvaneStyleButton::SetWinXPStyleInActiveFrameStartColor(TColor value)
{
    SetColorProperty(inactiveFrameStart_, value);
}
void TKorvaneStyleButton::SetWinXPStyleInActiveFrameEndColor(TColor value)
{
    SetColorProperty(inactiveFrameEnd_, value);
}
void TKorvaneStyleButton::SetWinXPStyleActiveFrameStartColor(TColor value)
{
    SetColorProperty(activeFrameStart_, value);
}
void TKorvaneStyleButton::SetWinXPStyleActiveFrameEndColor(TColor value)
{
    SetColorProperty(activeFrameEnd_, value);
}

void TKorvaneStyleButton::SetDrawFocus(bool value)
{
    drawFocus_ = value;
    update();
}

void TKorvaneStyleButton::SetFont(const QFont& value)
{
    setFont(value);
    parentFont_ = false;
    update();
}

void TKorvaneStyleButton::SetParentFont(bool value)
{
    parentFont_ = value;
    // A default font hands the choice back to the parent.
    if (value) setFont(QFont());
    update();
}

void TKorvaneStyleButton::SetActiveFont(const QFont& value)
{
    activeFont_ = value;
    update();
}

void TKorvaneStyleButton::SetUseActiveFont(bool value)
{
    useActiveFont_ = value;
    update();
}

void TKorvaneStyleButton::SetGlyphLayout(TGlyphLayout value)
{
    glyphLayout_ = value;
    update();
}

void TKorvaneStyleButton::SetTopMargin(int value)
{
    topMargin_ = value;
    update();
}

void TKorvaneStyleButton::SetCaptionMargin(int value)
{
    captionMargin_ = value;
    update();
}

void TKorvaneStyleButton::SetHint(const std::string& value)
{
    hint_ = value;
    // Both hint setters rebuild the tool tip, so they may be called in either order; with ShowHint
    // off the tool tip is empty.
    setToolTip(showHint_ ? cp932::ToQString(hint_) : QString());
}

void TKorvaneStyleButton::SetShowHint(bool value)
{
    showHint_ = value;
    setToolTip(showHint_ ? cp932::ToQString(hint_) : QString());
}

void TKorvaneStyleButton::SetGlyph(GlyphIndex index, const QImage& picture)
{
    // The picture is kept unmasked for the getters. RebuildImageLists then redoes all four masked
    // copies, not only this one.
    pictures_[index] = picture;
    RebuildImageLists();
    update();
}

void TKorvaneStyleButton::RebuildImageLists()
{
    for (std::size_t i = 0; i < pictures_.size(); ++i) {
        // A null picture leaves a null image, which CurrentGlyph reads as no glyph for that state.
        imageLists_[i] = pictures_[i].isNull() ? QImage() : MaskedByTopLeftPixel(pictures_[i]);
    }
}

TKorvaneStyleButton::TGlyphKind TKorvaneStyleButton::CurrentGlyph() const
{
    auto has = [this](GlyphIndex index) { return !imageLists_[index].isNull(); };
    // Precedence is disabled, then pressed, then hovered, then at rest. E.g. pressed with only an
    // at-rest glyph shows InActive; disabled with only a disable glyph shows None.
    if (!isEnabled()) {
        // The disable glyph belongs to a button that has a glyph at rest.
        return has(kDisable) && has(kInActive) ? TGlyphKind::Disable : TGlyphKind::None;
    }
    if (pressed_) {
        if (has(kClick)) return TGlyphKind::Click;
        if (has(kActive)) return TGlyphKind::Active;
        return has(kInActive) ? TGlyphKind::InActive : TGlyphKind::None;
    }
    // hovered_ is set only in the flat classic and WinXP looks (see MouseEnter).
    if (hovered_ && has(kActive)) return TGlyphKind::Active;
    return has(kInActive) ? TGlyphKind::InActive : TGlyphKind::None;
}

const QImage* TKorvaneStyleButton::CurrentImage() const
{
    switch (CurrentGlyph()) {
    case TGlyphKind::None: return nullptr;
    case TGlyphKind::Active: return &imageLists_[kActive];
    case TGlyphKind::InActive: return &imageLists_[kInActive];
    case TGlyphKind::Click: return &imageLists_[kClick];
    case TGlyphKind::Disable: return &imageLists_[kDisable];
    }
    return nullptr;
}

void TKorvaneStyleButton::Paint()
{
    // The base paints first. The caption font and colour set here may be swapped for the active
    // ones by PaintFlat.
    TKorvaneWindowControl::Paint();
    TCanvas& canvas = *Canvas();
    canvas.Font = font();
    canvas.FontColor = fontColor_;
    const QImage* glyph = CurrentImage();
    switch (buttonStyle_) {
    case KVBS_WINXP_STYLE: PaintWinXP(canvas, glyph); break;
    case KVBS_DEFAULT:
        if (flat_) {
            PaintFlat(canvas, glyph);
        } else {
            Paint3D(canvas, glyph);
        }
        break;
    // Nothing is drawn beyond the base paint: no glyph and no caption.
    case KVBS_WINXP_STYLE_NOFRAME: break;
    }
}

void TKorvaneStyleButton::PaintGlyphAndCaption(TCanvas& canvas, const QImage& glyph, const QString& caption)
{
    const int w = width();
    // E.g. width 75 and a 32-pixel glyph: 43 halved to even gives 22.
    canvas.Draw(HalfRoundedToEven(w - glyph.width()), topMargin_, glyph);
    // The caption sits captionMargin_ below the glyph's bottom edge.
    canvas.TextOut(HalfRoundedToEven(w - canvas.TextWidth(caption)), topMargin_ + glyph.height() + captionMargin_,
                   caption);
}

void TKorvaneStyleButton::PaintWinXP(TCanvas& canvas, const QImage* glyph)
{
    const int w = width();
    const int h = height();

    // The rim: a vertical gradient, its first and last two rows shortened for the round corners.
    const TColorArray rim = pressed_ ? MakeColorGradient(kPressedRimStartColor, kPressedRimEndColor, h - 2)
                            : hovered_ ? MakeColorGradient(activeFrameStart_, activeFrameEnd_, h - 2)
                                       : MakeColorGradient(inactiveFrameStart_, inactiveFrameEnd_, h - 2);
    // h - 2 steps give colours 0..h - 2, and rows 1..h - 2 use their own index, so colour 0 is
    // never drawn. A pressed button uses the fixed colours, a hovered one the active frame,
    // otherwise the inactive frame.
    for (int i = 1; i <= h - 2; ++i) {
        canvas.PenColor = rim[static_cast<std::size_t>(i)];
        // E.g. h = 25: rows 1 and 23 are inset 3, rows 2 and 22 are inset 2, and rows 3..21 are
        // inset 1, at both ends.
        const int inset = (i == 1 || i == h - 2) ? 3 : (i == 2 || i == h - 3) ? 2 : 1;
        canvas.MoveTo(inset, i);
        canvas.LineTo(w - inset, i);
    }

    if (pressed_) {
        // Pressed: a dark line along the top and left at 2, and a light one along row h - 3, in
        // place of the face gradient.
        canvas.PenColor = kPressedDarkLineColor;
        canvas.Polyline({{2, 2}, {w - 2, 2}});
        canvas.Polyline({{2, 2}, {2, h - 3}});
        canvas.PenColor = kPressedLightLineColor;
        canvas.Polyline({{2, h - 3}, {w - 2, h - 3}});
    } else {
        // The face gradient is indexed by row too: h = 25 gives colours 0..20, rows 4..20 are
        // drawn, and colours 0..3 go unused.
        const TColorArray face = MakeColorGradient(surfaceStart_, surfaceEnd_, h - 5);
        if (h - 5 > 3) {
            for (int i = 4; i <= h - 5; ++i) {
                canvas.PenColor = face[static_cast<std::size_t>(i)];
                canvas.MoveTo(4, i);
                canvas.LineTo(w - 4, i);
            }
        }
    }

    canvas.PenColor = kOutlineColor;
    // A clear brush, so the rounded outline leaves the gradients underneath visible.
    canvas.BrushStyle = TBrushStyle::bsClear;
    canvas.RoundRect({1, 1, w - 1, h - 1}, kOutlineCorner, kOutlineCorner);

    const int textWidth = canvas.TextWidth(shownCaption_);
    const int textHeight = canvas.TextHeight(shownCaption_);
    if (glyph == nullptr) {
        // Without a glyph, the vertical offset uses plain truncating division, while the GL_NONE
        // branch below rounds halves to even. E.g. h - textHeight = 11 gives 5 here and 6 there.
        canvas.TextOut(HalfRoundedToEven(w - textWidth), (h - textHeight) / 2, shownCaption_);
    } else if (glyphLayout_ == GL_NONE) {
        // GL_NONE with a glyph: the glyph is not drawn, only the caption.
        canvas.TextOut(HalfRoundedToEven(w - textWidth), HalfRoundedToEven(h - textHeight), shownCaption_);
    } else {
        PaintGlyphAndCaption(canvas, *glyph, shownCaption_);
    }
}

void TKorvaneStyleButton::PaintFlat(TCanvas& canvas, const QImage* glyph)
{
    // The flat look draws the caption only with a glyph and GL_CENTER; otherwise it draws only the
    // frame below.
    if (glyph != nullptr && glyphLayout_ == GL_CENTER) {
        // The active font applies only while hovered; otherwise the canvas keeps the font and
        // colour set in Paint.
        if (useActiveFont_ && hovered_) {
            canvas.Font = activeFont_;
            canvas.FontColor = activeFontColor_;
        }
        PaintGlyphAndCaption(canvas, *glyph, shownCaption_);
    }
    // A disabled button gets no frame in any state, and neither does one at rest that is not
    // hovered.
    if (!isEnabled()) return;
    const TRect whole{0, 0, width(), height()};
    if (pressed_) {
        DrawBevelFrame(canvas, whole, highlightColor_, shadowColor_, 1, TBevel::Sunken);
    } else if (hovered_) {
        DrawBevelFrame(canvas, whole, highlightColor_, shadowColor_, 1, TBevel::Raised);
    }
}

void TKorvaneStyleButton::Paint3D(TCanvas& canvas, const QImage* glyph)
{
    const int w = width();
    const int h = height();
    if (glyph != nullptr && glyphLayout_ == GL_CENTER) PaintGlyphAndCaption(canvas, *glyph, shownCaption_);

    // The caption is centred both ways with halves rounded to even, and this position is shared by
    // both branches.
    const int captionX = HalfRoundedToEven(w - canvas.TextWidth(shownCaption_));
    const int captionY = HalfRoundedToEven(h - canvas.TextHeight(shownCaption_));
    // The focus look needs both DrawFocus on and focus on the button; focusInEvent and
    // focusOutEvent repaint it.
    if (drawFocus_ && hasFocus()) {
        // The brush is still the background fill, so the focus outline covers the whole face.
        canvas.PenColor = edgeColor_;
        canvas.Rectangle({0, 0, w, h});
        if (pressed_) {
            // Pressed: one shadow-coloured ring one pixel in, so both sides read as shadow.
            DrawBevelFrame(canvas, {1, 1, w - 1, h - 1}, shadowColor_, shadowColor_, 1, TBevel::Sunken);
        } else {
            DrawBevelFrame(canvas, {1, 1, w - 1, h - 1}, highlightColor_, shadowColor_, 1, TBevel::Raised);
            canvas.PenColor = shadowColor_;
            // A second shadow line along row h - 3 and column w - 3, inside the bevel's
            // lower-right lines.
            canvas.Polyline({{2, h - 3}, {w - 3, h - 3}, {w - 3, 1}});
        }
        canvas.BrushStyle = TBrushStyle::bsClear;
        canvas.TextOut(captionX, captionY, shownCaption_);
        // The focus rectangle is inset 4 pixels on each side.
        canvas.DrawFocusRect({4, 4, w - 4, h - 4});
        return;
    }
    canvas.PenColor = shadowColor_;
    // Unfocused: a shadow line on row h - 2 and column w - 2, then the bevel over the whole
    // rectangle.
    canvas.Polyline({{0, h - 2}, {w - 2, h - 2}, {w - 2, 0}});
    DrawBevelFrame(canvas, {0, 0, w, h}, highlightColor_, shadowColor_, 1, pressed_ ? TBevel::Sunken : TBevel::Raised);
    canvas.TextOut(captionX, captionY, shownCaption_);
}

void TKorvaneStyleButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // The base handles the press first. Any button then marks the button pressed and takes focus.
    TKorvaneWindowControl::MouseDown(Button, Shift, X, Y);
    pressed_ = true;
    setFocus(Qt::MouseFocusReason);
    update();
}

void TKorvaneStyleButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // The base may run user handlers that destroy the button; the QPointer is then null, and
    // nothing below touches members.
    QPointer<TKorvaneStyleButton> alive(this);
    TKorvaneWindowControl::MouseUp(Button, Shift, X, Y);
    if (!alive) return;
    // A release of any button clears the pressed look.
    pressed_ = false;
    update();
    // Edges included: a release on the pixel just past the right or bottom edge still clicks.
    const bool inside = X >= 0 && X <= width() && Y >= 0 && Y <= height();
    if (Button == TMouseButton::mbLeft && inside && OnClick) OnClick(this);
}

void TKorvaneStyleButton::MouseEnter()
{
    QPointer<TKorvaneStyleButton> alive(this);
    // OnMouseEnter is raised before the hover state changes, and it may destroy the button.
    if (OnMouseEnter) OnMouseEnter(this);
    if (!alive) return;
    // Only the looks that draw a hover state track it, while MouseLeave clears hovered_ in every
    // look.
    if ((buttonStyle_ == KVBS_DEFAULT && flat_) || buttonStyle_ == KVBS_WINXP_STYLE) {
        hovered_ = true;
        update();
    }
}

void TKorvaneStyleButton::MouseLeave()
{
    QPointer<TKorvaneStyleButton> alive(this);
    if (OnMouseLeave) OnMouseLeave(this);
    if (!alive) return;
    hovered_ = false;
    update();
}

void TKorvaneStyleButton::changeEvent(QEvent* event)
{
    // Enabling or disabling changes the glyph choice and the flat frame, so the button is
    // repainted.
    if (event->type() == QEvent::EnabledChange) update();
    TKorvaneWindowControl::changeEvent(event);
}

void TKorvaneStyleButton::focusInEvent(QFocusEvent* event)
{
    update();
    TKorvaneWindowControl::focusInEvent(event);
}

void TKorvaneStyleButton::focusOutEvent(QFocusEvent* event)
{
    update();
    TKorvaneWindowControl::focusOutEvent(event);
}
