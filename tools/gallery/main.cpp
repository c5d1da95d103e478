// lumiquill-gallery: shows the presentation's own controls in each of their states side by side:
// style buttons in every look at rest, hovered, pressed and disabled, with and without glyphs;
// talk labels typing; a window control painted by its owner.
//
//   lumiquill-gallery                     opens the window
//   lumiquill-gallery --screenshot FILE   waits until the labels are typing, saves the window as
//                                         an image (PNG by the file's suffix) and exits
//
// Widgets belong to their parents, as Qt has it, so they are made with new and a parent.

#include "platform/loop/TTimer.h"
#include "platform/loop/qt/QtEventLoop.h"
#include "platform/text/Cp932.h"
#include "ui/controls/KorvaneGradationUtils.h"
#include "ui/controls/KorvaneStyleButton.h"
#include "ui/controls/KorvaneTalkMessageLabel.h"
#include "ui/controls/KorvaneWindowControl.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kScreenshotDelayMs = 900;

// A 24 × 24 envelope on the key colour #00714D, which the button makes transparent because it is
// the top-left pixel's.
QImage Envelope(QColor ink)
{
    QImage image(24, 24, QImage::Format_RGB32);
    image.fill(QColor(0x00, 0x71, 0x4D));
    QPainter painter(&image);
    painter.setPen(ink);
    painter.setBrush(QColor(255, 255, 255));
    painter.drawRect(2, 5, 19, 13);
    painter.drawLine(2, 5, 12, 13);
    painter.drawLine(21, 5, 12, 13);
    return image;
}

enum class State { Rest, Hovered, Pressed, Disabled };

// Puts a button in a state the way the mouse would.
void Show(TKorvaneStyleButton& button, State state)
{
    if (state == State::Disabled) {
        button.setEnabled(false);
        return;
    }
    if (state == State::Rest) return;
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&button, &enter);
    if (state == State::Pressed) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&button, &press);
    }
}

struct Look {
    const char* name;
    TKorvaneButtonStyle style;
    bool flat;
    bool glyph;
    const char* caption;  // UTF-8
    int width;
    int height;
};

class Gallery : public QWidget {
public:
    explicit Gallery(EventLoop& loop) : loop_(loop)
    {
        setWindowTitle("lumiquill-gallery");
        setAutoFillBackground(true);
        QPalette background = palette();
        background.setColor(QPalette::Window, QColor(255, 255, 238));
        setPalette(background);

        auto* layout = new QVBoxLayout(this);  // owned by this widget, as every child below
        layout->addWidget(Heading("TKorvaneStyleButton"));
        layout->addLayout(Buttons());
        layout->addWidget(Heading("TKorvaneTalkMessageLabel (MessageSpeed 50, MessageAfterDelay 500)"));
        layout->addWidget(Labels());
        layout->addWidget(Heading("TKorvaneWindowControl (fill, then OnPaint)"));
        layout->addWidget(PaintedControl());
        layout->addStretch();
    }

private:
    static QLabel* Heading(const char* text)
    {
        auto* label = new QLabel(QString::fromUtf8(text));
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        return label;
    }

    QGridLayout* Buttons()
    {
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(14);
        const char* states[] = {"at rest", "hovered", "pressed", "disabled"};
        for (int column = 0; column < 4; ++column) {
            grid->addWidget(new QLabel(states[column]), 0, column + 1, Qt::AlignCenter);
        }
        // The first two rows are the speech bubble's OK button and its 36 × 32 icon buttons.
        const Look looks[] = {
            {"XP (KVBS_WINXP_STYLE)", KVBS_WINXP_STYLE, false, false, "OK", 97, 25},
            {"XP, glyph, no caption", KVBS_WINXP_STYLE, false, true, "", 36, 32},
            {"XP, glyph GL_CENTER", KVBS_WINXP_STYLE, false, true, "チェック", 64, 52},
            {"flat, glyph GL_CENTER", KVBS_DEFAULT, true, true, "チェック", 64, 52},
            {"flat, no glyph", KVBS_DEFAULT, true, false, "OK", 75, 25},
            {"3D (KVBS_DEFAULT)", KVBS_DEFAULT, false, false, "OK", 75, 25},
            {"3D, glyph GL_CENTER", KVBS_DEFAULT, false, true, "チェック", 64, 52},
            {"no frame", KVBS_WINXP_STYLE_NOFRAME, false, true, "チェック", 64, 52},
        };
        int row = 1;
        for (const Look& look : looks) {
            grid->addWidget(new QLabel(look.name), row, 0);
            for (int column = 0; column < 4; ++column) {
                auto* button = new TKorvaneStyleButton;
                button->setFixedSize(look.width, look.height);
                button->SetKorvaneButtonStyle(look.style);
                button->SetFlat(look.flat);
                button->SetCaption(cp932::Text(look.caption));
                if (look.glyph) {
                    button->SetGlyphLayout(GL_CENTER);
                    button->SetSurfaceInActiveGlyph(Envelope(QColor(40, 80, 160)));
                    button->SetSurfaceActiveGlyph(Envelope(QColor(230, 120, 0)));
                    button->SetSurfaceClickGlyph(Envelope(QColor(200, 0, 0)));
                    button->SetSurfaceDisableGlyph(Envelope(QColor(150, 150, 150)));
                }
                grid->addWidget(button, row, column + 1, Qt::AlignCenter);
                buttons_.push_back({button, static_cast<State>(column)});
            }
            ++row;
        }
        return grid;
    }

    QWidget* Labels()
    {
        auto* box = new QWidget;
        auto* layout = new QVBoxLayout(box);
        static const std::string texts[] = {
            cp932::Text("新着メール"),
            cp932::Text("ｱｶｳﾝﾄ「Ａ1漢」で 3 通の新着メールがあります。"),
            cp932::Text("メールサーバー pop.example.jp に接続しています…"),
        };
        for (const std::string& text : texts) {
            auto label = new TKorvaneTalkMessageLabel(loop_, box);
            label->setFixedSize(433, 20);
            label->SetColor(RGBColor(255, 255, 255));
            label->SetWordWrap(true);
            label->SetMessageSpeed(50);
            label->SetMessageAfterDelay(500);
            // Types the text again a moment after each end, so the gallery keeps talking.
            label->OnEndMessage = [text](TKorvaneTalkMessageLabel* sender) { sender->TalkMessage(text); };
            label->TalkMessage(text);
            layout->addWidget(label);
        }
        return box;
    }

    static QWidget* PaintedControl()
    {
        auto* control = new TKorvaneWindowControl;
        control->setFixedSize(433, 24);
        control->SetColor(RGBColor(236, 232, 229));
        control->OnPaint = [](TKorvaneWindowControl* sender) {
            TCanvas& canvas = *sender->Canvas();
            const int steps = 40;
            const TColorArray colors = MakeColorGradient(16771022, 14986633, steps);
            for (int i = 0; i <= steps; ++i) {
                canvas.BrushColor = colors[static_cast<std::size_t>(i)];
                canvas.FillRect({8 + i * 10, 4, 8 + i * 10 + 8, 20});
            }
        };
        return control;
    }

public:
    // The button states are set once the window exists, as a person's mouse would.
    void ApplyStates()
    {
        for (auto& [button, state] : buttons_) Show(*button, state);
    }

private:
    EventLoop& loop_;
    std::vector<std::pair<TKorvaneStyleButton*, State>> buttons_;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QFont font(QStringLiteral("IPAPGothic"), 9);
    QApplication::setFont(font);

    const char* screenshot = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            screenshot = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--screenshot FILE]\n", argv[0]);
            return 2;
        }
    }

    QtEventLoop loop;
    Gallery gallery(loop);
    gallery.show();
    gallery.ApplyStates();

    TTimer snap(loop);
    snap.SetEnabled(false);
    int status = 0;
    if (screenshot != nullptr) {
        snap.SetInterval(kScreenshotDelayMs);
        snap.OnTimer = [&](TTimer* sender) {
            sender->SetEnabled(false);
            if (!gallery.grab().save(QString::fromLocal8Bit(screenshot))) {
                std::fprintf(stderr, "cannot write %s\n", screenshot);
                status = 1;
            }
            loop.Quit();
        };
        snap.SetEnabled(true);
        loop.Run();
        return status;
    }
    QObject::connect(&application, &QApplication::lastWindowClosed, [&loop] { loop.Quit(); });
    loop.Run();
    return 0;
}
