// The album operations of the processor: thin wrappers that report the recorder's outcome.
#include "processor/TapeProcessor.h"

juce::Result TapeProcessor::startAlbum (int side)
{
    double rate;
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        rate = engine.sampleRate;
    }

    const auto started = albumRecorder->start (side, rate);
    statusText = started.wasOk() ? juce::String ("Album recording: live master output") : started.getErrorMessage();
    return started;
}

void TapeProcessor::stopAlbum()
{
    albumRecorder->stop();

    // Both flags survive stop() and are only cleared when the next take starts.
    const auto cutShort = albumRecorder->writeFailed() || albumCapture.overflow.load (std::memory_order_acquire);
    statusText = cutShort ? "Album stopped: storage could not keep up. Captured prefix kept."
                          : "Album take saved locally. Export WAV to keep a portable copy.";
}

juce::Result TapeProcessor::exportAlbum (int side, const juce::File& dest)
{
    const auto exported = albumRecorder->exportTake (side, dest);
    statusText = exported.wasOk() ? juce::String ("Album WAV exported") : exported.getErrorMessage();
    return exported;
}
