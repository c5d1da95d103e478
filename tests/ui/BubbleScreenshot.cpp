// Shows the speech bubble on a real screen over a backdrop of one colour and saves a picture of it:
// for looking at the bubble as a user sees it, and for the user manual's pictures.
//
//   bubble_screenshot --out FILE.png [--tail left|right] [--backdrop #RRGGBB] [--text UTF8]
//                     [--ok] [--colors #BALLOON,#FRAME,#TEXT] [--scale N] [--crop X,Y,W,H]
//                     [--detail UTF8]...
//
// Every --detail adds one of the new mails' detail lines below the text.
// The picture shows the bubble with 12 pixels of backdrop around it, or the part --crop names
// (in the bubble's window coordinates), enlarged --scale times.
//
// Runs inside an X server (tests/support/xvfb/run-with-display.sh).

#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"
#include "testdoubles/VirtualEventLoop.h"
#include "ui/bubble/UnitFukidashi.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

TColor ParseColor(const char* text)
{
    const unsigned long value = std::strtoul(text + (text[0] == '#' ? 1 : 0), nullptr, 16);
    return RGBColor(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                    static_cast<int>(value & 0xFF));
}

void Settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);

    std::string out;
    bool tailLeft = false;
    bool ok = false;
    int scale = 1;
    QRect crop;
    TColor backdrop = RGBColor(0x5A, 0x7D, 0xA6);
    TColor colors[3] = {clWhite, clBlack, clBlack};
    std::string text = "下のボタンをクリックすることで、メーラーを起動したり、設定を行うことができます。";
    std::vector<std::string> details;
    for (int i = 1; i + 1 < argc || (i < argc && std::strcmp(argv[i], "--ok") == 0); ++i) {
        const std::string option = argv[i];
        if (option == "--ok") { ok = true; continue; }
        const char* value = argv[++i];
        if (option == "--out") out = value;
        else if (option == "--tail") tailLeft = std::strcmp(value, "left") == 0;
        else if (option == "--backdrop") backdrop = ParseColor(value);
        else if (option == "--text") text = value;
        else if (option == "--detail") details.emplace_back(value);
        else if (option == "--scale") scale = std::max(1, std::atoi(value));
        else if (option == "--crop") {
            int x = 0, y = 0, w = 0, h = 0;
            if (std::sscanf(value, "%d,%d,%d,%d", &x, &y, &w, &h) == 4) crop = QRect(x, y, w, h);
        }
        else if (option == "--colors") {
            std::string all = value;
            for (int c = 0; c < 3; ++c) {
                colors[c] = ParseColor(all.c_str());
                const auto comma = all.find(',');
                if (comma == std::string::npos) break;
                all = all.substr(comma + 1);
            }
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: bubble_screenshot --out FILE.png [--tail left|right] ...\n");
        return 2;
    }

    Config = {};
    Config.FontName.Assign(cp932::Text("ＭＳ Ｐゴシック"));
    Config.FontSize = 9;

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget background(nullptr, Qt::FramelessWindowHint);
    QPalette palette = background.palette();
    palette.setColor(QPalette::Window, ToQColor(backdrop));
    background.setPalette(palette);
    background.setAutoFillBackground(true);
    background.setGeometry(screen);
    background.show();

    VirtualEventLoop loop;  // the label's typing is not needed: the text is set at once
    TForm_Msg bubble(loop, nullptr);
    bubble.SetColors(colors[0], colors[1], colors[2]);
    // A character 120 pixels wide at the middle of the screen, to the bubble's right or left.
    const QRect character = tailLeft ? QRect(40, 100, 120, 150) : QRect(40 + TForm_Msg::kClientWidth, 100, 120, 150);
    bubble.PlaceMessageWindow(character, screen);
    bubble.SetMessageText(cp932::FromUtf8Lossy(text));
    bubble.SetOkButtonVisible(ok);
    bubble.ShowMessageWindow();
    if (!details.empty()) bubble.ShowMailDetails(details);
    Settle(400);

    const QRect area = crop.isValid() ? crop.translated(bubble.pos()) : bubble.frameGeometry().adjusted(-12, -12, 12, 12);
    QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (scale > 1) picture = picture.scaled(picture.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!picture.save(QString::fromStdString(out), "PNG")) {
        std::fprintf(stderr, "bubble_screenshot: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
