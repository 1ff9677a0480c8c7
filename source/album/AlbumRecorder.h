// Background writer of album takes: drains the capture ring into WAV files on disk.
#pragma once

#include "album/AlbumCapture.h"

#include <juce_core/juce_core.h>

class AlbumRecorder
{
public:
    AlbumRecorder (qob::AlbumCapture& captureToDrain, const juce::File& albumFolder);
    ~AlbumRecorder();

    // Ends any running take; safe to call when none runs.
    void stop();

private:
    qob::AlbumCapture& capture;
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlbumRecorder)
};
