#pragma once
// The small modal questions the dialogs ask: message boxes, file choices and the font choice. The
// program uses TQtDialogPrompts; widget tests answer them with a fake, so no modal loop of Qt's
// own ever waits for a click that cannot come.

#include "app/Presentation.h"

#include <QFont>
#include <QString>

#include <optional>
#include <string>

class QWidget;

class TDialogPrompts {
public:
    virtual ~TDialogPrompts() = default;

    // A modal message box over `parent`; texts in code page 932.
    virtual TMessageAnswer MessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                                      TMessageButtons buttons, TMessageIcon icon) = 0;
    // An open-file dialog with a filter in Qt's form ("Name (*.a *.b);;Other (*.c)"), starting at
    // `current`; the chosen file's native path, or nothing when the user cancelled.
    virtual std::optional<QString> OpenFileName(QWidget* parent, const QString& filter, const QString& current) = 0;
    // A font dialog starting with `initial`; the chosen font, or nothing when the user cancelled.
    virtual std::optional<QFont> ChooseFont(QWidget* parent, const QFont& initial) = 0;
};

class TQtDialogPrompts final : public TDialogPrompts {
public:
    TMessageAnswer MessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                              TMessageButtons buttons, TMessageIcon icon) override;
    std::optional<QString> OpenFileName(QWidget* parent, const QString& filter, const QString& current) override;
    std::optional<QFont> ChooseFont(QWidget* parent, const QFont& initial) override;
};
