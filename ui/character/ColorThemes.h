#pragma once
// The colour themes and the four colours of the theme in use, which the character window, the
// speech bubble and the settings dialog read. Colours are 0x00BBGGRR values.

#include "store/ShortString.h"
#include "ui/controls/KorvaneColor.h"

struct TColorTheme {
    ShortString Name;               // code page 932, listed by the settings dialog
    TColor CharacterFrameColor;     // the frame around the character
    TColor BalloonFrameColor;       // the bubble's outline and tail
    TColor BalloonColor;            // the inside of the bubble
    TColor TextColor;               // the bubble's text
};

// Room for 33 themes; entries 0..ColorThemeLastIndex are filled by BuildColorThemes.
inline constexpr int kColorThemeCapacity = 33;
extern TColorTheme ColorThemes[kColorThemeCapacity];
extern int ColorThemeLastIndex;

// The colours of the theme in use (ApplyColorTheme copies them from the chosen theme).
extern TColor CharacterFrameColor;
extern TColor BalloonFrameColor;
extern TColor BalloonColor;
extern TColor TextColor;

// Fills the theme table (16 themes, indexes 0..15).
void BuildColorThemes();

// Copies theme `index` into the four current colours. An index outside 0..ColorThemeLastIndex
// (a damaged or foreign settings file) takes theme 0 rather than reading past the filled themes.
void ApplyColorTheme(int index);
// The same with Config.ColorTheme.
void ApplyColorTheme();
