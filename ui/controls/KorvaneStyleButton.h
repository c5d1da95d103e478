#pragma once
// TKorvaneStyleButton: an owner-drawn push button in three looks (KVBS_DEFAULT classic flat or
// 3D, KVBS_WINXP_STYLE rounded gradient, KVBS_WINXP_STYLE_NOFRAME background only), with a glyph
// per state above an optional caption. It tracks hover and press itself and raises OnClick only
// when the left button is released over it (edges included), wherever the press happened.
//
// Glyphs are pictures; each one that is set is kept as an image masked by the colour of its
// top-left pixel (that colour is transparent). Pictures with an alpha channel are flattened onto
// black first, as a bitmap holds no transparency of its own.

#include "ui/controls/KorvaneCanvas.h"
#include "ui/controls/KorvaneStyleButton_type.h"
#include "ui/controls/KorvaneWindowControl.h"

#include <QFont>
#include <QImage>

#include <array>
#include <string>

class TKorvaneStyleButton : public TKorvaneWindowControl {
    Q_OBJECT
public:
    explicit TKorvaneStyleButton(QWidget* parent = nullptr);
    ~TKorvaneStyleButton() override;

    // Which glyph a state shows.
    enum class TGlyphKind { None, Active, InActive, Click, Disable };

    TKorvaneButtonStyle KorvaneButtonStyle() const noexcept { return buttonStyle_; }
    void SetKorvaneButtonStyle(TKorvaneButtonStyle value);
    bool Flat() const noexcept { return flat_; }
    void SetFlat(bool value);
    // Code page 932.
    const std::string& Caption() const noexcept { return caption_; }
    void SetCaption(const std::string& value);

    TColor HighlightColor() const noexcept { return highlightColor_; }
    void SetHighlightColor(TColor value);
    TColor ShadowColor() const noexcept { return shadowColor_; }
    void SetShadowColor(TColor value);
    TColor EdgeColor() const noexcept { return edgeColor_; }
    void SetEdgeColor(TColor value);

    // Writing a glyph copies the picture; a null image clears that state's glyph.
    const QImage& SurfaceActiveGlyph() const noexcept { return pictures_[kActive]; }
    void SetSurfaceActiveGlyph(const QImage& value) { SetGlyph(kActive, value); }
    const QImage& SurfaceInActiveGlyph() const noexcept { return pictures_[kInActive]; }
    void SetSurfaceInActiveGlyph(const QImage& value) { SetGlyph(kInActive, value); }
    const QImage& SurfaceClickGlyph() const noexcept { return pictures_[kClick]; }
    void SetSurfaceClickGlyph(const QImage& value) { SetGlyph(kClick, value); }
    const QImage& SurfaceDisableGlyph() const noexcept { return pictures_[kDisable]; }
    void SetSurfaceDisableGlyph(const QImage& value) { SetGlyph(kDisable, value); }

    bool DrawFocus() const noexcept { return drawFocus_; }
    void SetDrawFocus(bool value);

    // The caption font; setting it turns ParentFont off. Its colour is FontColor.
    QFont Font() const { return font(); }
    void SetFont(const QFont& value);
    bool ParentFont() const noexcept { return parentFont_; }
    void SetParentFont(bool value);
    TColor FontColor() const noexcept { return fontColor_; }
    void SetFontColor(TColor value);
    // Flat look: the caption font while hovered when UseActiveFont is on.
    QFont ActiveFont() const { return activeFont_; }
    void SetActiveFont(const QFont& value);
    TColor ActiveFontColor() const noexcept { return activeFontColor_; }
    void SetActiveFontColor(TColor value);
    bool UseActiveFont() const noexcept { return useActiveFont_; }
    void SetUseActiveFont(bool value);

    TGlyphLayout GlyphLayout() const noexcept { return glyphLayout_; }
    void SetGlyphLayout(TGlyphLayout value);
    int TopMargin() const noexcept { return topMargin_; }
    void SetTopMargin(int value);
    int CaptionMargin() const noexcept { return captionMargin_; }
    void SetCaptionMargin(int value);

    TColor WinXPStyleSurfaceStartColor() const noexcept { return surfaceStart_; }
    void SetWinXPStyleSurfaceStartColor(TColor value);
    TColor WinXPStyleSurfaceEndColor() const noexcept { return surfaceEnd_; }
    void SetWinXPStyleSurfaceEndColor(TColor value);
    TColor WinXPStyleInActiveFrameStartColor() const noexcept { return inactiveFrameStart_; }
    void SetWinXPStyleInActiveFrameStartColor(TColor value);
    TColor WinXPStyleInActiveFrameEndColor() const noexcept { return inactiveFrameEnd_; }
    void SetWinXPStyleInActiveFrameEndColor(TColor value);
    TColor WinXPStyleActiveFrameStartColor() const noexcept { return activeFrameStart_; }
    void SetWinXPStyleActiveFrameStartColor(TColor value);
    TColor WinXPStyleActiveFrameEndColor() const noexcept { return activeFrameEnd_; }
    void SetWinXPStyleActiveFrameEndColor(TColor value);

    // Tool tip (code page 932), shown when ShowHint is on.
    const std::string& Hint() const noexcept { return hint_; }
    void SetHint(const std::string& value);
    bool ShowHint() const noexcept { return showHint_; }
    void SetShowHint(bool value);

    bool Pressed() const noexcept { return pressed_; }
    bool Hovered() const noexcept { return hovered_; }
    // The glyph the button shows in its current state.
    TGlyphKind CurrentGlyph() const;

    // OnMouseEnter (inherited) and OnMouseLeave are raised when the mouse enters and leaves.
    TNotifyEvent OnMouseLeave;

protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseEnter() override;
    void MouseLeave() override;
    bool ClicksOnRelease() const override { return false; }

    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    enum GlyphIndex { kActive, kInActive, kClick, kDisable, kGlyphCount };

    void SetGlyph(GlyphIndex index, const QImage& picture);
    void RebuildImageLists();
    const QImage* CurrentImage() const;
    void SetColorProperty(TColor& field, TColor value);

    void PaintWinXP(TCanvas& canvas, const QImage* glyph);
    void PaintFlat(TCanvas& canvas, const QImage* glyph);
    void Paint3D(TCanvas& canvas, const QImage* glyph);
    // The glyph centred at the top with the caption under it (GL_CENTER).
    void PaintGlyphAndCaption(TCanvas& canvas, const QImage& glyph, const QString& caption);

    TKorvaneButtonStyle buttonStyle_ = KVBS_DEFAULT;
    bool flat_ = false;
    std::string caption_;
    QString shownCaption_;
    TColor highlightColor_;
    TColor shadowColor_;
    TColor edgeColor_;
    std::array<QImage, kGlyphCount> pictures_;
    std::array<QImage, kGlyphCount> imageLists_;
    bool drawFocus_ = false;
    bool parentFont_ = true;
    TColor fontColor_;
    QFont activeFont_;
    TColor activeFontColor_;
    bool useActiveFont_ = false;
    TGlyphLayout glyphLayout_ = GL_NONE;
    int topMargin_ = 4;
    int captionMargin_ = 2;
    TColor surfaceStart_ = 16382714;
    TColor surfaceEnd_ = 15067372;
    TColor inactiveFrameStart_ = 16771022;
    TColor inactiveFrameEnd_ = 14986633;
    TColor activeFrameStart_ = 7983868;
    TColor activeFrameEnd_ = 3191544;
    std::string hint_;
    bool showHint_ = false;
    bool pressed_ = false;
    bool hovered_ = false;
};
