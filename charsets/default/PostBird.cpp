// The default navigator: the post-bird, drawn in navigator.svg, its texts in texts.tsv.

#include "charsets/CharsetExports.h"

extern const CharsetPicture kPostBirdFrames[8];
extern const CharsetTexts kPostBirdTexts;

const CharsetNavigator kNavigators[] = {{&kPostBirdTexts, kPostBirdFrames, 8}};
const std::int32_t kNavigatorCount = 1;
const std::int32_t kCharCount = 1;
// Slow enough that the talking pose reads as a gesture, not a flicker.
const std::int32_t kAnimationInterval = 220;
