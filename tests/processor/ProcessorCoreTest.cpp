// The audio callback: locking, MIDI intake, input rules, host sync and parameter application.
#include "processor/ParameterTable.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace testing_support;

namespace
{
// Exercises the processor's audio callback and its parameter handling directly. Small helpers
// count sounding voices, run one silent stereo block, wrap a single MIDI event and measure peak
// output. Most tests build a prepared processor, feed MIDI or parameter changes through
// processBlock, then inspect engine fields. Where a test writes engine fields itself, it holds
// engineLock as the callback does. Unprepared processors are used for identity, the parameter
// table, pending state and behaviour before prepareToPlay.
int activeVoices (const TapeProcessor& p)
{
    int n = 0;
    for (const auto& v : p.engine.voices)
        n += v.active ? 1 : 0;
    return n;
}

// Takes the MIDI by value so callers can pass a temporary; the block starts silent and is 64
// frames unless another length is given.
void process (TapeProcessor& p, juce::MidiBuffer midi, int frames = 64)
{
    juce::AudioBuffer<float> buffer (2, frames);
    buffer.clear();
    p.processBlock (buffer, midi);
}

// The offset places the event within the block; an offset past the block's length is not played.
juce::MidiBuffer single (const juce::MidiMessage& m, int at = 0)
{
    juce::MidiBuffer midi;
    midi.addEvent (m, at);
    return midi;
}

float maxAbs (const juce::AudioBuffer<float>& b)
{
    // Peak absolute sample across every channel; 0 means the block is exactly silent.
    float m = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        m = std::max (m, b.getMagnitude (c, 0, b.getNumSamples()));
    return m;
}
} // namespace

TEST (ProcessorCore, IdentityAndPrograms)
{
    TapeProcessor p;
    EXPECT_EQ (p.getName(), "VAR Irad");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Session");
    EXPECT_EQ (p.getTailLengthSeconds(), 5.0);
    EXPECT_EQ (p.statusText, "Ready. Arm a track, then Record.");
    EXPECT_EQ (p.projectName, "Untitled");
    EXPECT_EQ (p.sampleName, "Drop WAV / AIFF to sample");
    EXPECT_EQ (p.kitName, "No kit loaded");
}

TEST (ProcessorCore, ParameterIdsFollowTheTable)
{
    TapeProcessor p;
    const auto expected = expectedParameters();
    // The table has 72 entries, and ids are checked by position, so the order must match as well
    // as the set.
    ASSERT_EQ (p.getParameters().size(), (int) expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].id);
        EXPECT_STREQ (p.parameterCache[i].id, expected[i].id.c_str());
        auto* ranged = p.parameters.getParameter (expected[i].id);
        ASSERT_NE (ranged, nullptr);
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().start, expected[i].minimum);
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().end, expected[i].maximum);
        // value reports plain values rather than normalised ones, which is why the defaults are
        // compared directly.
        EXPECT_NEAR (p.value (expected[i].id.c_str()), expected[i].defaultValue, 1e-6f);
    }
    // Unknown ids read as 0 rather than failing, including one a character away from tempo and the
    // empty string.
    EXPECT_EQ (p.value ("temp0"), 0.0f);
    EXPECT_EQ (p.value (""), 0.0f);
}

TEST (ProcessorCore, StarterPattern)
{
    TapeProcessor p;
    const auto& e = p.engine;
    // Only the first 16 steps hold the starter pattern. Melody and pad 0 sound on every fourth
    // step, pad 1 on steps 4 and 12, pad 2 on even steps and pad 3 on step 14; pads 4 to 7 are
    // empty.
    for (int s = 0; s < 16; ++s)
    {
        SCOPED_TRACE (s);
        EXPECT_EQ (e.melodyOn[(size_t) s], s % 4 == 0);
        EXPECT_EQ (e.drumSteps[0][(size_t) s], s % 4 == 0);
        EXPECT_EQ (e.drumSteps[1][(size_t) s], s == 4 || s == 12);
        EXPECT_EQ (e.drumSteps[2][(size_t) s], s % 2 == 0);
        EXPECT_EQ (e.drumSteps[3][(size_t) s], s == 14);
        for (size_t pad = 4; pad < 8; ++pad)
            EXPECT_FALSE (e.drumSteps[pad][(size_t) s]);
    }
    // Step 16 is off, so the pattern stops after the first 16 steps.
    EXPECT_FALSE (e.melodyOn[16]);
}

TEST (ProcessorCore, BlockBeforePrepareIsSilentAndTouchesNothing)
{
    TapeProcessor p;
    // Nonzero input and a note-on check that an unprepared callback clears the buffer and empties
    // the MIDI instead of passing either through.
    auto buffer = constantBlock (128, 0.5f, -0.5f);
    auto midi = single (juce::MidiMessage::noteOn (1, 60, 1.0f));
    p.processBlock (buffer, midi);

    EXPECT_EQ (maxAbs (buffer), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
    // A capacity of 0 and empty track buffers show that nothing was allocated.
    EXPECT_EQ (p.engine.capacity, 0);
    EXPECT_EQ (activeVoices (p), 0);
    EXPECT_FALSE (p.engine.held[60]);
    EXPECT_TRUE (p.engine.tracks[0].left.empty());
}

TEST (ProcessorCore, BusyLockGivesSilenceThenReleasesEveryNote)
{
    auto p = makePreparedProcessor();
    process (*p, single (juce::MidiMessage::noteOn (1, 60, 1.0f)));
    process (*p, single (juce::MidiMessage::noteOn (1, 64, 1.0f)));
    ASSERT_EQ (activeVoices (*p), 2);
    const auto positionBefore = p->engine.position;

    {
        // The test thread locks handshake before starting holder, so holder, once it owns
        // engineLock, blocks on handshake until gate is unlocked. Without this, engineLock would
        // be released at once and the callback would never find it busy.
        std::mutex handshake;
        std::unique_lock<std::mutex> gate (handshake);
        std::atomic<bool> locked { false };
        std::thread holder ([&] {
            const std::lock_guard<std::mutex> hold (p->engineLock);
            locked = true;
            const std::lock_guard<std::mutex> wait (handshake); // until the block below is done
        });
        // Spins until holder owns engineLock, so the processBlock below runs against a held lock.
        while (! locked)
            std::this_thread::yield();

        auto buffer = constantBlock (64, 0.5f, 0.5f);
        auto midi = single (juce::MidiMessage::noteOn (1, 67, 1.0f));
        // Has to return without waiting: the output is zeroed, the note-on is dropped, and a
        // release-everything request is left for the next block.
        p->processBlock (buffer, midi);
        EXPECT_EQ (maxAbs (buffer), 0.0f);
        EXPECT_TRUE (p->releaseAllPending.load());

        gate.unlock();
        holder.join();
    }

    // The skipped block did not advance the play position.
    EXPECT_EQ (p->engine.position, positionBefore);
    EXPECT_EQ (p->engine.voices[2].active, false) << "the note of the skipped block is not played";

    // The next block, with the lock free, consumes the pending flag and puts every sounding voice
    // into release.
    process (*p, {});
    EXPECT_FALSE (p->releaseAllPending.load());
    for (const auto& v : p->engine.voices)
        EXPECT_TRUE (! v.active || v.releasing);
}

TEST (ProcessorCore, DrumChannelMapsNotesToPads)
{
    struct Case
    {
        int note, pad;
    };
    // Pads follow note minus 36, folded into 0 to 7. So 44 gives 8, which wraps to 0; 35 gives -1,
    // which wraps to 7; 0 gives -36, which wraps to 4; and 127 gives 91, which folds to 3.
    const Case cases[] = { { 36, 0 }, { 43, 7 }, { 44, 0 }, { 35, 7 }, { 38, 2 }, { 0, 4 }, { 127, 3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        auto p = makePreparedProcessor();
        process (*p, single (juce::MidiMessage::noteOn (10, c.note, (juce::uint8) 64)), 8);
        for (int pad = 0; pad < 8; ++pad)
            EXPECT_EQ (p->engine.pads[(size_t) pad].active, pad == c.pad) << "pad " << pad;
        // Velocity 64 is stored as 64 / 127.
        EXPECT_NEAR (p->engine.pads[(size_t) c.pad].velocity, 64.0f / 127.0f, 1e-6f);
        EXPECT_EQ (activeVoices (*p), 0) << "channel 10 never plays the synth";
    }
}

TEST (ProcessorCore, ClosedHatChokesOpenHatOnlyInKitMode)
{
    // The three values span the drum-mode range, and the choke is expected only at 2.
    for (const float mode : { 0.0f, 1.0f, 2.0f })
    {
        SCOPED_TRACE (mode);
        auto p = makePreparedProcessor();
        p->setParameter ("drumMode", mode);
        {
            // Slices and kit pads only sound (and stay active) with audio to play.
            const std::lock_guard<std::mutex> lock (p->engineLock);
            p->engine.sample.resize (48000, 0.5f);
            p->engine.kit.resize (8 * 48000, 0.5f);
        }
        process (*p, single (juce::MidiMessage::noteOn (10, 42, 1.0f)), 8); // open hat, pad 6
        ASSERT_TRUE (p->engine.pads[6].active);
        process (*p, single (juce::MidiMessage::noteOn (10, 38, 1.0f)), 8); // closed hat, pad 2
        // mode < 1.5 picks out modes 0 and 1, where the open hat keeps sounding after the closed
        // hat.
        EXPECT_EQ (p->engine.pads[6].active, mode < 1.5f);
    }
}

TEST (ProcessorCore, OnlyTheFirst4096EventsCount)
{
    auto p = makePreparedProcessor();
    juce::MidiBuffer midi;
    // 4096 events fill the limit; the 4097th, with value 127, is dropped, so CC1 stays at 0.
    for (int i = 0; i < 4096; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 0), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 127), 0);
    process (*p, midi);
    EXPECT_EQ (p->engine.settings.cc1, 0.0f);

    // A lone CC1 on channel 3 is still read, and a value of 127 maps to 1.0.
    process (*p, single (juce::MidiMessage::controllerEvent (3, 1, 127)));
    EXPECT_EQ (p->engine.settings.cc1, 1.0f);
}

TEST (ProcessorCore, SystemExclusiveIsDropped)
{
    auto p = makePreparedProcessor();
    const juce::uint8 sysex[] = { 0x90, 60, 100 }; // looks like a note-on inside the sysex body
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::createSysExMessage (sysex, 3), 0);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    // The sysex is consumed whole, and its body bytes are never read as a note.
    p->processBlock (buffer, midi);
    EXPECT_EQ (activeVoices (*p), 0);
    EXPECT_TRUE (midi.isEmpty()) << "the plug-in produces no MIDI";
}

TEST (ProcessorCore, InputChannelRules)
{
    struct Case
    {
        const char* what;
        int inputs;
        float expectedLeft, expectedRight; // before the master chain's level
    };
    const Case cases[] = {
        { "stereo", 2, 0.4f, -0.2f },
        { "mono feeds both sides", 1, 0.4f, 0.4f },
        { "no input is silence", 0, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A host may force a layout the plug-in never offered; the callback must still cope.
        struct AnyLayout : TapeProcessor
        {
            // Accepting every layout lets the test impose 0, 1 or 2 input channels through
            // setPlayConfigDetails.
            bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
        } p;
        p.setPlayConfigDetails (c.inputs, 2, 48000.0, 64);
        ASSERT_EQ (p.getTotalNumInputChannels(), c.inputs);
        p.prepareToPlay (48000.0, 64);
        // Delay and reverb are off and master is at full, so no echo tail can change the signs
        // checked below.
        p.setParameter ("delay", 0.0f);
        p.setParameter ("reverb", 0.0f);
        p.setParameter ("master", 1.0f);

        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        // Every block is refilled with 0.4 on the left and -0.2 on the right; only the last sample
        // of the fourth block is checked.
        for (int b = 0; b < 4; ++b)
        {
            buffer = constantBlock (64, 0.4f, -0.2f);
            p.processBlock (buffer, midi);
        }
        const auto left = buffer.getSample (0, 63);
        const auto right = buffer.getSample (1, 63);
        // Only zero-ness and sign are compared, because the master chain changes the level.
        EXPECT_EQ (left == 0.0f, c.expectedLeft == 0.0f);
        EXPECT_EQ (right == 0.0f, c.expectedRight == 0.0f);
        EXPECT_EQ (left > 0.0f, c.expectedLeft > 0.0f);
        EXPECT_EQ (right > 0.0f, c.expectedRight > 0.0f);
        EXPECT_EQ (right < 0.0f, c.expectedRight < 0.0f);
    }
}

TEST (ProcessorCore, HostSyncFollowsThePlayHead)
{
    auto p = makePreparedProcessor();
    FakePlayHead head;
    p->setPlayHead (&head);

    // Without "Follow host" the play head is ignored.
    head.set (true, 300.0);
    // A host playing at 300 BPM changes nothing while hostSync is off, so tempo stays at its
    // default of 120.
    process (*p, {});
    EXPECT_FALSE (p->engine.playing);
    EXPECT_EQ (p->engine.tempo, 120.0);

    p->setParameter ("hostSync", 1.0f);
    {
        const std::lock_guard<std::mutex> lock (p->engineLock);
        p->engine.loopStart = 1000;
        p->engine.loopEnd = 50000;
        p->engine.position = 20000.0;
        p->engine.sequenceStep = 7;
    }
    // With hostSync on, the host's start rewinds to loopStart 1000 and resets the sequencer step
    // to -1, then 16 frames play, giving 1016. The host's 300 BPM is clamped to the tempo maximum
    // of 240.
    process (*p, {}, 16);
    EXPECT_TRUE (p->engine.playing);
    EXPECT_EQ (p->engine.tempo, 240.0);
    EXPECT_EQ (p->engine.sequenceStep, -1);
    EXPECT_NEAR (p->engine.position, 1000.0 + 16.0, 1e-9) << "rewound to the loop start, then played the block";

    head.set (true, 33.0);
    // 33 BPM is clamped to the minimum of 40, and the position advances another 16 frames, from
    // 1016 to 1032.
    process (*p, {}, 16);
    EXPECT_EQ (p->engine.tempo, 40.0);
    EXPECT_NEAR (p->engine.position, 1032.0, 1e-9) << "no second rewind while the host keeps playing";

    // A held note and a forced recording flag let the test check that a host stop ends playback
    // and recording and releases voices.
    process (*p, single (juce::MidiMessage::noteOn (1, 60, 1.0f)), 16);
    p->engine.recording = true;
    head.set (false, std::nullopt);
    process (*p, {}, 16);
    EXPECT_FALSE (p->engine.playing);
    EXPECT_FALSE (p->engine.recording);
    EXPECT_TRUE (p->engine.voices[0].releasing);
    EXPECT_EQ (p->engine.tempo, 120.0) << "without a host tempo the parameter holds";

    // head is declared after p and so is destroyed first; clearing the pointer keeps the processor
    // from holding a dangling play head.
    p->setPlayHead (nullptr);
}

TEST (ProcessorCore, PlayModesCutAndHoldVoices)
{
    struct Case
    {
        const char* what;
        float playMode;
        bool firstCutBySecond, noteOffReleases;
    };
    const Case cases[] = {
        { "POLY", 0.0f, false, true },
        { "MONO", 1.0f, true, true },
        { "ONE SHOT", 2.0f, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = makePreparedProcessor();
        p->setParameter ("playMode", c.playMode);
        process (*p, single (juce::MidiMessage::noteOn (1, 60, 1.0f)), 8);
        process (*p, single (juce::MidiMessage::noteOn (1, 64, 1.0f)), 8);

        // MONO and ONE SHOT cut the first voice when the second note arrives, leaving one active.
        EXPECT_EQ (activeVoices (*p), c.firstCutBySecond ? 1 : 2);

        process (*p, single (juce::MidiMessage::noteOff (1, 64)), 8);
        // POLY puts note 64 in voice 1, while the cutting modes reuse voice 0.
        const auto& v = p->engine.voices[c.firstCutBySecond ? 0 : 1];
        ASSERT_EQ (v.note, 64);
        // In ONE SHOT the note-off does not release the voice, but held is still cleared.
        EXPECT_EQ (v.releasing, c.noteOffReleases);
        EXPECT_FALSE (p->engine.held[64]);
    }
}

TEST (ProcessorCore, SustainPedalHoldsReleasedNotes)
{
    auto p = makePreparedProcessor();
    // CC64 at 127 presses the sustain pedal before any note is played.
    process (*p, single (juce::MidiMessage::controllerEvent (1, 64, 127)), 8);
    process (*p, single (juce::MidiMessage::noteOn (1, 60, 1.0f)), 8);
    process (*p, single (juce::MidiMessage::noteOn (1, 62, 1.0f)), 8);
    process (*p, single (juce::MidiMessage::noteOff (1, 60)), 8);

    // With the key up and the pedal down, the voice keeps sounding with its gate closed and is not
    // yet releasing.
    EXPECT_TRUE (p->engine.voices[0].active);
    EXPECT_FALSE (p->engine.voices[0].releasing);
    EXPECT_FALSE (p->engine.voices[0].gate);

    // Lifting the pedal releases only the voices whose keys are already up.
    process (*p, single (juce::MidiMessage::controllerEvent (1, 64, 0)), 8);
    EXPECT_TRUE (p->engine.voices[0].releasing) << "released key";
    EXPECT_FALSE (p->engine.voices[1].releasing) << "key still held";
}

TEST (ProcessorCore, AllNotesOffPanics)
{
    auto p = makePreparedProcessor();
    process (*p, single (juce::MidiMessage::noteOn (1, 60, 1.0f)), 8);
    process (*p, single (juce::MidiMessage::noteOn (10, 36, 1.0f)), 8);
    // All-notes-off on channel 5 still silences the channel 1 voice and the channel 10 pad.
    process (*p, single (juce::MidiMessage::allNotesOff (5)), 8);
    EXPECT_EQ (activeVoices (*p), 0);
    EXPECT_FALSE (p->engine.pads[0].active);
}

// The master chain works through runs of frames; an all-notes-off in the middle of one must
// still find the frames before it processed with the echoes intact, and silence the rest.
TEST (ProcessorCore, PanicInsideABlockActsAtItsFrame)
{
    auto whole = makePreparedProcessor();
    auto split = makePreparedProcessor();
    // 48 blocks of loud input build the same delay and reverb tails in both processors.
    for (auto* p : { whole.get(), split.get() })
        for (int block = 0; block < 48; ++block)
        {
            auto loud = constantBlock (512, 0.5f, -0.4f);
            juce::MidiBuffer none;
            p->processBlock (loud, none);
        }

    constexpr int panicAt = 100;
    auto wholeBlock = constantBlock (512, 0.0f, 0.0f);
    auto midi = single (juce::MidiMessage::allNotesOff (1), panicAt);
    // One 512-frame block with the panic at frame 100.
    whole->processBlock (wholeBlock, midi);

    auto before = constantBlock (panicAt, 0.0f, 0.0f);
    auto after = constantBlock (512 - panicAt, 0.0f, 0.0f);
    juce::MidiBuffer none;
    // The same audio split at the panic: 100 frames, then 412 frames with the panic at frame 0.
    split->processBlock (before, none);
    auto atStart = single (juce::MidiMessage::allNotesOff (1), 0);
    split->processBlock (after, atStart);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
        {
            const auto expected = i < panicAt ? before.getSample (c, i) : after.getSample (c, i - panicAt);
            // Equality is exact, so splitting the block at the event must change nothing.
            ASSERT_EQ (wholeBlock.getSample (c, i), expected) << "channel " << c << " frame " << i;
        }
    EXPECT_GT (before.getMagnitude (0, 0, panicAt), 1e-3f) << "the echoes were still sounding before the panic";
    EXPECT_EQ (after.getMagnitude (0, 0, 512 - panicAt), 0.0f) << "and gone after it";
}

TEST (ProcessorCore, EventsAreDispatchedAtTheirSample)
{
    auto p = makePreparedProcessor();
    juce::MidiBuffer midi;
    // Offset 40 lies past the end of the 32-frame block below.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 40);
    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    p->processBlock (buffer, midi);
    EXPECT_EQ (activeVoices (*p), 0) << "an event past the block's end is not played";
}

TEST (ProcessorCore, ApplyParametersRules)
{
    auto p = makePreparedProcessor();

    // In-between raw values: bools above 0.5, settings integers rounded, "sound" truncated.
    p->parameters.getRawParameterValue ("sound")->store (4.9f);
    p->parameters.getRawParameterValue ("fxType")->store (2.5f);
    p->parameters.getRawParameterValue ("seqLength")->store (7.4f);
    p->parameters.getRawParameterValue ("scale")->store (1.7f);
    p->parameters.getRawParameterValue ("monitor")->store (0.4f);
    p->parameters.getRawParameterValue ("mute3")->store (0.6f);
    p->parameters.getRawParameterValue ("gain2")->store (1.25f);
    p->parameters.getRawParameterValue ("pan4")->store (-0.5f);
    p->parameters.getRawParameterValue ("eqMid")->store (-3.5f);
    p->parameters.getRawParameterValue ("speed")->store (-1.0f);

    {
        const std::lock_guard<std::mutex> lock (p->engineLock);
        // applyParameters is called with engineLock held, as in the callback.
        p->applyParameters();
    }
    const auto& e = p->engine;
    // sound 4.9 truncates to 4 and scale 1.7 to 1, while fxType 2.5 rounds to 3 and seqLength 7.4
    // to 7. monitor at 0.4 is not above 0.5, so it is off; mute3 at 0.6 is on.
    EXPECT_EQ (e.sound, 4);
    EXPECT_EQ (e.settings.fxType, 3.0f);
    EXPECT_EQ (e.settings.seqLength, 7.0f);
    EXPECT_EQ (e.settings.eqMid, -3.5f);
    EXPECT_EQ (e.scale, 1);
    EXPECT_FALSE (e.monitor);
    EXPECT_TRUE (e.trackMute[2]);
    EXPECT_FALSE (e.trackMute[0]);
    EXPECT_EQ (e.trackGain[1], 1.25f);
    EXPECT_EQ (e.trackPan[3], -0.5f);
    EXPECT_EQ (e.speed, -1.0);

    // The lock stays held until the end of the test.
    const std::lock_guard<std::mutex> lock (p->engineLock);
    p->engine.recording = true;
    p->applyParameters();
    EXPECT_EQ (p->engine.speed, 1.0) << "recording always runs at normal speed";
    p->engine.recording = false;
    // Once recording stops, the stored speed of -1 applies again.
    p->applyParameters();
    EXPECT_EQ (p->engine.speed, -1.0);
}

TEST (ProcessorCore, SwitchingASequencerOffReleasesNotes)
{
    auto p = makePreparedProcessor();
    p->setParameter ("sequence", 1.0f);
    process (*p, single (juce::MidiMessage::noteOn (1, 60, 1.0f)), 8);
    EXPECT_FALSE (p->engine.voices[0].releasing);

    // Switching the sequencer off releases the held note and clears its held flag.
    p->setParameter ("sequence", 0.0f);
    process (*p, {}, 8);
    EXPECT_TRUE (p->engine.voices[0].releasing);
    EXPECT_FALSE (p->engine.held[60]);
}

TEST (ProcessorCore, SetParameterIsAHostGesture)
{
    struct Recorder : juce::AudioProcessorListener
    {
        juce::StringArray calls;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override
        {
            calls.add ("change " + juce::String (index) + " " + juce::String (v, 3));
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            calls.add ("begin " + juce::String (index));
        }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            calls.add ("end " + juce::String (index));
        }
    };

    TapeProcessor p;
    Recorder recorder;
    p.addListener (&recorder);
    // Tempo is index 7 in the table, and 140 on its 40 to 240 range normalises to (140 - 40) / 200
    // = 0.5.
    p.setParameter ("tempo", 140.0f);
    // An unknown id produces no listener calls at all.
    p.setParameter ("noSuchParameter", 1.0f);
    // The listener is removed before recorder leaves scope, so the processor keeps no pointer to
    // it.
    p.removeListener (&recorder);

    EXPECT_EQ (recorder.calls, juce::StringArray ({ "begin 7", "change 7 0.500", "end 7" }));
    EXPECT_FLOAT_EQ (p.value ("tempo"), 140.0f);
}

TEST (ProcessorCore, PendingStateIsHeldUntilPrepared)
{
    TapeProcessor p;
    const char bytes[] = "not yet";
    p.setStateInformation (bytes, (int) sizeof (bytes));
    // Before prepareToPlay the bytes are only held; sizeof includes the terminator, so 8 bytes are
    // kept.
    EXPECT_EQ (p.pendingState.getSize(), sizeof (bytes));

    TapeProcessor q;
    // A zero-length state leaves nothing pending.
    q.setStateInformation (bytes, 0);
    EXPECT_EQ (q.pendingState.getSize(), 0u);
}

TEST (ProcessorCore, DisplaySnapshotFollowsTheEngine)
{
    auto p = makePreparedProcessor();
    {
        const std::lock_guard<std::mutex> lock (p->engineLock);
        p->engine.tracks[1].left[0] = -0.75f;
        // This write uses loopEnd's prepared value, before loopEnd is set to 0 below.
        p->engine.tracks[3].right[p->engine.loopEnd - 1] = 0.5f;
        p->engine.armedTrack = 2;
        p->engine.loopEnd = 0;
        p->engine.melodyNote[100] = 33;
        p->engine.drumSteps[5][77] = true;
        p->publishDisplay (true);
    }
    EXPECT_EQ (p->display.loopEnd.load(), 1) << "the loop end is shown as at least one frame";
    EXPECT_EQ (p->display.armedTrack.load(), 2);
    EXPECT_EQ (p->display.melodyNote[100].load(), 33);
    EXPECT_TRUE (p->display.drumSteps[5][77].load());

    {
        const std::lock_guard<std::mutex> lock (p->engineLock);
        p->engine.loopEnd = 768000;
        p->publishDisplay (true);
    }
    // The overview stores magnitude, so the -0.75 at frame 0 of track 1 reads as 0.75.
    EXPECT_EQ (p->display.overview[1][0].load(), 0.75f);
    EXPECT_EQ (p->display.overview[3][319].load(), 0.0f) << "only every 2400th / 24 frame is read";
    EXPECT_EQ (p->display.overview[0][10].load(), 0.0f);

    // The scope lists the last 256 output samples, oldest first.
    auto buffer = constantBlock (300, 0.0f, 0.0f);
    for (int i = 0; i < 300; ++i)
        buffer.setSample (0, i, (float) i / 1000.0f);
    juce::MidiBuffer midi;
    p->setParameter ("master", 1.0f);
    p->setParameter ("delay", 0.0f);
    p->setParameter ("reverb", 0.0f);
    p->processBlock (buffer, midi);
    // scope[255] is the newest output sample, frame 299.
    EXPECT_EQ (p->display.scope[255].load(), buffer.getSample (0, 299));
    // The oldest of the last 256 of 300 frames is frame 300 - 256 = 44.
    EXPECT_EQ (p->display.scope[0].load(), buffer.getSample (0, 44));
}
