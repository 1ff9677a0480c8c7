// Loads the built VST3 bundle the way a host does, through JUCE's VST3 hosting.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace testing_support
{

// The "VAR Irad.vst3" bundle folder produced by the build.
juce::File builtVst3Bundle();

// The bundle's plug-in description (the first and only class it exports).
std::unique_ptr<juce::PluginDescription> describeBuiltPlugin();

// A fresh hosted instance, not yet prepared. Fails the calling test when loading fails.
std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (double sampleRate = 48000.0, int blockSize = 512);

// The names of the programs the plug-in's VST3 controller lists.
juce::StringArray readProgramNames();

} // namespace testing_support
