/*
 * Loads the bubble's button glyphs and the program icon from compiled-in PNG resources: each glyph
 * value maps to one file name under a shared resource prefix, and the icon gathers one file per
 * common size.
 */
#include "ui/art/BubbleArt.h"

#include <QPixmap>
#include <QString>

namespace {

// The rendered pictures are compiled in under this prefix (see ui/art/CMakeLists.txt).
QString ResourceName(const char* name)
{
    return QStringLiteral(":/lumiquill/bubble/") + QLatin1String(name);
}

const char* GlyphFile(TBubbleGlyph glyph)
{
    switch (glyph) {
    case TBubbleGlyph::Mailer: return "glyph-mailer.png";
    case TBubbleGlyph::CheckNow: return "glyph-checknow.png";
    case TBubbleGlyph::EventLog: return "glyph-eventlog.png";
    case TBubbleGlyph::Settings: return "glyph-settings.png";
    case TBubbleGlyph::Exit: return "glyph-exit.png";
    case TBubbleGlyph::Minimize: return "glyph-minimize.png";
    case TBubbleGlyph::Close: return "glyph-close.png";
    }
    return "";
}

}  // namespace

QImage BubbleGlyph(TBubbleGlyph glyph)
{
    // Converted to RGB32 so the picture is opaque, which the button's key-colour transparency
    // expects.
    return QImage(ResourceName(GlyphFile(glyph))).convertToFormat(QImage::Format_RGB32);
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 20, 22, 24, 32, 40, 48, 64, 96, 128, 256}) {
        // For example, size 16 loads program-icon-16.png and registers it as 16 × 16.
        icon.addFile(ResourceName("program-icon-") + QString::number(size) + QStringLiteral(".png"), QSize(size, size));
    }
    return icon;
}
