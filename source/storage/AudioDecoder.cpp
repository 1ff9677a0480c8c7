#include "storage/AudioDecoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace audio_decoder
{
namespace
{
constexpr int decodeBlockFrames = 65536;
constexpr double sampleLimit = 4.0;

// libsndfile's own ceiling.
constexpr unsigned int maxChannels = 1024;

// JUCE's WAV reader numbers channels it cannot place from 128 up, in an enumeration that ends at
// 255; it also copies through a 5,760-byte buffer, and a wider frame is read zero frames at a time.
constexpr unsigned int maxJuceChannels = 128;

const char* const unreadableText = "Choose a readable WAV or AIFF file.";
const char* const undecodableText = "Audio could not be decoded.";

//==============================================================================
// What the chunk list of a WAV or AIFF file says: the format chunk and where the samples lie. This
// walk is the only parser of the chunk list; the readers are handed a minimal header rebuilt from
// it (see CanonicalStream), because JUCE's readers trust the lengths inside metadata chunks: a cue,
// bext or smpl chunk makes them allocate whatever its length field says, and a LIST or COMT chunk
// longer than the file sends them round a loop that never ends.
enum class Container
{
    unknown,
    wav,
    aiff
};

struct Layout
{
    Container container = Container::unknown;
    bool aifc = false;
    bool rf64 = false;
    juce::int64 fileSize = 0;

    juce::MemoryBlock format; // the body of the first "fmt " or "COMM" chunk
    bool hasFormat = false;

    bool hasAudio = false;      // a "data" or "SSND" chunk
    bool streamed = false;      // written to a pipe: size fields are placeholders, the audio runs to the end
    juce::int64 audioStart = 0; // first byte of the samples
    juce::int64 audioBytes = 0; // as the header declares them (when streamed: up to the end of the file)

    bool knownCoding = false;  // a sample coding the import decodes (see inspect)
    bool plainSamples = false; // uncompressed integer or float samples, whose width is `bits`
    unsigned int bits = 0;
    unsigned int channels = 0;

    // Samples of 12 or 20 bits sit left-justified in whole bytes, which JUCE's readers miss: they
    // take the field for the width of the bytes.
    bool oddSampleWidth() const noexcept { return plainSamples && (bits == 0 || bits > 64 || bits % 8 != 0); }

    // libsndfile quietly plays what a cut file still holds; the import refuses a damaged file
    // whichever reader decodes it.
    bool whole() const noexcept { return streamed || ! hasAudio || audioStart + audioBytes <= fileSize; }
};

// A real format chunk is a few dozen bytes.
constexpr std::uint32_t maxFormatBytes = 65536;

bool idIs (const char* id, const char* name) noexcept { return std::memcmp (id, name, 4) == 0; }

bool readId (juce::InputStream& in, char (&id)[4]) { return in.read (id, 4) == 4; }

std::uint16_t little16 (const juce::MemoryBlock& b, size_t at) noexcept
{
    return at + 2 <= b.getSize() ? (std::uint16_t) (b[at] & 0xff) | (std::uint16_t) ((b[at + 1] & 0xff) << 8) : 0;
}

std::uint16_t big16 (const juce::MemoryBlock& b, size_t at) noexcept
{
    return at + 2 <= b.getSize() ? (std::uint16_t) ((b[at] & 0xff) << 8) | (std::uint16_t) (b[at + 1] & 0xff) : 0;
}

bool keepFormat (juce::InputStream& in, Layout& layout, std::uint32_t length)
{
    if (layout.hasFormat)
        return true; // the first one counts
    if (length > maxFormatBytes)
        return false;
    layout.format.setSize (length, true);
    if (in.read (layout.format.getData(), (int) length) != (int) length)
        return false;
    layout.hasFormat = true;
    return true;
}

void inspectWav (juce::InputStream& in, Layout& layout, std::uint32_t riffSize)
{
    // ffmpeg and others leave 0xffffffff (some leave 0) where they could not seek back.
    const auto placeholder = [] (std::uint32_t size) { return size == 0 || size == 0xffffffffu; };
    const auto end = layout.rf64 || placeholder (riffSize) ? layout.fileSize : 8 + (juce::int64) riffSize;
    std::uint64_t rf64DataBytes = 0;

    for (juce::int64 at = 12; at + 8 <= layout.fileSize && at < end;)
    {
        char id[4];
        if (! in.setPosition (at) || ! readId (in, id))
            return;
        const auto length = (std::uint32_t) in.readInt();
        const auto body = at + 8;

        if (idIs (id, "data"))
        {
            if (layout.hasAudio)
                return;
            layout.hasAudio = true;
            layout.audioStart = body;

            if (layout.rf64 && length == 0xffffffffu)
                layout.audioBytes = (juce::int64) std::min<std::uint64_t> (rf64DataBytes, (std::uint64_t) 1 << 62);
            else if (! layout.rf64 && (length == 0xffffffffu || (length == 0 && placeholder (riffSize))))
                layout.streamed = true;
            else
                layout.audioBytes = length;

            if (layout.streamed)
                layout.audioBytes = layout.fileSize - body;
            at = body + layout.audioBytes + (layout.audioBytes & 1);
            continue;
        }

        // A chunk cut off by the end of the file ends the walk; what came before stands.
        if (body + length > layout.fileSize)
            return;

        if (idIs (id, "ds64") && layout.rf64 && length >= 28)
        {
            in.skipNextBytes (8); // the RIFF size
            rf64DataBytes = (std::uint64_t) in.readInt64();
        }
        else if (idIs (id, "fmt ") && ! keepFormat (in, layout, length))
        {
            return;
        }

        at = body + length + (length & 1);
    }
}

void inspectAiff (juce::InputStream& in, Layout& layout, std::uint32_t formSize)
{
    // A FORM of size 0 cannot even hold its type: the writer streamed and never came back.
    layout.streamed = formSize == 0 || formSize == 0xffffffffu;
    const auto end = layout.streamed ? layout.fileSize : 8 + (juce::int64) formSize;

    for (juce::int64 at = 12; at + 8 <= layout.fileSize && at < end;)
    {
        char id[4];
        if (! in.setPosition (at) || ! readId (in, id))
            return;
        const auto length = (std::uint32_t) in.readIntBigEndian();
        const auto body = at + 8;

        if (idIs (id, "SSND"))
        {
            if (layout.hasAudio)
                return;
            layout.hasAudio = true;
            const auto offset = (std::uint32_t) in.readIntBigEndian(); // then a block size, then `offset` bytes
            layout.audioStart = body + 8 + offset;
            layout.audioBytes = layout.streamed ? std::max ((juce::int64) 0, layout.fileSize - layout.audioStart)
                                                : std::max ((juce::int64) 0, (juce::int64) length - 8 - offset);
            at = body + std::max<juce::int64> (length, 8 + (juce::int64) offset + layout.audioBytes);
            at += at & 1;
            continue;
        }

        if (body + length > layout.fileSize)
            return;

        if (idIs (id, "COMM") && ! keepFormat (in, layout, length))
            return;

        at = body + length + (length & 1);
    }
}

Layout inspect (juce::InputStream& in)
{
    Layout layout;
    layout.fileSize = in.getTotalLength();

    char id[4], type[4];
    if (layout.fileSize < 12 || ! in.setPosition (0) || ! readId (in, id))
        return layout;
    const auto littleSize = (std::uint32_t) in.readInt();
    if (! in.setPosition (4))
        return layout;
    const auto bigSize = (std::uint32_t) in.readIntBigEndian();
    if (! readId (in, type))
        return layout;

    if ((idIs (id, "RIFF") || idIs (id, "RF64")) && idIs (type, "WAVE"))
    {
        layout.container = Container::wav;
        layout.rf64 = idIs (id, "RF64");
        inspectWav (in, layout, littleSize);

        auto tag = little16 (layout.format, 0);
        layout.channels = little16 (layout.format, 2);
        layout.bits = little16 (layout.format, 14);
        if (tag == 0xfffe && layout.format.getSize() >= 26)
            tag = little16 (layout.format, 24); // the sub-format GUID starts with the format tag
        layout.plainSamples = tag == 1 || tag == 3;

        // Integers, floats, A-law, u-law, MS and IMA ADPCM, GSM. libsndfile would also hand MPEG
        // in a WAV to libmpg123, which writes its complaints about damaged frames to stderr.
        layout.knownCoding = layout.plainSamples || tag == 6 || tag == 7 || tag == 2 || tag == 0x11 || tag == 0x31;
    }
    else if (idIs (id, "FORM") && (idIs (type, "AIFF") || idIs (type, "AIFC")))
    {
        layout.container = Container::aiff;
        layout.aifc = idIs (type, "AIFC");
        inspectAiff (in, layout, bigSize);

        layout.channels = big16 (layout.format, 0);
        layout.bits = big16 (layout.format, 6);
        layout.plainSamples = layout.knownCoding = true;
        if (layout.format.getSize() >= 22)
        {
            const auto* compression = static_cast<const char*> (layout.format.getData()) + 18;
            layout.plainSamples = idIs (compression, "NONE") || idIs (compression, "twos") || idIs (compression, "sowt")
                               || idIs (compression, "fl32") || idIs (compression, "FL32")
                               || idIs (compression, "fl64") || idIs (compression, "FL64");
            layout.knownCoding = layout.plainSamples || idIs (compression, "ulaw") || idIs (compression, "ULAW")
                              || idIs (compression, "alaw") || idIs (compression, "ALAW") || idIs (compression, "ima4");
        }

        // A streamed AIFF says 0 frames; count them from the bytes that arrived.
        const auto frameBytes = (juce::int64) layout.channels * ((layout.bits + 7) / 8);
        if (layout.streamed && layout.plainSamples && frameBytes > 0 && layout.format.getSize() >= 6)
        {
            const auto frames = (std::uint32_t) std::min<juce::int64> (layout.audioBytes / frameBytes, 0x7fffffff);
            auto* count = static_cast<std::uint8_t*> (layout.format.getData()) + 2;
            if (count[0] == 0 && count[1] == 0 && count[2] == 0 && count[3] == 0)
                for (int b = 0; b < 4; ++b)
                    count[b] = (std::uint8_t) (frames >> (24 - 8 * b));
        }
    }
    return layout;
}

//==============================================================================
// The file as the readers see it: a minimal header (the format chunk, then the audio chunk)
// rebuilt from the layout, followed by the file's own samples. Remembers
// whether the file ran out before a read was satisfied: the readers fill missing data with
// silence and still report success, so this is how a file whose header promises more audio than
// it holds is told apart from a complete one.
class CanonicalStream final : public juce::InputStream
{
public:
    CanonicalStream (juce::InputStream& fileStream, const Layout& layout) : file (fileStream), audioStart (layout.audioStart)
    {
        juce::MemoryOutputStream out (header, false);
        const auto formatBytes = (std::uint32_t) layout.format.getSize();
        const auto pad = formatBytes & 1;
        const auto audioBytes = (std::uint64_t) std::max<juce::int64> (layout.audioBytes, 0);

        if (layout.container == Container::wav)
        {
            const auto riffBytes = 4 + 8 + (std::uint64_t) formatBytes + pad + 8 + audioBytes;
            const auto large = riffBytes > 0xffffffffu;
            if (large)
            {
                out.write ("RF64", 4);
                out.writeInt (-1);
                out.write ("WAVEds64", 8);
                out.writeInt (28);
                out.writeInt64 ((juce::int64) riffBytes + 36);
                out.writeInt64 ((juce::int64) audioBytes);
                out.writeInt64 (0);
                out.writeInt (0);
            }
            else
            {
                out.write ("RIFF", 4);
                out.writeInt ((int) riffBytes);
                out.write ("WAVE", 4);
            }
            out.write ("fmt ", 4);
            out.writeInt ((int) formatBytes);
            out.write (layout.format.getData(), formatBytes);
            out.writeRepeatedByte (0, pad);
            out.write ("data", 4);
            out.writeInt (large ? -1 : (int) audioBytes);
        }
        else
        {
            const auto ssndBytes = std::min<std::uint64_t> (audioBytes + 8, 0xffffffffu);
            const auto fver = layout.aifc ? 12u : 0u;
            out.write ("FORM", 4);
            out.writeIntBigEndian ((int) std::min<std::uint64_t> (4 + fver + 8 + formatBytes + pad + 8 + ssndBytes, 0xffffffffu));
            out.write (layout.aifc ? "AIFC" : "AIFF", 4);
            if (layout.aifc)
            {
                out.write ("FVER", 4);
                out.writeIntBigEndian (4);
                out.writeIntBigEndian ((int) 0xa2805140);
            }
            out.write ("COMM", 4);
            out.writeIntBigEndian ((int) formatBytes);
            out.write (layout.format.getData(), formatBytes);
            out.writeRepeatedByte (0, pad);
            out.write ("SSND", 4);
            out.writeIntBigEndian ((int) ssndBytes);
            out.writeIntBigEndian (0); // offset
            out.writeIntBigEndian (0); // block size
        }
        out.flush();

        // Nothing after the audio chunk is shown: chunks there are for no reader to parse.
        const auto held = std::clamp<juce::int64> (layout.fileSize - audioStart, 0, std::max<juce::int64> (layout.audioBytes, 0));
        total = (juce::int64) header.getSize() + held;
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        auto* dest = static_cast<char*> (destBuffer);
        auto done = 0;
        const auto headerBytes = (juce::int64) header.getSize();

        if (position < headerBytes && maxBytesToRead > 0)
        {
            const auto n = (int) std::min<juce::int64> (headerBytes - position, maxBytesToRead);
            std::memcpy (dest, static_cast<const char*> (header.getData()) + position, (size_t) n);
            done = n;
            position += n;
        }

        if (done < maxBytesToRead && position < total && file.setPosition (audioStart + position - headerBytes))
        {
            const auto n = file.read (dest + done, (int) std::min<juce::int64> (maxBytesToRead - done, total - position));
            if (n > 0)
            {
                done += n;
                position += n;
            }
        }

        if (done < maxBytesToRead)
            ranShort = true;
        return done;
    }

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = std::clamp<juce::int64> (newPosition, 0, total);
        return position == newPosition;
    }

    bool ranShort = false;

private:
    juce::InputStream& file;
    juce::MemoryBlock header;
    juce::int64 audioStart, total = 0, position = 0;
};

//==============================================================================
// A decoded file read front to back: the first one or two channels of `count` frames at a time.
class Source
{
public:
    virtual ~Source() = default;

    // Fills channels 0 and 1 of `block` (1 copies 0 for a mono file); false when the file ran out.
    virtual bool read (juce::AudioBuffer<float>& block, juce::int64 position, int count) = 0;

    double rate = 0.0;
    juce::int64 frames = 0;
    bool stereo = false;
    bool cutsShort = false; // plays the part of a cut file that is there, as if it were the whole
};

class JuceSource final : public Source
{
public:
    JuceSource (std::unique_ptr<juce::AudioFormatReader> formatReader, CanonicalStream& streamWatch)
        : reader (std::move (formatReader)), watch (streamWatch)
    {
        rate = reader->sampleRate;
        frames = reader->lengthInSamples;
        stereo = reader->numChannels > 1;

        // Header parsing may legitimately read up to the end of the stream; only the sample reads count.
        watch.ranShort = false;
    }

    // The stream belongs to decode(), which may hand it on to libsndfile: the reader must not delete it.
    ~JuceSource() override { reader->input = nullptr; }

    bool read (juce::AudioBuffer<float>& block, juce::int64 position, int count) override
    {
        return reader->read (block.getArrayOfWritePointers(), stereo ? 2 : 1, position, count) && ! watch.ranShort;
    }

    // JUCE's copy routines know 8, 16, 24 and 32-bit integers and 32-bit floats only and leave
    // the samples of any other width untouched. Such files go to libsndfile instead.
    bool decodesAsDescribed (const Layout& layout) const
    {
        const auto bits = reader->bitsPerSample;
        const auto width = reader->usesFloatingPointData ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
        return width && ! layout.oddSampleWidth();
    }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    CanonicalStream& watch;
};

// libsndfile, reading the same rebuilt stream, for what JUCE's readers do not take.
class SndfileSource final : public Source
{
public:
    explicit SndfileSource (juce::InputStream& in) : stream (in)
    {
        io.get_filelen = [] (void* user) -> sf_count_t { return static_cast<juce::InputStream*> (user)->getTotalLength(); };
        io.seek = [] (sf_count_t offset, int whence, void* user) -> sf_count_t
        {
            auto& s = *static_cast<juce::InputStream*> (user);
            const auto base = whence == SEEK_CUR ? s.getPosition() : whence == SEEK_END ? s.getTotalLength() : 0;
            s.setPosition (base + offset);
            return s.getPosition();
        };
        io.read = [] (void* destination, sf_count_t count, void* user) -> sf_count_t
        {
            auto& s = *static_cast<juce::InputStream*> (user);
            auto* bytes = static_cast<char*> (destination);
            sf_count_t done = 0;
            while (done < count)
            {
                const auto got = s.read (bytes + done, (int) std::min<sf_count_t> (count - done, INT_MAX));
                if (got <= 0)
                    break;
                done += got;
            }
            return done;
        };
        io.write = [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; };
        io.tell = [] (void* user) -> sf_count_t { return static_cast<juce::InputStream*> (user)->getPosition(); };

        stream.setPosition (0);
        SF_INFO info {};
        file = sf_open_virtual (&io, SFM_READ, &info, &stream);
        if (file == nullptr)
            return;

        // Only the containers this import stands for, whatever else libsndfile would take.
        const auto major = info.format & SF_FORMAT_TYPEMASK;
        if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64 && major != SF_FORMAT_AIFF)
            || info.channels < 1 || info.channels > (int) maxChannels)
        {
            sf_close (file);
            file = nullptr;
            return;
        }

        channels = info.channels;
        cutsShort = true;
        rate = (double) info.samplerate;
        frames = info.frames;
        stereo = channels > 1;
        interleaved.resize ((std::size_t) std::max (channels, interleavedFloats));
    }

    ~SndfileSource() override
    {
        if (file != nullptr)
            sf_close (file);
    }

    bool opened() const noexcept { return file != nullptr; }

    bool read (juce::AudioBuffer<float>& block, juce::int64, int count) override
    {
        auto* left = block.getWritePointer (0);
        auto* right = block.getWritePointer (1);
        const auto perRead = std::max (1, interleavedFloats / channels);

        for (int done = 0; done < count;)
        {
            const auto want = std::min (perRead, count - done);
            if (sf_readf_float (file, interleaved.data(), want) != want)
                return false;
            for (int i = 0; i < want; ++i)
            {
                left[done + i] = interleaved[(std::size_t) (i * channels)];
                right[done + i] = interleaved[(std::size_t) (i * channels + (stereo ? 1 : 0))];
            }
            done += want;
        }
        return true;
    }

private:
    static constexpr int interleavedFloats = 65536;

    juce::InputStream& stream;
    SF_VIRTUAL_IO io {};
    SNDFILE* file = nullptr;
    int channels = 0;
    std::vector<float> interleaved;
};

// Damaged samples are silenced before interpolation: interpolating against a NaN would otherwise
// wipe out its healthy neighbour as well.
void silenceNonFinite (float* samples, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;
}
} // namespace

//==============================================================================
juce::Result decode (std::unique_ptr<juce::InputStream> stream, double engineRate, double maxSeconds, qob::StereoBuffer& out)
{
    if (stream == nullptr)
        return juce::Result::fail (unreadableText);

    // The walk reads a few bytes per chunk; through a buffer, a file of many tiny chunks costs no
    // system call for each.
    const auto layout = [&stream]
    {
        juce::BufferedInputStream buffered (*stream, 65536);
        return inspect (buffered);
    }();
    if (layout.container == Container::unknown || ! layout.hasFormat || ! layout.knownCoding)
        return juce::Result::fail (unreadableText);

    // An AIFF without its SSND chunk claims frames it does not hold; a WAV without "data" holds none.
    if (layout.container == Container::aiff && ! layout.hasAudio)
        return juce::Result::fail (undecodableText);

    CanonicalStream canonical (*stream, layout);
    std::unique_ptr<Source> source;
    auto juceRefused = false;

    if (layout.channels <= maxJuceChannels)
    {
        std::unique_ptr<juce::AudioFormat> format;
        if (layout.container == Container::aiff)
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();

        if (std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (&canonical, false)); reader != nullptr)
        {
            auto juceSource = std::make_unique<JuceSource> (std::move (reader), canonical);
            if (juceSource->decodesAsDescribed (layout))
                source = std::move (juceSource);
            else
                juceRefused = true;
        }
    }

    // Where JUCE's readers stop: 64-bit floats, codecs, sample widths between whole bytes (held
    // left-justified in whole bytes, as both formats define them).
    if (source == nullptr)
    {
        auto fallback = std::make_unique<SndfileSource> (canonical);
        if (fallback->opened())
            source = std::move (fallback);
    }

    if (source == nullptr)
        return juce::Result::fail (juceRefused ? undecodableText : unreadableText);
    if (! std::isfinite (source->rate) || source->rate <= 0.0)
        return juce::Result::fail (unreadableText);

    const auto fileRate = source->rate;
    const auto length = source->frames;

    if (length < 1 || (double) length > maxSeconds * fileRate)
        return juce::Result::fail ("Audio must be between zero and " + juce::String (maxSeconds, 0) + " seconds.");

    // JUCE's readers are caught out by the short read instead, frame by frame.
    if (source->cutsShort && ! layout.whole())
        return juce::Result::fail (undecodableText);

    const auto frames = (int) (engineRate * (double) length / fileRate);
    const auto last = length - 1;

    // Filled by appending: zero-filling first would touch every page of a large import twice.
    qob::StereoBuffer converted;
    converted.left.reserve ((std::size_t) std::max (frames, 0));
    converted.right.reserve ((std::size_t) std::max (frames, 0));

    // The file is streamed block by block, each output frame interpolated as soon as both of its
    // source frames have arrived; only the frame before the block is carried over. A header that
    // claims more frames than the file holds is caught by the short read.
    juce::AudioBuffer<float> block (2, decodeBlockFrames);
    float carried[2] = {};
    int i = 0;

    for (juce::int64 position = 0; position < length; position += decodeBlockFrames)
    {
        const auto count = (int) std::min<juce::int64> (decodeBlockFrames, length - position);
        if (! source->read (block, position, count))
            return juce::Result::fail (undecodableText);

        for (int c = 0; c < (source->stereo ? 2 : 1); ++c)
            silenceNonFinite (block.getWritePointer (c), count);
        if (! source->stereo)
            block.copyFrom (1, 0, block, 0, 0, count);

        const auto* blockLeft = block.getReadPointer (0);
        const auto* blockRight = block.getReadPointer (1);
        const auto blockEnd = position + count;

        for (; i < frames; ++i)
        {
            const auto x = fileRate * i / engineRate;
            const auto i0 = std::min ((juce::int64) x, last);
            const auto i1 = std::min (i0 + 1, last);
            if (i1 >= blockEnd)
                break;

            const auto f = x - (double) i0;
            const auto k0 = (int) (i0 - position); // -1: the frame carried over from the last block
            const auto k1 = (int) (i1 - position);
            const auto l0 = k0 >= 0 ? blockLeft[k0] : carried[0];
            const auto r0 = k0 >= 0 ? blockRight[k0] : carried[1];

            // The sources are finite, so only the range needs holding.
            converted.left.push_back ((float) std::clamp (blockLeft[k1] * f + (1.0 - f) * l0, -sampleLimit, sampleLimit));
            converted.right.push_back ((float) std::clamp (blockRight[k1] * f + (1.0 - f) * r0, -sampleLimit, sampleLimit));
        }

        carried[0] = blockLeft[count - 1];
        carried[1] = blockRight[count - 1];
    }

    out = std::move (converted);
    return juce::Result::ok();
}

} // namespace audio_decoder
