#pragma once
// The pictures of the bubble and the tray, drawn as SVG in ui/art/ and rendered when the program
// is built (they are compiled into the program as PNG resources).

#include "ui/controls/KorvaneColor.h"

#include <QIcon>
#include <QImage>

// The bubble's seven button pictures.
enum class TBubbleGlyph { Mailer, CheckNow, EventLog, Settings, Exit, Minimize, Close };

// The colour a button glyph's background is painted in. The style button makes the colour of a
// glyph's top-left pixel transparent; no pixel of the drawing itself has this colour.
inline constexpr TColor kGlyphKeyColor = RGBColor(0x00, 0x71, 0x4D);
inline constexpr int kGlyphSize = 24;

// A 24 × 24 opaque picture on the key colour.
QImage BubbleGlyph(TBubbleGlyph glyph);

// The program's icon, rendered for every size a tray or window list commonly asks for.
QIcon ProgramIcon();
