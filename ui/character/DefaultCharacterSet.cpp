/*
 * Checks at start that the default character-set library in the program folder loads, and
 * otherwise warns the user with a beep and a modal box whose code page 932 text is converted for
 * Qt.
 */
#include "ui/character/DefaultCharacterSet.h"

#include "platform/desktop/DynamicLibrary.h"
#include "platform/text/Cp932.h"
#include "platform/text/qt/QtText.h"

#include <QApplication>
#include <QMessageBox>

Status CheckDefaultCharacterLibraryFile(const std::string& programFolder)
{
    std::string path = programFolder;
    // A separator is added only when missing, so "/opt/k" and "/opt/k/" both lead to
    // "/opt/k/char.so".
    if (!path.empty() && path.back() != '/') path += '/';
    path += kDefaultCharacterLibrary;
    auto library = DynamicLibrary::Open(path);
    if (!library) return library.error();
    return {};
}

std::string DefaultCharacterLibraryMissingText()
{
    return cp932::Text("デフォルトキャラクターセットDLL ") + kDefaultCharacterLibrary + cp932::Text(" が見つかりません");
}

bool CheckDefaultCharacterLibrary(const std::string& programFolder)
{
    if (CheckDefaultCharacterLibraryFile(programFolder)) return true;
    QApplication::beep();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Korvane Lumiquill"),
                    cp932::ToQString(DefaultCharacterLibraryMissingText()), QMessageBox::Ok);
    box.exec();
    return false;
}
