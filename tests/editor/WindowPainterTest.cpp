// The window painter keeps the frame and each page's base as images; what it paints must be the
// picture drawn afresh, pixel for pixel, however the live values, the base's values, the page and
// the theme change between paints.
#include "editor/PaintProbe.h"
#include "editor/WindowPainter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace paint_probe;

namespace
{
// Checks that WindowPainter::paint, which keeps the frame and each page's base as images, gives
// exactly the pixels of WindowPainter::paintFresh. fillBusyState sets every live value from a
// seed, so moving to another seed changes them all at once. The fixture paints the same PaintState
// both ways into cleared 1280x860 images of the parameterised pixel format, then counts the pixels
// that differ. One painter lives through each whole test, so every expectSamePicture after a
// change tests whether its kept images are reused or drawn again. The tests cover pages, base
// values, tape lanes, theme and a scaled target, in RGB and ARGB.
void fillBusyState (PaintState& s, int seed)
{
    s.playing = true;
    s.armedTrack = 2;
    // 48000 * 2 * 12 = 1152000 frames, so position is 230400 for seed 0, 311040 for seed 1 and
    // 391680 for seed 2.
    s.loopEnd = 48000 * 2 * 12;
    s.position = (0.2 + 0.07 * seed) * s.loopEnd;
    // Start is 230400 + 1000 * seed and end is 384000, so the selection is non-empty for every
    // seed used here.
    s.selectionStart = s.loopEnd / 5 + 1000 * seed;
    s.selectionEnd = s.loopEnd / 3;
    s.peakLeft = 0.5f + 0.1f * (float) seed;
    s.peakRight = 0.9f;
    s.sequenceStep = 33 + seed;
    s.stepBank = 2;
    // For seeds 0 and 1 the lane values are |sin| * 1.2, so some of them go above 1.
    for (size_t t = 0; t < 4; ++t)
        for (size_t c = 0; c < s.overview[t].size(); ++c)
            s.overview[t][c] = seed == 2 ? (c % 2 == 0 ? 1.0f : 0.46f)   // peaks whose mitres reach past the lane
                                         : (float) std::fabs (std::sin (0.05 * (double) c * (double) (t + 1) + seed) * 1.2);
    for (size_t n = 0; n < s.scope.size(); ++n)
        s.scope[n] = (float) (0.6 * std::sin (0.2 * (double) n + seed) + 0.3 * std::sin (0.9 * (double) n));
    for (size_t k = 0; k < s.melodyNote.size(); ++k)
        s.melodyNote[k] = 36 + (int) ((k * 7 + (size_t) seed) % 49);
    s.statusLine = "Status " + juce::String (seed);
    s.projectName = "Project " + juce::String (seed);
    s.sampleName = "sample-" + juce::String (seed) + ".wav";
    s.sound = 4.0f;
    s.gain = { 1.0f, 0.5f, 0.1f * (float) seed, 0.0f };
    // Speed and album capture follow the seed's parity, so every step from one seed to the next
    // flips both.
    s.speed = seed % 2 == 0 ? 1.0f : -0.5f;
    s.albumCapturing = seed % 2 == 0;
    s.albumFramesCaptured = 48000u * (unsigned) (10 + seed);
    s.albumTakeSeconds = 61.0 + seed;
}

// Runs once per target pixel format given in INSTANTIATE_TEST_SUITE_P, so the kept images are
// checked against both RGB and ARGB targets.
class WindowPainterTest : public ::testing::TestWithParam<juce::Image::PixelFormat>
{
protected:
    // Paints through the kept images and afresh into two images of the target's format; they must match.
    void expectSamePicture (const char* step)
    {
        SCOPED_TRACE (step);
        // The fourth argument clears each image, so both paints start from the same pixels.
        juce::Image cached (GetParam(), 1280, 860, true, juce::SoftwareImageType());
        juce::Image fresh (GetParam(), 1280, 860, true, juce::SoftwareImageType());
        // paint and paintFresh each return a flag, and the two flags must agree as well as the
        // pixels.
        bool cachedGrid = false, freshGrid = false;
        {
            // Each Graphics is scoped so it is destroyed before the images are compared.
            juce::Graphics g (cached);
            cachedGrid = painter.paint (g, s);
        }
        {
            juce::Graphics g (fresh);
            freshGrid = WindowPainter::paintFresh (g, s);
        }
        EXPECT_EQ (cachedGrid, freshGrid);
        EXPECT_EQ (differingPixels (cached, fresh, cached.getBounds()), 0);
    }

    QobLookAndFeel look;
    // Built from look; the tests change look.light and call refresh between paints.
    PaintState s { look };
    // gtest makes a new fixture for each test, so the painter's kept images last only through one
    // test but carry across all its paints.
    WindowPainter painter;
};

TEST_P (WindowPainterTest, KeptLayersPaintThePictureDrawnAfresh)
{
    using Change = std::function<void (PaintState&)>;
    struct Page
    {
        int page;
        float seqType;
        std::vector<Change> baseChanges;   // each changes one value the page's base depends on
    };
    // Page 3 appears twice, with two seqType values, so both of its variants are checked; pages 2,
    // 4 and 6 have no base changes.
    const std::vector<Page> pages {
        { 0, 1.0f, { [] (PaintState& st) { st.tempo = 133.0; }, [] (PaintState& st) { st.armedTrack = 0; },
                     [] (PaintState& st) { st.recording = true; }, [] (PaintState& st) { st.loopEnd += 48000 * 3; },
                     [] (PaintState& st) { st.sampleRate = 44100.0; } } },
        { 1, 1.0f, { [] (PaintState& st) { st.tone = 0.8f; }, [] (PaintState& st) { st.shape = 0.1f; },
                     [] (PaintState& st) { st.sound = 1.0f; } } },
        { 2, 1.0f, {} },
        { 3, 1.0f, { [] (PaintState& st) { st.drumMode = 2.0f; }, [] (PaintState& st) { st.seqType = 4.0f; } } },
        { 3, 4.0f, { [] (PaintState& st) { st.seqType = 2.0f; } } },
        { 4, 1.0f, {} },
        { 5, 1.0f, { [] (PaintState& st) { st.fxType = 6.0f; }, [] (PaintState& st) { st.seqType = 5.0f; } } },
        { 6, 1.0f, {} },
    };

    // Both themes run in one test, so the painter carries its kept images across the theme switch
    // as well.
    for (bool light : { false, true })
    {
        look.light = light;
        look.refresh();
        for (const auto& p : pages)
        {
            SCOPED_TRACE (juce::String ("page ") + juce::String (p.page) + " type " + juce::String (p.seqType)
                          + (light ? " light" : " dark"));
            // These resets undo whatever the previous page's baseChanges set, so each page starts
            // from the same base whatever order the pages run in.
            s.page = p.page;
            s.seqType = p.seqType;
            s.tempo = 120.0;
            s.drumMode = 0.0f;
            s.fxType = 3.0f;
            fillBusyState (s, 0);
            expectSamePicture ("first paint");
            fillBusyState (s, 1);
            expectSamePicture ("live values moved");
            // A second paint with the same state checks the case where the painter reuses its
            // images unchanged.
            expectSamePicture ("nothing changed");
            // The changes add up: each one is applied on top of the ones before it, and the
            // picture is checked after each.
            for (size_t c = 0; c < p.baseChanges.size(); ++c)
            {
                p.baseChanges[c] (s);
                expectSamePicture (("base value " + std::to_string (c) + " changed").c_str());
            }
            // Seed 2 also puts back values that base changes touched, such as armedTrack and
            // loopEnd, while every live value moves.
            fillBusyState (s, 2);
            expectSamePicture ("base and live values changed");
        }
    }
}

TEST_P (WindowPainterTest, EachTapeLaneIsDrawnAgainWhenWhatItShowsChanges)
{
    fillBusyState (s, 0);
    s.page = 0;
    expectSamePicture ("first paint");

    using Change = std::function<void (PaintState&)>;
    // Applied in order and adding up, so each step starts from the state the previous steps left.
    const std::pair<const char*, Change> changes[] = {
        { "the armed lane grows", [] (PaintState& st) { st.overview[2][200] = 0.9f; } },
        { "another lane changes", [] (PaintState& st) { st.overview[0][319] = 0.1f; } },
        { "selection start", [] (PaintState& st) { st.selectionStart -= 5000; } },
        { "selection end", [] (PaintState& st) { st.selectionEnd += 5000; } },
        { "selection cleared", [] (PaintState& st) { st.selectionStart = st.selectionEnd = 0; } },
        { "a selection again", [] (PaintState& st) { st.selectionEnd = st.loopEnd / 2; } },
        { "armed track", [] (PaintState& st) { st.armedTrack = 1; } },
        { "loop end", [] (PaintState& st) { st.loopEnd += 96000; } },
        { "tempo", [] (PaintState& st) { st.tempo = 97.0; } },
        { "only the head moves", [] (PaintState& st) { st.position += 48000.0; } },
    };
    for (const auto& [name, change] : changes)
    {
        change (s);
        expectSamePicture (name);
    }
}

TEST_P (WindowPainterTest, ThemeSwitchRepaintsTheKeptFrame)
{
    fillBusyState (s, 0);
    // The light values go dark, light, dark, so the kept frame must be drawn again on the switch
    // back as well.
    for (int page : { 0, 4 })
    {
        s.page = page;
        for (bool light : { false, true, false })
        {
            look.light = light;
            look.refresh();
            expectSamePicture (light ? "light" : "dark");
        }
    }
}

TEST_P (WindowPainterTest, ScaledTargetIsDrawnAfresh)
{
    fillBusyState (s, 0);
    s.page = 0;
    // The images are twice the fixture's size, to match the scale(2) transform on both Graphics.
    juce::Image cached (GetParam(), 2560, 1720, true, juce::SoftwareImageType());
    juce::Image fresh (GetParam(), 2560, 1720, true, juce::SoftwareImageType());
    {
        juce::Graphics g (cached);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        painter.paint (g, s);
    }
    {
        juce::Graphics g (fresh);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        WindowPainter::paintFresh (g, s);
    }
    EXPECT_EQ (differingPixels (cached, fresh, cached.getBounds()), 0);
}

// The lambda names each instantiation after its pixel format.
INSTANTIATE_TEST_SUITE_P (Targets, WindowPainterTest, ::testing::Values (juce::Image::RGB, juce::Image::ARGB),
                          [] (const auto& target) { return target.param == juce::Image::RGB ? "RGB" : "ARGB"; });
} // namespace
