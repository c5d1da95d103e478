/*
 * Shows the prompts with Qt's modal dialogs. Message-box texts arrive in code page 932 and are
 * converted for display; the file and font prompts turn a cancel into an empty optional.
 */
#include "dialogs/DialogPrompts.h"

#include "platform/text/qt/QtText.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QMessageBox>

TMessageAnswer TQtDialogPrompts::MessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                                            TMessageButtons buttons, TMessageIcon icon)
{
    QMessageBox box(parent);
    box.setWindowTitle(cp932::ToQString(caption));
    box.setText(cp932::ToQString(text));
    switch (icon) {
    case TMessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case TMessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case TMessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    // Error is shown with Qt's Critical icon.
    case TMessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
    }
    switch (buttons) {
    case TMessageButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return TMessageAnswer::Ok;
    case TMessageButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // No is the default, so pressing Enter never answers yes.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? TMessageAnswer::Yes : TMessageAnswer::No;
    }
    // Reached only for a buttons value the switch does not list; no box is shown, and No is
    // returned.
    return TMessageAnswer::No;
}

std::optional<QString> TQtDialogPrompts::OpenFileName(QWidget* parent, const QString& filter, const QString& current)
{
    // The dialog opens in the folder of the current file; with no current file, start stays empty
    // and Qt chooses the directory.
    const QString start = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
    const QString chosen = QFileDialog::getOpenFileName(parent, QString(), start, filter);
    // getOpenFileName returns an empty string on cancel.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

std::optional<QFont> TQtDialogPrompts::ChooseFont(QWidget* parent, const QFont& initial)
{
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, initial, parent);
    // ok stays false when the user cancels.
    if (!ok) return std::nullopt;
    return font;
}
