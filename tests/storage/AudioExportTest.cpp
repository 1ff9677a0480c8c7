// Mix and stem export, and the WAV writer under them, read back with JUCE's reader.
#include "storage/AudioTestFiles.h"
#include "support/TestSupport.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>

using namespace audio_test_files;
using testing_support::makePreparedProcessor;
using testing_support::ScratchFolder;

namespace
{
// The rate the processor is prepared at, and the rate every exported file must declare.
constexpr double engineRate = 48000.0;
// One 24-bit step, plus the rounding of the equaliser's band split at 0 dB.
constexpr float exportTolerance = 3.0e-7f;

// A different tone on each track and channel, small enough that four of them never clip.
float tapeSample (int track, int channel, int frame)
{
    // The frequency grows with the track number, and the phase offsets separate tracks and
    // channels, so an export that swaps a track or a channel fails to match; the peak is 0.2.
    return 0.2f * (float) std::sin (0.001 * (frame + 1) * (track + 1) + 0.7 * channel + track);
}

// Master chain set to pass its input unchanged: no drive, echo, reverb, EQ or compression, full level.
void flattenMasterChain (TapeProcessor& p)
{
    for (const auto* id : { "drive", "delay", "reverb", "eqLow", "eqMid", "eqHigh", "compressor" })
        p.setParameter (id, 0.0f);
    p.setParameter ("master", 1.0f);
}

// Each test gets a processor prepared at 48 kHz with 512-sample blocks and its own scratch folder;
// SetUp fills all four tracks and sets a loop that straddles the end of the track vectors.
class AudioExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The loop runs past the end of the tracks' vectors, where the tape reads as silence.
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        auto& e = processor->engine;
        // The track vectors' length, read after preparation, marks where stored tape ends.
        vectorEnd = (int) e.tracks[0].left.size();
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < vectorEnd; ++i)
            {
                e.tracks[(std::size_t) t].left[(std::size_t) i] = tapeSample (t, 0, i);
                e.tracks[(std::size_t) t].right[(std::size_t) i] = tapeSample (t, 1, i);
            }
        // A loop from vectorEnd − 3000 to vectorEnd + 200 holds 3200 frames: 3000 of tone and 200
        // read from past the vectors.
        e.loopStart = vectorEnd - 3000;
        e.loopEnd = vectorEnd + 200;
    }

    // Must equal loopEnd − loopStart as set in SetUp.
    int loopFrames() const { return 3200; }

    // Frame i of the loop on track t, as the tape reads it.
    float tape (int t, int channel, int i) const
    {
        // Loop frame i is tape frame vectorEnd − 3000 + i, so loop frames 3000 to 3199 lie past
        // the vectors and are expected as 0.
        const auto frame = vectorEnd - 3000 + i;
        return frame < vectorEnd ? tapeSample (t, channel, frame) : 0.0f;
    }

    std::unique_ptr<TapeProcessor> processor = makePreparedProcessor (engineRate, 512);
    ScratchFolder scratch;
    int vectorEnd = 0;
};

using testing_support::FileSizeLimit;

} // namespace

TEST_F (AudioExport, MixIsTheTrackBalanceThroughTheMasterChain)
{
    struct Case
    {
        const char* name;
        std::array<float, 4> gain, pan;
        std::array<bool, 4> mute, solo;
        // fxType stays at 0 in every case but the last.
        int fxType = 0;
    };
    // In the fourth case tracks 0, 1 and 3 are soloed, but 3 is also muted, so only tracks 0 and 1
    // sound, and track 2 drops out for lacking a solo.
    const Case cases[] = {
        { "centred, unity", { 1, 1, 1, 1 }, { 0, 0, 0, 0 }, {}, {} },
        { "levels and hard pans", { 0.5f, 1.5f, 0.8f, 0.0f }, { 1, -1, 0.5f, -0.25f }, {}, {} },
        { "muted tracks drop out", { 1, 1, 1, 1 }, { 0, 0.3f, 0, 0 }, { false, true, false, true }, {} },
        { "solo wins over the rest, mute wins over solo", { 0.7f, 1.2f, 1, 1 }, { -0.5f, 0.2f, 0, 0 },
          { false, false, false, true }, { true, true, false, true } },
        { "a source-route device stays off", { 1, 1, 1, 1 }, { 0, 0, 0, 0 }, {}, {}, 3 },
    };

    // The master chain is flattened once. Every track's gain, pan, mute and solo is then set
    // afresh for each case, so no case inherits settings from the one before.
    flattenMasterChain (*processor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (int t = 0; t < 4; ++t)
        {
            const auto n = juce::String (t + 1);
            processor->setParameter ("gain" + n, c.gain[(std::size_t) t]);
            processor->setParameter ("pan" + n, c.pan[(std::size_t) t]);
            processor->setParameter ("mute" + n, c.mute[(std::size_t) t] ? 1.0f : 0.0f);
            processor->setParameter ("solo" + n, c.solo[(std::size_t) t] ? 1.0f : 0.0f);
        }
        processor->setParameter ("fxType", (float) c.fxType);
        // fxRoute is held at 0 in every case.
        processor->setParameter ("fxRoute", 0.0f);

        const auto file = scratch.file ("mix.wav");
        ASSERT_TRUE (processor->exportMix (file).wasOk());
        EXPECT_EQ (processor->statusText, "Exported stereo tape mix with master effects (one loop, forward at 1x)");

        const auto mix = readAudio (file);
        ASSERT_TRUE (mix.ok);
        EXPECT_EQ (mix.rate, engineRate);
        EXPECT_EQ (mix.bits, 24);
        EXPECT_EQ (mix.channels, 2);
        // The export is one loop, not the whole tape: exactly 3200 frames.
        ASSERT_EQ (mix.frames, loopFrames());

        const auto anySolo = std::find (c.solo.begin(), c.solo.end(), true) != c.solo.end();
        for (int i = 0; i < loopFrames(); ++i)
        {
            float left = 0.0f, right = 0.0f;
            for (std::size_t t = 0; t < 4; ++t)
            {
                if (c.mute[t] || (anySolo && ! c.solo[t]))
                    continue;
                // A balance control: only the side the track is panned away from is attenuated.
                left += c.gain[t] * (c.pan[t] > 0 ? 1 - c.pan[t] : 1) * tape ((int) t, 0, i);
                // With pan 0.5 the right keeps full level and the left is scaled by 0.5; with pan
                // −0.25 the left keeps full level and the right is scaled by 0.75.
                right += c.gain[t] * (c.pan[t] < 0 ? 1 + c.pan[t] : 1) * tape ((int) t, 1, i);
            }
            ASSERT_NEAR (mix.left[(std::size_t) i], left, exportTolerance) << "frame " << i;
            ASSERT_NEAR (mix.right[(std::size_t) i], right, exportTolerance) << "frame " << i;
        }
    }
}

TEST_F (AudioExport, AllTracksMutedGivesTheChainsResponseToSilence)
{
    // Default master settings: echo and reverb on, which silence must leave silent.
    for (int t = 1; t <= 4; ++t)
        processor->setParameter ("mute" + juce::String (t), 1.0f);

    // Nothing is flattened here. The check below is exact equality, so even the 24-bit tolerance
    // is not allowed: silence through the default chain must come out as exact zeros.
    const auto file = scratch.file ("silence.wav");
    ASSERT_TRUE (processor->exportMix (file).wasOk());

    const auto mix = readAudio (file);
    ASSERT_TRUE (mix.ok);
    ASSERT_EQ (mix.frames, loopFrames());
    for (int i = 0; i < loopFrames(); ++i)
    {
        ASSERT_EQ (mix.left[(std::size_t) i], 0.0f) << "frame " << i;
        ASSERT_EQ (mix.right[(std::size_t) i], 0.0f) << "frame " << i;
    }
}

TEST_F (AudioExport, MixWithEffectsStaysFiniteAndBounded)
{
    // Every effect is pushed hard, and each track gets gain 1.5, so the four tones alone could
    // reach 4 × 0.2 × 1.5 = 1.2 per channel before any boost.
    processor->setParameter ("drive", 1.0f);
    processor->setParameter ("delay", 1.0f);
    processor->setParameter ("feedback", 0.85f);
    processor->setParameter ("reverb", 1.0f);
    processor->setParameter ("eqLow", 12.0f);
    processor->setParameter ("fxRoute", 1.0f);
    processor->setParameter ("fxType", 5.0f);
    for (int t = 1; t <= 4; ++t)
        processor->setParameter ("gain" + juce::String (t), 1.5f);

    const auto file = scratch.file ("loud.wav");
    ASSERT_TRUE (processor->exportMix (file).wasOk());
    const auto mix = readAudio (file);
    ASSERT_EQ (mix.frames, loopFrames());

    float peak = 0.0f;
    for (std::size_t i = 0; i < mix.left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (mix.left[i]) && std::isfinite (mix.right[i]));
        peak = std::max ({ peak, std::abs (mix.left[i]), std::abs (mix.right[i]) });
    }
    // The peak must stay within full scale and also above 0.01, so a chain that silenced its
    // output would fail too.
    EXPECT_LE (peak, 1.0f);
    EXPECT_GT (peak, 0.01f);
}

TEST_F (AudioExport, StemsAreRawCopiesOfTheLoop)
{
    // Nothing of the mix settings may reach a stem.
    processor->setParameter ("gain2", 0.0f);
    processor->setParameter ("pan3", 1.0f);
    processor->setParameter ("mute4", 1.0f);
    processor->setParameter ("solo1", 1.0f);
    processor->setParameter ("master", 0.1f);

    // The target sits two levels below names that do not exist yet, so exportStems has to create
    // both folders.
    const auto folder = scratch.file ("new").getChildFile ("stems");
    ASSERT_TRUE (processor->exportStems (folder).wasOk());
    EXPECT_EQ (processor->statusText, "Exported four raw stereo stems");

    for (int t = 0; t < 4; ++t)
    {
        SCOPED_TRACE (t);
        // Stems are named one-based, Track-1.wav to Track-4.wav.
        const auto stem = readAudio (folder.getChildFile ("Track-" + juce::String (t + 1) + ".wav"));
        ASSERT_TRUE (stem.ok);
        EXPECT_EQ (stem.bits, 24);
        EXPECT_EQ (stem.rate, engineRate);
        ASSERT_EQ (stem.frames, loopFrames());
        for (int i = 0; i < loopFrames(); ++i)
        {
            // Each stem must equal the raw loop, whatever gain, pan, mute, solo and master
            // settings were made above.
            ASSERT_NEAR (stem.left[(std::size_t) i], tape (t, 0, i), exportTolerance) << "frame " << i;
            ASSERT_NEAR (stem.right[(std::size_t) i], tape (t, 1, i), exportTolerance) << "frame " << i;
        }
    }
}

TEST_F (AudioExport, StemsNeverOverwriteAnExistingStem)
{
    const auto occupied = scratch.file ("occupied");
    ASSERT_TRUE (occupied.createDirectory().wasOk());
    ASSERT_TRUE (occupied.getChildFile ("Track-3.wav").replaceWithText ("an earlier stem"));

    const auto status = processor->statusText;
    // A single existing Track-3.wav is enough to refuse the export: the status stays as it was,
    // the old stem keeps its text, and no other stem is written beside it.
    EXPECT_EQ (processor->exportStems (occupied).getErrorMessage(), juce::String ("Choose an empty folder to preserve existing stems."));
    EXPECT_EQ (processor->statusText, status);
    EXPECT_EQ (occupied.getChildFile ("Track-3.wav").loadFileAsString(), "an earlier stem");
    EXPECT_EQ (occupied.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // Other files, even a fifth "stem", do not stand in the way.
    const auto busy = scratch.file ("busy");
    ASSERT_TRUE (busy.createDirectory().wasOk());
    ASSERT_TRUE (busy.getChildFile ("notes.txt").replaceWithText ("keep"));
    ASSERT_TRUE (busy.getChildFile ("Track-5.wav").replaceWithText ("keep"));
    ASSERT_TRUE (processor->exportStems (busy).wasOk());
    // The four new stems next to notes.txt and Track-5.wav make six entries.
    EXPECT_EQ (busy.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 6);
    EXPECT_EQ (busy.getChildFile ("notes.txt").loadFileAsString(), "keep");

    const auto plainFile = scratch.file ("a file");
    ASSERT_TRUE (plainFile.replaceWithText ("not a folder"));
    // A plain file at the target path cannot become the stems folder.
    EXPECT_EQ (processor->exportStems (plainFile).getErrorMessage(), juce::String ("Cannot create stems folder"));
}

TEST_F (AudioExport, FailedWritesLeaveTheOldTargetIntact)
{
    const auto target = scratch.file ("mix.wav");
    ASSERT_TRUE (target.replaceWithText ("the mix from yesterday"));
    const auto status = processor->statusText;

    {
        // A 16 KiB cap per file is less than one export needs: 3200 frames × 2 channels × 3 bytes
        // is 19200 bytes of samples alone, so both writes run out of room. The cap ends with this
        // scope.
        const FileSizeLimit limit (16 * 1024);
        EXPECT_EQ (processor->exportMix (target).getErrorMessage(), juce::String ("WAV write failed"));
        EXPECT_EQ (processor->exportStems (scratch.file ("stems")).getErrorMessage(), juce::String ("WAV write failed"));
    }

    EXPECT_EQ (processor->statusText, status);
    EXPECT_EQ (target.loadFileAsString(), "the mix from yesterday");
    // No temporary file is left beside the target, and no partial stem in the folder.
    EXPECT_EQ (scratch.folder().getNumberOfChildFiles (juce::File::findFiles), 1);
    // The stems folder may have been created, but it must hold nothing.
    EXPECT_EQ (scratch.file ("stems").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (AudioWriteWav, RefusesWhatItCannotWriteCompletely)
{
    ScratchFolder scratch;
    qob::StereoBuffer buffer;
    // 1000 frames of 0.25 on both channels.
    buffer.resize (1000, 0.25f);

    const auto directoryTarget = scratch.file ("taken");
    // Creating inside.txt also creates the "taken" folder, so this target is a folder with
    // content.
    ASSERT_TRUE (directoryTarget.getChildFile ("inside.txt").create().wasOk());

    // 1000 frames of 24-bit stereo behind JUCE's header (about a hundred bytes, not 44): a file
    // that reaches the disk only when the stream closes, where a short write is reported by nobody.
    juce::MemoryBlock header;
    {
        // A writer given no frames leaves exactly JUCE's WAV header in the memory block once it is
        // destroyed at the end of this scope; the writer takes the stream it is handed.
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            new juce::MemoryOutputStream (header, false), 48000.0, 2, 24, {}, 0));
    }
    // The complete file is the header plus 1000 frames × 2 channels × 3 bytes, which is 6000 bytes
    // of samples.
    const auto wholeFile = (rlim_t) (header.getSize() + 6000);
    ASSERT_GT (header.getSize(), 44u + 12u);

    struct Case
    {
        const char* name;
        juce::File target;
        int frames;
        double rate;
        const char* error;
        rlim_t room = 0; // bytes a file may take on the disk, 0: no limit
    };
    // "more frames than the buffer" asks for 1001 of the buffer's 1000 frames. The last case
    // leaves the disk 12 bytes short, which is the two final stereo frames at 6 bytes each.
    const Case cases[] = {
        { "missing folder", scratch.file ("nowhere").getChildFile ("x.wav"), 1000, 48000.0, "Cannot write WAV" },
        { "no sample rate", scratch.file ("x.wav"), 1000, 0.0, "Cannot create WAV writer" },
        { "more frames than the buffer", scratch.file ("x.wav"), 1001, 48000.0, "WAV write failed" },
        { "target is a folder", directoryTarget, 1000, 48000.0, "Could not finish WAV" },
        { "disk full but for the last two frames", scratch.file ("x.wav"), 1000, 48000.0, "WAV write failed", wholeFile - 12 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::optional<FileSizeLimit> limit;
        // Only the last case sets a cap, and it is lifted right after the call, so it bounds
        // nothing but the write under test.
        if (c.room > 0)
            limit.emplace (c.room);
        EXPECT_EQ (TapeProcessor::writeWav (c.target, buffer, c.frames, c.rate).getErrorMessage(), juce::String (c.error));
        limit.reset();
        EXPECT_TRUE (directoryTarget.getChildFile ("inside.txt").existsAsFile());
        // After every failure the scratch folder holds no file: no partial x.wav and no temporary.
        // The taken folder is a directory, so it is not counted.
        EXPECT_EQ (scratch.folder().getNumberOfChildFiles (juce::File::findFiles), 0);
    }

    const auto good = scratch.file ("good.wav");
    // Writing 600 frames, fewer than the buffer holds, at 44.1 kHz: the file must declare that
    // rate and end after frame 599.
    ASSERT_TRUE (TapeProcessor::writeWav (good, buffer, 600, 44100.0).wasOk());
    const auto read = readAudio (good);
    EXPECT_EQ (read.frames, 600);
    EXPECT_EQ (read.rate, 44100.0);
    EXPECT_NEAR (read.left[599], 0.25f, exportTolerance);
}
