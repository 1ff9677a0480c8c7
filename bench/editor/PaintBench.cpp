// The window's painting with JUCE's software renderer at the full 1280 x 860: the frame plus each
// page's display, with everything shown (a full overview on four lanes, 257 grid lines, a playing
// scope, the sequence marker lit), in both themes. The knobs and buttons are child components
// drawn by the look-and-feel and are not part of this figure.
#include "editor/SoundDisplay.h"
#include "editor/WindowPainter.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
void fillBusyState (PaintState& s)
{
    s.playing = true;
    s.armedTrack = 2;
    s.sampleRate = 48000.0;
    s.tempo = 120.0;
    s.loopEnd = 48000 * 2 * 80;   // 80 bars: the grid stops at 257 lines
    s.position = 0.37 * s.loopEnd;
    s.selectionStart = s.loopEnd / 5;
    s.selectionEnd = s.loopEnd / 3;
    s.peakLeft = 0.8f;
    s.peakRight = 0.95f;
    s.sequenceStep = 37;
    s.stepBank = 2;
    for (size_t t = 0; t < 4; ++t)
        for (size_t c = 0; c < s.overview[t].size(); ++c)
            s.overview[t][c] = (float) std::fabs (std::sin (0.05 * (double) c * (double) (t + 1)) * 1.1);
    for (size_t n = 0; n < s.scope.size(); ++n)
        s.scope[n] = (float) (0.6 * std::sin (0.2 * (double) n) + 0.25 * std::sin (0.9 * (double) n));
    for (size_t k = 0; k < s.melodyNote.size(); ++k)
        s.melodyNote[k] = 36 + (int) ((k * 7) % 49);
    s.statusLine = "Tape rewound. Ready to record on track 03.";
    s.projectName = "Evening Session";
    s.sampleName = "glass-bell.wav";
    s.sound = 4.0f;
    s.tone = 0.62f;
    s.shape = 0.41f;
    s.fxType = 3.0f;
    s.drumMode = 2.0f;
    s.gain = { 1.0f, 0.5f, 0.25f, 0.0f };
    s.albumCapturing = true;
    s.albumFramesCaptured = 48000u * 95u;
}

// Arguments: page (0..6, 7 = SEQUENCE in SKETCH), light theme, and how it is painted:
// 0 fresh: every layer drawn, no image kept;
// 1 playback: through the painter's images, the head, reels, meters, scope and step moving;
// 2 recording: as playback, and the armed lane's overview growing on every paint;
// 3 worst case: as recording, and a value under the page's base changing on every paint (tempo
//   under host sync, a knob turning tone, the drum mode or the effect switched).
void BM_PaintPage (benchmark::State& state)
{
    QobLookAndFeel look;
    look.light = state.range (1) != 0;
    look.refresh();

    PaintState s (look);
    fillBusyState (s);
    const auto page = (int) state.range (0);
    s.page = page == 7 ? 3 : page;
    s.seqType = page == 7 ? 4.0f : 1.0f;

    juce::Image image (juce::Image::RGB, 1280, 860, true, juce::SoftwareImageType());
    WindowPainter painter;
    const auto mode = state.range (2);
    int tick = 0;

    for (auto _ : state)
    {
        ++tick;
        s.position = std::fmod (s.position + 2000.0, (double) s.loopEnd);
        s.scope[(size_t) (tick % 256)] *= -1.0f;
        s.peakLeft = 0.5f + 0.5f * (float) (tick % 2);
        s.sequenceStep = 32 + tick % 16;
        if (mode >= 2)
        {
            auto& grows = s.overview[(size_t) s.armedTrack][(size_t) (tick % PaintState::overviewColumns)];
            grows = 1.1f - grows;
            s.albumFramesCaptured += 2000;
        }
        if (mode == 3)
        {
            const bool odd = (tick & 1) != 0;
            s.tempo = odd ? 120.0 : 121.0;
            s.tone = odd ? 0.62f : 0.63f;
            s.drumMode = odd ? 2.0f : 0.0f;
            s.fxType = odd ? 3.0f : 4.0f;
        }
        juce::Graphics g (image);
        benchmark::DoNotOptimize (mode == 0 ? WindowPainter::paintFresh (g, s) : painter.paint (g, s));
    }
    const char* modes[] = { " fresh", " playback", " recording", " base changing" };
    state.SetLabel (("page " + juce::String (page) + (look.light ? " light" : " dark") + modes[mode]).toStdString());
}
BENCHMARK (BM_PaintPage)
    ->ArgsProduct ({ { 0, 1, 2, 3, 4, 5, 6, 7 }, { 0, 1 }, { 0, 1, 2, 3 } })
    ->Unit (benchmark::kMillisecond);

void BM_ScopeSpectrum (benchmark::State& state)
{
    std::array<float, PaintState::scopeLength> scope {};
    for (size_t n = 0; n < scope.size(); ++n)
        scope[n] = (float) (0.6 * std::sin (0.2 * (double) n) + 0.25 * std::sin (0.9 * (double) n));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (scope.data());
        benchmark::DoNotOptimize (painters::scopeSpectrum (scope));
    }
}
BENCHMARK (BM_ScopeSpectrum)->Unit (benchmark::kMicrosecond);
} // namespace
