// The built VST3 driven the way a careless host drives it: re-prepared at every rate and block size
// while notes hang, blocks of any size up to the prepared maximum, all 72 parameters automated every
// block, hostile input and play-head data, state read and written from the message thread while
// audio runs, and garbage handed over as state. The output must stay finite and within -1..1.
//
// VARIRAD_ABUSE_ROUNDS (default 1) multiplies the work for the sanitizer runs.
#include "host/HostedPlugin.h"
#include "storage/StateFormat.h"
#include "storage/StateTrees.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

using namespace testing_support;

namespace
{
int abuseRounds()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("VARIRAD_ABUSE_ROUNDS", "1");
    return juce::jlimit (1, 1000, text.getIntValue());
}

constexpr int numOwnParameters = 72;
constexpr int largestBlock = 4096;
const double hostRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
const int hostBlocks[] = { 1, 17, 64, 512, 4096 };

// JUCE's hosted-VST3 state is XML holding the component state in base64: our blob followed by
// the wrapper's private data.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock component;
    if (xml != nullptr && xml->getChildByName ("IComponent") != nullptr)
        component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
    return component;
}

// Our own blob inside a host state, cut at the length its frame declares.
juce::MemoryBlock blobInHostState (const juce::MemoryBlock& hostState)
{
    const auto component = componentState (hostState);
    if (component.getSize() < 48)
        return {};
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | static_cast<const std::uint8_t*> (component.getData())[8 + i];
    if (length > component.getSize() - 48)
        return {};
    return { component.getData(), (size_t) (48 + length) };
}

// A host state whose component part is exactly `bytes`, so they reach the plug-in unchanged.
juce::MemoryBlock hostStateHolding (const void* bytes, size_t size)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (bytes, size).toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (state, out);
    return out;
}

juce::MemoryBlock hostStateOf (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    return state;
}

void setHostState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state)
{
    plugin.setStateInformation (state.getData(), (int) state.getSize());
}

// A workstation worth keeping: half a second on every track, a sample, a kit, steps and a slot.
constexpr int tapeFrames = 24000;
juce::MemoryBlock realBlob()
{
    auto p = state_trees::makeSmallProcessor (48000.0, 2.0);
    state_trees::fillWorkstation (*p, tapeFrames, 4800, 800);
    EXPECT_TRUE (p->storeSlot (2, "Abused").wasOk());
    juce::MemoryBlock blob;
    p->getStateInformation (blob);
    return blob;
}

float tapeLeft (int track, int frame) { return 0.5f * std::sin (0.01f * (float) frame * (float) (track + 1)); }

// What the audio side saw; written by the thread that drives the blocks.
struct OutputWatch
{
    std::atomic<std::uint64_t> blocks { 0 }, frames { 0 }, badSamples { 0 };
    std::atomic<float> firstBad { 0.0f };

    void check (const juce::AudioBuffer<float>& buffer, int count)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* out = buffer.getReadPointer (ch);
            for (int i = 0; i < count; ++i)
                if (! std::isfinite (out[i]) || std::abs (out[i]) > 1.0f)
                    if (badSamples.fetch_add (1) == 0)
                        firstBad = out[i];
        }
        blocks += 1;
        frames += (std::uint64_t) count;
    }
};

// Plays the host: one block at a time, each with fresh automation of every parameter, noisy
// (sometimes non-finite) input, random MIDI and, when it has one, a play head that misbehaves.
class HostDriver
{
public:
    HostDriver (juce::AudioPluginInstance& pluginToDrive, std::uint32_t seed, OutputWatch& watchToFill)
        : plugin (pluginToDrive), random (seed), watch (watchToFill), buffer (2, largestBlock)
    {
    }

    void usePlayHead()
    {
        plugin.setPlayHead (&playHead);
        playHead.set (false, 120.0);
    }

    void block (int frames, bool automate)
    {
        if (automate)
            automateEverything();
        if (plugin.getPlayHead() == &playHead && chance (0.05))
            stirPlayHead();

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, frames);
        fillInput (view, frames);
        midi.clear();
        if (frames > 0)
            addRandomMidi (frames);

        plugin.processBlock (view, midi);
        watch.check (view, frames);
    }

    // Holds a chord and strikes pads, with no note-off: the next change of settings finds them sounding.
    void holdNotes()
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 1);
        view.clear();
        midi.clear();
        for (int note : { 48, 55, 60, 64, 67, 71, 74, 79, 84 })
            midi.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), 0);
        for (int pad = 36; pad < 44; ++pad)
            midi.addEvent (juce::MidiMessage::noteOn (10, pad, 1.0f), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
        plugin.processBlock (view, midi);
        watch.check (view, 1);
    }

    // A block size the host may use with `maximum` prepared: often the maximum, sometimes one
    // frame or none, otherwise anything in between.
    int blockSize (int maximum)
    {
        const auto roll = uniform (random);
        if (roll < 0.25)
            return maximum;
        if (roll < 0.35)
            return 1;
        if (roll < 0.38)
            return 0;
        return std::uniform_int_distribution<int> (1, maximum) (random);
    }

    // Every parameter to a normalised value chosen at random; now and then the ends of the range.
    void automateEverything()
    {
        const auto& all = plugin.getParameters();
        for (int i = 0; i < numOwnParameters && i < all.size(); ++i)
        {
            const auto roll = uniform (random);
            all[i]->setValue (roll < 0.05 ? 0.0f : roll < 0.1 ? 1.0f : (float) uniform (random));
        }
    }

    bool chance (double p) { return uniform (random) < p; }

private:
    void fillInput (juce::AudioBuffer<float>& view, int frames)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* in = view.getWritePointer (ch);
            for (int i = 0; i < frames; ++i)
                in[i] = (float) (3.0 * uniform (random) - 1.5);
        }
        if (frames > 0 && chance (0.1))
        {
            const float poison[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f };
            const auto at = std::uniform_int_distribution<int> (0, frames - 1) (random);
            view.setSample ((int) (random() % 2), at, poison[random() % 5]);
        }
    }

    void addRandomMidi (int frames)
    {
        const auto events = std::uniform_int_distribution<int> (0, 6) (random);
        for (int e = 0; e < events; ++e)
        {
            const auto at = std::uniform_int_distribution<int> (0, frames - 1) (random);
            const auto channel = chance (0.3) ? 10 : 1 + (int) (random() % 16);
            const auto note = (int) (random() % 128);
            const auto kind = random() % 100;
            if (kind < 40)
                midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) (1 + random() % 127)), at);
            else if (kind < 70)
                midi.addEvent (juce::MidiMessage::noteOff (channel, note), at);
            else if (kind < 78)
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, 1, (int) (random() % 128)), at);
            else if (kind < 86)
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, chance (0.5) ? 127 : 0), at);
            else if (kind < 92)
                midi.addEvent (juce::MidiMessage::pitchWheel (channel, (int) (random() % 16384)), at);
            else if (kind < 95)
                midi.addEvent (juce::MidiMessage::allNotesOff (channel), at);
            else if (kind < 97)
                midi.addEvent (juce::MidiMessage::allSoundOff (channel), at);
            else
            {
                const juce::uint8 sysex[] = { 0x7d, 1, 2, 3, 4, 5, 6, 7 };
                midi.addEvent (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)), at);
            }
        }
    }

    void stirPlayHead()
    {
        const double tempos[] = { 120.0, 33.0, 300.0, 0.0, -60.0, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(), 1.0e12 };
        const auto playing = chance (0.5);
        if (chance (0.2))
            playHead.set (playing, std::nullopt);
        else
            playHead.set (playing, tempos[random() % 8]);
    }

    juce::AudioPluginInstance& plugin;
    std::mt19937 random;
    std::uniform_real_distribution<double> uniform { 0.0, 1.0 };
    OutputWatch& watch;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    FakePlayHead playHead;
};

// Two blobs hold the same workstation: audio, steps, slots and names exactly; parameters to within
// the float rounding JUCE's normalised ranges add when a value passes through them again.
void expectSameWorkstation (const juce::MemoryBlock& actual, const juce::MemoryBlock& expected)
{
    auto a = state_trees::makeSmallProcessor (48000.0, 2.0);
    auto b = state_trees::makeSmallProcessor (48000.0, 2.0);
    ASSERT_TRUE (a->restore (actual.getData(), (int) actual.getSize()));
    ASSERT_TRUE (b->restore (expected.getData(), (int) expected.getSize()));

    const auto& x = a->engine;
    const auto& y = b->engine;
    EXPECT_EQ (x.trackLength, y.trackLength);
    for (size_t t = 0; t < 4; ++t)
        EXPECT_TRUE (x.tracks[t].left == y.tracks[t].left && x.tracks[t].right == y.tracks[t].right) << "track " << t + 1;
    EXPECT_TRUE (x.sample.left == y.sample.left && x.sample.right == y.sample.right);
    EXPECT_TRUE (x.kit.left == y.kit.left && x.kit.right == y.kit.right);
    EXPECT_EQ (x.melodyNote, y.melodyNote);
    EXPECT_EQ (x.melodyOn, y.melodyOn);
    EXPECT_EQ (x.drumSteps, y.drumSteps);
    EXPECT_EQ (x.loopStart, y.loopStart);
    EXPECT_EQ (x.loopEnd, y.loopEnd);
    EXPECT_EQ (x.position, y.position);
    EXPECT_EQ (a->kitName, b->kitName);
    EXPECT_EQ (a->activeSlot, b->activeSlot);
    for (size_t s = 0; s < 8; ++s)
    {
        // (JUCE compares empty blocks through memcmp with a null pointer, so sizes come first.)
        const auto& got = a->slots[s].data;
        const auto& want = b->slots[s].data;
        EXPECT_TRUE (a->slots[s].name == b->slots[s].name && got.getSize() == want.getSize()
                     && (got.isEmpty() || std::memcmp (got.getData(), want.getData(), got.getSize()) == 0)) << "slot " << s + 1;
    }
    for (const auto& cached : a->parameterCache)
        EXPECT_NEAR (a->value (cached.id), b->value (cached.id), 1.0e-5f * std::max (1.0f, std::abs (b->value (cached.id)))) << cached.id;
}

void expectCleanOutput (const OutputWatch& watch)
{
    EXPECT_EQ (watch.badSamples.load(), 0u) << "first bad sample " << watch.firstBad.load() << " in "
                                            << watch.blocks.load() << " blocks";
}

// Plays `blocks` blocks at the prepared maximum with every parameter back at its default and one
// held note, and returns the loudest output sample.
float loudestWithDefaults (juce::AudioPluginInstance& plugin, int maximum, int blocks)
{
    for (int i = 0; i < numOwnParameters; ++i)
        plugin.getParameters()[i]->setValue (plugin.getParameters()[i]->getDefaultValue());

    juce::AudioBuffer<float> buffer (2, maximum);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 1);
    float loudest = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        plugin.processBlock (buffer, midi);
        midi.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < maximum; ++i)
            {
                const auto x = buffer.getSample (ch, i);
                EXPECT_TRUE (std::isfinite (x) && std::abs (x) <= 1.0f) << x;
                loudest = std::max (loudest, std::abs (x));
            }
    }
    return loudest;
}

// Runs a driver on its own thread, as the host's audio thread, until stopped.
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& plugin, int maximum, bool automate, std::uint32_t seed, OutputWatch& watch)
        : thread ([this, &plugin, maximum, automate, seed, &watch] {
              HostDriver driver (plugin, seed, watch);
              while (! stopRequested.load())
                  driver.block (driver.blockSize (maximum), automate);
          })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        stopRequested = true;
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> stopRequested { false };
    std::thread thread;
};
} // namespace

TEST (HostAbuse, EveryRateAndBlockSizeWhileNotesSound)
{
    auto plugin = loadBuiltPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_GE (plugin->getParameters().size(), numOwnParameters);

    // Handed over before the first prepare, as a host loading a project does.
    const auto blob = realBlob();
    setHostState (*plugin, hostStateHolding (blob.getData(), blob.getSize()));

    OutputWatch watch;
    HostDriver driver (*plugin, 0x5eed0001u, watch);
    driver.usePlayHead();

    // Every (rate, block size) pair once per round, ordered so that both change at every step.
    constexpr int pairs = 25;
    for (int round = 0; round < abuseRounds(); ++round)
        for (int k = 0; k < pairs; ++k)
        {
            const auto rate = hostRates[k % 5];
            const auto maximum = hostBlocks[(k / 5 + 2 * (k % 5)) % 5];
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks of up to " + juce::String (maximum));

            driver.holdNotes();
            plugin->releaseResources();
            plugin->prepareToPlay (rate, maximum);
            if (k % 7 == 3) // some hosts prepare again without releasing first
                plugin->prepareToPlay (rate, maximum == 1 ? 17 : maximum - 1);

            // Under half a second of audio, and never more than a few thousand blocks.
            const auto frameBudget = (std::uint64_t) (rate * 0.4);
            std::uint64_t played = 0;
            for (int b = 0; b < 4000 && played < frameBudget; ++b)
            {
                const auto frames = driver.blockSize (plugin->getBlockSize());
                driver.block (frames, true);
                played += (std::uint64_t) frames;
            }
        }

    expectCleanOutput (watch);

    plugin->releaseResources();
    plugin->prepareToPlay (48000.0, 512);

    // The instrument still plays once the host leaves it alone.
    EXPECT_GT (loudestWithDefaults (*plugin, 512, 12), 0.01f);

    // Every re-prepare carried the tape over, resampled there and back: the length comes back to
    // within a frame per change of rate, and each track's slow sine to within the interpolation error.
    const auto after = blobInHostState (hostStateOf (*plugin));
    ASSERT_TRUE (state_format::frameValid (after.getData(), after.getSize(), state_format::maxProjectBytes));
    auto readBack = state_trees::makeSmallProcessor (48000.0, 2.0);
    ASSERT_TRUE (readBack->restore (after.getData(), (int) after.getSize()));
    const auto& e = readBack->engine;
    for (size_t t = 0; t < 4; ++t)
    {
        SCOPED_TRACE ("track " + juce::String ((int) t + 1));
        EXPECT_NEAR (e.trackLength[t], tapeFrames, pairs * abuseRounds() + 2);
        for (int i = 0; i < std::min (e.trackLength[t], tapeFrames); i += 97)
            ASSERT_NEAR (e.tracks[t].left[(size_t) i], tapeLeft ((int) t, i), 2.0e-3f) << "frame " << i;
    }
    EXPECT_EQ (readBack->slots[2].name, "Abused");
    plugin->releaseResources();
    plugin->setPlayHead (nullptr);
}

TEST (HostAbuse, StateTrafficFromTheMessageThreadWhileAudioRuns)
{
    // At the rate the blob was saved at, so that it must come back unchanged.
    auto plugin = loadBuiltPlugin (48000.0, 64);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 64);

    const auto blob = realBlob();
    const auto realState = hostStateHolding (blob.getData(), blob.getSize());
    std::mt19937 random (0x5eed0002u);

    OutputWatch watch;
    int operations = 0;
    {
        AudioThread audio (*plugin, 64, true, 0x5eed0003u, watch);

        for (int round = 0; round < 100 * abuseRounds(); ++round)
        {
            const auto state = hostStateOf (*plugin);
            const auto ours = blobInHostState (state);
            ASSERT_TRUE (state_format::frameValid (ours.getData(), ours.getSize(), state_format::maxProjectBytes))
                << "after " << operations << " operations";

            switch (random() % 4)
            {
                case 0: setHostState (*plugin, realState); break;
                case 1: setHostState (*plugin, state); break;
                case 2:
                {
                    auto damaged = blob;
                    static_cast<char*> (damaged.getData())[48 + random() % (damaged.getSize() - 48)] ^= 0x10;
                    setHostState (*plugin, hostStateHolding (damaged.getData(), damaged.getSize()));
                    break;
                }
                default: setHostState (*plugin, hostStateHolding (blob.getData(), random() % blob.getSize())); break;
            }
            operations += 2;
        }
    }

    expectCleanOutput (watch);
    EXPECT_GT (watch.blocks.load(), 100u);

    // Once audio has stopped, a state handed over is read back as it went in.
    setHostState (*plugin, realState);
    expectSameWorkstation (blobInHostState (hostStateOf (*plugin)), blob);
    plugin->releaseResources();
}

TEST (HostAbuse, GarbageStateChangesNothing)
{
    auto plugin = loadBuiltPlugin (96000.0, 17);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (96000.0, 17);

    const auto blob = realBlob();
    setHostState (*plugin, hostStateHolding (blob.getData(), blob.getSize()));
    const auto component = componentState (hostStateOf (*plugin));
    ASSERT_GT (component.getSize(), blob.getSize());

    std::mt19937 random (0x5eed0004u);
    const auto randomBytes = [&random] (size_t size)
    {
        juce::MemoryBlock bytes (size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = (char) (random() & 0xff);
        return bytes;
    };

    struct Case
    {
        juce::String name;
        juce::MemoryBlock hostState;
    };
    std::vector<Case> cases;

    // Bytes that are not a host state at all, and host states whose component is noise.
    for (size_t size : { (size_t) 0, (size_t) 1, (size_t) 47, (size_t) 48, (size_t) 49, (size_t) 1000, (size_t) 70000 })
    {
        cases.push_back ({ "raw noise of " + juce::String ((int) size), randomBytes (size) });
        const auto noise = randomBytes (size);
        cases.push_back ({ "component noise of " + juce::String ((int) size), hostStateHolding (noise.getData(), noise.getSize()) });
    }

    // Noise behind a correct magic, and behind a correct magic and length.
    for (bool withLength : { false, true })
    {
        auto forged = randomBytes (blob.getSize());
        std::memcpy (forged.getData(), blob.getData(), withLength ? 16 : 8);
        cases.push_back ({ withLength ? "forged length" : "forged magic", hostStateHolding (forged.getData(), forged.getSize()) });
    }

    // The real blob and the real component cut short anywhere from the first byte to the last.
    const size_t cuts[] = { 1, 8, 16, 47, 48, 49, 100, 1000, blob.getSize() / 3, blob.getSize() / 2, blob.getSize() - 1 };
    for (auto cut : cuts)
        cases.push_back ({ "blob cut at " + juce::String ((int) cut), hostStateHolding (blob.getData(), cut) });
    for (auto cut : { blob.getSize() + 1, blob.getSize() + 9, component.getSize() - 1 })
        cases.push_back ({ "component cut at " + juce::String ((int) cut), hostStateHolding (component.getData(), cut) });

    // The whole host state cut short, and with its base64 text damaged.
    const auto hostState = hostStateOf (*plugin);
    for (auto cut : { (size_t) 8, hostState.getSize() / 2, hostState.getSize() - 1 })
        cases.push_back ({ "host state cut at " + juce::String ((int) cut), juce::MemoryBlock (hostState.getData(), cut) });
    {
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement ("%%% not base64 %%%");
        juce::MemoryBlock bad;
        juce::AudioProcessor::copyXmlToBinary (state, bad);
        cases.push_back ({ "component text not base64", bad });
    }

    // One flipped bit in every region of the blob: header, digest, payload.
    for (auto at : { (size_t) 3, (size_t) 12, (size_t) 20, (size_t) 60, blob.getSize() / 2, blob.getSize() - 1 })
    {
        auto flipped = blob;
        static_cast<char*> (flipped.getData())[at] ^= 0x01;
        cases.push_back ({ "bit flipped at " + juce::String ((int) at), hostStateHolding (flipped.getData(), flipped.getSize()) });
    }

    OutputWatch watch;
    {
        // Audio keeps running throughout, untouched by automation, so the state has no reason to move.
        AudioThread audio (*plugin, 17, false, 0x5eed0005u, watch);

        for (int round = 0; round < abuseRounds(); ++round)
            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.name);
                setHostState (*plugin, c.hostState);
                const auto now = hostStateOf (*plugin);
                ASSERT_TRUE (now == hostState) << "the state moved after this hand-over";
            }
    }

    expectCleanOutput (watch);

    // The comparison can see a change: a different workstation handed over does move the state.
    auto other = state_trees::makeSmallProcessor (48000.0, 2.0);
    state_trees::fillWorkstation (*other, 3000, 100, 16);
    juce::MemoryBlock otherBlob;
    other->getStateInformation (otherBlob);
    setHostState (*plugin, hostStateHolding (otherBlob.getData(), otherBlob.getSize()));
    EXPECT_FALSE (hostStateOf (*plugin) == hostState);
    plugin->releaseResources();

    // Garbage handed over before audio starts is dropped by the first prepare, which leaves the
    // instrument exactly as a fresh one.
    auto fresh = loadBuiltPlugin (96000.0, 17);
    ASSERT_NE (fresh, nullptr);
    fresh->prepareToPlay (96000.0, 17);
    const auto freshState = hostStateOf (*fresh);
    int handedEarly = 0;
    for (const auto& name : { juce::String ("component noise of 1000"), "blob cut at " + juce::String ((int) (blob.getSize() / 2)) })
        for (const auto& c : cases)
            if (c.name == name)
            {
                SCOPED_TRACE (c.name + ", before the first prepare");
                auto early = loadBuiltPlugin (96000.0, 17);
                ASSERT_NE (early, nullptr);
                setHostState (*early, c.hostState);
                early->prepareToPlay (96000.0, 17);
                EXPECT_TRUE (hostStateOf (*early) == freshState);
                ++handedEarly;
                break;
            }
    EXPECT_EQ (handedEarly, 2);
}
