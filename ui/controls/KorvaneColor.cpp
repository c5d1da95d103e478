/*
 * Turns colour values into RGB and into Qt colours. ColorToRGB strips the high byte of a plain
 * colour. For a system colour it passes the low byte to ResolveSystemColor, which finds that index
 * in kSystemColors and reads the matching role from the application palette, or returns the
 * entry's classic value when no QGuiApplication exists. ToQColor and FromQColor convert through
 * that RGB form, red in the low byte.
 */
#include "ui/controls/KorvaneColor.h"

#include <QGuiApplication>
#include <QPalette>


namespace {

// One system colour index, with the palette group and role it is read from and its fallback.
struct SystemColorEntry {
    int index;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    TColor classic;  // the classic desktop's value, when there is no palette to ask
};

constexpr SystemColorEntry kSystemColors[] = {
    {5, QPalette::Active, QPalette::Base, RGBColor(255, 255, 255)},
    {8, QPalette::Active, QPalette::Text, RGBColor(0, 0, 0)},
    {13, QPalette::Active, QPalette::Highlight, RGBColor(10, 36, 106)},
    {14, QPalette::Active, QPalette::HighlightedText, RGBColor(255, 255, 255)},
    {15, QPalette::Active, QPalette::Button, RGBColor(212, 208, 200)},
    {16, QPalette::Active, QPalette::Dark, RGBColor(128, 128, 128)},
    {17, QPalette::Disabled, QPalette::Text, RGBColor(128, 128, 128)},
    {18, QPalette::Active, QPalette::ButtonText, RGBColor(0, 0, 0)},
    {20, QPalette::Active, QPalette::Light, RGBColor(255, 255, 255)},
    {21, QPalette::Active, QPalette::Shadow, RGBColor(64, 64, 64)},
    {22, QPalette::Active, QPalette::Midlight, RGBColor(212, 208, 200)},
    {23, QPalette::Active, QPalette::ToolTipText, RGBColor(0, 0, 0)},
    {24, QPalette::Active, QPalette::ToolTipBase, RGBColor(255, 255, 225)},
};

TColor ResolveSystemColor(int index)
{
    const SystemColorEntry* entry = nullptr;
    // The loop has no break, so the last entry with the index would win; the indices in the table
    // are all distinct.
    for (const auto& candidate : kSystemColors) {
        if (candidate.index == index) entry = &candidate;
    }
    // An index we do not know is drawn as a window background rather than as black.
    if (entry == nullptr) entry = &kSystemColors[0];
    // Checked on each call: a QCoreApplication alone, or no application object, gets the classic
    // value.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return entry->classic;
    return FromQColor(QGuiApplication::palette().color(entry->group, entry->role));
}

}  // namespace

TColor ColorToRGB(TColor color)
{
    // E.g. clBtnFace (0xFF00000F) gives index 15, the active Button colour; 0x12345678 gives
    // 0x00345678.
    if (IsSystemColor(color)) return ResolveSystemColor(static_cast<int>(color & 0xFF));
    return static_cast<TColor>(static_cast<std::uint32_t>(color) & 0x00FFFFFFu);
}

QColor ToQColor(TColor color)
{
    const auto rgb = static_cast<std::uint32_t>(ColorToRGB(color));
    return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>((rgb >> 16) & 0xFF));
}

TColor FromQColor(const QColor& color)
{
    // Any alpha is dropped.
    return RGBColor(color.red(), color.green(), color.blue());
}
