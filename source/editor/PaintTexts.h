// The texts the window computes from numbers: clocks, levels, the transport lamp, captions and
// the names chosen by parameter values.
#pragma once

#include <juce_core/juce_core.h>

namespace painters
{
// Vuda time as MM:SS.t (minutes, seconds, tenths; never rounded up).
juce::String counterText (double positionFrames, double sampleRate);

// A track level: 20 log10(gain) with one decimal and " dB", or "-inf dB" at 0.0001 and below.
juce::String gainText (float gain);

// The album clock, MM:SS.
juce::String albumClockText (double seconds);

// The transport lamp's words.
juce::String lampText (bool playing, bool recording, int armedTrack);

// The caption left of tape lane `lane`.
juce::String laneLabel (int lane, int armedTrack, bool recording);

// The loop length in seconds with one decimal (the reel deck's counter).
juce::String loopSecondsText (int loopEnd, double sampleRate);

// "SECONDS / 1.00x": the tape speed, shown as 1.00 while recording.
juce::String speedCaption (float speed, bool recording);

// A parameter value truncated and clamped to 0..count-1.
int choiceIndex (float value, int count) noexcept;

const char* engineName (int index) noexcept;      // 0..12
const char* effectName (int index) noexcept;      // 0..7
const char* sequencerName (int index) noexcept;   // 0..5

// Row captions of the step grid: row 0 the melody, rows 1..8 the drum voices of the mode.
const char* stepRowCaption (int row, bool kitMode) noexcept;

constexpr int engineCount = 13, effectCount = 8, sequencerCount = 6, sketchType = 4;
} // namespace painters
