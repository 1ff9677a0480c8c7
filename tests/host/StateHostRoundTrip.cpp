// The host's own path: state taken from the built VST3 through JUCE's VST3 hosting, handed to a
// fresh instance before it is prepared, and read back with everything intact.
#include "host/HostedPlugin.h"
#include "storage/StateFormat.h"
#include "storage/StateTrees.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace state_trees;

namespace
{
// JUCE's hosted-VST3 state is XML holding the component state in base64; that state is our
// blob followed by the wrapper's private data.
juce::MemoryBlock blobInHostState (const juce::MemoryBlock& hostState)
{
    // Checks that plug-in state survives a trip through the built VST3 as loaded by JUCE's
    // hosting. A source processor records a real take and is given extra sample, pattern, kit,
    // slot and parameter data. Its state is wrapped in the host's XML form and loaded into a
    // hosted instance, which is then changed, played and saved. That saved state goes into a
    // second hosted instance before prepareToPlay. Both hosted results are unwrapped, restored
    // in-process, and compared with the source and with an in-process restore of the original
    // bytes. Unwrapping here returns an empty block when the XML or its IComponent child is
    // missing.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};
    juce::MemoryBlock component;
    // 48 bytes is the blob's fixed header, so anything shorter cannot hold the length that is read
    // next.
    if (! component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText()) || component.getSize() < 48)
        return {};
    std::uint64_t length = 0;
    // Bytes 8 to 15 hold the payload length in little-endian order: byte 15 is shifted in first
    // and ends up most significant. For example, bytes 0x10 followed by seven zeros give a length
    // of 16 and a returned blob of 64 bytes.
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | static_cast<const std::uint8_t*> (component.getData())[8 + i];
    // The size check above keeps this subtraction from wrapping, and comparing against it rejects
    // lengths too large to fit.
    if (length > component.getSize() - 48)
        return {};
    // Cutting at header plus payload drops the wrapper's private data that follows the blob.
    return { component.getData(), (size_t) (48 + length) };
}

juce::MemoryBlock hostStateHolding (const juce::MemoryBlock& blob)
{
    // Only the IComponent child is written, since that is all blobInHostState reads back.
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (blob.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (state, out);
    return out;
}

juce::AudioProcessorParameter* hostedParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    // Matches the display name cut to 100 characters and returns the first hit, or nullptr if none
    // matches.
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}

void play (juce::AudioPluginInstance& plugin, int blocks)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        plugin.processBlock (buffer, midi);
        // Input is silent and there is no MIDI, so any sound comes from the restored state; every
        // sample must be finite and within plus or minus one.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)) && std::abs (buffer.getSample (ch, i)) <= 1.0f);
    }
}

std::unique_ptr<TapeProcessor> restoredInProcess (const juce::MemoryBlock& blob)
{
    // Uses EXPECT rather than ASSERT, so a failed restore is reported but the processor is still
    // returned for the comparisons.
    auto p = makeSmallProcessor (48000.0, 2.0);
    EXPECT_TRUE (p->restore (blob.getData(), (int) blob.getSize()));
    return p;
}
} // namespace

TEST (StateHostRoundTrip, StateSurvivesTheBuiltPlugin)
{
    // Record a take for real: arm track 2, record while notes play, stop.
    auto source = makeSmallProcessor (48000.0, 2.0);
    // Index 1 is the second track.
    source->armTrack (1);
    source->toggleRecord();
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int b = 0; b < 40; ++b)
        {
            juce::MidiBuffer midi;
            // Notes 48 to 51 start at blocks 0, 10, 20 and 30, and each stops five blocks later.
            if (b % 10 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + b / 10, 0.9f), 0);
            if (b % 10 == 5)
                midi.addEvent (juce::MidiMessage::noteOff (1, 48 + b / 10), 0);
            buffer.clear();
            source->processBlock (buffer, midi);
        }
    }
    source->toggleRecord();
    source->togglePlay();
    // 40 blocks of 512 frames is 20480, and the bound of 19456 allows up to 1024 frames to go
    // unrecorded.
    ASSERT_GT (source->engine.trackLength[1], 40 * 512 - 1024);
    double energy = 0.0;
    for (int i = 0; i < source->engine.trackLength[1]; ++i)
        energy += std::abs (source->engine.tracks[1].left[(size_t) i]);
    ASSERT_GT (energy, 1.0); // the take holds sound

    {
        // Direct writes to the engine take engineLock, the lock the audio callback also uses.
        const std::lock_guard<std::mutex> lock (source->engineLock);
        source->engine.sample.resize (4800);
        for (size_t i = 0; i < 4800; ++i)
            source->engine.sample.left[i] = source->engine.sample.right[i] = std::sin (0.02f * (float) i);
        source->engine.melodyNote[40] = 77;
        source->engine.melodyOn[40] = true;
        source->engine.drumSteps[5][99] = true;
    }
    ASSERT_TRUE (source->installDrumKit ({ std::vector<float> (64, 0.3f), std::vector<float> (64, -0.3f) }, "Hosted kit").wasOk());
    ASSERT_TRUE (source->storeSlot (4, "Hosted slot").wasOk());
    source->setParameter ("tone", 0.3f);
    source->setParameter ("gain3", 1.2f);
    juce::MemoryBlock original;
    source->getStateInformation (original);

    // The first hosted instance takes the state, gets a parameter change from the host, plays a
    // little and hands its state back.
    auto first = testing_support::loadBuiltPlugin (48000.0, 512);
    ASSERT_NE (first, nullptr);
    first->prepareToPlay (48000.0, 512);
    // Each call builds an equal temporary, and both live until the statement ends, so the pointer
    // and the size stay valid for the call.
    first->setStateInformation (hostStateHolding (original).getData(), (int) hostStateHolding (original).getSize());
    auto* release = hostedParameter (*first, "Release");
    ASSERT_NE (release, nullptr);
    // 0.5 is a normalised value; the last check converts it back through the release parameter's
    // range.
    release->setValueNotifyingHost (0.5f);
    play (*first, 8);

    juce::MemoryBlock firstState;
    first->getStateInformation (firstState);
    const auto firstBlob = blobInHostState (firstState);
    // A size above the header alone shows a payload came back.
    ASSERT_GT (firstBlob.getSize(), 48u);
    EXPECT_TRUE (state_format::frameValid (firstBlob.getData(), firstBlob.getSize(), state_format::maxProjectBytes));

    // A fresh instance receives it before it is prepared, as hosts do when loading a project.
    auto second = testing_support::loadBuiltPlugin (48000.0, 512);
    ASSERT_NE (second, nullptr);
    // State arrives before prepareToPlay, the order a host uses when opening a project.
    second->setStateInformation (firstState.getData(), (int) firstState.getSize());
    second->prepareToPlay (48000.0, 512);
    play (*second, 4);
    juce::MemoryBlock secondState;
    second->getStateInformation (secondState);
    const auto secondBlob = blobInHostState (secondState);

    auto fromFirst = restoredInProcess (firstBlob);
    auto fromSecond = restoredInProcess (secondBlob);
    auto fromOriginal = restoredInProcess (original);

    // Track audio, the sample, the kit and the slot are compared with the source. The pattern
    // arrays are compared with an in-process restore of the original bytes, so the hosted trips
    // must match what restore alone produces.
    for (auto* p : { fromFirst.get(), fromSecond.get() })
    {
        SCOPED_TRACE (p == fromFirst.get() ? "first instance" : "second instance");
        const auto& e = p->engine;
        const auto& o = fromOriginal->engine;
        for (size_t t = 0; t < 4; ++t)
        {
            ASSERT_EQ (e.trackLength[t], source->engine.trackLength[t]);
            const auto n = (long) e.trackLength[t];
            // Only each track's recorded length is compared, since frames past it are not part of
            // the take.
            EXPECT_TRUE (std::equal (e.tracks[t].left.begin(), e.tracks[t].left.begin() + n, source->engine.tracks[t].left.begin()));
            EXPECT_TRUE (std::equal (e.tracks[t].right.begin(), e.tracks[t].right.begin() + n, source->engine.tracks[t].right.begin()));
        }
        EXPECT_EQ (e.sample.left, source->engine.sample.left);
        EXPECT_EQ (e.kit.right, source->engine.kit.right);
        EXPECT_EQ (p->kitName, "Hosted kit");
        EXPECT_EQ (e.melodyNote, o.melodyNote);
        EXPECT_EQ (e.melodyOn, o.melodyOn);
        EXPECT_EQ (e.drumSteps, o.drumSteps);
        EXPECT_EQ (e.melodyNote[40], 77);
        EXPECT_TRUE (e.drumSteps[5][99]);
        EXPECT_EQ (p->slots[4].name, "Hosted slot");
        EXPECT_TRUE (p->slots[4].data == source->slots[4].data);
        EXPECT_EQ (p->activeSlot, 4);

        EXPECT_NEAR (p->value ("tone"), 0.3f, 1.0e-5f);
        EXPECT_NEAR (p->value ("gain3"), 1.2f, 1.0e-5f);
        // The test never sets drumMode, so the value 2, the last of its three positions, must have
        // travelled with the state.
        EXPECT_NEAR (p->value ("drumMode"), 2.0f, 1.0e-6f);
        EXPECT_NEAR (p->value ("release"), p->parameters.getParameter ("release")->convertFrom0to1 (0.5f), 1.0e-4f);
    }
}
