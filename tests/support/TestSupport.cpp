#include "support/TestSupport.h"

namespace testing_support
{

std::unique_ptr<TapeProcessor> makePreparedProcessor (double sampleRate, int blockSize)
{
    auto processor = std::make_unique<TapeProcessor>();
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
    dir.createDirectory();
}

ScratchFolder::~ScratchFolder()
{
    dir.deleteRecursively();
}

} // namespace testing_support
