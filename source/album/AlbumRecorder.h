// Background writer of album takes: drains the capture ring into WAV files on disk.
//
// Two sides (0 = A, 1 = B) each remember their latest take through a pointer file in the album
// folder, so export and the length display find takes from earlier sessions.
#pragma once

#include "album/AlbumCapture.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class AlbumRecorder : public juce::Thread
{
public:
    // An empty folder selects "<application data>/Cobbleway/VAR Irad/Albums".
    AlbumRecorder (qob::AlbumCapture& captureToDrain, const juce::File& albumFolder);
    ~AlbumRecorder() override;

    // Message thread. Ends any running take first, then opens a new one for the side.
    juce::Result start (int side, double sampleRate);

    // Ends any running take; safe to call when none runs. Every captured frame reaches the file.
    void stop();

    // Copies the side's latest take byte for byte to dest, which is only replaced by a complete copy.
    juce::Result exportTake (int side, const juce::File& dest);

    // Seconds in the side's latest take, 0 when there is none.
    double takeSeconds (int side) const;

    // True when the writer reported an error during the current or last take.
    bool writeFailed() const noexcept { return failed.load (std::memory_order_acquire); }

    const juce::File& albumFolder() const noexcept { return folder; }
    juce::File latestTake (int side) const;

    // The writer thread's loop.
    void run() override;

    // Side being recorded, -1 when no take is open. Written on the message thread only.
    std::atomic<int> activeSide { -1 };

    // Test hook: while set, the writer thread leaves the ring alone, as a stalled disk would.
    std::atomic<bool> holdWriter { false };

    // Opens the stream a take is written to; replaceable so tests can simulate a failing disk.
    std::function<std::unique_ptr<juce::OutputStream> (const juce::File&)> openTakeStream;

    static constexpr int chunkFrames = 4096;

private:
    bool writeChunk (const int* left, const int* right, int frames);
    void captureBarrier() noexcept;

    qob::AlbumCapture& capture;
    juce::File folder;
    std::array<juce::File, 2> takeFile;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::atomic<bool> failed { false };
    std::uint32_t framesWritten = 0;
    double takeRate = 48000.0;
    mutable std::array<double, 2> secondsCache {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlbumRecorder)
};
