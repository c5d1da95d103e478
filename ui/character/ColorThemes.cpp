/*
 * Holds the built-in colour themes, expands them into the global ColorThemes array, and copies one
 * theme into the four global colours the windows paint with. ApplyColorTheme builds the array
 * lazily while ColorThemeLastIndex is still -1 and falls back to theme 0 for an index out of
 * range. The overload without arguments takes Config.ColorTheme.
 */
#include "ui/character/ColorThemes.h"

#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"

#include <cstring>

TColorTheme ColorThemes[kColorThemeCapacity];
// -1 marks an array not yet built.
int ColorThemeLastIndex = -1;
// These colours hold until a theme is applied.
TColor CharacterFrameColor = clBlack;
TColor BalloonFrameColor = clBlack;
TColor BalloonColor = clWhite;
TColor TextColor = clBlack;

namespace {

constexpr TColor Hex(std::uint32_t rrggbb) noexcept
{
    // Splits #RRGGBB into bytes: 0x0054E3 gives red 0x00, green 0x54, blue 0xE3.
    return RGBColor(static_cast<int>(rrggbb >> 16), static_cast<int>((rrggbb >> 8) & 0xFF),
                    static_cast<int>(rrggbb & 0xFF));
}

struct ThemeSource {
    const char* name;  // UTF-8
    std::uint32_t frame, balloonFrame, balloon, text;  // #RRGGBB
};

constexpr ThemeSource kThemes[] = {
    {"スタンダードな白地", 0x000000, 0x000000, 0xFFFFFF, 0x000000},
    {"青枠", 0x0054E3, 0x0054E3, 0xFFFFFF, 0x000000},
    {"スカイブルー", 0x0054E3, 0x808080, 0x0054E3, 0xFFFFFF},
    {"有名なセピア", 0x000000, 0x000000, 0xF5EFEB, 0x000000},
    {"スマートブラック", 0x3D3A3F, 0x3D3A3F, 0x3D3A3F, 0xD4D5D8},
    {"モスグリーン", 0x65778E, 0x8FA0B7, 0xFFFFFF, 0x65778E},
    {"ライトブルー", 0x5FC9FC, 0x5FC9FC, 0xFFFFFF, 0x000000},
    {"ファンシーワイン", 0xE01D94, 0x9B0A63, 0xE01D94, 0xFFFFFF},
    {"セピア[R]", 0x514D38, 0x514D38, 0x6F6B53, 0xFFFFFF},
    {"αRED", 0xDC0015, 0xDC0015, 0xFFFFFF, 0x000000},
    {"鮮烈なる赤", 0xE40015, 0xA4000F, 0xE40015, 0xFFFFFF},
    {"Korvane Tessaril 5 Standard", 0x0055E5, 0x0055E5, 0xFFFFFF, 0x000000},
    {"Korvane Tessaril 5 BLUE", 0x0055E5, 0x0055E5, 0x397DF3, 0xFFFFFF},
    {"バナナイエロー", 0xFFD71C, 0xFFD71C, 0xFFF2B8, 0x766100},
    {"ファンシーピンク", 0xFF6AC5, 0xFF6AC5, 0xFFCFEC, 0xA60066},
    {"ファンシーアクア", 0x3CD7E9, 0x3CD7E9, 0xCFFCFF, 0x005DB4},
};

}  // namespace

void BuildColorThemes()
{
    int index = 0;
    for (const auto& source : kThemes) {
        TColorTheme& theme = ColorThemes[index++];
        // Clears the whole Name buffer before Assign, so no earlier bytes remain after the new
        // text.
        std::memset(&theme.Name, 0, sizeof theme.Name);
        theme.Name.Assign(cp932::Text(source.name));
        theme.CharacterFrameColor = Hex(source.frame);
        theme.BalloonFrameColor = Hex(source.balloonFrame);
        theme.BalloonColor = Hex(source.balloon);
        theme.TextColor = Hex(source.text);
    }
    // Sixteen entries give a last index of 15.
    ColorThemeLastIndex = index - 1;
}

void ApplyColorTheme(int index)
{
    if (ColorThemeLastIndex < 0) BuildColorThemes();
    // A stored theme of 20 or -1 is shown as theme 0.
    if (index < 0 || index > ColorThemeLastIndex) index = 0;
    const TColorTheme& theme = ColorThemes[index];
    CharacterFrameColor = theme.CharacterFrameColor;
    BalloonFrameColor = theme.BalloonFrameColor;
    BalloonColor = theme.BalloonColor;
    TextColor = theme.TextColor;
}

void ApplyColorTheme()
{
    ApplyColorTheme(Config.ColorTheme);
}
