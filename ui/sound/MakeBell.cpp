// Writes the default new-mail sound, "bell.wav": a short, soft three-note chime (C6, E6, G6, a
// rising major chord struck one note after the other), synthesised from decaying sine partials.
// 44.1 kHz, 16-bit mono PCM, about 1.4 s. The same bytes on every run.
//
//   lumiquill_make_bell OUT.wav

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kLengthSeconds = 1.4;
constexpr double kPeak = 0.7;  // about −3 dB below full scale

struct Note {
    double frequency;
    double start;   // seconds
    double volume;
};

struct Partial {
    double ratio;   // of the note's frequency
    double volume;
    double decay;   // seconds until it has fallen to 1/e
};

// A bell-like tone: the fundamental rings longest, the upper partials give the strike its shine.
constexpr Partial kPartials[] = {
    {1.0, 1.0, 0.42},
    {2.0, 0.32, 0.2},
    {3.01, 0.12, 0.11},
    {4.17, 0.06, 0.07},
};

constexpr Note kNotes[] = {
    {1046.50, 0.00, 0.85},
    {1318.51, 0.13, 0.80},
    {1567.98, 0.26, 0.95},
};

void PutLe(std::vector<unsigned char>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumiquill_make_bell OUT.wav\n");
        return 2;
    }
    const int frames = static_cast<int>(kLengthSeconds * kRate);
    std::vector<double> mix(static_cast<std::size_t>(frames), 0.0);
    for (const Note& note : kNotes) {
        const int first = static_cast<int>(note.start * kRate);
        for (int i = first; i < frames; ++i) {
            const double t = static_cast<double>(i - first) / kRate;
            const double attack = std::min(t / 0.004, 1.0);  // 4 ms: a soft strike, no click
            double sample = 0;
            for (const Partial& p : kPartials) {
                sample += p.volume * std::exp(-t / p.decay) *
                          std::sin(2 * std::numbers::pi * note.frequency * p.ratio * t);
            }
            mix[static_cast<std::size_t>(i)] += note.volume * attack * sample;
        }
    }
    // The last 150 ms fade to silence, so the file ends without a click.
    const int fade = static_cast<int>(0.15 * kRate);
    for (int i = 0; i < fade; ++i) mix[static_cast<std::size_t>(frames - 1 - i)] *= static_cast<double>(i) / fade;

    double peak = 0;
    for (double s : mix) peak = std::max(peak, std::abs(s));
    const double scale = peak > 0 ? kPeak / peak : 0;

    const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames) * 2;
    std::vector<unsigned char> wav;
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    PutLe(wav, 36 + dataBytes, 4);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(wav, 16, 4);        // fmt chunk size
    PutLe(wav, 1, 2);         // PCM
    PutLe(wav, 1, 2);         // mono
    PutLe(wav, kRate, 4);
    PutLe(wav, kRate * 2, 4); // bytes per second
    PutLe(wav, 2, 2);         // bytes per frame
    PutLe(wav, 16, 2);        // bits per sample
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    PutLe(wav, dataBytes, 4);
    for (double s : mix) {
        const long value = std::lround(std::clamp(s * scale, -1.0, 1.0) * 32767);
        PutLe(wav, static_cast<std::uint32_t>(static_cast<std::int16_t>(value)), 2);
    }

    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    if (!file) {
        std::fprintf(stderr, "lumiquill_make_bell: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
