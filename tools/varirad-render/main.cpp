// varirad-render: builds the instrument without a host, prepares it at a chosen rate and writes one
// pass of the loop, through the master chain, to a 24-bit stereo WAV (the same path as MIX WAV).
#include "processor/TapeProcessor.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>
#include <optional>

namespace
{
constexpr int exitInput = 1;  // the project could not be read, or the demo could not be loaded
constexpr int exitUsage = 2;  // the command line was not understood
constexpr int exitOutput = 3; // the WAV could not be written

const char* const usage =
    "Usage: varirad-render (--demo | PROJECT.varirad) [--rate HZ] [--out FILE.wav]\n"
    "\n"
    "Renders one pass of the loop, forward at normal speed, through the master effects\n"
    "to a 24-bit stereo WAV at the engine rate.\n"
    "\n"
    "  --demo        render the demo song \"Neon Transit\"\n"
    "  PROJECT       render the loop of a saved .varirad project\n"
    "  --rate HZ     engine sample rate, 1000 to 192000 (default 48000)\n"
    "  --out FILE    the WAV to write (default: <project name>-Mix.wav in the current folder)\n"
    "\n"
    "Exit codes: 0 rendered, 1 unreadable or damaged input, 2 bad arguments, 3 the WAV could not be written.\n";

// rate starts at 48000 Hz. An empty out means the WAV is named after the loaded project.
struct Options
{
    bool demo = false;
    juce::File project;
    std::optional<juce::File> out;
    double rate = 48000.0;
};

// It prints the prefixed message and hands back the exit code, so a caller can write return
// fail(...).
int fail (int code, const juce::String& message)
{
    std::cerr << "varirad-render: " << message << std::endl;
    return code;
}

// Returns an error text, or an empty string when the arguments make sense.
juce::String parse (int argc, char* argv[], Options& options)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    auto haveProject = false;

    for (int i = 1; i < argc; ++i)
    {
        // Project and output paths are resolved against the current folder, so relative paths
        // work.
        const juce::String arg (juce::CharPointer_UTF8 (argv[i]));

        if (arg == "--demo")
        {
            options.demo = true;
        }
        else if (arg == "--rate" || arg == "--out")
        {
            if (i + 1 >= argc)
                return arg + " needs a value";
            const juce::String value (juce::CharPointer_UTF8 (argv[++i]));

            if (arg == "--out")
            {
                options.out = cwd.getChildFile (value);
            }
            else
            {
                const auto rate = value.getDoubleValue();
                // The character check rejects signs, letters and exponents. For example, "4.8e4"
                // is refused even though it would parse to 48000. An empty value parses to 0 and
                // fails the lower bound.
                if (! value.containsOnly ("0123456789.") || ! std::isfinite (rate) || rate < 1000.0 || rate > 192000.0)
                    return "the rate must be a number of hertz from 1000 to 192000, not \"" + value + "\"";
                options.rate = rate;
            }
        }
        else if (arg.startsWith ("-"))
        {
            return "unknown option " + arg;
        }
        else if (haveProject)
        {
            return "only one project can be rendered at a time";
        }
        else
        {
            options.project = cwd.getChildFile (arg);
            haveProject = true;
        }
    }

    // This is true when both --demo and a project are given, or when neither is.
    if (options.demo == haveProject)
        return "give either --demo or one project file";
    return {};
}

int render (const Options& options)
{
    TapeProcessor processor;
    // The rate and a 512-frame block size are set before prepareToPlay, so the engine is prepared
    // at the requested rate.
    processor.setRateAndBufferSizeDetails (options.rate, 512);
    processor.prepareToPlay (options.rate, 512);

    juce::String what;
    if (options.demo)
    {
        processor.startDemo();
        // engineLock is held while the engine's state is read. A first track of length 0 is taken
        // to mean the demo did not load.
        const std::lock_guard<std::mutex> lock (processor.engineLock);
        if (processor.engine.trackLength[0] < 1)
            return fail (exitInput, "the demo song could not be loaded: " + processor.statusText);
        what = "the demo song \"" + processor.projectName + "\"";
    }
    else
    {
        if (! options.project.existsAsFile())
            return fail (exitInput, "cannot read " + options.project.getFullPathName() + ": no such file");

        // A missing file is reported before loadProject, so the user gets a plain "no such file"
        // message.
        const auto loaded = processor.loadProject (options.project);
        if (loaded.failed())
            return fail (exitInput, options.project.getFullPathName() + ": " + loaded.getErrorMessage());
        what = "the loop of " + options.project.getFileName();
    }

    // The default name is worked out after loading, so it uses the loaded project's name with
    // unsafe characters made legal.
    const auto target = options.out.value_or (juce::File::getCurrentWorkingDirectory().getChildFile (
        juce::File::createLegalFileName (processor.projectName + "-Mix.wav")));

    int frames;
    double rate;
    {
        // The frame count and rate are read from the engine under its lock. The reported rate is
        // the engine's own.
        const std::lock_guard<std::mutex> lock (processor.engineLock);
        frames = processor.engine.loopRange().length();
        rate = processor.engine.sampleRate;
    }

    const auto exported = processor.exportMix (target);
    if (exported.failed())
        return fail (exitOutput, "could not write " + target.getFullPathName() + ": " + exported.getErrorMessage());

    std::cout << "Rendered " << what << " (" << frames << " frames at " << rate << " Hz, "
              << juce::String ((double) frames / rate, 2) << " s) to " << target.getFullPathName() << std::endl;
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    Options options;
    // The arguments are checked before the JUCE runtime starts, so a usage error only prints text.
    if (const auto error = parse (argc, argv, options); error.isNotEmpty())
    {
        std::cerr << "varirad-render: " << error << "\n\n" << usage;
        return exitUsage;
    }

    // The parameter tree posts its updates through the message manager, headless or not.
    const juce::ScopedJuceInitialiser_GUI juce;
    return render (options);
}
