/*
 * Builds a fixed-size, non-modal window holding a picture and a styled OK button. About1Click
 * centres and shows it when it is hidden, and brings it forward in either case. The button hides
 * it again, so the same instance is reused on every call instead of being recreated.
 */
#include "dialogs/UnitVersion.h"

#include "platform/text/Cp932.h"
#include "platform/text/qt/QtText.h"
#include "ui/controls/DesktopPlace.h"
#include "ui/controls/KorvaneColor.h"
#include "ui/controls/KorvaneStyleButton.h"

#include <QLabel>

TForm8::TForm8(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      Image1(new QLabel(this)),
      KorvaneStyleButton1(new TKorvaneStyleButton(this))
{
    setObjectName("Form8");
    setModal(false);
    // The caption is converted once, on the first construction, and kept in a function-local
    // static for any later instance.
    static const std::string caption = cp932::Text("バージョン情報");
    setWindowTitle(cp932::ToQString(caption));
    setFixedSize(kWidth, kHeight);

    Image1->setObjectName("Image1");
    Image1->setGeometry(0, 0, kWidth, kHeight);
    Image1->setPixmap(QPixmap(":/dialogs/version.png"));

    TKorvaneStyleButton& button = *KorvaneStyleButton1;
    button.setObjectName("KorvaneStyleButton1");
    // The button spans x 484 to 621 and y 216 to 241, inside the 650 by 250 window, so it sits
    // over the lower right of the picture.
    button.setGeometry(484, 216, 137, 25);
    button.SetCaption("OK");
    button.SetKorvaneButtonStyle(KVBS_WINXP_STYLE);
    button.SetFlat(false);
    button.SetDrawFocus(false);
    button.SetGlyphLayout(GL_NONE);
    button.SetTopMargin(4);
    button.SetCaptionMargin(2);
    button.SetHighlightColor(clBtnHighlight);
    button.SetShadowColor(clBtnShadow);
    button.SetEdgeColor(clBtnShadow);
    button.SetWinXPStyleSurfaceStartColor(16382714);
    button.SetWinXPStyleSurfaceEndColor(15067372);
    button.SetWinXPStyleInActiveFrameStartColor(16566880);
    button.SetWinXPStyleInActiveFrameEndColor(16020241);
    button.SetWinXPStyleActiveFrameStartColor(7983868);
    button.SetWinXPStyleActiveFrameEndColor(3191544);
    // The sending control passed to OnClick is ignored. The lambda captures this, and the button
    // is a child of this dialog, so the handler never outlives the window.
    button.OnClick = [this](TKorvaneWindowControl*) { KorvaneStyleButton1Click(); };
}

void TForm8::About1Click()
{
    if (!isVisible()) {
        // Centring happens only when the window is hidden, so a window the user has moved stays in
        // place when called up again.
        CentreOnDesktop(*this, parentWidget());
        show();
    }
    // These two steps run on every call, so a repeat request brings an already visible window to
    // the front.
    raise();
    activateWindow();
}

void TForm8::KorvaneStyleButton1Click()
{
    // Hiding, not destroying, keeps the instance for the next About1Click.
    hide();
}
