// The built-in factory catalogue, and the steps that turn its downloaded audio into a sound or
// a drum kit on a private processor.
#pragma once

#include "engine/StereoBuffer.h"

#include <juce_core/juce_core.h>

#include <vector>

// Sixteen sampler sounds whose audio the Vorn bridge serves from the factory library; rows 8 to 15
// are also the drums of the factory kit. JSON, parsed whenever it is needed.
extern const char* const factoryCatalogueJson;

// The parsed catalogue: an array of row objects.
juce::var factoryCatalogue();

// The kit's rows in pad order (kick, snare, closed hat, clap, second kick, percussion, open hat,
// cymbal): every catalogue row with each kit id in turn. Eight rows with the built-in catalogue.
juce::var factoryKitEntries();

// The bytes of a sound (the sound file format) built from a downloaded file and a catalogue row
// on a temporary processor at sampleRate. The user's processor is not involved.
juce::Result makeFactorySound (const juce::File& audio, const juce::var& row, double sampleRate, juce::MemoryBlock& out);

// The eight pads' files, in pad order, as one kit of eight equal slices at sampleRate, each slice
// ending in at least two silent frames.
juce::Result makeFactoryKit (const std::vector<juce::File>& pads, double sampleRate, qob::StereoBuffer& out);
