// The audio callback must never touch the heap, whatever the user and the host throw at it.
#include "support/AllocationCounter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
struct Scenario
{
    const char* what;
    std::vector<std::pair<const char*, float>> settings;
};
} // namespace

TEST (ProcessorRealtime, ProcessBlockNeverAllocates)
{
    const Scenario scenarios[] = {
        { "defaults", {} },
        { "sequencers, swing and drums in kit mode",
          { { "sequence", 1 }, { "drumSequence", 1 }, { "swing", 0.3f }, { "drumMode", 2 }, { "seqType", 3 } } },
        { "arpeggio over held keys", { { "sequence", 1 }, { "seqType", 5 }, { "seqOctaves", 3 } } },
        { "master-route device with modulation", { { "fxType", 6 }, { "fxRoute", 1 }, { "modType", 3 }, { "modDepth", 1 }, { "modTarget", 3 } } },
        { "source-route device and sampler engine", { { "fxType", 1 }, { "sound", 4 }, { "drumMode", 1 }, { "compressor", 1 } } },
        { "every engine in turn", { { "sound", 12 }, { "drive", 1 }, { "eqLow", 12 } } },
    };

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.what);
        auto p = makePreparedProcessor (48000.0, 256);
        for (const auto& [id, v] : scenario.settings)
            p->setParameter (id, v);
        p->setParameter ("hostSync", 1.0f);

        FakePlayHead head;
        p->setPlayHead (&head);

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // The on-screen keyboard's own events are merged in the callback too.
        p->keyboardState.noteOn (1, 72, 0.7f);

        // Warm-up block outside the count: JUCE's MidiBuffer may grow its storage once on first use
        // of a message buffer handed in by the test itself.
        midi.ensureSize (8192);

        std::size_t allocations = 0;
        for (int block = 0; block < 400; ++block)
        {
            head.set ((block / 50) % 2 == 0, 90.0 + block % 7);
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + block % 36, 0.8f), block % 256);
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (block + 30) % 36), (block * 7) % 256);
            midi.addEvent (juce::MidiMessage::noteOn (10, 36 + block % 8, 0.9f), (block * 13) % 256);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, block % 3 == 0 ? 127 : 0), 17);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, block % 128), 100);
            if (block % 97 == 0)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 200);

            for (int i = 0; i < 256; ++i)
            {
                buffer.setSample (0, i, 0.1f * std::sin ((float) i * 0.05f));
                buffer.setSample (1, i, 0.1f * std::cos ((float) i * 0.05f));
            }

            {
                const AllocationScope scope;
                p->processBlock (buffer, midi);
                allocations += scope.count();
            }

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                {
                    const auto s = buffer.getSample (c, i);
                    ASSERT_TRUE (std::isfinite (s) && s >= -1.0f && s <= 1.0f) << "block " << block;
                }
        }

        EXPECT_EQ (allocations, 0u);
        p->setPlayHead (nullptr);
    }
}

TEST (ProcessorRealtime, CounterSeesAllocations)
{
    // The proof above is only as good as the counter: make sure it counts.
    const AllocationScope scope;
    auto* p = new std::vector<int> (100);
    delete p;
    juce::String s ("a long enough string to need the heap for sure");
    s << s;
    EXPECT_GE (scope.count(), 2u);
}
