// The exports every character-set library of this project shares. A library supplies its
// navigators (kNavigators, kNavigatorCount) and its interval; the test libraries leave exports
// out with the LUMIQUILL_CHARSET_WITHOUT_* switches.

#include "charsets/CharacterSetLibrary.h"
#include "charsets/CharsetExports.h"

namespace {

// Maps a 1-based navigator number to its entry in kNavigators, or nullptr outside
// 1..kNavigatorCount; index 1 gives kNavigators[0].
const CharsetNavigator* Navigator(int32_t index)
{
    if (index < 1 || index > kNavigatorCount) return nullptr;
    return &kNavigators[index - 1];
}

// Hands out the library's own pointer, not a copy; a null text or null out pointer answers 0 and
// leaves *out untouched.
int32_t StoreText(const char* text, const char** out)
{
    if (text == nullptr || out == nullptr) return 0;
    *out = text;
    return 1;
}

}  // namespace

extern "C" {

// Answers kCharCount, while every lookup checks indices against kNavigatorCount, so the two may
// disagree.
int32_t GetCharCount(void)
{
    return kCharCount;
}

int32_t GetCharName(int32_t index, const char** name)
{
    const CharsetNavigator* navigator = Navigator(index);
    return navigator == nullptr ? 0 : StoreText(navigator->texts->name, name);
}

int32_t GetCharID(int32_t index, const char** id)
{
    const CharsetNavigator* navigator = Navigator(index);
    return navigator == nullptr ? 0 : StoreText(navigator->texts->id, id);
}

int32_t GetCharGraphic(int32_t index, int32_t frame, const void** picture)
{
    const CharsetNavigator* navigator = Navigator(index);
    // The frame range comes from the navigator's frameCount rather than a fixed eight.
    if (navigator == nullptr || picture == nullptr || frame < 0 || frame >= navigator->frameCount) return 0;
    const CharsetPicture& frameData = navigator->frames[frame];
    // A frame without bytes counts as absent; otherwise the answer is the PNG's byte size.
    if (frameData.bytes == nullptr) return 0;
    *picture = frameData.bytes;
    return frameData.size;
}

#ifndef LUMIQUILL_CHARSET_WITHOUT_MESSAGE
int32_t GetCharMessage(int32_t index, int32_t number, const char** message)
{
    const CharsetNavigator* navigator = Navigator(index);
    // A message number inside 0..11 whose table entry is nullptr still answers 0, through
    // StoreText.
    if (navigator == nullptr || number < 0 || number > 11) return 0;
    return StoreText(navigator->texts->messages[number], message);
}
#endif

#ifndef LUMIQUILL_CHARSET_WITHOUT_INTERVAL
int32_t GetAnimationInterval(void)
{
    return kAnimationInterval;
}
#endif

}  // extern "C"
