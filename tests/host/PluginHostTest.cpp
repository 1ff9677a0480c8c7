// The built VST3 bundle, loaded and driven through JUCE's VST3 hosting as a DAW would.
#include "host/HostedPlugin.h"
#include "processor/ParameterTable.h"

#include <gtest/gtest.h>

using namespace testing_support;

// Reads the description the VST3 scanner gets from the bundle, without creating an instance, and
// checks its fixed name, vendor, version, category and format strings.
TEST (PluginHost, DescribesItselfAsTheInstrument)
{
    const auto description = describeBuiltPlugin();
    ASSERT_NE (description, nullptr);

    EXPECT_EQ (description->name, "VAR Irad");
    EXPECT_EQ (description->manufacturerName, "Cobbleway");
    EXPECT_EQ (description->version, "0.8.0");
    EXPECT_TRUE (description->isInstrument);
    EXPECT_EQ (description->category, "Instrument|Sampler");
    EXPECT_EQ (description->pluginFormatName, "VST3");
}

TEST (PluginHost, ShowsMidiProgramsAndParameters)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getName(), "VAR Irad");
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (readProgramNames(), juce::StringArray ("Session"));

    // The VST3 wrapper appends its own parameters (MIDI controller emulation, bypass) after ours.
    const auto expected = expectedParameters();
    const auto& parameters = plugin->getParameters();
    // Our own table has exactly 72 entries. The hosted list may be longer because the wrapper adds
    // its own parameters, hence only a lower bound on it.
    ASSERT_EQ (expected.size(), 72u);
    ASSERT_GE (parameters.size(), 72);

    // Every index from 72 up must be a wrapper parameter: a name that starts with "MIDI CC " or is
    // exactly "Bypass". With exactly 72 parameters this loop runs zero times.
    for (int i = 72; i < parameters.size(); ++i)
    {
        const auto name = parameters[i]->getName (100);
        EXPECT_TRUE (name.startsWith ("MIDI CC ") || name == "Bypass") << name;
    }

    for (int i = 0; i < 72; ++i)
    {
        const auto& want = expected[(size_t) i];
        SCOPED_TRACE (want.id);
        EXPECT_EQ (parameters[i]->getName (100).toStdString(), want.name);
        // Both the declared default and the current value are checked, so a freshly loaded
        // instance must already sit at its defaults. The 1e-4 tolerance allows for float rounding
        // in normalisation.
        EXPECT_NEAR (parameters[i]->getDefaultValue(), want.normalisedDefault(), 1.0e-4f);
        EXPECT_NEAR (parameters[i]->getValue(), want.normalisedDefault(), 1.0e-4f);
    }
}

TEST (PluginHost, BusLayouts)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);

    const auto layout = plugin->getBusesLayout();
    ASSERT_EQ (layout.inputBuses.size(), 1);
    ASSERT_EQ (layout.outputBuses.size(), 1);
    EXPECT_EQ (layout.getMainInputChannelSet(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (layout.getMainOutputChannelSet(), juce::AudioChannelSet::stereo());

    struct Case
    {
        const char* what;
        juce::AudioChannelSet input, output;
        bool accepted;
    };
    // Stereo out is accepted with a stereo input or with no input at all. A mono bus on either
    // side is rejected.
    const Case cases[] = {
        { "stereo in, stereo out", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
        { "no input, stereo out", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), true },
        { "mono in, stereo out", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
        { "stereo in, mono out", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AudioProcessor::BusesLayout wanted;
        wanted.inputBuses.add (c.input);
        wanted.outputBuses.add (c.output);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (wanted), c.accepted);
    }
}

TEST (PluginHost, MonitorsStereoInputToTheOutput)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);

    constexpr int block = 256;
    // Two inputs and two outputs are set before prepare, so the buffer's two channels act as both
    // the input read and the output written.
    plugin->setPlayConfigDetails (2, 2, 48000.0, block);
    plugin->prepareToPlay (48000.0, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    float lastLeft = 0.0f, lastRight = 0.0f;

    // Eight blocks of 256 frames give 2048 frames, about 43 ms at 48 kHz, for any ramp in the
    // chain to settle before the last sample of the last block is read.
    for (int b = 0; b < 8; ++b)
    {
        // The input is refilled before each block because processBlock leaves its output in the
        // same buffer. Left gets 0.25 and right gets -0.125: opposite signs and a 2:1 ratio.
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.25f, block);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), -0.125f, block);
        plugin->processBlock (buffer, midi);
        lastLeft = buffer.getSample (0, block - 1);
        lastRight = buffer.getSample (1, block - 1);
    }

    // Whatever the master chain does to level, the sides must stay apart and keep their sign.
    EXPECT_GT (lastLeft, 0.05f);
    EXPECT_LT (lastRight, -0.02f);
    // The left input is twice the right's magnitude, so the left output must stay the louder of
    // the two.
    EXPECT_GT (std::abs (lastLeft), std::abs (lastRight));

    plugin->releaseResources();
}
