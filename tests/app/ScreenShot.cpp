// lumiquill-screenshot FILE [X Y WIDTH HEIGHT]: saves the screen of the X server in DISPLAY (or
// the given part of it) as a PNG.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr, "usage: lumiquill-screenshot FILE.png [X Y WIDTH HEIGHT]\n");
        return 2;
    }
    QGuiApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return 1;
    QPixmap picture = argc == 6 ? screen->grabWindow(0, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                                                     std::atoi(argv[5]))
                                : screen->grabWindow(0);
    if (!picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "lumiquill-screenshot: cannot save the screen into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
