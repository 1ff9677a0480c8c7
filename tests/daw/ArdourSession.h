// Drives Ardour 7 headless through its Lua interpreter (ardour7-lua): a private home folder per
// test, the built plug-ins where Ardour finds them, and sessions created, edited on disk and
// reopened the way a user's would be.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace daw
{

enum class Format
{
    vst3,
    lv2
};

juce::String formatName (Format format);

// The bundles of the LV2 specifications installed on this machine (lv2-dev), without any plug-in.
juce::Array<juce::File> lv2Specifications();

// A folder to use as LV2_PATH: the specifications and the built bundle, linked into `folder` -
// never a copy of VAR Irad installed on this machine, which would carry the same URI.
juce::String isolatedLv2Path (const juce::File& folder);

// Runs a program to its end; `command` starts with the program's path or name.
struct ChildRun
{
    int exitCode = -1;
    juce::String output;
};
ChildRun runChild (const juce::StringArray& command);

// The id Ardour knows the plug-in by: the LV2 URI, or the VST3 plug-in name.
juce::String pluginId (Format format);

struct LuaRun
{
    int exitCode = -1;
    juce::String output;

    bool succeeded() const { return exitCode == 0 && output.contains ("\nDONE"); }

    // The text after "PARAM key=" in the output, or an empty string.
    juce::String parameter (const juce::String& key) const;
};

class Ardour
{
public:
    explicit Ardour (Format format);
    ~Ardour();

    Ardour (const Ardour&) = delete;
    Ardour& operator= (const Ardour&) = delete;

    // Runs tests/daw/lua/session.lua on the session `name` with the given steps.
    LuaRun run (const juce::String& name, const juce::StringArray& steps) const;

    juce::File sessionFolder (const juce::String& name) const { return sessions.getChildFile (name); }
    juce::File sessionFile (const juce::String& name, const juce::String& snapshot = {}) const;
    juce::File scratch (const juce::String& name) const { return root.getChildFile (name); }

    const Format format;

private:
    juce::File root, home, sessions;
    juce::String lv2Path, setupProblem;
};

// A standard MIDI file of one track at 960 ticks per quarter note: each note is
// {key, start in quarter notes, length in quarter notes}.
struct Note
{
    int key;
    double start, length;
};
juce::MemoryBlock midiFile (const std::vector<Note>& notes);

// Imports a MIDI file into the saved session as Ardour's own import does: the file goes into the
// session's midifiles folder and a region of `quarters` quarter notes from the session start is
// put on the playlist of the track "Synth". Returns an empty string or what went wrong.
juce::String importMidi (const juce::File& sessionFolder, const juce::String& sessionName,
                         const juce::MemoryBlock& midi, double quarters);

// The plug-in state a saved session snapshot holds for the one instance of VAR Irad, as the
// plug-in wrote it (the LV2 state string, or the component state of the VST3 chunk).
juce::MemoryBlock savedPluginState (Format format, const juce::File& sessionFolder, const juce::String& snapshot);

// Replaces that state in the saved session; returns an empty string or what went wrong.
juce::String replacePluginState (Format format, const juce::File& sessionFolder, const juce::String& snapshot,
                                 const juce::MemoryBlock& state);

// The rendered WAV as floats; empty when it cannot be read.
struct Render
{
    double sampleRate = 0;
    juce::AudioBuffer<float> audio;
};
Render readRender (const juce::File& wav);

// The fundamental of `audio` (channel 0) between the two times, by normalised autocorrelation;
// 0 when no periodic signal is found.
double fundamentalHz (const Render& render, double fromSeconds, double toSeconds);

} // namespace daw
