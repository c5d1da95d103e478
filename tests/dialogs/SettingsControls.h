#pragma once
// The settings dialog's controls, private to it, as the tests and the screenshot tool reach them.

#include "dialogs/UnitConfig.h"

struct TForm2Controls {
    static TConfigPages& Of(TForm2& dialog) { return dialog.pages_; }
};
