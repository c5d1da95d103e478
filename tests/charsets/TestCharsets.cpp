// The test libraries, one variant per build (TEST_CHARSET_*): two navigators without an interval
// export, and broken ones.

#include "charsets/CharsetExports.h"

extern const CharsetPicture kTestFrames[8];
extern const CharsetPicture kWideFrame[1];
extern const CharsetTexts kTextsA;
extern const CharsetTexts kTextsB;
extern const CharsetTexts kTextsGap;

namespace {

// Takes the place of frame 3 in the bad-picture variant, so loading that frame fails.
const unsigned char kNotAPicture[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3, 4, 5, 6, 7};

#if defined(TEST_CHARSET_BAD_PICTURE)
const CharsetPicture kFrames[8] = {kTestFrames[0], kTestFrames[1], kTestFrames[2], {kNotAPicture, sizeof kNotAPicture},
                                   kTestFrames[4], kTestFrames[5], kTestFrames[6], kTestFrames[7]};
#elif defined(TEST_CHARSET_WRONG_SIZE)
// Frame 5 is the wide frame, so the frames no longer share one size.
const CharsetPicture kFrames[8] = {kTestFrames[0], kTestFrames[1], kTestFrames[2], kTestFrames[3],
                                   kTestFrames[4], kWideFrame[0],  kTestFrames[6], kTestFrames[7]};
#elif defined(TEST_CHARSET_MISSING_FRAME)
// Frame 6 has no data at all.
const CharsetPicture kFrames[8] = {kTestFrames[0], kTestFrames[1], kTestFrames[2], kTestFrames[3],
                                   kTestFrames[4], kTestFrames[5], {nullptr, 0},   kTestFrames[7]};
#endif

}  // namespace

#if defined(TEST_CHARSET_TWO)
// Two navigators share the same frames and differ in their texts, so the second can be told apart
// by its messages.
const CharsetNavigator kNavigators[] = {{&kTextsA, kTestFrames, 8}, {&kTextsB, kTestFrames, 8}};
const std::int32_t kNavigatorCount = 2;
#elif defined(TEST_CHARSET_MISSING_TEXT)
// The only navigator uses texts with a gap, so the load finds a text missing.
const CharsetNavigator kNavigators[] = {{&kTextsGap, kTestFrames, 8}};
const std::int32_t kNavigatorCount = 1;
#elif defined(TEST_CHARSET_BAD_PICTURE) || defined(TEST_CHARSET_WRONG_SIZE) || defined(TEST_CHARSET_MISSING_FRAME)
// The three broken-frame variants share this single navigator over the altered frames.
const CharsetNavigator kNavigators[] = {{&kTextsA, kFrames, 8}};
const std::int32_t kNavigatorCount = 1;
#else
const CharsetNavigator kNavigators[] = {{&kTextsA, kTestFrames, 8}};
const std::int32_t kNavigatorCount = 1;
#endif

#if defined(TEST_CHARSET_COUNT_ZERO)
// The count export says zero even though navigators are present, and the scan skips such a
// library.
const std::int32_t kCharCount = 0;
#else
const std::int32_t kCharCount = kNavigatorCount;
#endif
// The interval that the load of "one" is expected to report.
const std::int32_t kAnimationInterval = 90;
