#include "ui/bubble/UnitFukidashi.h"

#include "app/Presentation.h"
#include "platform/text/Cp932.h"
#include "platform/text/qt/QtText.h"
#include "store/ConfigRecord.h"
#include "ui/art/BubbleArt.h"
#include "ui/controls/KorvaneCanvas.h"
#include "ui/controls/KorvaneStyleButton.h"
#include "ui/controls/KorvaneTalkMessageLabel.h"
#include "ui/controls/KorvaneWindowControl.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace {

constexpr int kCorner = 32;       // the body's corner ellipse, 32 × 32
constexpr int kFramePen = 5;      // the outline's pen
constexpr int kTailBodyEdge = 12; // the body starts 12 pixels in from the tail's edge
constexpr int kLabelLeftTailRight = 8;
constexpr int kLabelLeftTailLeft = 20;
constexpr int kIconButtonTop = 68;
constexpr int kIconButtonWidth = 36;
constexpr int kIconButtonHeight = 32;
constexpr int kDefaultFontSize = 9;
// The detail area starts just below the talk label; the icon buttons move down by its height and
// a gap, so that the row of buttons keeps its distance from the bottom edge.
constexpr int kDetailTop = 66;
constexpr int kDetailGap = 4;

// The bubble drawn as if the tail were on the left; the right side is its mirror image. In pixels,
// the tail runs from (13, 15) to the tip (0, 23) and back to (13, 31), and the body's outline runs
// along column 12 on the tail's side. A point on the right edge names the edge line, so the
// right-side points (W − 13, 15), (W, 23), (W − 13, 31) fall on the pixels just left of them.
struct Geometry {
    int width = 0;
    int height = 0;
    bool mirrored = false;

    int X(int leftSideX) const { return mirrored ? width - 1 - leftSideX : leftSideX; }
    QPoint P(int leftSideX, int y) const { return {X(leftSideX), y}; }
    std::array<QPoint, 3> TailPixels() const { return {P(13, 15), P(0, 23), P(13, 31)}; }
    TRect Body() const
    {
        return mirrored ? TRect{0, 0, width - kTailBodyEdge, height} : TRect{kTailBodyEdge, 0, width, height};
    }
};

Geometry GeometryFor(TBalloonTail tail, int width, int height)
{
    return Geometry{width, height, tail == BT_RIGHT};
}

// The tail's one-pixel lines exactly as the canvas draws them, read back row by row: on each row,
// the pixel farthest out. The shape's tail reaches from there to the body, so its edge is the line.
std::vector<std::pair<int, int>> TailOuterPixels(const Geometry& g)
{
    QImage image(g.width, g.height, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        TCanvas canvas(painter);
        canvas.PenColor = clWhite;
        const auto tail = g.TailPixels();
        canvas.Polyline({tail[0], tail[1], tail[2]});
    }
    std::vector<std::pair<int, int>> rows;  // (y, x)
    for (int y = 0; y < g.height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int outer = -1;
        for (int x = 0; x < g.width; ++x) {
            if ((line[x] & RGB_MASK) == 0) continue;
            if (outer < 0 || (g.mirrored ? x > outer : x < outer)) outer = x;
        }
        if (outer >= 0) rows.emplace_back(y, outer);
    }
    return rows;
}

// (100 − t) / 100 × 255 rounded to the nearest integer, halves to the even one, in whole numbers
// so that no floating-point error decides a half.
// The form's stored face is a Windows font; where no font of that name is installed, the Japanese
// proportional Gothic stands in for it (a stand-in chosen elsewhere is kept).
QString FormFontFamily()
{
    const QString family = cp932::ToQString(cp932::Text("ＭＳ Ｐゴシック"));
    if (QFont::substitutes(family).isEmpty()) QFont::insertSubstitution(family, QStringLiteral("IPAPGothic"));
    return family;
}

int AlphaOfTranslucency(int t)
{
    const int scaled = (100 - t) * 255;
    int alpha = scaled / 100;
    const int rest = scaled % 100;
    if (rest > 50 || (rest == 50 && alpha % 2 == 1)) ++alpha;
    return alpha;
}

}  // namespace

TForm_Msg::TForm_Msg(EventLoop& loop, TMainCommands* commands, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      loop_(loop),
      commands_(commands),
      balloonColor_(clWhite),
      balloonFrameColor_(clBlack),
      textColor_(clBlack)
{
    setWindowTitle(QStringLiteral("Form_Msg"));
    // Shown at every check while the user works elsewhere: it must never take the focus.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Never being the active window, the bubble would otherwise show no hints at all.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFixedSize(kClientWidth, kClientHeight);
    setAutoFillBackground(true);
    QFont formFont(FormFontFamily());
    formFont.setPixelSize(12);
    setFont(formFont);

    KorvaneTalkMessageLabel1 = new TKorvaneTalkMessageLabel(loop_, this);
    KorvaneTalkMessageLabel1->setGeometry(kLabelLeftTailRight, 12, 433, 53);
    KorvaneTalkMessageLabel1->SetTransParent(true);
    KorvaneTalkMessageLabel1->SetAutoSize(false);
    KorvaneTalkMessageLabel1->SetWordWrap(true);
    KorvaneTalkMessageLabel1->SetMessageSpeed(50);
    KorvaneTalkMessageLabel1->SetMessageAfterDelay(500);
    KorvaneTalkMessageLabel1->OnStartMessage = [this](TKorvaneTalkMessageLabel*) {
        if (OnStartMessage) OnStartMessage(this);
    };
    KorvaneTalkMessageLabel1->OnEndMessage = [this](TKorvaneTalkMessageLabel* label) {
        // A message typed over an earlier one still ends the earlier one: lines wait for the
        // typing that is going on now.
        if (!pendingDetails_.empty() && !label->Typing()) RevealMailDetails();
        if (OnEndMessage) OnEndMessage(this);
    };
    KorvaneTalkMessageLabel1->OnMouseDown = [this](TKorvaneTalkMessageLabel* label, TMouseButton, TShiftState,
                                                   int X, int Y) { BeginDrag(label->mapToGlobal(QPoint(X, Y))); };
    KorvaneTalkMessageLabel1->OnMouseMove = [this](TKorvaneTalkMessageLabel* label, TShiftState, int X, int Y) {
        DragTo(label->mapToGlobal(QPoint(X, Y)));
    };
    KorvaneTalkMessageLabel1->OnMouseUp = [this](TKorvaneTalkMessageLabel*, TMouseButton, TShiftState, int, int) {
        EndDrag();
    };

    auto command = [this](void (TMainCommands::*what)()) {
        return [this, what](TKorvaneWindowControl*) {
            if (commands_ != nullptr) (commands_->*what)();
        };
    };
    KorvaneStyleButton4 = MakeIconButton(24, "メーラーを起動します", BubbleGlyph(TBubbleGlyph::Mailer));
    KorvaneStyleButton4->OnClick = command(&TMainCommands::MailerRequested);
    KorvaneStyleButton8 = MakeIconButton(64, "今すぐにメールをチェックする", BubbleGlyph(TBubbleGlyph::CheckNow));
    KorvaneStyleButton8->OnClick = command(&TMainCommands::CheckNow);
    KorvaneStyleButton5 = MakeIconButton(104, "情報を表示します", BubbleGlyph(TBubbleGlyph::EventLog));
    KorvaneStyleButton5->OnClick = command(&TMainCommands::ShowEventLog);
    KorvaneStyleButton2 = MakeIconButton(144, "設定ダイアログを表示します", BubbleGlyph(TBubbleGlyph::Settings));
    KorvaneStyleButton2->OnClick = command(&TMainCommands::EditSettings);
    KorvaneStyleButton3 = MakeIconButton(184, "アプリケーションを終了します", BubbleGlyph(TBubbleGlyph::Exit));
    KorvaneStyleButton3->OnClick = command(&TMainCommands::ConfirmExit);
    KorvaneStyleButton7 = MakeIconButton(372, nullptr, BubbleGlyph(TBubbleGlyph::Minimize));
    KorvaneStyleButton7->OnClick = command(&TMainCommands::MinimizeToTray);
    KorvaneStyleButton6 = MakeIconButton(412, "メッセージウィンドウを閉じます", BubbleGlyph(TBubbleGlyph::Close));
    KorvaneStyleButton6->OnClick = [this](TKorvaneWindowControl*) { CloseMessageWindow(); };

    KorvaneWindowControl1 = new TKorvaneWindowControl(this);
    KorvaneWindowControl1->SetParentColor(true);
    KorvaneWindowControl1->setFocusPolicy(Qt::NoFocus);
    KorvaneWindowControl1->OnSurfacePaint = [this](TKorvaneWindowControl*, const TRect& drawRect) {
        PaintMailDetails(drawRect);
    };
    // The lines move the bubble like the label does.
    KorvaneWindowControl1->OnMouseDown = [this](TKorvaneWindowControl* area, TMouseButton, TShiftState, int X, int Y) {
        BeginDrag(area->mapToGlobal(area->ClientRect().topLeft() + QPoint(X, Y)));
    };
    KorvaneWindowControl1->OnMouseMove = [this](TKorvaneWindowControl* area, TShiftState, int X, int Y) {
        DragTo(area->mapToGlobal(area->ClientRect().topLeft() + QPoint(X, Y)));
    };
    KorvaneWindowControl1->OnMouseUp = [this](TKorvaneWindowControl*, TMouseButton, TShiftState, int, int) {
        EndDrag();
    };
    KorvaneWindowControl1->hide();

    KorvaneStyleButton1 = new TKorvaneStyleButton(this);
    KorvaneStyleButton1->setGeometry(352, 40, 97, 25);
    KorvaneStyleButton1->SetKorvaneButtonStyle(KVBS_WINXP_STYLE);
    KorvaneStyleButton1->SetCaption("OK");
    KorvaneStyleButton1->SetDrawFocus(true);
    KorvaneStyleButton1->SetGlyphLayout(GL_NONE);
    KorvaneStyleButton1->setFocusPolicy(Qt::NoFocus);
    KorvaneStyleButton1->OnClick = [this](TKorvaneWindowControl*) { OkClick(); };
    KorvaneStyleButton1->hide();

    ApplyColors();
    SetBalloonTail(BT_RIGHT);

    // Other programs' topmost windows may have been raised over the bubble while the user worked
    // there; coming back to or leaving the program puts it on top again, without activating it.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState) {
        if (isVisible()) raise();
    });
}

TForm_Msg::~TForm_Msg()
{
    FollowCharacter(nullptr);
}

TKorvaneStyleButton* TForm_Msg::MakeIconButton(int x, const char* hintUtf8, const QImage& glyph)
{
    auto* button = new TKorvaneStyleButton(this);
    button->setGeometry(x, kIconButtonTop, kIconButtonWidth, kIconButtonHeight);
    button->SetKorvaneButtonStyle(KVBS_WINXP_STYLE);
    button->SetGlyphLayout(GL_CENTER);
    button->SetTopMargin(4);
    button->SetCaptionMargin(2);
    // The same picture in all four states.
    button->SetSurfaceActiveGlyph(glyph);
    button->SetSurfaceInActiveGlyph(glyph);
    button->SetSurfaceClickGlyph(glyph);
    button->SetSurfaceDisableGlyph(glyph);
    button->setFocusPolicy(Qt::NoFocus);
    if (hintUtf8 != nullptr) {
        button->SetHint(cp932::Text(hintUtf8));
        button->SetShowHint(true);
    }
    return button;
}

// ---- Shape ------------------------------------------------------------------------------------

QRegion TForm_Msg::BalloonRegion(TBalloonTail tail, int width, int height)
{
    if (tail == BT_NONE) return QRegion(0, 0, width, height);
    const Geometry g = GeometryFor(tail, width, height);
    QRegion region = RoundRectRegion(g.Body(), kCorner, kCorner);
    const int bodyEdge = g.X(kTailBodyEdge);
    for (const auto& [y, outer] : TailOuterPixels(g)) {
        const int left = std::min(outer, bodyEdge);
        const int right = std::max(outer, bodyEdge);
        region += QRect(left, y, right - left + 1, 1);
    }
    return region;
}

void TForm_Msg::SetBalloonTail(TBalloonTail Tail)
{
    if (Tail == tail_) return;
    tail_ = Tail;
    const int W = width();
    if (Tail == BT_RIGHT) {
        tailPoints_ = {QPoint(W - 13, 15), QPoint(W, 23), QPoint(W - 13, 31)};
    } else if (Tail == BT_LEFT) {
        tailPoints_ = {QPoint(13, 15), QPoint(0, 23), QPoint(13, 31)};
    } else {
        tailPoints_ = {};
    }
    setMask(BalloonRegion(Tail, width(), height()));
    KorvaneTalkMessageLabel1->move(Tail == BT_LEFT ? kLabelLeftTailLeft : kLabelLeftTailRight,
                                   KorvaneTalkMessageLabel1->y());
    KorvaneWindowControl1->move(KorvaneTalkMessageLabel1->x(), KorvaneWindowControl1->y());
    update();
}

void TForm_Msg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(balloonColor_));
    if (tail_ == BT_NONE) return;
    // The shape cuts away the outer half of the wide outline; clip to it here too so that what is
    // painted is what shows, also where no window system applies the shape.
    painter.setClipRegion(mask());
    const Geometry g = GeometryFor(tail_, width(), height());
    const auto tail = g.TailPixels();
    TCanvas canvas(painter);
    canvas.PenWidth = kFramePen;
    canvas.BrushStyle = TBrushStyle::bsClear;
    canvas.PenColor = balloonFrameColor_;
    canvas.RoundRect(g.Body(), kCorner, kCorner);
    // Open the outline where the tail joins the body.
    canvas.PenColor = balloonColor_;
    canvas.MoveTo(g.X(kTailBodyEdge), 16);
    canvas.LineTo(g.X(kTailBodyEdge), 31);
    canvas.PenColor = balloonFrameColor_;
    canvas.Polyline({tail[0], tail[1], tail[2]});
}

// ---- Placement --------------------------------------------------------------------------------

void TForm_Msg::PlaceMessageWindow(const QRect& characterFrame, const QRect& workArea)
{
    const int bubbleWidth = frameGeometry().width();
    const int bubbleHeight = frameGeometry().height();
    int left;
    // Room is measured from the work area's left edge, not the screen's: a panel or a second
    // screen on the left leaves x = 0 elsewhere.
    if (characterFrame.left() - bubbleWidth < workArea.left()) {
        SetBalloonTail(BT_LEFT);
        left = characterFrame.left() + characterFrame.width() + 1;
    } else {
        SetBalloonTail(BT_RIGHT);
        left = characterFrame.left() - bubbleWidth;  // the tail's tip touches the character
    }
    // Kept inside the work area vertically, so a character near the bottom never pushes the
    // buttons under a panel or off the screen.
    const auto topFor = [&](int height) {
        const int top = std::min(characterFrame.top(), workArea.top() + workArea.height() - height);
        return std::max(top, workArea.top());
    };
    const int top = topFor(bubbleHeight);
    move(left, top);
    if (extraHeight_ > 0) {
        usualTop_ = topFor(bubbleHeight - extraHeight_);
        grownTop_ = top;
    }
}

void TForm_Msg::PlaceBeside(const QWidget& character)
{
    const QRect frame = character.frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (screen == nullptr) screen = character.screen();
    const QRect workArea = screen != nullptr ? screen->availableGeometry() : QRect(frame.topLeft(), size());
    PlaceMessageWindow(frame, workArea);
}

void TForm_Msg::FollowCharacter(QWidget* character)
{
    if (character_) character_->removeEventFilter(this);
    character_ = character;
    if (character_) character_->installEventFilter(this);
}

bool TForm_Msg::eventFilter(QObject* watched, QEvent* event)
{
    if (character_ && watched == character_.data() && event->type() == QEvent::Move) PlaceBeside(*character_);
    return QWidget::eventFilter(watched, event);
}

// ---- Showing ----------------------------------------------------------------------------------

void TForm_Msg::ShowMessageWindow()
{
    ApplyFont();
    show();
    raise();
}

void TForm_Msg::showEvent(QShowEvent* event)
{
    ApplyFont();
    QWidget::showEvent(event);
}

void TForm_Msg::CloseMessageWindow()
{
    // Closed while put away with the character (the close timer, say): it stays closed when the
    // character comes back.
    comeBack_ = false;
    EndDrag();
    hide();
    ShowMailDetails({});
}

void TForm_Msg::PutAway()
{
    if (away_) return;
    away_ = true;
    comeBack_ = isVisible();
    EndDrag();
    hide();
}

void TForm_Msg::BringBack()
{
    if (!away_) return;
    away_ = false;
    const bool show = comeBack_;
    comeBack_ = false;
    if (show) ShowMessageWindow();
}

bool TForm_Msg::IsMessageWindowVisible() const
{
    return isVisible();
}

void TForm_Msg::RepaintMessageWindow()
{
    repaint();
}

void TForm_Msg::ShowHelpMessage(const std::string& msgHelp)
{
    TalkMessage(msgHelp);
    ShowMessageWindow();
}

void TForm_Msg::ApplyFont()
{
    QFont labelFont(cp932::ToQString(Config.FontName.Text()));
    labelFont.setPointSize(Config.FontSize > 0 ? Config.FontSize : kDefaultFontSize);
    const bool changed = labelFont != KorvaneTalkMessageLabel1->font();
    KorvaneTalkMessageLabel1->setFont(labelFont);
    KorvaneTalkMessageLabel1->SetFontColor(textColor_);
    if (changed && !detailLines_.isEmpty()) LayOutMailDetails();
}

void TForm_Msg::TalkMessage(const std::string& text)
{
    KorvaneTalkMessageLabel1->TalkMessage(text);
}

void TForm_Msg::SetMessageText(const std::string& text)
{
    KorvaneTalkMessageLabel1->SetMessageText(text);
}

// ---- Detail lines -----------------------------------------------------------------------------

void TForm_Msg::ShowMailDetails(const std::vector<std::string>& utf8Lines)
{
    pendingDetails_ = utf8Lines;
    if (utf8Lines.empty()) {
        RemoveMailDetails();
        return;
    }
    if (!KorvaneTalkMessageLabel1->Typing()) RevealMailDetails();
}

void TForm_Msg::RevealMailDetails()
{
    QStringList lines;
    for (const std::string& line : pendingDetails_) lines.push_back(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    pendingDetails_.clear();
    detailLines_ = std::move(lines);
    LayOutMailDetails();
    if (OnMailDetailsChanged) OnMailDetailsChanged(this);
}

void TForm_Msg::RemoveMailDetails()
{
    if (detailLines_.isEmpty()) return;
    detailLines_.clear();
    drawnLines_.clear();
    KorvaneWindowControl1->hide();
    KorvaneWindowControl1->SetScrollBars(TScrollStyle::ssNone);
    Resize(0);
    if (OnMailDetailsChanged) OnMailDetailsChanged(this);
}

void TForm_Msg::LayOutMailDetails()
{
    TKorvaneWindowControl& area = *KorvaneWindowControl1;
    const QFont font = KorvaneTalkMessageLabel1->font();
    const QFontMetrics metrics(font);
    detailLineHeight_ = metrics.lineSpacing();
    const int count = static_cast<int>(detailLines_.size());
    const int rows = std::min(count, kMailDetailRows);
    const int areaHeight = rows * detailLineHeight_;
    area.setFont(font);
    area.setGeometry(KorvaneTalkMessageLabel1->x(), kDetailTop, KorvaneTalkMessageLabel1->width(), areaHeight);
    area.SetScrollBars(count > kMailDetailRows ? TScrollStyle::ssVertical : TScrollStyle::ssNone);
    area.SetScrollTick(detailLineHeight_);
    area.SetDomainWidth(area.ClientWidth());
    area.SetDomainHeight(count * detailLineHeight_);
    area.VerticalScroll(TScrollCode::ThumbPosition, 0);
    // A little room on the right, so a cut line's "…" never touches the edge or the bar.
    const int width = std::max(area.ClientWidth() - 4, 0);
    drawnLines_.clear();
    for (const QString& line : detailLines_) drawnLines_.push_back(metrics.elidedText(line, Qt::ElideRight, width));
    Resize(areaHeight + kDetailGap);
    area.show();
    area.update();
}

void TForm_Msg::PaintMailDetails(const TRect& drawRect)
{
    TCanvas* canvas = KorvaneWindowControl1->Canvas();
    if (canvas == nullptr || detailLineHeight_ <= 0) return;
    canvas->FontColor = textColor_;
    const int first = std::max(drawRect.Top / detailLineHeight_, 0);
    for (int i = first; i < static_cast<int>(drawnLines_.size()); ++i) {
        const int y = i * detailLineHeight_ - drawRect.Top;
        if (y >= drawRect.Height()) break;
        // Drawn, never laid out as rich text: a subject's markup shows as the characters it is.
        canvas->TextOut(0, y, drawnLines_[i]);
    }
}

void TForm_Msg::Resize(int extraHeight)
{
    if (extraHeight == extraHeight_) return;
    const bool growing = extraHeight_ == 0;
    extraHeight_ = extraHeight;
    setFixedSize(kClientWidth, kClientHeight + extraHeight);
    for (TKorvaneStyleButton* button : {KorvaneStyleButton2, KorvaneStyleButton3, KorvaneStyleButton4, KorvaneStyleButton5,
                                        KorvaneStyleButton6, KorvaneStyleButton7, KorvaneStyleButton8}) {
        button->move(button->x(), kIconButtonTop + extraHeight);
    }
    setMask(BalloonRegion(tail_, width(), height()));
    if (extraHeight == 0) {
        // Back where the usual bubble stood, unless the user or the character moved it meanwhile.
        if (y() == grownTop_) move(x(), usualTop_);
        update();
        return;
    }
    // A bubble the user moved while it was tall stays at its new height on the screen.
    if (growing || y() != grownTop_) usualTop_ = y();
    // Downward, lifted only as far as the work area's bottom needs.
    int top = usualTop_;
    if (QScreen* where = screen(); where != nullptr) {
        const QRect workArea = where->availableGeometry();
        top = std::max(std::min(top, workArea.bottom() + 1 - frameGeometry().height()), workArea.top());
    }
    move(x(), top);
    grownTop_ = top;
    update();
}

// ---- Buttons and colours ----------------------------------------------------------------------

void TForm_Msg::SetOkButtonVisible(bool visible)
{
    KorvaneStyleButton1->setVisible(visible);
    KorvaneStyleButton6->setVisible(!visible);
}

void TForm_Msg::OkClick()
{
    SetOkButtonVisible(false);
    CloseMessageWindow();
    if (commands_ != nullptr) commands_->StopSound();
}

void TForm_Msg::SetColors(TColor balloonColor, TColor balloonFrameColor, TColor textColor)
{
    balloonColor_ = balloonColor;
    balloonFrameColor_ = balloonFrameColor;
    textColor_ = textColor;
    ApplyColors();
}

void TForm_Msg::ApplyColors()
{
    QPalette colors = palette();
    colors.setColor(QPalette::Window, ToQColor(balloonColor_));
    setPalette(colors);
    KorvaneTalkMessageLabel1->SetFontColor(textColor_);
    update();
    for (QWidget* child : findChildren<QWidget*>()) child->update();
}

void TForm_Msg::SetMessageTranslucency(int percent)
{
    alpha_ = AlphaOfTranslucency(std::clamp(percent, 0, 100));
    setWindowOpacity(alpha_ / 255.0);
}

// ---- Dragging ---------------------------------------------------------------------------------

void TForm_Msg::BeginDrag(QPoint globalPos)
{
    if (QWindow* window = windowHandle(); window != nullptr && isVisible() && window->startSystemMove()) return;
    dragging_ = true;
    dragOffset_ = globalPos - pos();
}

void TForm_Msg::DragTo(QPoint globalPos)
{
    if (dragging_) move(globalPos - dragOffset_);
}

void TForm_Msg::EndDrag()
{
    dragging_ = false;
}

void TForm_Msg::mousePressEvent(QMouseEvent* event)
{
    if (!IsControlButton(event->button())) return;
    BeginDrag(event->globalPosition().toPoint());
}

void TForm_Msg::mouseMoveEvent(QMouseEvent* event)
{
    DragTo(event->globalPosition().toPoint());
}

void TForm_Msg::mouseReleaseEvent(QMouseEvent*)
{
    EndDrag();
}
