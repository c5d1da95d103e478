#pragma once
// What a library built with CharsetExports.cpp defines: its navigators, in library order.

#include "charsets/CharsetData.h"

#include <cstdint>

struct CharsetNavigator {
    const CharsetTexts* texts;
    const CharsetPicture* frames;
    std::int32_t frameCount;
};

extern const CharsetNavigator kNavigators[];
extern const std::int32_t kNavigatorCount;  // navigators in kNavigators
extern const std::int32_t kCharCount;       // what GetCharCount answers (normally kNavigatorCount)
extern const std::int32_t kAnimationInterval;
