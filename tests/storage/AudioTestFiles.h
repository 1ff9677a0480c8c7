// Real audio files for the import, export, album and renderer tests: written by JUCE's own writers,
// by sox and ffmpeg, or byte by byte where a file must be damaged in a way no writer would produce.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// Runs a program (sox, ffmpeg, a shell pipeline) to its end; empty when it exited with 0, otherwise
// what it printed, for the test's failure message.
inline juce::String runTool (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return "could not start " + command[0];
    const auto output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (60000))
        return command[0] + " did not finish";
    if (process.getExitCode() != 0)
        return command.joinIntoString (" ") + " failed: " + output;
    return {};
}

// Overwrites bytes of a file in place, as a hex editor would.
inline bool patchBytes (const juce::File& file, juce::int64 offset, const void* bytes, size_t count)
{
    juce::FileOutputStream out (file);
    return ! out.failedToOpen() && out.setPosition (offset) && out.write (bytes, count);
}

// Where the first chunk with this id starts in a file, or -1.
inline juce::int64 chunkOffset (const juce::File& file, const char* id)
{
    const auto bytes = bytesOf (file);
    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, id, 4) == 0)
            return (juce::int64) i;
    return -1;
}

// A file as another tool decodes it, the reference the import is measured against: its first two
// channels, or its one channel on both sides, as 32-bit floats.
enum class Tool { sox, ffmpeg };

struct Decoded
{
    juce::String error; // empty when the tool decoded the file
    double rate = 0.0;
    std::vector<float> left, right;
};

inline Decoded decodeWith (Tool tool, const juce::File& file)
{
    Decoded decoded;
    const auto path = file.getFullPathName();

    // soxi prints "Channels : 2" and "Sample Rate : 8000", ffprobe "channels=2" and "sample_rate=8000".
    const auto probe = tool == Tool::sox ? juce::StringArray { "soxi", "-V1", path }
                                         : juce::StringArray { "ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                                               "stream=channels,sample_rate", "-of", "default=noprint_wrappers=1", path };
    juce::ChildProcess info;
    if (! info.start (probe, juce::ChildProcess::wantStdOut))
    {
        decoded.error = "could not start " + probe[0];
        return decoded;
    }
    int channels = 0;
    for (auto line : juce::StringArray::fromLines (info.readAllProcessOutput()))
    {
        line = line.replaceCharacter ('=', ':');
        const auto value = line.fromFirstOccurrenceOf (":", false, false);
        if (line.startsWithIgnoreCase ("channels"))
            channels = value.getIntValue();
        else if (line.startsWithIgnoreCase ("sample rate") || line.startsWith ("sample_rate"))
            decoded.rate = value.getDoubleValue();
    }
    if (channels < 1 || decoded.rate <= 0.0)
    {
        decoded.error = probe[0] + " could not read " + file.getFileName();
        return decoded;
    }

    const auto raw = file.getSiblingFile (file.getFileName() + ".f32");
    decoded.error = tool == Tool::sox ? runTool ({ "sox", "-V1", path, "-t", "f32", raw.getFullPathName() })
                                      : runTool ({ "ffmpeg", "-v", "error", "-y", "-i", path, "-f", "f32le", raw.getFullPathName() });
    const auto bytes = bytesOf (raw);
    raw.deleteFile();
    if (decoded.error.isNotEmpty())
        return decoded;

    const auto* samples = static_cast<const float*> (bytes.getData());
    const auto frames = bytes.getSize() / sizeof (float) / (size_t) channels;
    for (size_t i = 0; i < frames; ++i)
    {
        decoded.left.push_back (samples[i * (size_t) channels]);
        decoded.right.push_back (samples[i * (size_t) channels + (channels > 1 ? 1 : 0)]);
    }
    return decoded;
}

// The first frame where two decodings differ by more than `tolerance`, or -1 when they agree;
// decodings of different lengths differ at the end of the shorter one.
inline long long firstDifference (const std::vector<float>& left, const std::vector<float>& right,
                                  const Decoded& reference, float tolerance = 1.0e-6f)
{
    const auto frames = std::min ({ left.size(), right.size(), reference.left.size() });
    for (size_t i = 0; i < frames; ++i)
        if (std::abs (left[i] - reference.left[i]) > tolerance || std::abs (right[i] - reference.right[i]) > tolerance)
            return (long long) i;
    return left.size() == reference.left.size() && right.size() == reference.right.size() ? -1 : (long long) frames;
}

} // namespace audio_test_files
