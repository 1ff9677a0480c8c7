#include "album/AlbumRecorder.h"
#include "processor/UserFolders.h"

AlbumRecorder::AlbumRecorder (qob::AlbumCapture& captureToDrain, const juce::File& albumFolder)
    : capture (captureToDrain),
      folder (albumFolder != juce::File()
                  ? albumFolder
                  : user_folders::productFolder().getChildFile ("Albums"))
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
