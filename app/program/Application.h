#pragma once
#include <QApplication>

#include <exception>
#include <functional>
#include <string_view>

// Exceptions that escape a Qt event handler (a menu item, a button) are caught here, as those of
// the loop's own handlers are caught at its dispatch: nothing unwinds through Qt.
class TApplication final : public QApplication {
public:
    using QApplication::QApplication;
    std::function<void(std::string_view what)> OnException;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            Report(e.what());
        } catch (...) {
            Report("unknown exception");
        }
        return false;
    }

private:
    void Report(std::string_view what)
    {
        try {
            if (OnException) OnException(what);
        } catch (...) {
        }
    }
};
