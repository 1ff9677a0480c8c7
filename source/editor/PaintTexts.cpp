/*
 * Turns snapshot numbers and parameter values into the window's texts: clocks, dB levels, lamp and
 * lane captions, and names looked up from fixed tables. Each time and level input is sanitised
 * first, so non-finite, negative or out-of-range values still produce readable text instead of
 * garbage or an out-of-bounds lookup.
 */
#include "editor/PaintTexts.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace painters
{
namespace
{
juce::String twoDigits (int n)
{
    // Pads to at least two digits without cutting. For example, 7 gives "07", while 125 minutes
    // stays "125".
    return juce::String (n).paddedLeft ('0', 2);
}

// Seconds as a non-negative finite number: a stale or broken snapshot must still give a clock.
double cleanSeconds (double seconds)
{
    // The upper bound keeps the later casts to long long within range.
    return std::isfinite (seconds) ? std::clamp (seconds, 0.0, 1.0e9) : 0.0;
}

constexpr std::array<const char*, engineCount> engines { "ANALOG", "FM", "ORGAN", "PLUCK", "SAMPLER", "CLUSTER",
                                                         "DIGITAL", "PULSE", "PHASE", "WAVE", "DUAL ENVELOPE",
                                                         "VOLTAGE", "DNA" };
constexpr std::array<const char*, effectCount> effects { "BYPASS", "MAGNET DELAY", "LATTICE GRID", "RESONANT FILTER",
                                                         "TELECOM", "IMPACT", "COIL REVERB", "SIDEBAND DELAY" };
constexpr std::array<const char*, sequencerCount> sequencers { "PATTERN", "ENDLESS", "FINGER",
                                                               "TOMBOLA", "SKETCH", "ARPEGGIO" };
constexpr std::array<const char*, 9> synthRows { "MELODY", "KICK", "SNARE", "HI HAT", "CLAP",
                                                 "LOW KICK", "RIM SNARE", "OPEN HAT", "DUST CLAP" };
constexpr std::array<const char*, 9> kitRows { "MELODY", "CIRCUIT KICK", "BERG SNARE", "CLOSED HAT", "COPPER CLAP",
                                               "BACKROOM KICK", "MOLECULE PERC", "OPEN HAT", "CINCH CYMBAL" };
} // namespace

juce::String counterText (double positionFrames, double sampleRate)
{
    // A non-positive rate is treated as 1, so the frame count is read as seconds.
    const double s = cleanSeconds (positionFrames / (sampleRate > 0.0 ? sampleRate : 1.0));
    const auto whole = (long long) s;
    // Tenths are truncated, not rounded. For example, 100.37 s gives whole 100 and tenths 1003 %
    // 10 = 3, so the text reads "01:40.3".
    const auto tenths = (long long) (10.0 * s) % 10;
    return twoDigits ((int) (whole / 60)) + ":" + twoDigits ((int) (whole % 60)) + "." + juce::String (tenths);
}

juce::String gainText (float gain)
{
    // The negated test also sends NaN to "-inf dB".
    if (! (gain > 0.0001f))
        return "-inf dB";

    // A level a hair under unity rounds to zero; it must not read "-0.0 dB".
    const double db = std::round (20.0 * std::log10 ((double) gain) * 10.0) / 10.0;
    // -0.0 compares equal to 0.0, so this swaps it for a positive zero before formatting.
    return juce::String (db == 0.0 ? 0.0 : db, 1) + " dB";
}

juce::String albumClockText (double seconds)
{
    const auto whole = (long long) cleanSeconds (seconds);
    // Hours fold into minutes. For example, 3725 s reads "62:05".
    return twoDigits ((int) (whole / 60)) + ":" + twoDigits ((int) (whole % 60));
}

juce::String lampText (bool playing, bool recording, int armedTrack)
{
    if (recording)
        return "OVERDUB / TRACK 0" + juce::String (armedTrack + 1);
    return playing ? "TAPE RUNNING" : "TRANSPORT STOPPED";
}

juce::String laneLabel (int lane, int armedTrack, bool recording)
{
    if (lane != armedTrack)
        return "STEREO / TAPE";
    return recording ? "REC / OVERDUB" : "ARMED / STEREO";
}

juce::String loopSecondsText (int loopEnd, double sampleRate)
{
    return juce::String (cleanSeconds ((double) loopEnd / (sampleRate > 0.0 ? sampleRate : 1.0)), 1);
}

juce::String speedCaption (float speed, bool recording)
{
    return "SECONDS / " + juce::String (recording ? 1.0 : (double) speed, 2) + "x";
}

int choiceIndex (float value, int count) noexcept
{
    // NaN, zero and negative values all pick the first entry.
    if (! std::isfinite (value) || value <= 0.0f)
        return 0;
    // Truncates in range, for example 2.7 with 8 choices gives 2. Anything at or above the last
    // index clamps, so 9.0 gives 7.
    return value >= (float) (count - 1) ? count - 1 : (int) value;
}

const char* engineName (int index) noexcept       { return engines[(size_t) std::clamp (index, 0, engineCount - 1)]; }
const char* effectName (int index) noexcept       { return effects[(size_t) std::clamp (index, 0, effectCount - 1)]; }
const char* sequencerName (int index) noexcept    { return sequencers[(size_t) std::clamp (index, 0, sequencerCount - 1)]; }

const char* stepRowCaption (int row, bool kitMode) noexcept
{
    // The clamp keeps every row number inside the nine-entry tables.
    const auto r = (size_t) std::clamp (row, 0, 8);
    return kitMode ? kitRows[r] : synthRows[r];
}
} // namespace painters
