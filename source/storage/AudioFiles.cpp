// Audio in and out of the workstation: WAV/AIFF import into the sampler, onto tape or into the
// audition preview, and 24-bit WAV export of the mixed loop and of raw stems.
//
// Decoding, resampling, offline rendering and file writing all happen outside engineLock; the lock
// is held only to hand a finished buffer over or to copy a range of tape.
#include "processor/TapeProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int streamBufferBytes = 32768;
constexpr int decodeBlockFrames = 65536;
constexpr double sampleLimit = 4.0;

const char* const notPrepared = "Start audio in the host before using files.";

// Passes reads through and remembers whether the file ran out before a read was satisfied. The
// format readers fill missing data with silence and still report success, so this is how a file
// whose header promises more audio than it holds is told apart from a complete one.
class ShortReadWatch final : public juce::InputStream
{
public:
    explicit ShortReadWatch (std::unique_ptr<juce::InputStream> streamToWatch) : source (std::move (streamToWatch)) {}

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const auto got = source->read (destBuffer, maxBytesToRead);
        if (got < maxBytesToRead)
            ranShort = true;
        return got;
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

    bool ranShort = false;

private:
    std::unique_ptr<juce::InputStream> source;
};

// The engine's rate when it is prepared, otherwise 0.
double preparedRate (TapeProcessor& processor)
{
    const std::lock_guard<std::mutex> lock (processor.engineLock);
    return processor.engine.isPrepared() ? processor.engine.sampleRate : 0.0;
}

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
juce::Result TapeProcessor::readAudio (const juce::File& file, qob::StereoBuffer& out, double maxSeconds)
{
    const auto unreadable = juce::Result::fail ("Choose a readable WAV or AIFF file.");

    double engineRate;
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        engineRate = engine.sampleRate;
    }

    auto fileStream = file.createInputStream();
    if (fileStream == nullptr)
        return unreadable;

    auto watched = std::make_unique<ShortReadWatch> (std::move (fileStream));
    auto* watch = watched.get();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (watched)));

    if (reader == nullptr || ! std::isfinite (reader->sampleRate) || reader->sampleRate <= 0.0)
        return unreadable;

    const auto fileRate = reader->sampleRate;
    const auto length = reader->lengthInSamples;

    if (length < 1 || (double) length > maxSeconds * fileRate)
        return juce::Result::fail ("Audio must be between zero and " + juce::String (maxSeconds, 0) + " seconds.");

    // Header parsing may legitimately read up to the end of the file; only the sample reads count.
    watch->ranShort = false;

    const auto stereo = reader->numChannels > 1;
    const auto channels = stereo ? 2 : 1;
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
        if (! reader->read (block.getArrayOfWritePointers(), channels, position, count) || watch->ranShort)
            return juce::Result::fail ("Audio could not be decoded.");

        for (int c = 0; c < channels; ++c)
            silenceNonFinite (block.getWritePointer (c), count);
        if (! stereo)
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

//==============================================================================
juce::Result TapeProcessor::importSample (const juce::File& file)
{
    if (preparedRate (*this) <= 0.0)
        return juce::Result::fail (notPrepared);

    qob::StereoBuffer imported;
    if (const auto read = readAudio (file, imported, 30.0); read.failed())
        return read;

    {
        const std::lock_guard<std::mutex> lock (engineLock);
        engine.panic();
        std::swap (engine.sample, imported); // the old sample is freed after the lock is released
        ++workstationGeneration;
        sampleName = file.getFileName();
    }

    setParameter ("sound", 4.0f);
    statusText = "Sampler: " + file.getFileName() + "  /  root C4";
    return juce::Result::ok();
}

juce::Result TapeProcessor::importTape (const juce::File& file, int track)
{
    if (preparedRate (*this) <= 0.0)
        return juce::Result::fail (notPrepared);
    if (track < 0 || track >= qob::Engine::numTracks)
        return juce::Result::fail ("Select a track");

    qob::StereoBuffer imported;
    if (const auto read = readAudio (file, imported, 360.0); read.failed())
        return read;

    const std::lock_guard<std::mutex> lock (engineLock);

    if (engine.recording)
        return juce::Result::fail ("Stop recording before importing.");

    engine.saveUndo (track);

    // The play head, not the loop, decides where the import lands; the tape end bounds it.
    const auto head = std::isfinite (engine.position) ? std::clamp (engine.position, 0.0, (double) (engine.capacity - 1)) : 0.0;
    const auto start = (int) head;
    const auto frames = (int) std::min<std::size_t> ((std::size_t) (engine.capacity - start), imported.size());
    const auto end = start + frames;

    engine.reserveTrack (track, end);
    auto& tape = engine.tracks[(std::size_t) track];
    std::copy_n (imported.left.begin(), frames, tape.left.begin() + start);
    std::copy_n (imported.right.begin(), frames, tape.right.begin() + start);

    auto& used = engine.trackLength[(std::size_t) track];
    used = std::max (used, end);
    engine.loopEnd = std::max (engine.loopEnd, end);

    statusText = "Imported to Track " + juce::String (track + 1);
    publishDisplay (true);
    return juce::Result::ok();
}

//==============================================================================
juce::Result TapeProcessor::startAudition (const juce::File& file)
{
    if (preparedRate (*this) <= 0.0)
        return juce::Result::fail ("Start audio in the host first");

    qob::StereoBuffer preview;
    if (const auto read = readAudio (file, preview, 15.01); read.failed())
        return read;

    const std::lock_guard<std::mutex> lock (engineLock);
    std::swap (audition, preview);
    auditionPosition = 0;
    return juce::Result::ok();
}

void TapeProcessor::stopAudition()
{
    const std::lock_guard<std::mutex> lock (engineLock);
    auditionPosition = audition.left.size();
}

//==============================================================================
juce::Result TapeProcessor::writeWav (const juce::File& file, const qob::StereoBuffer& buffer, int frames, double sampleRate)
{
    // Asking for more frames than the buffer holds would read past its end.
    if (frames < 0 || (std::size_t) frames > buffer.left.size() || (std::size_t) frames > buffer.right.size())
        return juce::Result::fail ("WAV write failed");

    juce::TemporaryFile temp (file);
    auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile(), streamBufferBytes);
    if (stream->failedToOpen())
        return juce::Result::fail ("Cannot write WAV");

    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (std::isfinite (sampleRate) && sampleRate >= 1.0 && sampleRate <= (double) std::numeric_limits<int>::max())
        writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return juce::Result::fail ("Cannot create WAV writer");
    stream.release(); // the writer owns it now

    const float* channels[] = { buffer.left.data(), buffer.right.data() };
    if (! writer->writeFromFloatArrays (channels, 2, frames))
        return juce::Result::fail ("WAV write failed");

    writer.reset();

    // The stream's last buffer is written on close, where a full disk goes unreported: check that
    // the file really holds every frame before it may replace the target.
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> check;
        if (auto written = temp.getFile().createInputStream())
            check.reset (wav.createReaderFor (written.release(), true));
        const auto dataBytes = (juce::int64) frames * 6;
        if (check == nullptr || check->lengthInSamples != frames || temp.getFile().getSize() < dataBytes + 44)
            return juce::Result::fail ("WAV write failed");
    }

    if (! temp.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("Could not finish WAV");

    return juce::Result::ok();
}

//==============================================================================
juce::Result TapeProcessor::exportMix (const juce::File& file)
{
    if (preparedRate (*this) <= 0.0)
        return juce::Result::fail (notPrepared);

    qob::StereoBuffer mix;
    qob::DeviceSettings settings;
    double rate, tempo;
    float drive, delay, feedback, reverb, master;
    int frames;

    // The buffers are sized before the lock is taken, so the audio callback does not go silent
    // while a long loop's worth of fresh memory is faulted in.
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        frames = engine.loopRange().length();
    }
    mix.resize ((std::size_t) frames);

    {
        const std::lock_guard<std::mutex> lock (engineLock);
        applyParameters();

        const auto loop = engine.loopRange();
        frames = loop.length();
        rate = engine.sampleRate;
        settings = engine.settings;
        tempo = engine.tempo;
        drive = engine.drive;
        delay = engine.delay;
        feedback = engine.feedback;
        reverb = engine.reverb;
        master = engine.master;

        if (mix.size() != (std::size_t) frames) // the loop moved in between: rare, and still correct
            mix.resize ((std::size_t) frames);

        const auto anySolo = std::any_of (engine.trackSolo.begin(), engine.trackSolo.end(), [] (bool s) { return s; });
        for (std::size_t t = 0; t < (std::size_t) qob::Engine::numTracks; ++t)
        {
            if (engine.trackMute[t] || (anySolo && ! engine.trackSolo[t]))
                continue;

            const auto pan = std::clamp (engine.trackPan[t], -1.0f, 1.0f);
            const auto gain = engine.trackGain[t];
            const auto leftGain = gain * (pan > 0.0f ? 1.0f - pan : 1.0f);
            const auto rightGain = gain * (pan < 0.0f ? 1.0f + pan : 1.0f);
            const auto& tape = engine.tracks[t];

            const auto mixChannel = [&] (const std::vector<float>& channel, std::vector<float>& dest, float g)
            {
                const auto available = std::clamp ((int) channel.size() - loop.start, 0, frames);
                for (int i = 0; i < available; ++i)
                    dest[(std::size_t) i] += g * channel[(std::size_t) (loop.start + i)];
            };
            mixChannel (tape.left, mix.left, leftGain);
            mixChannel (tape.right, mix.right, rightGain);
        }
    }

    // A fresh engine runs the mix through the master-route device and the master chain exactly as
    // the live output would, without touching the user's engine or holding its lock.
    auto chain = std::make_unique<qob::Engine>();
    chain->prepare (rate, 1.0);

    const auto freshSettings = chain->settings;
    chain->settings = settings;
    chain->settings.cc1 = freshSettings.cc1;
    chain->settings.modValue = freshSettings.modValue;
    if (std::lround (settings.fxRoute) == 0)
        chain->settings.fxType = 0.0f; // a source-route device shapes what is recorded, not the tape

    chain->tempo = tempo;
    chain->drive = drive;
    chain->delay = delay;
    chain->feedback = feedback;
    chain->reverb = reverb;
    chain->master = master;
    chain->monitor = true;
    chain->playing = false;
    chain->recording = false;

    for (std::size_t i = 0; i < (std::size_t) frames; ++i)
    {
        const auto out = chain->tick (mix.left[i], mix.right[i]);
        mix.left[i] = out.left;
        mix.right[i] = out.right;
    }
    chain.reset();

    const auto written = writeWav (file, mix, frames, rate);
    if (written.wasOk())
        statusText = "Exported stereo tape mix with master effects (one loop, forward at 1x)";
    return written;
}

juce::Result TapeProcessor::exportStems (const juce::File& folder)
{
    if (preparedRate (*this) <= 0.0)
        return juce::Result::fail (notPrepared);

    if (! folder.createDirectory().wasOk())
        return juce::Result::fail ("Cannot create stems folder");

    const auto stemFile = [&] (int t) { return folder.getChildFile ("Track-" + juce::String (t + 1) + ".wav"); };

    for (int t = 0; t < qob::Engine::numTracks; ++t)
        if (stemFile (t).exists())
            return juce::Result::fail ("Choose an empty folder to preserve existing stems.");

    qob::StereoBuffer stem;
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        stem.resize ((std::size_t) engine.loopRange().length());
    }

    for (int t = 0; t < qob::Engine::numTracks; ++t)
    {
        int frames;
        double rate;
        {
            const std::lock_guard<std::mutex> lock (engineLock);
            const auto loop = engine.loopRange();
            const auto& tape = engine.tracks[(std::size_t) t];
            frames = loop.length();
            rate = engine.sampleRate;

            if (stem.size() != (std::size_t) frames)
                stem.resize ((std::size_t) frames);
            const auto copyChannel = [&] (const std::vector<float>& channel, std::vector<float>& dest)
            {
                const auto available = std::clamp ((int) channel.size() - loop.start, 0, frames);
                std::copy_n (channel.begin() + loop.start, available, dest.begin());
                std::fill (dest.begin() + available, dest.begin() + frames, 0.0f);
            };
            copyChannel (tape.left, stem.left);
            copyChannel (tape.right, stem.right);
        }

        if (const auto written = writeWav (stemFile (t), stem, frames, rate); written.failed())
            return written;
    }

    statusText = "Exported four raw stereo stems";
    return juce::Result::ok();
}
