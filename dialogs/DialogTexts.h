#pragma once
// The dialogs' own fixed texts: written once in UTF-8 source, held as code page 932 like every
// text of the system, and turned into a QString only where a widget shows them.

#include "platform/text/Cp932.h"
#include "platform/text/qt/QtText.h"

#include <QString>

#include <string_view>

// A caption, label or item text for a widget.
inline QString Caption(std::string_view utf8)
{
    return cp932::ToQString(cp932::Text(utf8));
}
