// The demo song rendered onto the tape: length, arrangement, bounds, and that it is one function
// of time whatever the rate.
#include "engine/Demo.h"
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
// Renders the demo song with loadDemo and checks it against a reference worked out from the song's
// formulas. SetUpTestSuite loads the demo once at 48 kHz and once at 44.1 kHz, into engines with
// non-default tempo, position, loop start and sequence step, so the tests can see loadDemo reset
// them; after that the tests only read the renders. Reference::at rebuilds the eight channels,
// left and right of tracks 0 to 3 (drums, bass, chords, lead), at any frame. Other tests check
// length, fades, entry points and agreement between the two rates. spb is seconds per beat at 112
// bpm, 60 / 112.
constexpr double spb = 0.5357142857142857;
constexpr double pi = 3.14159265358979323846;

// The song evaluated literally, one frame at a time, straight from its definition: every sine
// and exponential called directly. The render must agree with it to float resolution.
struct Reference
{
    double rate;
    int frames;

    // Maps a frame index to noise in [-1, 1]: the xor of the two 16-bit halves is 0 to 65535,
    // which is divided by 32767.5 and then 1 is taken away.
    static float h (std::uint32_t k)
    {
        std::uint32_t y = k ^ (k >> 16);
        y *= 0x7feb352du;
        y ^= y >> 15;
        y *= 0x846ca68bu;
        return static_cast<float> ((y & 0xffffu) ^ (y >> 16)) / 32767.5f - 1.0f;
    }

    // Angular frequency of a MIDI note; note 69 gives 2 pi times 440.
    static double w (int note) { return 2.0 * pi * 440.0 * std::pow (2.0, (note - 69) / 12.0); }

    // The latest mark not after x; for example marks {0, 1.5, 2, 3.5} and x = 2.7 give 2.0. x is
    // never below 0 here, so the 0 mark always qualifies.
    static double largestAtOrBelow (std::initializer_list<double> marks, double x)
    {
        double best = 0.0;
        for (const auto m : marks)
            if (m <= x)
                best = std::max (best, m);
        return best;
    }

    // u is the eighth-note index, and s steps back to the latest eighth at position 0, 3, 4 or 6
    // within its bar, where notes start. For example b = 17.3 gives u = 34, then s goes to 33 and
    // then 32, whose position in its bar is 0, so the note started at beat 16.
    static void lead (double b, double amplitude, bool opposite, double& l, double& r)
    {
        static const int roots[4] = { 33, 29, 36, 31 };
        static const int table[8] = { 7, 14, 12, 15, 7, 9, 3, 0 };
        const int u = (int) (2.0 * b);
        int s = u;
        while (s % 8 != 0 && s % 8 != 3 && s % 8 != 4 && s % 8 != 6)
            --s;
        // s / 8 is the bar, and every two bars move on one of four blocks, the same as block in
        // at().
        const int block = ((int) (s / 2.0 / 4.0) / 2) % 4;
        int interval = table[s % 8];
        // Outside the first block, the notes at positions 3 and 6 are raised one semitone.
        if (block != 0 && (s % 8 == 3 || s % 8 == 6))
            interval += 1;
        const double omega = w (roots[block] + 36 + interval);
        // lt is the time in seconds since the note started, so both envelopes restart at each
        // note.
        const double lt = (b - s / 2.0) * spb;
        const double voice = (1.0 - std::exp (-600.0 * lt)) * std::exp (-12.0 * lt)
                           * (std::sin (omega * lt) + 0.32 * std::sin (2.003 * omega * lt));
        // The pan alternates with each note; opposite flips it, for the first echo.
        double p = s % 2 == 0 ? 0.35 : -0.35;
        if (opposite)
            p = -p;
        l += (1.0 - p) * amplitude * voice;
        r += (1.0 + p) * amplitude * voice;
    }

    // Left and right of tracks 1 to 4 at frame i.
    std::array<double, 8> at (int i) const
    {
        static const int roots[4] = { 33, 29, 36, 31 };
        static const int chords[4][4] = { { 0, 3, 7, 14 }, { 0, 4, 7, 11 }, { 0, 4, 7, 14 }, { 0, 4, 7, 9 } };

        // t is seconds, b is beats, and a bar is four beats; block moves through the four roots
        // every two bars.
        const double t = i / rate;
        const double b = t / spb;
        const int bar = (int) (b / 4.0);
        const double beat = std::fmod (b, 4.0);
        const int block = (bar / 2) % 4;
        const int root = roots[block];
        // Two noise streams built from different offsets and strides of the frame index.
        const double noise1 = h ((std::uint32_t) i + 79225u);
        const double noise2 = h (619825u + 3u * (std::uint32_t) i);

        // The kick hits at beats 0, 1.5, 2 and 3.5, and the eighth bar of every eight adds one at
        // 3.75.
        double kb = largestAtOrBelow ({ 0.0, 1.5, 2.0, 3.5 }, beat);
        if (bar % 8 == 7 && beat >= 3.75)
            kb = 3.75;
        const double kt = (beat - kb) * spb;
        // The phase term 2.7 * (1 - exp(-35 kt)) gives a falling pitch sweep on top of 48 Hz.
        double kick = std::sin (2.0 * pi * (2.7 * (1.0 - std::exp (-35.0 * kt)) + 48.0 * kt)) * std::exp (-16.0 * kt) * 0.42;

        // fmod(b + 1, 2) is zero at beats 1 and 3, so the snare restarts there.
        const double st = std::fmod (b + 1.0, 2.0) * spb;
        double snare = std::exp (-24.0 * st) * (0.25 * std::sin (2.0 * pi * 184.0 * st) + 0.75 * noise1) * 0.22;
        // In bars 7 and 15, after beat 3, an extra hit restarts every quarter beat; bar 0 has no
        // snare at all.
        if ((bar == 7 || bar == 15) && beat > 3.0)
            snare += std::exp (-45.0 * std::fmod (b, 0.25) * spb) * noise1 * 0.1;
        if (bar == 0)
            snare = 0.0;

        const double ht = std::fmod (b, 0.5) * spb;
        // The hat restarts every eighth, and odd eighths are played at 0.68.
        double hat = ((int) (2.0 * b) % 2 == 1 ? 0.68 : 1.0) * std::exp (-85.0 * ht) * noise2 * 0.064;
        const double ot = std::fmod (b + 0.5, 4.0) * spb;
        // The open hat restarts where fmod(b + 0.5, 4) is 0, which is beat 3.5 of each bar.
        const double open = std::exp (-15.0 * ot) * noise2 * 0.04;

        double bass = 0.0;
        // The bass starts at bar 2, beat 8, which BassEntersAtBarTwoAndLeadAtBarFour checks.
        if (bar >= 2)
        {
            const double bb = largestAtOrBelow ({ 0.0, 1.5, 2.5, 3.5 }, beat);
            const double bt = (beat - bb) * spb;
            // At beat 3.5 of odd bars the note is an octave up.
            const double omega = w (root + (bb == 3.5 && bar % 2 == 1 ? 12 : 0));
            bass = (1.0 - std::exp (-220.0 * bt)) * std::exp (-8.0 * bt)
                 * (std::sin (omega * t) + 0.22 * std::sin (2.0 * omega * t) + 0.1 * std::sin (3.0 * omega * t)) * 0.18;
        }

        const double cs = std::fmod (b, 8.0) * spb;
        // The chord envelope restarts every 8 beats; tail falls from 1 to 0 over the last 0.25 s
        // of each block, and the last factor ducks the chords by up to 25% after each kick.
        const double tail = std::min ((8.0 - std::fmod (b, 8.0)) * spb * 4.0, 1.0);
        const double env = std::exp (-0.16 * cs) * (1.0 - std::exp (-4.0 * cs)) * tail * (1.0 - 0.25 * std::exp (-20.0 * kt));
        double chordsL = 0.0, chordsR = 0.0;
        for (const int interval : chords[block])
        {
            const double omega = w (root + 24 + interval);
            chordsL += 0.034 * (std::sin (omega * t) + 0.16 * std::sin (2.0 * omega * t));
            // The right channel is slightly detuned, giving a stereo spread.
            chordsR += 0.034 * (std::sin (1.0015 * omega * t) + 0.16 * std::sin (1.998 * omega * t));
        }
        chordsL *= env;
        chordsR *= env;

        double leadL = 0.0, leadR = 0.0;
        // The lead starts at beat 16 (bar 4), with echoes 0.75 and 1.5 beats later at lower
        // levels, the first one panned the other way.
        if (b >= 16.0)
            lead (b, 0.105, false, leadL, leadR);
        if (b - 0.75 >= 16.0)
            lead (b - 0.75, 0.039, true, leadL, leadR);
        if (b - 1.5 >= 16.0)
            lead (b - 1.5, 0.017, false, leadL, leadR);

        // Bars 8 and 9 are a breakdown: no kick, and the other drums and the bass turned down.
        if (bar == 8 || bar == 9)
        {
            kick = 0.0;
            snare *= 0.1;
            hat *= 0.4;
            bass *= 0.6;
        }

        // Fades in over 6 ms from frame 0 and out over 25 ms, reaching exactly 0 at the last
        // frame, frames - 1.
        const double g = std::min (i / (rate * 0.006), 1.0) * std::min ((frames - 1 - i) / (rate * 0.025), 1.0);
        return { g * (hat + kick + snare + 0.55 * open), g * (open + kick + 0.94 * snare + 0.72 * hat),
                 g * bass, g * bass * 0.96, g * chordsL, g * chordsR, g * leadL, g * leadR };
    }
};

// Channel c is track c / 2, left when c is even and right when it is odd.
float channel (const qob::Engine& engine, int c, int i)
{
    const auto& track = engine.tracks[(std::size_t) (c / 2)];
    return (c % 2 == 0 ? track.left : track.right)[(std::size_t) i];
}

// The first frame at or after the given beat; for example 48000 Hz and 8 beats give
// ceil(205714.29) = 205715.
int framesBefore (double rate, double beats) { return static_cast<int> (std::ceil (rate * spb * beats)); }

// One render per rate, shared by the tests that only read it.
class DemoSong : public ::testing::Test
{
protected:
    // The non-default tempo, position, loop start and step are there to be overwritten by
    // loadDemo, which the length test then checks.
    static void SetUpTestSuite()
    {
        for (const auto rate : { 48000.0, 44100.0 })
        {
            auto engine = std::make_unique<qob::Engine>();
            engine->prepare (rate, 360.0);
            engine->tempo = 120.0;
            engine->position = 1234.0;
            engine->loopStart = 500;
            engine->sequenceStep = 3;
            // loaded keeps loadDemo's result for each rate, in the same order as rendered.
            loaded.push_back (qob::loadDemo (*engine));
            rendered.push_back (std::move (engine));
        }
    }

    static void TearDownTestSuite() { rendered.clear(); }

    static const qob::Engine& at48() { return *rendered[0]; }
    static const qob::Engine& at44() { return *rendered[1]; }

    static inline std::vector<std::unique_ptr<qob::Engine>> rendered;
    static inline std::vector<bool> loaded;
};
} // namespace

TEST_F (DemoSong, SixteenBarsAtOneHundredAndTwelveBeatsPerMinute)
{
    struct LengthCase
    {
        const qob::Engine& engine;
        int frames;
    };
    // 64 beats times spb is about 34.29 s; at 44.1 kHz that is exactly 1512000 frames.
    const LengthCase cases[] = { { at48(), 1645714 }, { at44(), 1512000 } };

    for (std::size_t k = 0; k < 2; ++k)
    {
        const auto& c = cases[k];
        SCOPED_TRACE (c.engine.sampleRate);
        EXPECT_TRUE (loaded[k]);
        EXPECT_EQ (c.engine.loopStart, 0);
        EXPECT_EQ (c.engine.loopEnd, c.frames);
        EXPECT_EQ (c.engine.tempo, 112.0);
        EXPECT_EQ (c.engine.position, 0.0);
        EXPECT_EQ (c.engine.sequenceStep, -1);
        for (const auto used : c.engine.trackLength)
            EXPECT_EQ (used, c.frames);
        for (const auto& track : c.engine.tracks)
            EXPECT_GE (track.left.size(), (std::size_t) c.frames);
        EXPECT_EQ (c.engine.undoTarget, -1); // the demo takes no snapshot
    }

    // A tape shorter than the song holds as much of it as fits.
    auto small = std::make_unique<qob::Engine>();
    small->prepare (1000.0, 10.0);
    ASSERT_TRUE (qob::loadDemo (*small));
    EXPECT_EQ (small->loopEnd, 10000);
    EXPECT_EQ (small->trackLength[2], 10000);
    EXPECT_EQ (small->tracks[2].left.size(), 10000u);
}

TEST_F (DemoSong, FadesInFromAndOutToSilenceAndStaysBounded)
{
    for (const auto* engine : { &at48(), &at44() })
    {
        SCOPED_TRACE (engine->sampleRate);
        const auto last = engine->loopEnd - 1;
        for (int c = 0; c < 8; ++c)
        {
            SCOPED_TRACE (c);
            // The fades make the first and last frames exactly zero on every channel.
            EXPECT_EQ (channel (*engine, c, 0), 0.0f);
            EXPECT_EQ (channel (*engine, c, last), 0.0f);

            float peak = 0.0f;
            for (int i = 0; i <= last; ++i)
            {
                const auto x = channel (*engine, c, i);
                ASSERT_TRUE (std::isfinite (x)) << "frame " << i;
                peak = std::max (peak, std::abs (x));
            }
            EXPECT_LT (peak, 1.0f);
            EXPECT_GT (peak, 0.01f);
        }
    }
}

TEST_F (DemoSong, BassEntersAtBarTwoAndLeadAtBarFour)
{
    struct EntryCase
    {
        const char* what;
        int track;
        double firstBeat;
    };
    // Drums and chords start at beat 0, so for them the silence loop runs no frames and only the
    // first-bar level is checked.
    const EntryCase cases[] = { { "bass", 1, 8.0 }, { "lead", 3, 16.0 }, { "drums", 0, 0.0 }, { "chords", 2, 0.0 } };

    for (const auto* engine : { &at48(), &at44() })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + " at " + std::to_string (engine->sampleRate));
            const auto rate = engine->sampleRate;
            const auto entry = framesBefore (rate, c.firstBeat);
            const auto& track = engine->tracks[(std::size_t) c.track];

            for (int i = 0; i < entry; ++i)
            {
                ASSERT_EQ (track.left[(std::size_t) i], 0.0f) << "frame " << i;
                ASSERT_EQ (track.right[(std::size_t) i], 0.0f) << "frame " << i;
            }

            float firstBar = 0.0f;
            for (int i = entry; i < entry + framesBefore (rate, 4.0); ++i)
                firstBar = std::max (firstBar, std::abs (track.left[(std::size_t) i]));
            EXPECT_GT (firstBar, 0.02f);
        }
}

TEST_F (DemoSong, MatchesTheSongsDefinitionFrameByFrame)
{
    for (const auto* engine : { &at48(), &at44() })
    {
        SCOPED_TRACE (engine->sampleRate);
        // The reference takes the frame count because its fade-out ends at the last frame.
        const Reference reference { engine->sampleRate, engine->loopEnd };

        // A stride through the whole song, plus the frames around every eighth note, where notes,
        // hits and envelopes restart.
        std::vector<int> frames;
        // Every 409th frame across the song.
        for (int i = 0; i < engine->loopEnd; i += 409)
            frames.push_back (i);
        for (int eighth = 1; eighth < 128; ++eighth)
        {
            // Eighth k starts at k * 0.5 * spb seconds; the frame at or after it and two frames
            // either side are checked, 5 frames for each of 127 edges.
            const auto edge = static_cast<int> (std::ceil (eighth * 0.5 * spb * engine->sampleRate));
            for (int d = -2; d <= 2; ++d)
                frames.push_back (edge + d);
        }
        // The last five frames cover the end of the fade-out.
        for (int i = engine->loopEnd - 5; i < engine->loopEnd; ++i)
            frames.push_back (i);

        for (const auto i : frames)
        {
            const auto expected = reference.at (i);
            for (int c = 0; c < 8; ++c)
                ASSERT_NEAR (channel (*engine, c, i), expected[(std::size_t) c], 2.0e-6) << "frame " << i << " channel " << c;
        }
    }
}

TEST_F (DemoSong, IsTheSameSongAtEveryRate)
{
    // 44.1 kHz and 48 kHz share a frame every 1/300 s: at those instants everything but the
    // drums' noise is the same function of time. Everywhere else, linear interpolation of the
    // 44.1 kHz render lands on the 48 kHz one within its error for these partials.
    const auto& fine = at48();
    const auto& coarse = at44();
    const auto endSeconds = 34.2; // before the fade-out, whose start depends on the frame count

    // Channels 0 and 1, the drums, are left out because their noise is drawn per frame and differs
    // between rates.
    for (int c = 2; c < 8; ++c)
    {
        SCOPED_TRACE (c);
        // 48000 / 300 = 160 and 44100 / 300 = 147, so frames 160k and 147k fall at the same
        // instant.
        for (int k = 0; k < static_cast<int> (endSeconds * 300.0); ++k)
            ASSERT_NEAR (channel (fine, c, 160 * k), channel (coarse, c, 147 * k), 1.0e-6) << "at " << k / 300.0 << " s";

        double worst = 0.0, sum = 0.0;
        int count = 0;
        for (int i = 0; i < static_cast<int> (endSeconds * 48000.0); i += 7)
        {
            // x is where 48 kHz frame i falls in 44.1 kHz frames; j and f split it into a whole
            // frame and a fraction.
            const auto x = i * (44100.0 / 48000.0);
            const auto j = static_cast<int> (x);
            const auto f = x - j;
            const auto between = (1.0 - f) * channel (coarse, c, j) + f * channel (coarse, c, j + 1);
            const auto error = std::abs (channel (fine, c, i) - between);
            worst = std::max (worst, error);
            sum += error;
            ++count;
        }
        // Note starts and kick ducking are steps, which interpolation cannot follow for one frame;
        // elsewhere the error is that of linear interpolation of partials up to 2.2 kHz.
        EXPECT_LT (sum / count, 1.0e-4);
        EXPECT_LT (worst, 0.05);
    }

    // The drums' noise is drawn per frame, but their level follows the same time line bar by bar.
    for (int bar = 0; bar < 16; ++bar)
    {
        SCOPED_TRACE (bar);
        const auto energy = [bar] (const qob::Engine& e)
        {
            const auto from = framesBefore (e.sampleRate, 4.0 * bar);
            // The last bar is cut at loopEnd.
            const auto to = std::min (framesBefore (e.sampleRate, 4.0 * (bar + 1)), e.loopEnd);
            double sum = 0.0;
            for (int i = from; i < to; ++i)
                sum += (double) channel (e, 0, i) * channel (e, 0, i);
            return std::sqrt (sum / (to - from));
        };
        // The bar's RMS on the left drum channel must agree within 3% between the rates.
        EXPECT_NEAR (energy (coarse) / energy (fine), 1.0, 0.03);
    }
}

TEST (DemoSongLoad, RefusedOnATapeWithAnyRecordedFrameOrBeforePreparation)
{
    for (int track = 0; track < 4; ++track)
    {
        SCOPED_TRACE (track);
        auto engine = std::make_unique<qob::Engine>();
        engine->prepare (48000.0, 360.0);
        engine->tracks[(std::size_t) track].left[0] = 0.5f;
        engine->trackLength[(std::size_t) track] = 1;
        engine->tempo = 97.0;

        // Checks that a refused load changes nothing: the recorded sample, the other tracks, the
        // loop end and the tempo all stay as they were.
        EXPECT_FALSE (qob::loadDemo (*engine));
        EXPECT_EQ (engine->tracks[(std::size_t) track].left[0], 0.5f);
        // A frame well inside the next track must still be silent.
        EXPECT_EQ (engine->tracks[(std::size_t) ((track + 1) % 4)].left[20000], 0.0f);
        EXPECT_EQ (engine->loopEnd, 768000);
        EXPECT_EQ (engine->tempo, 97.0);
    }

    auto unprepared = std::make_unique<qob::Engine>();
    EXPECT_FALSE (qob::loadDemo (*unprepared));
    // An unprepared engine has no track storage, and it must be left that way.
    EXPECT_TRUE (unprepared->tracks[0].empty());
}
