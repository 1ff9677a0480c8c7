// Audio in and out of the workstation: WAV/AIFF import into the sampler, onto tape or into the
// audition preview, and 24-bit WAV export of the mixed loop and of raw stems.
//
// Decoding, resampling, offline rendering and file writing all happen outside engineLock; the lock
// is held only to hand a finished buffer over or to copy a range of tape.
#include "processor/TapeProcessor.h"
#include "storage/AudioDecoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr int streamBufferBytes = 32768;

const char* const notPrepared = "Start audio in the host before using files.";

// Where the audio of a WAV this program wrote begins, or -1. The header's size depends on the
// format: 24-bit stereo has an extensible format chunk and room for a 64-bit size before its
// audio, about a hundred bytes, not the 44 of the plainest WAV.
juce::int64 wavAudioStart (const juce::File& file)
{
    juce::FileInputStream in (file);
    for (juce::int64 at = 12; ! in.failedToOpen() && at + 8 <= in.getTotalLength();)
    {
        char id[4];
        if (! in.setPosition (at) || in.read (id, 4) != 4)
            return -1;
        const auto length = (std::uint32_t) in.readInt();
        if (std::memcmp (id, "data", 4) == 0)
            return at + 8;
        at += 8 + (juce::int64) length + (length & 1);
    }
    return -1;
}

// The engine's rate when it is prepared, otherwise 0.
double preparedRate (TapeProcessor& processor)
{
    const std::lock_guard<std::mutex> lock (processor.engineLock);
    return processor.engine.isPrepared() ? processor.engine.sampleRate : 0.0;
}
} // namespace

//==============================================================================
juce::Result TapeProcessor::readAudio (const juce::File& file, qob::StereoBuffer& out, double maxSeconds)
{
    double engineRate;
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        engineRate = engine.sampleRate;
    }

    return audio_decoder::decode (file.createInputStream(), engineRate, maxSeconds, out);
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
        const auto audioStart = wavAudioStart (temp.getFile());
        const auto dataBytes = (juce::int64) frames * 6;
        if (check == nullptr || check->lengthInSamples != frames || audioStart < 0 || temp.getFile().getSize() < audioStart + dataBytes)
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
