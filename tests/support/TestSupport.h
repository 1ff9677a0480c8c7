// Shared fixtures for the JUCE-side tests: a prepared processor, block helpers, a scratch folder.
#pragma once

#include "processor/TapeProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace testing_support
{

// A processor prepared at `sampleRate`, as a host would leave it after prepareToPlay.
std::unique_ptr<TapeProcessor> makePreparedProcessor (double sampleRate = 48000.0, int blockSize = 512);

// Runs `blocks` silent blocks of `blockSize` frames and returns the last one.
juce::AudioBuffer<float> runSilentBlocks (TapeProcessor& processor, int blocks, int blockSize = 512);

// A block of two channels with the given constant input values.
juce::AudioBuffer<float> constantBlock (int frames, float left, float right);

// The processor's whole state, as a host would save it.
juce::MemoryBlock stateOf (TapeProcessor& processor);

// One of the project's programs run to its end: its exit code (-1 when it could not start or did
// not finish in time) and its standard output and error together.
struct ProgramRun
{
    int exitCode = -1;
    juce::String output;
};
ProgramRun runProgram (const juce::String& binary, const juce::StringArray& arguments, int timeoutMs);

// A fresh, empty folder under the system temp folder, removed when it goes out of scope.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    const juce::File& folder() const noexcept { return dir; }
    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }

private:
    juce::File dir;
};

// A play head whose position the test sets between blocks.
class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return info; }

    void set (bool playing, std::optional<double> bpm)
    {
        PositionInfo p;
        p.setIsPlaying (playing);
        if (bpm.has_value())
            p.setBpm (*bpm);
        info = p;
    }

    juce::Optional<PositionInfo> info;
};

} // namespace testing_support
