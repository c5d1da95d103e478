#pragma once
// Colour gradients for the style button's rims and faces.

#include "ui/controls/KorvaneColor.h"

#include <cstdint>
#include <vector>

// One colour split into its channels (0..255 each).
struct TKorvaneRGBElem {
    std::int32_t R = 0;
    std::int32_t G = 0;
    std::int32_t B = 0;
    std::int32_t Reserved = 0;  // always 0
    friend bool operator==(const TKorvaneRGBElem&, const TKorvaneRGBElem&) = default;
};

using TKorvaneRGBElemArray = std::vector<TKorvaneRGBElem>;
using TColorArray = std::vector<TColor>;

// The colour resolved to RGB (system colours included) and split: R = bits 0-7, G = 8-15,
// B = 16-23.
TKorvaneRGBElem ColorToRGBElem(TColor Color);

// N + 1 elements from Start (element 0) to End (element N). Each channel steps by
// (End - Start) / N computed in extended precision and is truncated toward zero, so the rows of a
// button come out exactly as they always have. N = 0 gives Start alone; a negative N gives
// nothing.
TKorvaneRGBElemArray MakeRGBGradient(const TKorvaneRGBElem& Start, const TKorvaneRGBElem& End, int N);

// MakeRGBGradient of the two colours, packed back into colour values (B × 65536 + G × 256 + R).
TColorArray MakeColorGradient(TColor StartColor, TColor EndColor, int N);
