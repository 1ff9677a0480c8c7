/*
 * Builds and prepares TapeProcessor instances, drives them with silent or constant stereo blocks,
 * and captures their saved state. It also runs a child program and keeps its output, and owns a
 * throwaway folder under the temp directory. Each helper works on its own.
 */
#include "support/TestSupport.h"

namespace testing_support
{

std::unique_ptr<TapeProcessor> makePreparedProcessor (double sampleRate, int blockSize)
{
    auto processor = std::make_unique<TapeProcessor>();
    // Stores the rate and block size on the processor before prepareToPlay, the order a host
    // follows.
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

juce::AudioBuffer<float> runSilentBlocks (TapeProcessor& processor, int blocks, int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        // Cleared on each pass because processBlock writes its output into the same buffer, so the
        // returned buffer holds only the last block's output.
        buffer.clear();
        midi.clear();
        processor.processBlock (buffer, midi);
    }
    return buffer;
}

juce::AudioBuffer<float> constantBlock (int frames, float left, float right)
{
    juce::AudioBuffer<float> buffer (2, frames);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), left, frames);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), right, frames);
    return buffer;
}

ScratchFolder::ScratchFolder()
    : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getChildFile ("varirad-test-" + juce::Uuid().toString()))
{
    // A fresh Uuid in the name keeps folders from different tests or runs apart.
    dir.createDirectory();
}

ScratchFolder::~ScratchFolder()
{
    dir.deleteRecursively();
}

juce::MemoryBlock stateOf (TapeProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

ProgramRun runProgram (const juce::String& binary, const juce::StringArray& arguments, int timeoutMs)
{
    juce::StringArray command { binary };
    command.addArray (arguments);

    juce::ChildProcess process;
    ProgramRun run;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    run.output = process.readAllProcessOutput();
    // A start that fails returns -1 with empty output; a child still running after timeoutMs
    // leaves exitCode at -1 but keeps whatever output was read.
    if (process.waitForProcessToFinish (timeoutMs))
        run.exitCode = (int) process.getExitCode();
    return run;
}

} // namespace testing_support
