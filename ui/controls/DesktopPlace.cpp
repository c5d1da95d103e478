#include "ui/controls/DesktopPlace.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

void CentreOnDesktop(QWidget& window, const QWidget* near)
{
    const QScreen* screen = near != nullptr && near->screen() != nullptr ? near->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // A window not yet shown may still grow to what its layout needs; settle that first, so that
    // it is the final size that stands in the middle.
    window.ensurePolished();
    if (QLayout* layout = window.layout()) layout->activate();
    const QRect desktop = screen->availableGeometry();
    window.move(desktop.x() + (desktop.width() - window.width()) / 2, desktop.y() + (desktop.height() - window.height()) / 2);
}
