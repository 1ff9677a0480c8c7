// varirad-shots: opens the window off screen on the demo song, lets a few seconds of it play
// through the engine so the meters, scope and tape overview hold signal, and writes every page in
// the dark and the light theme to a PNG file.
#include "editor/TapeEditor.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr int exitUsage = 2;  // the command line was not understood
constexpr int exitOutput = 3; // a picture could not be written
constexpr int exitSetup = 4;  // the demo song could not be put on the tape

const char* const usage =
    "Usage: varirad-shots [--out FOLDER] [--seconds S]\n"
    "\n"
    "Draws every page of the window, in the dark and the light theme, with the demo song on the\n"
    "tape after S seconds of playing (default 4), and writes them as PNG files named\n"
    "<page number>-<page>-<theme>.png, for example 01-tape-dark.png.\n"
    "\n"
    "  --out FOLDER   where the pictures go (default: the current folder; created when missing)\n"
    "  --seconds S    seconds of the demo song to play first, 0 to 60\n"
    "\n"
    "Exit codes: 0 written, 2 bad arguments, 3 a picture could not be written, 4 the demo could not load.\n";

// Indexed by page number, so the list needs at least TapeEditor::numPages names. Page 0 in the
// dark theme becomes "01-tape-dark.png".
const char* const pageFileNames[] = { "01-tape", "02-sound", "03-drums", "04-sequence", "05-mix", "06-devices", "07-album" };

// The defaults are the current folder and four seconds of playing.
struct Options
{
    juce::File out = juce::File::getCurrentWorkingDirectory();
    double seconds = 4.0;
};

juce::String parse (int argc, char* argv[], Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (juce::CharPointer_UTF8 (argv[i]));
        // Both accepted arguments take a value, and there are no positional arguments.
        if (arg != "--out" && arg != "--seconds")
            return "unknown argument " + arg;
        if (i + 1 >= argc)
            return arg + " needs a value";

        const juce::String value (juce::CharPointer_UTF8 (argv[++i]));
        if (arg == "--out")
        {
            if (value.isEmpty())
                return "--out needs a folder";
            options.out = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else
        {
            const auto seconds = value.getDoubleValue();
            // Only digits and dots are allowed, so a negative value cannot get through and only
            // the upper bound needs checking. An empty value is refused explicitly.
            if (value.isEmpty() || ! value.containsOnly ("0123456789.") || ! std::isfinite (seconds) || seconds > 60.0)
                return "the seconds must be a number from 0 to 60, not \"" + value + "\"";
            options.seconds = seconds;
        }
    }
    return {};
}

// Written next to the target and moved over it only when complete.
bool writePng (const juce::Image& image, const juce::File& target)
{
    // The PNG is written to a temporary file beside the target. The existing picture is replaced
    // only after the stream has been flushed without error.
    juce::TemporaryFile temporary (target);
    {
        juce::FileOutputStream stream (temporary.getFile());
        juce::PNGImageFormat png;
        if (stream.failedToOpen() || ! png.writeImageToStream (image, stream))
            return false;
        stream.flush();
        if (stream.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

int shoot (const Options& options)
{
    TapeProcessor processor;
    // Playback runs at a fixed 48 kHz with 512-frame blocks, whatever the hardware.
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    processor.startDemo();
    {
        const std::lock_guard<std::mutex> lock (processor.engineLock);
        // A first track of length 0 means the demo is not on the tape, so no pictures are drawn.
        if (processor.engine.trackLength[0] < 1)
        {
            std::cerr << "varirad-shots: the demo song could not be loaded: " << processor.statusText << std::endl;
            return exitSetup;
        }
    }
    processor.togglePlay();

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The block count is rounded up, so at least the requested time plays. 4 s is 192000 / 512 =
    // 375 blocks, 1 s is 93.75, giving 94 blocks, and 0 s plays nothing.
    const auto blocks = (int) std::ceil (options.seconds * 48000.0 / 512.0);
    for (int b = 0; b < blocks; ++b)
    {
        // processBlock works on the buffer in place, so the buffer is cleared before each block to
        // give it silent input.
        buffer.clear();
        midi.clear();
        processor.processBlock (buffer, midi);
    }

    // An existing folder counts as success, and a missing one is created.
    if (! options.out.createDirectory().wasOk())
    {
        std::cerr << "varirad-shots: cannot create " << options.out.getFullPathName() << std::endl;
        return exitOutput;
    }

    // The pictures show the instrument as it is, but the theme they switch is the user's to keep.
    const auto keptTheme = processor.light;
    int written = 0;
    {
        // The editor lives in this scope, so it is destroyed before the theme is put back.
        TapeEditor editor (processor);
        for (const auto light : { false, true })
        {
            editor.setLight (light);
            for (int page = 0; page < TapeEditor::numPages; ++page)
            {
                editor.setPage (page);
                // The snapshot covers the editor's own bounds at scale 1, so each picture is as
                // many pixels as the window.
                const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
                const auto file = options.out.getChildFile (juce::String (pageFileNames[page]) + (light ? "-light.png" : "-dark.png"));
                if (! writePng (image, file))
                {
                    std::cerr << "varirad-shots: could not write " << file.getFullPathName() << std::endl;
                    return exitOutput;
                }
                // This counts pages times two themes when every picture is written.
                ++written;
            }
        }
    }
    // processor.light is restored after the snapshots, so the themes the pictures switched through
    // do not stay as the user's setting.
    processor.light = keptTheme;

    std::cout << "Wrote " << written << " pictures of the window (" << juce::String (options.seconds, 1)
              << " s into the demo song) to " << options.out.getFullPathName() << std::endl;
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    Options options;
    if (const auto error = parse (argc, argv, options); error.isNotEmpty())
    {
        std::cerr << "varirad-shots: " << error << "\n\n" << usage;
        return exitUsage;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    return shoot (options);
}
