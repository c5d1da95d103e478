#pragma once
// Colours as the system stores and compares them: 32-bit values 0x00BBGGRR (red in the low byte),
// or a system colour (high byte 0xFF, low byte the system colour index) that is looked up when
// drawn. ToQColor is the one place where such a value becomes a QColor.

#include <QColor>

#include <cstdint>

using TColor = std::int32_t;

constexpr TColor RGBColor(int r, int g, int b) noexcept
{
    return static_cast<TColor>((static_cast<std::uint32_t>(b & 0xFF) << 16) |
                               (static_cast<std::uint32_t>(g & 0xFF) << 8) |
                               static_cast<std::uint32_t>(r & 0xFF));
}

inline constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
// System colours, by their index.
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clHighlight = clSystemColor | 13;
inline constexpr TColor clHighlightText = clSystemColor | 14;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBtnShadow = clSystemColor | 16;
inline constexpr TColor clGrayText = clSystemColor | 17;
inline constexpr TColor clBtnText = clSystemColor | 18;
inline constexpr TColor clBtnHighlight = clSystemColor | 20;
inline constexpr TColor cl3DDkShadow = clSystemColor | 21;
inline constexpr TColor cl3DLight = clSystemColor | 22;
inline constexpr TColor clInfoText = clSystemColor | 23;
inline constexpr TColor clInfoBk = clSystemColor | 24;

inline constexpr TColor clBlack = RGBColor(0, 0, 0);
inline constexpr TColor clWhite = RGBColor(255, 255, 255);

constexpr bool IsSystemColor(TColor color) noexcept
{
    return (static_cast<std::uint32_t>(color) & 0xFF000000u) == 0xFF000000u;
}

// The colour as 0x00BBGGRR. System colours come from the application's palette (the desktop's
// colours), or from the classic defaults when no application object exists. Any other high byte
// is ignored, as the window system's colour reference ignores it.
TColor ColorToRGB(TColor color);

QColor ToQColor(TColor color);

// A Qt colour (a palette's, say) as a colour value.
TColor FromQColor(const QColor& color);
