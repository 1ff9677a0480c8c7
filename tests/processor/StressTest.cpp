// Every user operation hammered from the message thread while the audio thread never stops.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <numeric>
#include <random>
#include <thread>

using namespace testing_support;

namespace
{
double stressSeconds()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("VARIRAD_STRESS_SECONDS", "20");
    return juce::jlimit (1.0, 3600.0, text.getDoubleValue());
}

qob::StereoBuffer tone (int frames, float frequency, double rate)
{
    qob::StereoBuffer b;
    b.resize ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        b.left[(size_t) i] = 0.5f * std::sin (juce::MathConstants<float>::twoPi * frequency * (float) (i / rate));
        b.right[(size_t) i] = -b.left[(size_t) i];
    }
    return b;
}

int framesInWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    return reader != nullptr ? (int) reader->lengthInSamples : -1;
}

struct AudioThreadResult
{
    std::atomic<std::uint64_t> blocks { 0 };
    std::atomic<std::uint64_t> badSamples { 0 };
};
} // namespace

TEST (ConcurrencyStress, EveryOperationWhileAudioRuns)
{
    const ScratchFolder scratch;
    // The album folder hangs off the user's configuration folder; keep it inside the scratch folder.
    setenv ("XDG_CONFIG_HOME", scratch.folder().getFullPathName().toRawUTF8(), 1);

    constexpr double rate = 48000.0;
    constexpr int maxBlock = 512;
    auto p = makePreparedProcessor (rate, maxBlock);
    p->setParameter ("sequence", 1.0f);
    p->setParameter ("drumSequence", 1.0f);

    const auto importFile = scratch.file ("import.wav");
    ASSERT_TRUE (TapeProcessor::writeWav (importFile, tone (12000, 330.0f, rate), 12000, rate).wasOk());
    const auto kit = tone (8 * 2000, 90.0f, rate);

    std::atomic<bool> running { true };
    AudioThreadResult audio;

    std::thread audioThread ([&] {
        FakePlayHead head;
        p->setPlayHead (&head);
        juce::AudioBuffer<float> buffer (2, maxBlock);
        juce::MidiBuffer midi;
        std::mt19937 random (7);

        for (std::uint64_t block = 0; running.load (std::memory_order_relaxed); ++block)
        {
            const int frames = 1 + (int) (random() % maxBlock);
            head.set ((block / 40) % 3 != 0, 80.0 + (double) (block % 50));

            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + (int) (random() % 48), 0.8f), (int) (random() % (unsigned) frames));
            midi.addEvent (juce::MidiMessage::noteOff (1, 40 + (int) (random() % 48)), (int) (random() % (unsigned) frames));
            midi.addEvent (juce::MidiMessage::noteOn (10, 36 + (int) (random() % 8), 0.9f), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, (block % 5) == 0 ? 127 : 0), 0);

            for (int i = 0; i < frames; ++i)
            {
                buffer.setSample (0, i, 0.2f * std::sin ((float) i * 0.01f));
                buffer.setSample (1, i, 0.2f * std::cos ((float) i * 0.01f));
            }

            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, frames);
            p->processBlock (view, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                {
                    const auto s = view.getSample (c, i);
                    if (! std::isfinite (s) || s < -1.0f || s > 1.0f)
                        audio.badSamples.fetch_add (1, std::memory_order_relaxed);
                }
            audio.blocks.fetch_add (1, std::memory_order_relaxed);
        }
        p->setPlayHead (nullptr);
    });

    std::atomic<std::uint64_t> parameterChanges { 0 }, snapshotReads { 0 };

    std::thread parameterThread ([&] {
        std::mt19937 random (11);
        const auto& all = p->getParameters();
        while (running.load (std::memory_order_relaxed))
        {
            auto* parameter = all[(int) (random() % (unsigned) all.size())];
            if (auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            {
                // Keep the tape running at speed 1 often enough that recording really happens.
                if (withId->paramID == "hostSync" || withId->paramID == "speed")
                    continue;
                const auto& range = withId->getNormalisableRange();
                p->setParameter (withId->paramID, range.convertFrom0to1 ((float) (random() % 1000) / 999.0f));
                parameterChanges.fetch_add (1, std::memory_order_relaxed);
            }
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    std::thread displayReader ([&] {
        float sink = 0.0f;
        while (running.load (std::memory_order_relaxed))
        {
            const auto& d = p->display;
            sink += (float) d.position.load (std::memory_order_acquire) + d.peakLeft.load (std::memory_order_acquire);
            for (const auto& track : d.overview)
                for (const auto& cell : track)
                    sink += cell.load (std::memory_order_acquire);
            for (const auto& s : d.scope)
                sink += s.load (std::memory_order_acquire);
            for (int s = 0; s < 128; ++s)
                sink += (float) d.melodyNote[(size_t) s].load (std::memory_order_acquire);
            snapshotReads.fetch_add (1, std::memory_order_relaxed);
        }
        EXPECT_TRUE (std::isfinite (sink));
    });

    // This thread plays the message thread. It walks the operations in shuffled rounds, so every
    // one of them runs however slow the others are (a sanitizer build is several times slower).
    constexpr int numKinds = 24;
    std::mt19937 random (3);
    std::array<int, numKinds> order {};
    std::array<std::uint64_t, numKinds> runs {};
    std::iota (order.begin(), order.end(), 0);
    std::uint64_t operations = 0, albumTakesChecked = 0;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + stressSeconds() * 1000.0;
    juce::MemoryBlock hostState;
    int stemRound = 0;

    while (juce::Time::getMillisecondCounterHiRes() < deadline || operations < (std::uint64_t) numKinds)
    {
        if (operations % numKinds == 0)
            std::shuffle (order.begin(), order.end(), random);
        const auto kind = order[(size_t) (operations % numKinds)];
        ++runs[(size_t) kind];

        switch (kind)
        {
            case 0:  p->togglePlay(); break;
            case 1:  p->toggleRecord(); break;
            case 2:  p->rewind(); break;
            case 3:  p->setLoopBars (1 + (int) (random() % 4)); break;
            case 4:  p->armTrack ((int) (random() % 4)); break;
            case 5:  p->edit ((int) (random() % 9)); break;
            case 6:  if (random() % 8 == 0) p->newProject(); break;
            case 7:  if (random() % 8 == 0) p->startDemo(); break;
            case 8:  p->getStateInformation (hostState); break;
            case 9:  if (hostState.getSize() > 0) p->setStateInformation (hostState.getData(), (int) hostState.getSize()); break;
            case 10: (void) p->saveProject (scratch.file ("stress.varirad")); break;
            case 11: (void) p->loadProject (scratch.file ("stress.varirad")); break;
            case 12: (void) p->saveSound (scratch.file ("stress.deroraza")); break;
            case 13: (void) p->loadSound (scratch.file ("stress.deroraza")); break;
            case 14: (void) p->storeSlot ((int) (random() % 8), "Stress"); break;
            case 15: (void) p->recallSlot ((int) (random() % 8)); break;
            case 16: (void) p->installDrumKit (kit, "Stress kit"); break;
            case 17: (void) p->importSample (importFile); break;
            case 18: (void) p->importTape (importFile, (int) (random() % 4)); break;
            case 19:
                if (random() % 2 == 0)
                    (void) p->startAudition (importFile);
                else
                    p->stopAudition();
                break;
            case 20:
            {
                const auto side = (int) (random() % 2);
                if (p->startAlbum (side).wasOk())
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (5 + random() % 40));
                    p->stopAlbum();
                    const auto captured = (int) p->albumCapture.framesCaptured.load();
                    // A ring that overflowed under load still keeps exactly what it captured.
                    if (! p->albumRecorder->writeFailed())
                    {
                        EXPECT_EQ (framesInWav (p->albumRecorder->latestTake (side)), captured);
                        ++albumTakesChecked;
                    }
                    (void) p->exportAlbum (side, scratch.file ("side.wav"));
                }
                break;
            }
            case 21: (void) p->exportMix (scratch.file ("mix.wav")); break;
            case 22:
            {
                const auto folder = scratch.file ("stems" + juce::String (stemRound++ % 3));
                folder.deleteRecursively();
                folder.createDirectory();
                (void) p->exportStems (folder);
                break;
            }
            default:
            {
                const std::lock_guard<std::mutex> lock (p->engineLock);
                p->engine.selectionStart = (int) (random() % 48000);
                p->engine.selectionEnd = p->engine.selectionStart + (int) (random() % 96000);
                p->engine.position = (double) (random() % 96000);
                break;
            }
        }
        ++operations;
    }

    running = false;
    audioThread.join();
    parameterThread.join();
    displayReader.join();
    p->stopAlbum();

    EXPECT_EQ (audio.badSamples.load(), 0u);
    EXPECT_GT (audio.blocks.load(), 100u);
    for (int kind = 0; kind < numKinds; ++kind)
        EXPECT_GT (runs[(size_t) kind], 0u) << "operation " << kind;
    EXPECT_GT (albumTakesChecked, 0u);

    std::cout << "stress: " << stressSeconds() << " s, " << operations << " operations, "
              << audio.blocks.load() << " blocks, " << parameterChanges.load() << " parameter changes, "
              << snapshotReads.load() << " snapshot reads, " << albumTakesChecked << " album takes checked\n";
}
