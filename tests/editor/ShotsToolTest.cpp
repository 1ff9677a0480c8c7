// The screenshot tool, run as its own program: every page in both themes, as real PNG files.
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#ifdef VARIRAD_SHOTS_BINARY

using testing_support::ScratchFolder;

namespace
{
// Runs the screenshot program as a child process with the arguments given, passing 120000 to
// runProgram as its time limit.
testing_support::ProgramRun shoot (const juce::StringArray& arguments)
{
    return testing_support::runProgram (VARIRAD_SHOTS_BINARY, arguments, 120000);
}

// Samples every seventh pixel in both directions; max(n, 1) keeps an empty image from dividing by
// zero.
float meanBrightness (const juce::Image& image)
{
    double sum = 0.0;
    int n = 0;
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7, ++n)
            sum += image.getPixelAt (x, y).getBrightness();
    return (float) (sum / std::max (n, 1));
}

class ShotsTool : public ::testing::Test
{
protected:
    // XDG_CONFIG_HOME points into the scratch folder, so configuration read or written through it
    // stays out of the user's own folders.
    void SetUp() override { setenv ("XDG_CONFIG_HOME", scratch.folder().getFullPathName().toRawUTF8(), 1); }
    ScratchFolder scratch;
};
} // namespace

// Seven pages in two themes give 14 PNG files of 1280 × 860 and nothing else in the folder; each
// light picture must be brighter than its dark one by more than 0.3 in mean brightness.
TEST_F (ShotsTool, DrawsEveryPageInBothThemes)
{
    const auto out = scratch.file ("shots");
    const auto run = shoot ({ "--out", out.getFullPathName(), "--seconds", "1.5" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Wrote 14 pictures")) << run.output;

    const char* const pages[] = { "01-tape", "02-sound", "03-drums", "04-sequence", "05-mix", "06-devices", "07-album" };
    std::map<juce::String, juce::Image> images;
    for (const auto* page : pages)
    {
        for (const auto* theme : { "dark", "light" })
        {
            const auto name = juce::String (page) + "-" + theme + ".png";
            SCOPED_TRACE (name);
            const auto image = juce::ImageFileFormat::loadFrom (out.getChildFile (name));
            ASSERT_TRUE (image.isValid());
            EXPECT_EQ (image.getWidth(), 1280);
            EXPECT_EQ (image.getHeight(), 860);
            images[name] = image;
        }
    }
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles), 14);

    for (const auto* page : pages)
        EXPECT_GT (meanBrightness (images[juce::String (page) + "-light.png"]),
                   meanBrightness (images[juce::String (page) + "-dark.png"]) + 0.3f) << page;

    // The demo song was playing: PLAY shows lit, REC does not.
    const auto& tape = images["01-tape-dark.png"];
    EXPECT_NE (tape.getPixelAt (144, 170), tape.getPixelAt (251, 170));

    // Each page shows its own controls: the track buttons only on TAPE, the pads only on DRUMS.
    EXPECT_NE (tape.getPixelAt (60, 278), images["02-sound-dark.png"].getPixelAt (60, 278));
    EXPECT_NE (images["03-drums-dark.png"].getPixelAt (70, 300), images["05-mix-dark.png"].getPixelAt (70, 300));
}

// Bad arguments exit with 2 and print the usage; an output path that is an ordinary file exits
// with 3 and the file's text is left unchanged. The last case also shows that 0 seconds is
// accepted, while -1 and 61 are refused.
TEST_F (ShotsTool, RefusesBadArgumentsAndUnwritableFolders)
{
    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
    };
    const auto blocker = scratch.file ("a-file");
    ASSERT_TRUE (blocker.replaceWithText ("in the way"));

    const Case cases[] = {
        { { "--seconds", "abc" }, 2 },
        { { "--seconds", "-1" }, 2 },
        { { "--seconds", "61" }, 2 },
        { { "--out" }, 2 },
        { { "--colour", "blue" }, 2 },
        { { "--out", blocker.getFullPathName(), "--seconds", "0" }, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = shoot (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        if (c.exitCode == 2)
        {
            EXPECT_TRUE (run.output.contains ("Usage: varirad-shots")) << run.output;
        }
    }
    EXPECT_EQ (blocker.loadFileAsString(), "in the way");
}

#endif
