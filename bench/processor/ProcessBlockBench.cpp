// A whole host block: parameters, MIDI dispatch, engine, display publishing.
#include "processor/TapeProcessor.h"
#include "support/AgainstReference.h"

#include <benchmark/benchmark.h>

static void processBlock512WithMidi (benchmark::State& state)
{
    TapeProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    int note = 48;
    // Each block sends a note-on at frame 0, its note-off at frame 400 and a channel-10 note at
    // frame 128, then moves to the next note. The pitch steps 48, 49 … 71 and wraps to 48, since
    // 71 gives 48 + 24 % 24. The channel-10 note is 36 + note % 8, so it cycles through 36…43.
    const auto block = [&]
    {
        buffer.clear();
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, note), 400);
        midi.addEvent (juce::MidiMessage::noteOn (10, 36 + note % 8, 0.9f), 128);
        note = 48 + (note - 47) % 24;
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[511]);
    };

    bench_support::AgainstReference timing;
    for (auto _ : state)
        timing.round (block, 512);
    timing.report (state);
}
BENCHMARK (processBlock512WithMidi)->Iterations (40)->Unit (benchmark::kMillisecond);

void printHostSummary();

// The JUCE initialiser is built first so it outlives every benchmark. The host summary prints only
// after all benchmarks have run and filled its table.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printHostSummary();
    return 0;
}
