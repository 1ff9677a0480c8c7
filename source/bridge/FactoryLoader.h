// Background loads of factory content: one sound, or the eight-pad kit, fetched from the bridge.
#pragma once

#include "bridge/VornClient.h"
#include "engine/StereoBuffer.h"

#include <juce_core/juce_core.h>

#include <functional>

/*  Each loader runs on its own thread from construction: it asks the bridge for the catalogue
    audio, downloads it into temporary files, builds the result on a private processor and posts
    the completion to the message thread. The user's processor is never touched here; the
    completion decides whether the result is still wanted.

    Destroying a loader aborts its request, waits for its thread and posts nothing; its
    temporary files are gone by the time its thread ends.
*/
class FactoryLoader : private juce::Thread
{
public:
    using Completion = std::function<void (juce::Result, juce::MemoryBlock)>;

    FactoryLoader (const juce::var& entry, double sampleRate, Completion completion,
                   const juce::File& bridgeFile = VornClient::defaultBridgeFile());
    ~FactoryLoader() override;

private:
    void run() override;

    VornClient client;
    const juce::var entry;
    const double sampleRate;
    const Completion completion;

    JUCE_DECLARE_NON_COPYABLE (FactoryLoader)
};

class FactoryKitLoader : private juce::Thread
{
public:
    using Completion = std::function<void (juce::Result, qob::StereoBuffer)>;

    FactoryKitLoader (double sampleRate, Completion completion,
                      const juce::File& bridgeFile = VornClient::defaultBridgeFile());
    ~FactoryKitLoader() override;

private:
    void run() override;

    VornClient client;
    const double sampleRate;
    const Completion completion;

    JUCE_DECLARE_NON_COPYABLE (FactoryKitLoader)
};
