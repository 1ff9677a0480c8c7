#include "bridge/FactoryLoader.h"

#include "bridge/FactoryCatalogue.h"

#include <juce_events/juce_events.h>

#include <vector>

namespace
{
// A name in the user's temporary folder that nothing uses yet; the download creates the file.
juce::File freshTemporaryFile (const juce::String& prefix)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    for (;;)
    {
        const auto file = folder.getChildFile (prefix + juce::Uuid().toString() + ".wav");
        if (! file.exists())
            return file;
    }
}

// Prepares a catalogue row's excerpt and downloads it into target. The bridge must report the
// row's own file and fingerprint, or the audio is not what the row's settings were made for.
juce::Result fetchRow (const VornClient& client, const juce::var& row, const juce::File& target, const char* mismatch)
{
    const auto answer = client.api ("prepare", VornClient::args ({ { "asset_id", row.getProperty ("asset_id", {}) },
                                                                   { "start", 0 },
                                                                   { "duration", row.getProperty ("duration", {}) },
                                                                   { "expected_fingerprint", row.getProperty ("fingerprint", {}) } }));
    if (auto* object = answer.getDynamicObject(); object != nullptr && object->hasProperty ("error"))
        return juce::Result::fail (object->getProperty ("error").toString());

    const auto asset = answer.getProperty ("asset", {});
    if (answer.getProperty ("fingerprint", {}).toString() != row.getProperty ("fingerprint", {}).toString()
        || asset.getProperty ("filename", {}).toString() != row.getProperty ("source", {}).toString())
        return juce::Result::fail (mismatch);

    return client.download (answer.getProperty ("audio", {}).toString(), target);
}
} // namespace

//==============================================================================
FactoryLoader::FactoryLoader (const juce::var& row, double rate, Completion done, const juce::File& bridgeFile)
    : juce::Thread ("QOB Factory Sound"),
      client (bridgeFile),
      entry (row.clone()), // a deep copy: nothing of it is shared with the message thread
      sampleRate (rate),
      completion (std::move (done))
{
    startThread();
}

FactoryLoader::~FactoryLoader()
{
    // The exit flag goes up before the request is aborted: the aborted request returns at once,
    // and the thread must already know not to post its failure.
    signalThreadShouldExit();
    client.control->cancel();
    stopThread (-1);
}

void FactoryLoader::run()
{
    const auto audio = freshTemporaryFile ("QOB-Factory-");
    juce::MemoryBlock sound;

    auto result = fetchRow (client, entry, audio, "Factory source differs from this Vorn library; current sound preserved");
    if (result.wasOk() && ! threadShouldExit())
        result = makeFactorySound (audio, entry, sampleRate, sound);

    audio.deleteFile();

    if (threadShouldExit())
        return;

    if (result.failed())
        sound.reset();

    juce::MessageManager::callAsync ([done = completion, result, sound = std::move (sound)]
    {
        done (result, sound);
    });
}

//==============================================================================
FactoryKitLoader::FactoryKitLoader (double rate, Completion done, const juce::File& bridgeFile)
    : juce::Thread ("QOB Factory Kit"),
      client (bridgeFile),
      sampleRate (rate),
      completion (std::move (done))
{
    startThread();
}

FactoryKitLoader::~FactoryKitLoader()
{
    signalThreadShouldExit(); // before the abort, as for a single sound
    client.control->cancel();
    stopThread (-1);
}

void FactoryKitLoader::run()
{
    const auto rows = factoryKitEntries();
    auto result = juce::Result::ok();
    std::vector<juce::File> files;
    qob::StereoBuffer kit;

    if (rows.size() != 8)
        result = juce::Result::fail ("Factory drum catalogue incomplete");

    for (int pad = 0; pad < rows.size() && result.wasOk() && ! threadShouldExit(); ++pad)
    {
        files.push_back (freshTemporaryFile ("QOB-Kit-"));
        result = fetchRow (client, rows[pad], files.back(), "Factory drum source changed; existing kit preserved");
    }

    if (result.wasOk() && ! threadShouldExit())
        result = makeFactoryKit (files, sampleRate, kit);

    for (const auto& file : files)
        file.deleteFile();

    if (threadShouldExit())
        return;

    if (result.failed())
        kit.release();

    juce::MessageManager::callAsync ([done = completion, result, kit = std::move (kit)]
    {
        done (result, kit);
    });
}
