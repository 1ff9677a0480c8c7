// Reference blobs for the state tests and the fuzzer, built with JUCE's own ValueTree and
// SHA256 so that they check the processor's writer and reader rather than repeat them.
#pragma once

#include "processor/TapeProcessor.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace state_trees
{

// An audio child: "frames", then "L" and "R" as little-endian floats.
juce::ValueTree audioChild (const juce::String& type, const std::vector<float>& left, const std::vector<float>& right);
juce::ValueTree audioChild (const juce::String& type, const qob::StereoBuffer& buffer, int frames);

// "ZIVIZOV1", the length, the digest and the tree as ValueTree::writeToStream writes it.
juce::MemoryBlock frameTree (const juce::ValueTree& tree);
juce::MemoryBlock frameBytes (const void* payload, size_t size);

// The processor's whole state (or its sound) as the format lays it out.
juce::ValueTree projectTree (TapeProcessor& processor);
juce::ValueTree soundTree (TapeProcessor& processor);

// A processor whose engine is prepared directly (no six-minute tape), as a scratch would be.
std::unique_ptr<TapeProcessor> makeSmallProcessor (double rate, double tapeSeconds);

// Writes recognisable material: a ramp-and-sine on each track, a sample, a kit, some steps.
void fillWorkstation (TapeProcessor& processor, int trackFrames, int sampleFrames, int kitFrames);

// Valid and damaged blobs: the fuzzer's seed corpus and the regression test's cases.
struct Seed
{
    juce::String name;
    juce::MemoryBlock blob;
    bool restores = false;   // restore() must accept it
    bool validSound = false; // validSlot() must accept it
};
// The frame counts set the size of the audio in them and `sequenceSteps` how many steps the
// sequences spell out; the fuzzer keeps both small, for inputs that are quick to run.
std::vector<Seed> seedBlobs (int trackFrames = 600, int sampleFrames = 300, int kitFrames = 160, int sequenceSteps = 128);

} // namespace state_trees
