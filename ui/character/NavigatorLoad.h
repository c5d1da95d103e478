#pragma once
// Loading one navigator out of its character-set library: the probe of the exports and the
// all-or-nothing copy of its frames, texts and interval.

#include "app/Presentation.h"
#include "platform/Result.h"
#include "platform/desktop/DynamicLibrary.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <string>

// The probe's status word: any bit of kProbeUnusable marks a library without a required export;
// kProbeNoInterval says that it has no GetAnimationInterval (it animates at 150 ms).
inline constexpr std::uint32_t kProbeUnusable = 0xF0000000u;
inline constexpr std::uint32_t kProbeNoInterval = 0x10u;
std::uint32_t ProbeCharacterLibrary(const DynamicLibrary& library);

// The longest text taken from a library; a longer one is cut there.
inline constexpr std::size_t kMaxLibraryText = 4096;
// Limits for one frame, so that a broken library cannot make the window absurd.
inline constexpr int kMaxFrameBytes = 8 * 1024 * 1024;
inline constexpr int kMaxFrameSide = 1024;
inline constexpr std::uint32_t kDefaultAnimationInterval = 150;

struct TNavigatorData {
    std::array<QImage, 8> Frames;  // all the size of frame 0, opaque
    TMessageSlots Messages;        // message numbers 0..10
    std::string Message11;         // fetched and kept, not used
    std::uint32_t AnimationInterval = kDefaultAnimationInterval;
    int Width() const { return Frames[0].width(); }
    int Height() const { return Frames[0].height(); }
};

// Loads navigator `libraryIndex` of the library at `path` (absolute) and copies everything before
// the library is released. Fails, with nothing half taken, when the library cannot be loaded or
// lacks a required export, or when a frame is missing, empty, not a readable picture, too large
// or of another size than frame 0, or a message 0..11 is missing. The message is UTF-8, for
// developers; the user sees the load failure text.
Result<TNavigatorData> LoadNavigatorData(const std::string& path, std::int32_t libraryIndex);
