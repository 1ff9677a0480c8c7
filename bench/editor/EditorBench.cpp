// The window's running costs: one refresh tick (kept well under 0.2 ms, so 24 ticks a second stay
// a small share of the message thread) and one whole-window paint per page with the software renderer.
#include "editor/TapeEditor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

namespace
{
// The demo song playing, so the display the refresh copies changes from tick to tick.
std::unique_ptr<TapeProcessor> playingDemo()
{
    auto processor = std::make_unique<TapeProcessor>();
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    processor->startDemo();
    processor->setParameter ("sequence", 1.0f);
    processor->togglePlay();
    return processor;
}

void runBlock (TapeProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    buffer.clear();
    midi.clear();
    processor.processBlock (buffer, midi);
}
} // namespace

// One tick as the timer runs it, with audio having published in between (not timed).
static void editorRefreshTick (benchmark::State& state)
{
    auto processor = playingDemo();
    TapeEditor editor (*processor);
    editor.setPage ((int) state.range (0));
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        state.PauseTiming();
        runBlock (*processor, buffer, midi);
        state.ResumeTiming();
        editor.timerCallback();
    }
    state.counters["target_us"] = 200.0;
}
BENCHMARK (editorRefreshTick)->Arg (0)->Arg (3)->Unit (benchmark::kMicrosecond);

// The whole window into an image, page by page, as the timer has it: audio publishes, the refresh
// copies it, then the paint (only the paint is timed). Every step is lit, the demo fills the tape
// and the scope.
static void editorPaintWindow (benchmark::State& state)
{
    auto processor = playingDemo();
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 200; ++b)
        runBlock (*processor, buffer, midi);
    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        processor->engine.melodyOn.fill (true);
        for (auto& row : processor->engine.drumSteps)
            row.fill (true);
        processor->publishDisplay (true);
    }

    TapeEditor editor (*processor);
    editor.setPage ((int) state.range (0));
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        state.PauseTiming();
        runBlock (*processor, buffer, midi);
        editor.timerCallback();
        state.ResumeTiming();

        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (640, 430));
    }
    state.SetLabel (juce::String ("page " + juce::String (state.range (0) + 1)).toStdString());
}
BENCHMARK (editorPaintWindow)->DenseRange (0, TapeEditor::numPages - 1)->Unit (benchmark::kMillisecond);
