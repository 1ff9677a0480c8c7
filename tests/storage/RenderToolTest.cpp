// The headless renderer, run as a separate program the way a script or a CI job would run it.
#include "storage/AudioTestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#ifdef VARIRAD_RENDER_BINARY

using namespace audio_test_files;
using testing_support::ScratchFolder;

namespace
{
// Runs the headless renderer as a child process and judges it only by its exit code, its printed
// output and the WAV it leaves behind. The tests cover a demo render checked for format, length
// and peak, a saved project whose loop is rendered at two rates and compared frame by frame, and a
// table of bad invocations. The fixture sets the config home before each test, so every render the
// test starts inherits its scratch folder. render passes the arguments with a limit of 60000 and
// returns the exit code and the output together.
testing_support::ProgramRun render (const juce::StringArray& arguments)
{
    return testing_support::runProgram (VARIRAD_RENDER_BINARY, arguments, 60000);
}

class RenderTool : public ::testing::Test
{
protected:
    // The renderer builds a whole processor; keep its album folder away from the real one.
    void SetUp() override { setenv ("XDG_CONFIG_HOME", scratch.folder().getFullPathName().toRawUTF8(), 1); }

    ScratchFolder scratch;
};
} // namespace

TEST_F (RenderTool, RendersTheDemoSongAt48k)
{
    const auto out = scratch.file ("demo.wav");
    // The renderer prints the path it wrote, and the test checks it, so a run that wrote somewhere
    // else still fails.
    const auto run = render ({ "--demo", "--rate", "48000", "--out", out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains (out.getFullPathName())) << run.output;

    const auto wav = readAudio (out);
    ASSERT_TRUE (wav.ok);
    EXPECT_EQ (wav.rate, 48000.0);
    EXPECT_EQ (wav.bits, 24);
    EXPECT_EQ (wav.channels, 2);
    // 16 bars of 4 beats is 64 beats; 64 × 60 / 112 s × 48000 is about 1645714.3, and the file
    // holds the whole part.
    EXPECT_EQ (wav.frames, 1645714); // sixteen bars at 112 BPM

    // The peak is taken over both channels: above 0.05 proves the render is not silent, and at
    // most 1.0 proves it stayed within full scale.
    float peak = 0.0f;
    for (std::size_t i = 0; i < wav.left.size(); ++i)
        peak = std::max ({ peak, std::abs (wav.left[i]), std::abs (wav.right[i]) });
    EXPECT_GT (peak, 0.05f);
    EXPECT_LE (peak, 1.0f);
}

TEST_F (RenderTool, RendersTheLoopOfAProjectAtTheChosenRate)
{
    // A project whose loop holds a known tone on track 1, with a master chain that passes it unchanged.
    const auto project = scratch.file ("tone.varirad");
    {
        // The project is prepared at 48 kHz. Every effect and EQ parameter is zeroed and master is
        // set to 1.0, so only the track level reaches the file.
        auto processor = testing_support::makePreparedProcessor (48000.0, 512);
        for (const auto* id : { "drive", "delay", "reverb", "eqLow", "eqMid", "eqHigh", "compressor" })
            processor->setParameter (id, 0.0f);
        processor->setParameter ("master", 1.0f);
        {
            const std::lock_guard<std::mutex> lock (processor->engineLock);
            auto& e = processor->engine;
            for (int i = 0; i < 9600; ++i)
            {
                e.tracks[0].left[(std::size_t) i] = 0.5f;
                e.tracks[0].right[(std::size_t) i] = -0.25f;
            }
            e.trackLength[0] = 9600;
            // The loop runs from 2400 to 7200, which is 4800 frames, or 0.1 s at the 48 kHz the
            // project was made at.
            e.loopStart = 2400;
            e.loopEnd = 7200;
        }
        ASSERT_TRUE (processor->saveProject (project).wasOk());
    }

    struct Case
    {
        const char* rate;
        int frames;
    };
    // The same 0.1 s loop comes out as 9600 frames at 96 kHz, so the renderer rescales the loop to
    // the chosen rate rather than copying frames.
    for (const auto& c : { Case { "48000", 4800 }, Case { "96000", 9600 } })
    {
        SCOPED_TRACE (c.rate);
        const auto out = scratch.file (juce::String ("tone-") + c.rate + ".wav");
        const auto run = render ({ project.getFullPathName(), "--rate", c.rate, "--out", out.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto wav = readAudio (out);
        ASSERT_TRUE (wav.ok);
        EXPECT_EQ (wav.rate, juce::String (c.rate).getDoubleValue());
        ASSERT_EQ (wav.frames, c.frames);
        // Track 1 at its default level of 0.8.
        for (int i = 0; i < c.frames; ++i)
        {
            // 0.5 × 0.8 = 0.4 and -0.25 × 0.8 = -0.2. A tolerance of 3e-7 allows only float
            // rounding, so any gain or filtering from the master chain shows up here.
            ASSERT_NEAR (wav.left[(std::size_t) i], 0.4f, 3.0e-7f) << "frame " << i;
            ASSERT_NEAR (wav.right[(std::size_t) i], -0.2f, 3.0e-7f) << "frame " << i;
        }
    }
}

TEST_F (RenderTool, RefusesBadInputWithAClearMessageAndExitCode)
{
    const auto damaged = scratch.file ("damaged.varirad");
    // The text begins with the same eight bytes the blob writer puts first, so the file must be
    // refused for its contents rather than its opening.
    ASSERT_TRUE (damaged.replaceWithText ("ZIVIZOV1 but nothing a project would hold"));
    const auto out = scratch.file ("never.wav");

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    };
    // Exit codes as tested: 1 for a project that cannot be read, 2 for bad arguments, 3 when the
    // WAV cannot be written.
    const Case cases[] = {
        { "damaged project", { damaged.getFullPathName(), "--out", out.getFullPathName() }, 1,
          "Invalid or damaged VAR Irad project. Current tape preserved." },
        { "missing project", { scratch.file ("absent.varirad").getFullPathName(), "--out", out.getFullPathName() }, 1,
          "no such file" },
        { "no input", { "--out", out.getFullPathName() }, 2, "give either --demo or one project file" },
        { "rate out of range", { "--demo", "--rate", "500", "--out", out.getFullPathName() }, 2, "the rate must be" },
        { "unknown option", { "--demo", "--loud", "--out", out.getFullPathName() }, 2, "unknown option --loud" },
        { "unwritable target", { "--demo", "--out", scratch.file ("no/such/folder.wav").getFullPathName() }, 3,
          "Cannot write WAV" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = render (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // This is checked after every case, so no refusal may leave even a partial WAV at the
        // target.
        EXPECT_FALSE (out.exists());
    }
}

#endif // VARIRAD_RENDER_BINARY
