/*
 * Builds linear colour ramps. Colours are resolved and split into channels, interpolated channel
 * by channel, then packed back into colour values.
 */
#include "ui/controls/KorvaneGradationUtils.h"

#include <cmath>

TKorvaneRGBElem ColorToRGBElem(TColor Color)
{
    const auto rgb = static_cast<std::uint32_t>(ColorToRGB(Color));
    return {static_cast<std::int32_t>(rgb & 0xFF), static_cast<std::int32_t>((rgb >> 8) & 0xFF),
            static_cast<std::int32_t>((rgb >> 16) & 0xFF), 0};
}

TKorvaneRGBElemArray MakeRGBGradient(const TKorvaneRGBElem& Start, const TKorvaneRGBElem& End, int N)
{
    // N is the number of steps, so the result has N + 1 entries, and the division by N only
    // happens when N > 0.
    if (N < 0) return {};
    if (N == 0) return {Start};
    // long double: the steps must be carried in extended precision; with double some rows differ
    // in the last channel value (a truncation lands one below).
    const long double stepR = static_cast<long double>(End.R - Start.R) / N;
    const long double stepG = static_cast<long double>(End.G - Start.G) / N;
    const long double stepB = static_cast<long double>(End.B - Start.B) / N;
    TKorvaneRGBElemArray result(static_cast<std::size_t>(N) + 1);
    for (int i = 0; i <= N; ++i) {
        auto& element = result[static_cast<std::size_t>(i)];
        // Truncation goes toward zero in both directions: Start 0, End 255, N 2 gives 0, 127, 255;
        // Start 255, End 0 gives 255, 127, 0.
        element.R = static_cast<std::int32_t>(std::trunc(Start.R + stepR * i));
        element.G = static_cast<std::int32_t>(std::trunc(Start.G + stepG * i));
        element.B = static_cast<std::int32_t>(std::trunc(Start.B + stepB * i));
    }
    return result;
}

TColorArray MakeColorGradient(TColor StartColor, TColor EndColor, int N)
{
    // System colours are resolved here, from the palette as it is at the time of the call.
    const TKorvaneRGBElemArray elements =
        MakeRGBGradient(ColorToRGBElem(StartColor), ColorToRGBElem(EndColor), N);
    TColorArray colors;
    colors.reserve(elements.size());
    for (const auto& element : elements) {
        // This is the same layout as RGBColor: R 1, G 2, B 3 packs to 0x030201.
        colors.push_back(static_cast<TColor>(element.B * 65536 + element.G * 256 + element.R));
    }
    return colors;
}
