#include "album/AlbumRecorder.h"

AlbumRecorder::AlbumRecorder (qob::AlbumCapture& captureToDrain, const juce::File& albumFolder)
    : capture (captureToDrain),
      folder (albumFolder != juce::File()
                  ? albumFolder
                  : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                        .getChildFile ("Cobbleway/VAR Irad/Albums"))
{
}

AlbumRecorder::~AlbumRecorder()
{
    stop();
}

void AlbumRecorder::stop()
{
    capture.capturing.store (false, std::memory_order_release);
}
