// Everything the window's painters read, as plain values. The editor fills one of these on each
// repaint from its own copy of the display snapshot, its status line and a few parameter values,
// so painting never touches the processor, the tape audio or a lock.
#pragma once

#include "editor/QobLookAndFeel.h"
#include "processor/DisplaySnapshot.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

struct PaintState
{
    static constexpr int overviewColumns = DisplaySnapshot::overviewColumns;
    static constexpr int scopeLength = 256;
    static constexpr int steps = 128;

    explicit PaintState (const QobLookAndFeel& lookAndFeel) noexcept : look (lookAndFeel)
    {
        melodyNote.fill (60);
    }

    // Takes the fields the painters draw, each with an acquire load; the rest stays as it was.
    void copyDisplay (const DisplaySnapshot& display) noexcept
    {
        constexpr auto acquire = std::memory_order_acquire;
        playing = display.playing.load (acquire);
        recording = display.recording.load (acquire);
        armedTrack = display.armedTrack.load (acquire);
        sequenceStep = display.sequenceStep.load (acquire);
        loopEnd = display.loopEnd.load (acquire);
        selectionStart = display.selectionStart.load (acquire);
        selectionEnd = display.selectionEnd.load (acquire);
        position = display.position.load (acquire);
        sampleRate = display.sampleRate.load (acquire);
        tempo = display.tempo.load (acquire);
        peakLeft = display.peakLeft.load (acquire);
        peakRight = display.peakRight.load (acquire);

        for (size_t t = 0; t < overview.size(); ++t)
            for (size_t c = 0; c < overview[t].size(); ++c)
                overview[t][c] = display.overview[t][c].load (acquire);

        for (size_t n = 0; n < scope.size(); ++n)
            scope[n] = display.scope[n].load (acquire);

        for (size_t k = 0; k < melodyNote.size(); ++k)
            melodyNote[k] = display.melodyNote[k].load (acquire);
    }

    // The theme (its `light` flag), the accents and the fonts.
    const QobLookAndFeel& look;

    // From the display snapshot.
    bool playing = false;
    bool recording = false;
    int armedTrack = 0;
    int sequenceStep = -1;
    int loopEnd = 1;
    int selectionStart = 0;
    int selectionEnd = 0;
    double position = 0.0;     // frames
    double sampleRate = 48000.0;
    double tempo = 120.0;      // BPM
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    std::array<std::array<float, overviewColumns>, 4> overview {};
    std::array<float, scopeLength> scope {};       // oldest first
    std::array<int, steps> melodyNote {};

    // Texts.
    juce::String statusLine;
    juce::String projectName;
    juce::String sampleName;

    // Parameter values as the processor's value(id) gives them.
    float sound = 0.0f;
    float tone = 0.5f;
    float shape = 0.35f;
    float fxType = 0.0f;
    float seqType = 0.0f;
    float drumMode = 0.0f;
    float speed = 1.0f;
    std::array<float, 4> gain { 1.0f, 1.0f, 1.0f, 1.0f };   // "gain1".."gain4"

    // The editor's own.
    int page = 0;       // 0 TAPE .. 6 ALBUM
    int stepBank = 0;   // which 16 of the 128 steps the grid shows

    // Album: the capture flag and count, and the stored length of the side chosen in the side box.
    bool albumCapturing = false;
    std::uint32_t albumFramesCaptured = 0;
    double albumTakeSeconds = 0.0;
};
