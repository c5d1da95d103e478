// bare_window: the baselines of the start-up figures of bench_program, a Qt Widgets program that
// does nothing but show windows. Its first window ("first", the size of the character window) is
// shown at once; 300 ms after its first paint a second ("second") is shown by the running
// program, and it ends 200 ms after that one's first paint. With LUMIQUILL_PAINT_TRACE set it
// notes its first paints as the program does, and "shown QWidget second" just before the second
// show.
#include "app/program/PaintTrace.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace {

class TracedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    TPaintTrace Trace;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool handled = QApplication::notify(receiver, event);
        if (Trace.Active()) Trace.Delivered(receiver, event);
        if (event->type() == QEvent::Expose && receiver->isWindowType() && OnExposed) OnExposed(receiver);
        return handled;
    }
    std::function<void(QObject*)> OnExposed;
};

}  // namespace

int main(int argc, char** argv)
{
    TracedApplication application(argc, argv);
    QWidget first;
    first.setObjectName(QStringLiteral("first"));
    first.resize(104, 104);
    QWidget second;
    second.setObjectName(QStringLiteral("second"));
    second.resize(104, 104);
    second.move(200, 0);
    bool secondScheduled = false;
    application.OnExposed = [&](QObject* window) {
        if (window == first.windowHandle() && !secondScheduled) {
            secondScheduled = true;
            QTimer::singleShot(300, [&] {
                application.Trace.Mark("shown", second);
                second.show();
            });
        } else if (window == second.windowHandle()) {
            QTimer::singleShot(200, &application, &QCoreApplication::quit);
        }
    };
    first.show();
    return QApplication::exec();
}
