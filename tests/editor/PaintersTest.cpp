// The painters probed through their pictures: the transport lamp, the album clock, the beat grid
// and bar numbers, waveform clipping, the reel packs, the spectrum, the play head and the
// SEQUENCE display.
#include "editor/FramePainter.h"
#include "editor/PagePainters.h"
#include "editor/PaintProbe.h"
#include "editor/PaintTexts.h"
#include "editor/Reels.h"
#include "editor/SoundDisplay.h"
#include "editor/TapeView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace paint_probe;
using namespace painters;

namespace
{
constexpr double rate = 48000.0;
// 120 BPM is 2 beats per second, so 8 bars of 4 beats are 32 beats or 16 s, which is 16 × 48000 =
// 768000 frames.
constexpr int eightBars = 768000;   // at 120 BPM and 48 kHz

// Each test gets a fresh look and a PaintState built on it; look is declared before s, so it is
// constructed first and is ready when s takes it.
class PaintersTest : public ::testing::Test
{
protected:
    // refresh is called after the flag changes so that the colours the tests read from look, such
    // as accent and dimText, follow the chosen theme.
    void setTheme (bool light)
    {
        look.light = light;
        look.refresh();
    }

    // Every picture is 1280 × 860 on black, the size the screenshot tool writes, so the fixed
    // coordinates in these tests match the window.
    juce::Image draw (const std::function<void (juce::Graphics&)>& painter) const
    {
        return render (painter, 1280, 860, juce::Colours::black);
    }

    // Draws the tape page from whatever s holds at the time of the call.
    juce::Image tape() const { return draw ([this] (juce::Graphics& g) { drawTape (g, s); }); }

    QobLookAndFeel look;
    PaintState s { look };
};

TEST_F (PaintersTest, LampShowsTheTransportStateInItsColour)
{
    struct Case
    {
        bool playing, recording;
        int armed;
        int accent;   // -1: dim text
        const char* text;
    };
    const Case cases[] = {
        { false, true, 1, 2, "OVERDUB / TRACK 02" },
        { true, true, 3, 2, "OVERDUB / TRACK 04" },
        { true, false, 0, 0, "TAPE RUNNING" },
        { false, false, 0, -1, "TRANSPORT STOPPED" },
    };

    // Every case runs in both themes; the expected lamp colour is accent 2 while recording, accent
    // 0 while only running and the dim text colour when stopped.
    for (bool light : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.text) + (light ? " light" : " dark"));
            setTheme (light);
            s.playing = c.playing;
            s.recording = c.recording;
            s.armedTrack = c.armed;
            const auto lamp = c.accent < 0 ? look.dimText() : look.accent[(size_t) c.accent];

            EXPECT_EQ (lampText (s.playing, s.recording, s.armedTrack), juce::String (c.text));

            // bare holds the backdrop alone and lit the backdrop with the readouts, so any pixel
            // that differs between them is ink from the readouts.
            const auto bare = draw ([this] (juce::Graphics& g) { drawFrameBackdrop (g, look); });
            const auto lit = draw ([this] (juce::Graphics& g)
                                   {
                                       drawFrameBackdrop (g, look);
                                       drawFrameReadouts (g, s);
                                   });
            EXPECT_TRUE (colourNear (lit.getPixelAt (446, 175), lamp, 1));   // inside the 4 px lamp at (445, 174)

            // The lamp's words are in the lamp's colour.
            const juce::Rectangle<int> words (456, 169, 166, 14);
            // The pixel in the words box that differs most from the backdrop is taken as the most
            // strongly inked one, and its colour is checked as the lamp colour laid over the
            // backdrop beneath it, within the tolerances given to inkedWith.
            juce::Colour seen, under;
            int best = -1;
            for (int y = words.getY(); y < words.getBottom(); ++y)
                for (int x = words.getX(); x < words.getRight(); ++x)
                    if (const int d = channelDistance (lit.getPixelAt (x, y), bare.getPixelAt (x, y)); d > best)
                    {
                        best = d;
                        seen = lit.getPixelAt (x, y);
                        under = bare.getPixelAt (x, y);
                    }
            EXPECT_TRUE (inkedWith (seen, under, lamp, 0.45f, 14.0f));
        }
}

// While capturing, the clock counts frames captured over the sample rate and ignores the stored
// take: 480000 frames at 48 kHz give 10 s, "00:10". Otherwise it shows the stored take seconds,
// and the ink is accent 2 while capturing and accent 0 otherwise.
TEST_F (PaintersTest, AlbumClockCountsTheTakeInItsColour)
{
    struct Case
    {
        const char* name;
        bool capturing;
        std::uint32_t frames;
        double takeSeconds, sampleRate;
        const char* text;
        int accent;
    };
    const Case cases[] = {
        { "nothing recorded", false, 0, 0.0, rate, "00:00", 0 },
        { "stored take of the side", false, 0, 125.9, rate, "02:05", 0 },
        { "capturing", true, 48000u * 10u, 125.9, rate, "00:10", 2 },
        { "capturing, a second later", true, 48000u * 11u, 125.9, rate, "00:11", 2 },
        { "capturing at 96 kHz", true, 96000u * 95u, 0.0, 96000.0, "01:35", 2 },
        { "a rate of 0 counts as 1", true, 90u, 0.0, 0.0, "01:30", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        s.albumCapturing = c.capturing;
        s.albumFramesCaptured = c.frames;
        s.albumTakeSeconds = c.takeSeconds;
        s.sampleRate = c.sampleRate;
        EXPECT_EQ (albumClockText (albumSeconds (s)), juce::String (c.text));

        const auto image = draw ([this] (juce::Graphics& g) { drawAlbum (g, s); });
        // The colour farthest from black in the clock's area stands for the digits' ink, and it
        // must lie within 8 of the expected accent.
        EXPECT_TRUE (colourNear (farthestFrom (image, { 690, 286, 475, 90 }, juce::Colours::black),
                                 look.accent[(size_t) c.accent], 8));
    }
}

// The grid has one line per beat plus the closing line, capped at 257: eight bars give 32 beats
// and 33 lines, 96 kHz halves the seconds to 17 lines, 90 BPM gives 24 beats and 25 lines, and 64
// bars at 48 kHz (128 s, 256 beats) reach the cap exactly. A tempo below zero draws none, and a
// rate of 0 makes the loop so long that it caps.
TEST_F (PaintersTest, BeatGridCountsLinesAndStopsAtTwoHundredFiftySeven)
{
    struct Case
    {
        int loopEnd;
        double sampleRate, tempo;
        int lines;
    };
    for (const auto& c : { Case { eightBars, rate, 120.0, 33 }, Case { 64 * 96000, rate, 120.0, 257 },
                           Case { 80 * 96000, rate, 120.0, 257 }, Case { eightBars, 96000.0, 120.0, 17 },
                           Case { eightBars, rate, 90.0, 25 }, Case { 1, rate, 120.0, 1 },
                           Case { eightBars, rate, -5.0, 0 }, Case { eightBars, 0.0, 120.0, 257 } })
    {
        SCOPED_TRACE (juce::String (c.loopEnd) + " frames at " + juce::String (c.tempo) + " BPM");
        EXPECT_EQ (beatGrid (c.loopEnd, c.sampleRate, c.tempo).lines, c.lines);
    }
}

TEST_F (PaintersTest, EightBarsDrawThirtyThreeLinesAndBarNumbersOneToNine)
{
    s.loopEnd = eightBars;
    // 12000 frames is half a beat, so the play head sits between grid lines and never hides one; a
    // tempo of -1 removes the grid, so the only differences between the two pictures are grid
    // lines and bar numbers.
    s.position = 0.5 * eightBars / 32.0;   // the head between the first two lines
    s.tempo = 120.0;
    const auto gridded = tape();
    s.tempo = -1.0;   // no grid at all
    const auto bare = tape();

    // A row of lane 1, clear of the waveform's centre line.
    EXPECT_EQ (differingColumnRuns (gridded, bare, 200, 926, 256 + 63 + 2, 256 + 63 + 7), 33);
    // The numbers sit above lane 0.
    EXPECT_EQ (differingColumnRuns (gridded, bare, 200, 960, 240, 252), 9);
}

TEST_F (PaintersTest, LongLoopStopsItsGridAtTheTwoHundredFiftySeventhLine)
{
    s.loopEnd = 80 * 96000;   // 80 bars: 320 beats, 2.2 pixels apart
    s.position = 0.0;
    s.tempo = 120.0;
    const auto gridded = tape();
    s.tempo = -1.0;
    const auto bare = tape();

    const float last = 208.0f + 704.0f * 256.0f / 320.0f;   // 771.2
    int rightmost = 0;
    for (int x = 200; x < 926; ++x)
        for (int y = 256 + 63 + 2; y < 256 + 63 + 7; ++y)
            if (gridded.getPixelAt (x, y) != bare.getPixelAt (x, y))
                rightmost = x;
    EXPECT_EQ (rightmost, (int) last);
}

// Levels above 1 must draw the same as 1 on both the tape and MIX pages, while 0.5 must change
// more than 1000 pixels, so clipping happens at exactly full level and not before.
TEST_F (PaintersTest, OverviewAboveOneClipsAtTheLanesFullHeight)
{
    auto fill = [this] (float level)
    {
        for (auto& row : s.overview)
            row.fill (level);
    };

    fill (1.0f);
    const auto full = tape();
    const auto mixFull = draw ([this] (juce::Graphics& g) { drawMix (g, s); });
    fill (7.5f);
    EXPECT_EQ (differingPixels (tape(), full, full.getBounds()), 0);
    EXPECT_EQ (differingPixels (draw ([this] (juce::Graphics& g) { drawMix (g, s); }), mixFull, full.getBounds()), 0);
    fill (0.5f);
    EXPECT_GT (differingPixels (tape(), full, full.getBounds()), 1000);
    fill (0.0f);
    const auto silent = tape();
    const auto mixSilent = draw ([this] (juce::Graphics& g) { drawMix (g, s); });

    // Full level: the columns reach 24 pixels above and below the centre line of lane 2 (y 411).
    EXPECT_NE (full.getPixelAt (560, 411 - 23), silent.getPixelAt (560, 411 - 23));
    EXPECT_NE (full.getPixelAt (560, 411 + 23), silent.getPixelAt (560, 411 + 23));
    // The MIX envelope's full level is y 296: its line is there and not a few pixels higher.
    for (int bus = 0; bus < 4; ++bus)
    {
        SCOPED_TRACE (bus);
        // x lies 120 pixels into each of the four bus panels, which start at 52 and are 298 apart;
        // row 292 stays unchanged, showing the envelope line is not drawn above 296.
        const int x = 52 + 298 * bus + 120;
        EXPECT_NE (mixFull.getPixelAt (x, 296), mixSilent.getPixelAt (x, 296));
        EXPECT_EQ (mixFull.getPixelAt (x, 292), mixSilent.getPixelAt (x, 292));
    }
}

// The inner edge of a reel's tape pack, found along a radius half-way between two spokes.
float packEdge (const juce::Image& image, float cx, float cy, float w, float angle)
{
    const auto well = juce::Colour (0xFF0A1117u);
    // Half-way between two spokes is a third of a turn from the reel angle, so the radius misses
    // the spokes.
    const float direction = angle + juce::MathConstants<float>::pi / 3.0f;
    // Walks outward from 0.3 w to 0.85 w in quarter-pixel steps and returns the first radius where
    // the pixel's channel sum exceeds the well colour's by more than 10, or -1 when no pixel along
    // the radius does.
    for (float r = 0.3f * w; r < 0.85f * w; r += 0.25f)
    {
        // x uses sin and y uses minus cos, so angle 0 points straight up and larger angles turn
        // clockwise on the screen.
        const auto c = image.getPixelAt ((int) std::floor (cx + r * std::sin (direction)), (int) std::floor (cy - r * std::cos (direction)));
        if ((c.getRed() + c.getGreen() + c.getBlue()) - (well.getRed() + well.getGreen() + well.getBlue()) > 10)
            return r;
    }
    return -1.0f;
}

TEST_F (PaintersTest, LeftPackGrowsAndRightPackShrinksTowardsTheLoopEnd)
{
    const juce::Rectangle<float> deck (930.0f, 220.0f, 300.0f, 292.0f);
    // With a 300 × 292 deck, w is min(0.235 × 292, 0.205 × 300) = min(68.62, 61.5) = 61.5 pixels;
    // the reel centres sit at 27 and 73 percent of the width and 105 pixels down.
    const float w = std::min (0.235f * 292.0f, 0.205f * 300.0f);
    const float cy = 220.0f + 105.0f, left = 930.0f + 0.27f * 300.0f, right = 930.0f + 0.73f * 300.0f;
    s.loopEnd = (int) (30.0 * rate);

    struct Edges
    {
        float left, right;
    };
    auto edgesAt = [&] (double position)
    {
        s.position = position;
        const auto image = draw ([&] (juce::Graphics& g) { drawReels (g, s, deck); });
        // The reels turn 1.4 radians per second of position, so the probe angle is recomputed for
        // each position to stay between spokes; at the 30 s loop end this is 42 radians.
        const auto angle = (float) (1.4 * position / rate);
        return Edges { packEdge (image, left, cy, w, angle), packEdge (image, right, cy, w, angle) };
    };

    const auto start = edgesAt (0.0);
    const auto middle = edgesAt (0.5 * s.loopEnd);
    const auto end = edgesAt ((double) s.loopEnd);

    // The pack begins at w (0.47 + 0.14 p) on the left and w (0.47 - 0.14 p) on the right.
    EXPECT_NEAR (start.left, 0.47f * w, 1.2f);
    EXPECT_NEAR (start.right, 0.47f * w, 1.2f);
    EXPECT_NEAR (end.left, 0.61f * w, 1.2f);
    EXPECT_NEAR (end.right, 0.33f * w, 1.2f);
    // Half-way through the loop p is 0.5, so each pack has moved 0.07 w, about 4.3 pixels, from
    // where it started.
    EXPECT_NEAR (middle.left - start.left, 0.07f * w, 1.0f);
    EXPECT_NEAR (start.right - middle.right, 0.07f * w, 1.0f);
}

// A plain discrete Fourier transform of the 256 samples for harmonics 1 to 48 (the constant term
// is skipped); out[m] is the magnitude of harmonic m + 1.
std::array<double, 48> directSum (const std::array<float, 256>& scope)
{
    std::array<double, 48> out {};
    for (int m = 0; m < 48; ++m)
    {
        double re = 0.0, im = 0.0;
        for (int n = 0; n < 256; ++n)
        {
            re += scope[(size_t) n] * std::cos (2.0 * juce::MathConstants<double>::pi * (m + 1) * n / 256.0);
            im -= scope[(size_t) n] * std::sin (2.0 * juce::MathConstants<double>::pi * (m + 1) * n / 256.0);
        }
        out[(size_t) m] = std::sqrt (re * re + im * im);
    }
    return out;
}

// The spectrum must match the direct sum in every bin within a tolerance of 1e-9 scaled by the
// bin's size; the seed 7 makes the noise case repeat exactly, and it only checks the match since
// no harmonic stands out.
TEST_F (PaintersTest, SpectrumMatchesTheDirectSumAndPeaksAtTheHarmonic)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    struct Case
    {
        const char* name;
        std::function<float (int)> signal;
        int tallest;   // harmonic, 0 when none stands out
    };
    const Case cases[] = {
        { "harmonic 5", [] (int n) { return 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 5 * n / 256.0); }, 5 },
        { "harmonic 17 on an offset", [] (int n) { return 0.3f + 0.5f * (float) std::cos (2.0 * juce::MathConstants<double>::pi * 17 * n / 256.0); }, 17 },
        { "harmonic 48 beside a weaker 3", [] (int n)
          { return 0.6f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 48 * n / 256.0)
                   + 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 3 * n / 256.0); }, 48 },
        { "noise", [&] (int) { return noise (random); }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (int n = 0; n < 256; ++n)
            s.scope[(size_t) n] = c.signal (n);

        const auto spectrum = scopeSpectrum (s.scope);
        const auto expected = directSum (s.scope);
        for (size_t m = 0; m < 48; ++m)
            EXPECT_NEAR (spectrum[m], expected[m], 1e-9 * (1.0 + expected[m]));

        if (c.tallest > 0)
        {
            // Bin 0 holds harmonic 1, so the tallest bin's index is the harmonic minus one; the
            // offset of 0.3 in the second case falls in the skipped constant term.
            EXPECT_EQ (std::max_element (spectrum.begin(), spectrum.end()) - spectrum.begin(), c.tallest - 1);
        }
    }
}

TEST_F (PaintersTest, SpectrumBarStandsAtTheHarmonicsColumn)
{
    s.sound = 1.0f;   // FM: accent 1
    s.scope.fill (0.0f);
    const auto quiet = draw ([this] (juce::Graphics& g) { drawSound (g, s); });
    // A sine of amplitude 0.2 at harmonic 5 over 256 samples has magnitude 0.2 × 256 / 2 = 25.6 in
    // that bin and none elsewhere.
    for (int n = 0; n < 256; ++n)
        s.scope[(size_t) n] = 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 5 * n / 256.0);
    const auto tone = draw ([this] (juce::Graphics& g) { drawSound (g, s); });

    // Magnitude 25.6 gives a bar 17.9 high over x 507..514 (bar 4); its neighbours stay flat.
    for (int m = 0; m < 48; ++m)
    {
        SCOPED_TRACE (m);
        // Bars are 11 pixels apart from x 463; three pixels in lands inside each bar, and only bar
        // 4 (harmonic 5) may change row 445.
        const int x = 463 + 11 * m + 3;
        EXPECT_EQ (tone.getPixelAt (x, 445) != quiet.getPixelAt (x, 445), m == 4);
        EXPECT_EQ (tone.getPixelAt (x, 440) != quiet.getPixelAt (x, 440), false);   // 25 at most: above 441 nothing
    }
}

TEST_F (PaintersTest, PlayHeadTurnsCoralWhileRecording)
{
    s.loopEnd = eightBars;
    // 352.5/704 of the loop puts the head 352.5 pixels right of x 208, at 560.5.
    s.position = 352.5 / 704.0 * eightBars;   // x 560.5: the 1.2 pixel line covers column 560
    for (bool recording : { false, true })
    {
        SCOPED_TRACE (recording ? "recording" : "playing");
        s.recording = recording;
        const auto image = tape();
        // The head is checked near the top and near the bottom of the lanes: accent 2 while
        // recording and accent 1 while only playing.
        EXPECT_TRUE (colourNear (image.getPixelAt (560, 254), look.accent[recording ? 2u : 1u], 1));
        EXPECT_TRUE (colourNear (image.getPixelAt (560, 380), look.accent[recording ? 2u : 1u], 1));
    }
}

TEST_F (PaintersTest, SequenceShowsTheGridOrThePitchPathByType)
{
    struct Case
    {
        float seqType;
        bool gridShown;
    };
    // The type is truncated, so values from 4 up to but not including 5 are SKETCH, which draws
    // the pitch path and returns false; 3.99 and 5.0 show the grid.
    for (const auto& c : { Case { 0.0f, true }, Case { 3.0f, true }, Case { 3.99f, true }, Case { 4.0f, false },
                           Case { 4.6f, false }, Case { 5.0f, true } })
    {
        SCOPED_TRACE (c.seqType);
        s.seqType = c.seqType;
        s.page = 3;
        // A fresh transparent image per case is enough, since only the returned flags are checked.
        juce::Image image (juce::Image::ARGB, 1280, 860, true);
        juce::Graphics g (image);
        EXPECT_EQ (drawSequence (g, s), c.gridShown);
        EXPECT_EQ (drawPage (g, s), c.gridShown);
    }

    // Every other page leaves the grid to setPage.
    for (int page : { 0, 1, 2, 4, 5, 6 })
    {
        s.page = page;
        s.seqType = 4.0f;
        juce::Image image (juce::Image::ARGB, 1280, 860, true);
        juce::Graphics g (image);
        EXPECT_TRUE (drawPage (g, s)) << page;
    }
}

TEST_F (PaintersTest, PitchPathFollowsTheMelodyNotes)
{
    s.seqType = 4.0f;
    struct Case
    {
        int note, y;
    };
    s.melodyNote.fill (0);
    // The empty clip leaves drawSequence nothing to paint, so none is the plain black picture from
    // draw for comparing rows off the line.
    const auto none = draw ([this] (juce::Graphics& g)
                            {
                                juce::Graphics::ScopedSaveState keep (g);
                                g.reduceClipRegion (0, 0, 0, 0);   // nothing: the reference is the bare image
                                drawSequence (g, s);
                            });
    // Notes 36 to 84 map to rows 495 to 275, 110 rows per 24 semitones (60 sits at 385), and notes
    // outside that range are clamped to the nearest end.
    for (const auto& c : { Case { 36, 495 }, Case { 60, 385 }, Case { 84, 275 }, Case { 20, 495 }, Case { 100, 275 } })
    {
        SCOPED_TRACE (c.note);
        s.melodyNote.fill (c.note);
        const auto image = draw ([this] (juce::Graphics& g) { drawSequence (g, s); });
        EXPECT_TRUE (colourNear (image.getPixelAt (600, c.y), look.accent[0], 1));   // 2 px line centred on row c.y
        // Rows 4 pixels above and below stay as in the bare picture, so the path line is thin and
        // sits on the expected row.
        EXPECT_EQ (image.getPixelAt (600, c.y - 4), none.getPixelAt (600, c.y - 4));
        EXPECT_EQ (image.getPixelAt (600, c.y + 4), none.getPixelAt (600, c.y + 4));
    }
}

// Caption boxes are 105 × 23 at x 52, one per row, 27 pixels apart from y 268; drumMode 0 draws
// the synth captions and 2 the kit ones.
TEST_F (PaintersTest, RowCaptionsFollowTheDrumModeAndTheMarkerTheBank)
{
    s.seqType = 0.0f;
    s.drumMode = 0.0f;
    const auto synth = draw ([this] (juce::Graphics& g) { drawSequence (g, s); });
    s.drumMode = 2.0f;
    const auto kit = draw ([this] (juce::Graphics& g) { drawSequence (g, s); });
    EXPECT_EQ (differingPixels (synth, kit, { 52, 268, 105, 23 }), 0);   // MELODY in both
    for (int r = 1; r < 9; ++r)
    {
        if (r != 7)   // OPEN HAT in both
        {
            EXPECT_GT (differingPixels (synth, kit, { 52, 268 + 27 * r, 105, 23 }), 0) << r;
        }
    }
    EXPECT_EQ (differingPixels (synth, kit, { 52, 268 + 27 * 7, 105, 23 }), 0);

    struct Case
    {
        int step, bank;
        bool marked;
    };
    // A step is marked only when it lies in the shown bank of 16: 37 is column 5 of bank 2, 32 is
    // column 0 of bank 2, 48 belongs to bank 3, and -1 is never marked.
    for (const auto& c : { Case { 37, 2, true }, Case { 37, 0, false }, Case { 32, 2, true }, Case { 48, 2, false },
                           Case { -1, 0, false } })
    {
        SCOPED_TRACE (juce::String (c.step) + " in bank " + juce::String (c.bank));
        s.sequenceStep = c.step;
        s.stepBank = c.bank;
        const auto image = draw ([this] (juce::Graphics& g) { drawSequence (g, s); });
        // Adding 16 before the second modulo keeps -1 at column 15 instead of a negative column.
        const int column = ((c.step % 16) + 16) % 16;
        const auto marker = image.getPixelAt (163 + 66 * column + 29, 265);
        if (c.marked)
            EXPECT_TRUE (colourNear (marker, look.accent[0], 1));
        else
            EXPECT_EQ (marker, juce::Colours::black);
    }
}
// Every array element gets its own value, so a copy from the wrong index or track shows up;
// statusLine and page are not part of the snapshot and must survive copyDisplay.
TEST_F (PaintersTest, StateTakesEveryDrawnFieldOfTheDisplaySnapshot)
{
    DisplaySnapshot display;
    display.playing = true;
    display.recording = true;
    display.armedTrack = 3;
    display.sequenceStep = 77;
    display.loopEnd = 123456;
    display.selectionStart = 1000;
    display.selectionEnd = 2000;
    display.position = 4321.5;
    display.sampleRate = 44100.0;
    display.tempo = 97.5;
    display.peakLeft = 0.25f;
    display.peakRight = 0.75f;
    for (size_t t = 0; t < 4; ++t)
        for (size_t c = 0; c < 320; ++c)
            display.overview[t][c] = (float) (t * 1000 + c) / 4000.0f;
    for (size_t n = 0; n < 256; ++n)
        display.scope[n] = (float) n / 256.0f - 0.5f;
    for (size_t k = 0; k < 128; ++k)
        display.melodyNote[k] = 36 + (int) (k % 49);

    s.statusLine = "kept";
    s.page = 5;
    s.copyDisplay (display);

    EXPECT_TRUE (s.playing);
    EXPECT_TRUE (s.recording);
    EXPECT_EQ (s.armedTrack, 3);
    EXPECT_EQ (s.sequenceStep, 77);
    EXPECT_EQ (s.loopEnd, 123456);
    EXPECT_EQ (s.selectionStart, 1000);
    EXPECT_EQ (s.selectionEnd, 2000);
    EXPECT_EQ (s.position, 4321.5);
    EXPECT_EQ (s.sampleRate, 44100.0);
    EXPECT_EQ (s.tempo, 97.5);
    EXPECT_EQ (s.peakLeft, 0.25f);
    EXPECT_EQ (s.peakRight, 0.75f);
    // ASSERT stops at the first bad element, so a broken copy reports one failure and not
    // thousands.
    for (size_t t = 0; t < 4; ++t)
        for (size_t c = 0; c < 320; ++c)
            ASSERT_EQ (s.overview[t][c], (float) (t * 1000 + c) / 4000.0f) << t << " " << c;
    for (size_t n = 0; n < 256; ++n)
        ASSERT_EQ (s.scope[n], (float) n / 256.0f - 0.5f) << n;
    for (size_t k = 0; k < 128; ++k)
        ASSERT_EQ (s.melodyNote[k], 36 + (int) (k % 49)) << k;
    EXPECT_EQ (s.statusLine, "kept");
    EXPECT_EQ (s.page, 5);
}
} // namespace
