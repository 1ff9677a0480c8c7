// The texts the window computes: clocks, levels, the lamp, lane and reel captions, and names
// chosen by parameter values.
#include "editor/PaintTexts.h"

#include <gtest/gtest.h>

#include <limits>

using namespace painters;

namespace
{
// Each case gives a position in frames and a rate, and the text shows position divided by rate as
// minutes, seconds and cut tenths: 125.37 s is 2 min 5.37 s, so "02:05.3". Minutes are not capped
// at two digits (6000 s is "100:00.0"), a rate of 0 turns 4800 frames into 4800 s, or 80 minutes,
// and negative or NaN positions show zero.
TEST (PaintTexts, CounterShowsMinutesSecondsAndTenths)
{
    struct Case
    {
        double position, rate;
        const char* text;
    };
    const Case cases[] = {
        { 125.37 * 48000.0, 48000.0, "02:05.3" },
        { 0.0, 48000.0, "00:00.0" },
        { 59.99 * 44100.0, 44100.0, "00:59.9" },   // tenths are cut, never rounded up
        { 60.0 * 96000.0, 96000.0, "01:00.0" },
        { 360.0 * 48000.0, 48000.0, "06:00.0" },
        { 6000.0 * 48000.0, 48000.0, "100:00.0" },
        { 4800.0, 0.0, "80:00.0" },                 // a rate of 0 counts as 1
        { -100.0, 48000.0, "00:00.0" },
        { std::numeric_limits<double>::quiet_NaN(), 48000.0, "00:00.0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (counterText (c.position, c.rate), juce::String (c.text));
    }
}

// The text is the gain in decibels to one decimal, so 0.5 gives -6.0 and 2.0 gives 6.0. Gains of
// 0.0001 (-80 dB) and below, negative gains and NaN all read "-inf dB", while 0.00011 just above
// that still shows -79.2; 0.99999 reads "0.0 dB", not "-0.0 dB".
TEST (PaintTexts, GainShowsDecibelsWithOneDecimal)
{
    struct Case
    {
        float gain;
        const char* text;
    };
    const Case cases[] = {
        { 1.0f, "0.0 dB" },      { 0.5f, "-6.0 dB" },    { 0.0f, "-inf dB" },    { 2.0f, "6.0 dB" },
        { 0.0001f, "-inf dB" },  { 0.00011f, "-79.2 dB" }, { 0.99999f, "0.0 dB" }, { -1.0f, "-inf dB" },
        { std::numeric_limits<float>::quiet_NaN(), "-inf dB" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gain);
        EXPECT_EQ (gainText (c.gain), juce::String (c.text));
    }
}

// Seconds are cut to whole seconds, not rounded (59.9 is "00:59"), 95 s is 1 min 35 s, and a
// negative time reads "00:00".
TEST (PaintTexts, AlbumClockShowsWholeMinutesAndSeconds)
{
    struct Case
    {
        double seconds;
        const char* text;
    };
    for (const auto& c : { Case { 0.0, "00:00" }, Case { 59.9, "00:59" }, Case { 95.0, "01:35" },
                           Case { 1800.0, "30:00" }, Case { -3.0, "00:00" } })
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (albumClockText (c.seconds), juce::String (c.text));
    }
}

// Recording wins over playing in the lamp text, and the armed track is shown one-based with two
// digits (armed 1 is "TRACK 02"); the stopped text ignores the armed track.
TEST (PaintTexts, LampAndLaneCaptionsFollowTheTransport)
{
    struct Case
    {
        bool playing, recording;
        int armed;
        const char* lamp;
    };
    for (const auto& c : { Case { false, true, 1, "OVERDUB / TRACK 02" }, Case { true, true, 3, "OVERDUB / TRACK 04" },
                           Case { true, false, 0, "TAPE RUNNING" }, Case { false, false, 2, "TRANSPORT STOPPED" } })
    {
        SCOPED_TRACE (c.lamp);
        EXPECT_EQ (lampText (c.playing, c.recording, c.armed), juce::String (c.lamp));
    }

    // A lane whose first argument matches the armed track in the second reads REC or ARMED by the
    // recording flag; any other lane reads "STEREO / TAPE" either way.
    EXPECT_EQ (laneLabel (1, 1, true), "REC / OVERDUB");
    EXPECT_EQ (laneLabel (1, 1, false), "ARMED / STEREO");
    EXPECT_EQ (laneLabel (0, 1, true), "STEREO / TAPE");
    EXPECT_EQ (laneLabel (3, 1, false), "STEREO / TAPE");
}

TEST (PaintTexts, ReelCaptionsShowLoopSecondsAndSpeed)
{
    // 768000 frames at 48 kHz is 16 s; a single frame rounds down to "0.0" at one decimal.
    EXPECT_EQ (loopSecondsText (768000, 48000.0), "16.0");
    EXPECT_EQ (loopSecondsText (1, 48000.0), "0.0");
    // A negative speed is shown with its sign and two decimals while not recording.
    EXPECT_EQ (speedCaption (-0.5f, false), "SECONDS / -0.50x");
    EXPECT_EQ (speedCaption (-0.5f, true), "SECONDS / 1.00x");   // recording always runs forward at 1
    EXPECT_EQ (speedCaption (1.0f, false), "SECONDS / 1.00x");
}

// The value is truncated towards zero and clamped to [0, count - 1]: 4.9 picks 4, 99 picks the
// last of 13 (12), -2 picks 0, 8.0 of 8 picks 7, and NaN picks 0.
TEST (PaintTexts, NamesAreChosenByTruncatedClampedValues)
{
    struct Case
    {
        float value;
        int count, index;
    };
    for (const auto& c : { Case { 4.9f, 13, 4 }, Case { 12.0f, 13, 12 }, Case { 99.0f, 13, 12 }, Case { -2.0f, 13, 0 },
                           Case { 7.5f, 8, 7 }, Case { 8.0f, 8, 7 }, Case { 5.99f, 6, 5 },
                           Case { std::numeric_limits<float>::quiet_NaN(), 6, 0 } })
    {
        SCOPED_TRACE (c.value);
        EXPECT_EQ (choiceIndex (c.value, c.count), c.index);
    }

    // Names are looked up by the index that choiceIndex yields; index 4 of the sequencers is
    // SKETCH, which ViewMapping's isSketch matches.
    EXPECT_STREQ (engineName (10), "DUAL ENVELOPE");
    EXPECT_STREQ (engineName (12), "DNA");
    EXPECT_STREQ (effectName (7), "SIDEBAND DELAY");
    EXPECT_STREQ (sequencerName (4), "SKETCH");
    EXPECT_STREQ (sequencerName (5), "ARPEGGIO");
}

// All nine rows are checked in both modes; rows 0 (MELODY) and 7 (OPEN HAT) read the same in both,
// which the SEQUENCE picture test relies on.
TEST (PaintTexts, StepRowCaptionsSwitchWithTheDrumMode)
{
    const char* synth[] = { "MELODY", "KICK", "SNARE", "HI HAT", "CLAP", "LOW KICK", "RIM SNARE", "OPEN HAT", "DUST CLAP" };
    const char* kit[] = { "MELODY", "CIRCUIT KICK", "BERG SNARE", "CLOSED HAT", "COPPER CLAP",
                          "BACKROOM KICK", "MOLECULE PERC", "OPEN HAT", "CINCH CYMBAL" };
    for (int r = 0; r < 9; ++r)
    {
        SCOPED_TRACE (r);
        EXPECT_STREQ (stepRowCaption (r, false), synth[r]);
        EXPECT_STREQ (stepRowCaption (r, true), kit[r]);
    }
}
} // namespace
