#pragma once
// When windows are first painted, for the start-up benchmark (bench/program): written only when
// the environment variable LUMIQUILL_PAINT_TRACE names a file, which gets one line per event:
//   <event> <class> <object name or -> <nanoseconds on CLOCK_MONOTONIC>
// "painted": a window's first exposure after it was shown has been handled (Qt paints the whole
// window and flushes it to the screen within that exposure); "hidden": a window was hidden. The
// class is that of the window's widget. CLOCK_MONOTONIC is one clock for every process, so the
// benchmark compares these times with its own. Header only: the benchmark's bare window uses it
// without the program's libraries.

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <time.h>

#include <cstdio>

class TPaintTrace {
public:
    TPaintTrace()
    {
        const QByteArray path = qgetenv("LUMIQUILL_PAINT_TRACE");
        // "e": not inherited by the programs it starts (the mail program).
        if (!path.isEmpty()) file_ = std::fopen(path.constData(), "ae");
    }
    ~TPaintTrace()
    {
        if (file_ != nullptr) std::fclose(file_);
    }
    TPaintTrace(const TPaintTrace&) = delete;
    TPaintTrace& operator=(const TPaintTrace&) = delete;

    bool Active() const noexcept { return file_ != nullptr; }

    // After the application has delivered `event` to `receiver`.
    void Delivered(QObject* receiver, QEvent* event)
    {
        if (event->type() == QEvent::Expose && receiver->isWindowType()) {
            auto* window = static_cast<QWindow*>(receiver);
            if (!window->isExposed() || window->property(kPainted).toBool()) return;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->windowHandle() != window) continue;
                window->setProperty(kPainted, true);
                Mark("painted", *widget);
                return;
            }
        } else if (event->type() == QEvent::Hide && receiver->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(receiver);
            if (!widget->isWindow()) return;
            if (QWindow* window = widget->windowHandle()) window->setProperty(kPainted, false);
            Mark("hidden", *widget);
        }
    }

    // A line of the caller's own about `widget`.
    void Mark(const char* what, const QWidget& widget)
    {
        if (file_ == nullptr) return;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const QByteArray name = widget.objectName().toUtf8();
        std::fprintf(file_, "%s %s %s %lld\n", what, widget.metaObject()->className(),
                     name.isEmpty() ? "-" : name.constData(),
                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(file_);
    }

private:
    static constexpr const char* kPainted = "lumiquillPaintTraced";
    std::FILE* file_ = nullptr;
};
