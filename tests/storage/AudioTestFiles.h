// Real audio files for the import, export, album and renderer tests: written by JUCE's own writers,
// or byte by byte where a file must be damaged in a way no writer would produce.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace audio_test_files
{

enum class Container { wav, aiff };

// Writes `frames` frames of `channels` channels through JUCE's writer; 32 bits in a WAV is float.
inline bool writeAudio (const juce::File& file, Container container, int bits, int channels, double rate, int frames,
                        const std::function<float (int channel, int frame)>& sample)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        return false;

    std::unique_ptr<juce::AudioFormat> format;
    if (container == Container::wav)
        format = std::make_unique<juce::WavAudioFormat>();
    else
        format = std::make_unique<juce::AiffAudioFormat>();

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();

    juce::AudioBuffer<float> buffer (channels, std::max (frames, 1));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, sample (c, i));
    return writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

struct DecodedFile
{
    bool ok = false;
    double rate = 0.0;
    int bits = 0;
    int channels = 0;
    juce::int64 frames = 0;
    std::vector<float> left, right;
};

// Reads a whole file back with JUCE's reader.
inline DecodedFile readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    DecodedFile decoded;
    if (reader == nullptr)
        return decoded;

    decoded.rate = reader->sampleRate;
    decoded.bits = (int) reader->bitsPerSample;
    decoded.channels = (int) reader->numChannels;
    decoded.frames = reader->lengthInSamples;

    juce::AudioBuffer<float> buffer (2, (int) std::max<juce::int64> (decoded.frames, 1));
    buffer.clear();
    if (! reader->read (&buffer, 0, (int) decoded.frames, 0, true, true))
        return decoded;

    decoded.left.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + decoded.frames);
    decoded.right.assign (buffer.getReadPointer (1), buffer.getReadPointer (1) + decoded.frames);
    decoded.ok = true;
    return decoded;
}

// A RIFF/WAVE file of 32-bit float frames written by hand, so it can carry NaN, infinities,
// values far beyond full scale, or a data size that promises more than the file holds.
inline bool writeHandMadeFloatWav (const juce::File& file, const std::vector<float>& interleavedStereo, double rate,
                                   std::uint32_t claimedDataBytes = 0)
{
    const auto dataBytes = (std::uint32_t) (interleavedStereo.size() * sizeof (float));
    const auto declared = claimedDataBytes != 0 ? claimedDataBytes : dataBytes;

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + declared));
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (3); // IEEE float
    out.writeShort (2);
    out.writeInt ((int) rate);
    out.writeInt ((int) rate * 8);
    out.writeShort (8);
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt ((int) declared);
    for (auto v : interleavedStereo)
        out.writeFloat (v);

    return file.replaceWithData (out.getData(), out.getDataSize());
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

} // namespace audio_test_files
