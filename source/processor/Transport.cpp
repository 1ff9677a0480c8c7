// The transport the editor's buttons drive: play, record, rewind, loop length and track arming.
#include "processor/TapeProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
using Lock = std::lock_guard<std::mutex>;
}

bool TapeProcessor::tapeReady()
{
    const Lock lock (engineLock);
    if (engine.isPrepared())
        return true;

    statusText = "Start audio in the host before using tape.";
    return false;
}

void TapeProcessor::togglePlay()
{
    if (! tapeReady())
        return;

    const Lock lock (engineLock);
    engine.playing = ! engine.playing;

    if (engine.playing)
    {
        statusText = "Playing tape";
    }
    else
    {
        engine.recording = false;
        engine.allNotesOff();
        statusText = "Stopped";
    }

    publishDisplay (false);
}

void TapeProcessor::toggleRecord()
{
    if (! tapeReady())
        return;

    // Outside the lock, so the host sees the speed return to normal; applyParameters then holds
    // the engine at 1.0 for as long as it records.
    setParameter ("speed", 1.0f);

    const Lock lock (engineLock);
    const auto track = engine.armedTrack;
    const auto armed = track >= 0 && track < qob::Engine::numTracks;

    // A take can be undone like an edit.
    if (! engine.recording && armed)
        engine.saveUndo (track);

    // Grown here, on the message thread, so recording never allocates on the audio thread.
    if (armed)
        engine.reserveTrack (track, engine.capacity);

    engine.recording = ! engine.recording;
    engine.playing = true;

    statusText = engine.recording ? "Recording / overdub on Track " + juce::String (track + 1)
                                  : juce::String ("Recording stopped. Vuda continues.");
}

void TapeProcessor::rewind()
{
    const Lock lock (engineLock);
    engine.position = engine.loopStart;
    engine.resetSequencerClock();
    publishDisplay (false);
}

void TapeProcessor::setLoopBars (int bars)
{
    if (! tapeReady())
        return;

    const Lock lock (engineLock);
    loopBars = std::clamp (bars, 0, 256);
    engine.loopStart = 0;

    if (loopBars < 1)
    {
        engine.loopEnd = engine.capacity;
    }
    else
    {
        // Four beats to the bar; worked out in double and limited before the conversion to frames.
        const auto tempo = std::isfinite (engine.tempo) ? std::max (engine.tempo, 40.0) : 40.0;
        const auto frames = engine.sampleRate * 60.0 / tempo * 4.0 * loopBars;
        engine.loopEnd = std::max (static_cast<int> (std::min (frames, (double) engine.capacity)), 1);
    }

    engine.selectionStart = 0;
    engine.selectionEnd = 0;

    if (engine.position >= engine.loopEnd)
    {
        engine.position = 0.0;
        engine.resetSequencerClock();
    }

    statusText = "Loop: " + juce::String (engine.loopEnd / engine.sampleRate, 1) + " seconds";
}

void TapeProcessor::armTrack (int track)
{
    const Lock lock (engineLock);
    if (engine.recording)
    {
        statusText = "Stop recording before changing the armed track.";
        return;
    }

    if (track < 0 || track >= qob::Engine::numTracks)
        return;

    engine.armedTrack = track;
    publishDisplay (false);
}
