/*
 * Finds the built VST3 bundle from the compiled-in binary path, asks JUCE's VST3 format which
 * plug-in classes that bundle exports, and creates a hosted instance from the first. Each step
 * builds on the one before, and each lookup failure gives null. Only loadBuiltPlugin also records
 * a gtest failure, so callers just ASSERT_NE on its result.
 */
#include "host/HostedPlugin.h"

#include <gtest/gtest.h>

namespace testing_support
{

juce::File builtVst3Bundle()
{
    // The binary lives at <bundle>/Contents/x86_64-linux/<name>.so
    return juce::File (VARIRAD_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

std::unique_ptr<juce::PluginDescription> describeBuiltPlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, builtVst3Bundle().getFullPathName());

    if (found.isEmpty())
        return nullptr;

    // The descriptions in `found` belong to the OwnedArray and are deleted with it, so the first
    // one is copied into a block the caller owns.
    return std::make_unique<juce::PluginDescription> (*found.getFirst());
}

std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (double sampleRate, int blockSize)
{
    const auto description = describeBuiltPlugin();
    if (description == nullptr)
    {
        ADD_FAILURE() << "no plug-in found in " << builtVst3Bundle().getFullPathName();
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, error);
    if (instance == nullptr)
        ADD_FAILURE() << "the plug-in did not load: " << error;
    return instance;
}

} // namespace testing_support
