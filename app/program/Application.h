#pragma once
#include "app/program/PaintTrace.h"

#include <QApplication>

#include <exception>
#include <functional>
#include <string_view>

// Exceptions that escape a Qt event handler (a menu item, a button) are caught here, as those of
// the loop's own handlers are caught at its dispatch: nothing unwinds through Qt. When asked for
// (LUMIQUILL_PAINT_TRACE), it also notes when windows are first painted.
class TApplication final : public QApplication {
public:
    using QApplication::QApplication;
    std::function<void(std::string_view what)> OnException;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            const bool handled = QApplication::notify(receiver, event);
            if (paintTrace_.Active()) paintTrace_.Delivered(receiver, event);
            return handled;
        } catch (const std::exception& e) {
            Report(e.what());
        } catch (...) {
            Report("unknown exception");
        }
        return false;
    }

private:
    TPaintTrace paintTrace_;

    void Report(std::string_view what)
    {
        try {
            if (OnException) OnException(what);
        } catch (...) {
        }
    }
};
