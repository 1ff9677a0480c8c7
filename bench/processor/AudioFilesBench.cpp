// File work on six-minute material, each beside the raw speed of JUCE's WAV reader and writer on
// the same data, and the album writer's sustained throughput.
#include "processor/TapeProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
constexpr double fileRate = 44100.0;
constexpr double engineRate = 48000.0;
// Six minutes in frames: 44100 × 360 = 15,876,000 and 48000 × 360 = 17,280,000, both well inside
// int.
constexpr int sixMinutes44 = (int) (fileRate * 360.0);
constexpr int sixMinutes48 = (int) (engineRate * 360.0);

// Several gigabytes of files over a run; the folder goes when the program ends.
struct BenchFolder
{
    // Anything already in the folder is deleted before it is created again, so each run starts
    // with an empty folder.
    BenchFolder()
    {
        dir.deleteRecursively();
        dir.createDirectory();
    }
    ~BenchFolder() { dir.deleteRecursively(); }

    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("varirad-bench-audio");
};

const juce::File& benchFolder()
{
    // A function-local static is built on the first call and destroyed at program exit, so the
    // folder appears only when a benchmark first asks for it.
    static const BenchFolder folder;
    return folder.dir;
}

// Two sines stepping 0.013 and 0.017 radians per frame with peak 0.5, so the signal never reaches
// full scale and the two channels differ.
qob::StereoBuffer sixMinuteTone (int frames)
{
    qob::StereoBuffer buffer;
    buffer.resize ((std::size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        buffer.left[(std::size_t) i] = 0.5f * (float) std::sin (0.013 * i);
        buffer.right[(std::size_t) i] = 0.5f * (float) std::sin (0.017 * i);
    }
    return buffer;
}

// A six-minute stereo 24-bit 44.1 kHz file, written once for all the reading benchmarks.
const juce::File& sourceFile()
{
    // The lambda runs once, on the first call; each reader benchmark calls this before its timed
    // loop, so writing the file is never timed.
    static const auto file = []
    {
        const auto f = benchFolder().getChildFile ("six-minutes-44k1.wav");
        TapeProcessor::writeWav (f, sixMinuteTone (sixMinutes44), sixMinutes44, fileRate);
        return f;
    }();
    return file;
}

std::unique_ptr<TapeProcessor> preparedProcessor()
{
    auto processor = std::make_unique<TapeProcessor>();
    // The rate and block size are stored first, then prepareToPlay is called with the same 48 kHz
    // and 512 values.
    processor->setRateAndBufferSizeDetails (engineRate, 512);
    processor->prepareToPlay (engineRate, 512);
    return processor;
}

// Both counters are rates, divided by the elapsed time: reading 15,876,000 frames in 0.5 s gives
// 31.75 million frames_per_s and an x_realtime of 360 / 0.5 = 720.
void reportFrames (benchmark::State& state, double framesPerIteration, double rate)
{
    const auto frames = framesPerIteration * (double) state.iterations();
    state.counters["frames_per_s"] = benchmark::Counter (frames, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
}
} // namespace

//==============================================================================
static void rawJuceReader (benchmark::State& state)
{
    const auto& file = sourceFile();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // One buffer is allocated before the loop, so from the second read on its pages are already
    // touched; the next benchmark allocates a new buffer on every read.
    juce::AudioBuffer<float> buffer (2, sixMinutes44);

    for (auto _ : state)
    {
        // The reader is created inside the loop, so opening the file and parsing its header are
        // part of each timed read.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        reader->read (&buffer, 0, sixMinutes44, 0, true, true);
        // Reading the last left sample makes the whole read observable.
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[sixMinutes44 - 1]);
    }
    reportFrames (state, sixMinutes44, fileRate);
}
BENCHMARK (rawJuceReader)->Unit (benchmark::kMillisecond)->Iterations (3);

// The same read into newly allocated memory, as every import needs: first-touch page faults are
// a large part of the cost on virtual machines.
static void rawJuceReaderFreshBuffer (benchmark::State& state)
{
    const auto& file = sourceFile();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (auto _ : state)
    {
        juce::AudioBuffer<float> buffer (2, sixMinutes44);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        reader->read (&buffer, 0, sixMinutes44, 0, true, true);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[sixMinutes44 - 1]);
    }
    reportFrames (state, sixMinutes44, fileRate);
}
BENCHMARK (rawJuceReaderFreshBuffer)->Unit (benchmark::kMillisecond)->Iterations (3);

static void readAudioTo48k (benchmark::State& state)
{
    const auto& file = sourceFile();
    auto processor = preparedProcessor();
    qob::StereoBuffer out;

    for (auto _ : state)
    {
        // The processor's own import path; out is reused across iterations, and the frames are
        // counted at the source rate, so x_realtime measures six minutes of file per elapsed
        // second.
        processor->readAudio (file, out, 360.0);
        benchmark::DoNotOptimize (out.left.data());
    }
    reportFrames (state, sixMinutes44, fileRate);
}
BENCHMARK (readAudioTo48k)->Unit (benchmark::kMillisecond)->Iterations (3);

// A six-minute stereo 64-bit float WAV: JUCE has no reader for it, libsndfile decodes it.
const juce::File& doubleFile()
{
    static const auto file = []
    {
        const auto f = benchFolder().getChildFile ("six-minutes-44k1-double.wav");
        const auto tone = sixMinuteTone (sixMinutes44);
        // Sixteen bytes per frame, two channels of eight-byte doubles: 15,876,000 × 16 =
        // 254,016,000 bytes.
        const auto dataBytes = (int) sixMinutes44 * 16;
        juce::FileOutputStream out (f);
        out.write ("RIFF", 4);
        // The RIFF size covers "WAVE" (4), the fmt chunk with its header (8 + 16) and the data
        // header (8), hence 36 plus the sample bytes.
        out.writeInt (36 + dataBytes);
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (3); // IEEE float
        out.writeShort (2);
        out.writeInt ((int) fileRate);
        // Byte rate is the rate times the 16-byte block align: 44100 × 16 = 705,600.
        out.writeInt ((int) fileRate * 16);
        out.writeShort (16);
        out.writeShort (64);
        out.write ("data", 4);
        out.writeInt (dataBytes);
        for (int i = 0; i < sixMinutes44; ++i)
        {
            // Each float sample is widened to double and written interleaved, left then right, in
            // the little-endian order JUCE's stream writers use.
            out.writeDouble (tone.left[(std::size_t) i]);
            out.writeDouble (tone.right[(std::size_t) i]);
        }
        return f;
    }();
    return file;
}

static void readAudioDoubleTo48k (benchmark::State& state)
{
    const auto& file = doubleFile();
    auto processor = preparedProcessor();
    qob::StereoBuffer out;

    for (auto _ : state)
    {
        processor->readAudio (file, out, 360.0);
        benchmark::DoNotOptimize (out.left.data());
    }
    // Records how many frames the last import produced, alongside the rate counters.
    state.counters["frames"] = (double) out.size();
    reportFrames (state, sixMinutes44, fileRate);
}
BENCHMARK (readAudioDoubleTo48k)->Unit (benchmark::kMillisecond)->Iterations (3);

//==============================================================================
static void rawJuceWriter (benchmark::State& state)
{
    const auto tone = sixMinuteTone (sixMinutes48);
    const auto file = benchFolder().getChildFile ("raw.wav");
    const float* channels[] = { tone.left.data(), tone.right.data() };

    for (auto _ : state)
    {
        // The file is deleted first because JUCE's FileOutputStream positions itself at the end of
        // an existing file.
        file.deleteFile();
        juce::WavAudioFormat wav;
        // When it succeeds, the writer takes ownership of the stream; it is 24-bit stereo at 48
        // kHz with a 32768-byte stream buffer, and it is destroyed at the end of each iteration,
        // so closing the file is timed.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file, 32768), engineRate, 2, 24, {}, 0));
        writer->writeFromFloatArrays (channels, 2, sixMinutes48);
    }
    reportFrames (state, sixMinutes48, engineRate);
}
BENCHMARK (rawJuceWriter)->Unit (benchmark::kMillisecond)->Iterations (3);

static void writeWavSixMinutes (benchmark::State& state)
{
    const auto tone = sixMinuteTone (sixMinutes48);
    const auto file = benchFolder().getChildFile ("writeWav.wav");

    for (auto _ : state)
        TapeProcessor::writeWav (file, tone, sixMinutes48, engineRate);
    reportFrames (state, sixMinutes48, engineRate);
}
BENCHMARK (writeWavSixMinutes)->Unit (benchmark::kMillisecond)->Iterations (3);

// Per stem: frames_per_s counts the frames of all four stems.
static void exportStemsSixMinutes (benchmark::State& state)
{
    auto processor = preparedProcessor();
    {
        // The engine is set up under engineLock: every track gets the same six-minute tone and the
        // loop spans all of it.
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        const auto tone = sixMinuteTone (sixMinutes48);
        for (auto& track : processor->engine.tracks)
            track = tone;
        processor->engine.loopStart = 0;
        processor->engine.loopEnd = sixMinutes48;
    }

    const auto folder = benchFolder().getChildFile ("stems");
    for (auto _ : state)
    {
        // Removing the previous stems is left out of the timing, so each export writes into a
        // folder that does not yet exist.
        state.PauseTiming();
        folder.deleteRecursively();
        state.ResumeTiming();
        processor->exportStems (folder);
    }
    // Four stems of six minutes each, so both counters cover all four.
    reportFrames (state, 4.0 * sixMinutes48, engineRate);
}
BENCHMARK (exportStemsSixMinutes)->Unit (benchmark::kMillisecond)->Iterations (2);

// Bounded by the master chain: compare with engineTickThroughSilence, the chain alone.
static void exportMixSixMinutes (benchmark::State& state)
{
    auto processor = preparedProcessor();
    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        const auto tone = sixMinuteTone (sixMinutes48);
        for (auto& track : processor->engine.tracks)
            track = tone;
        processor->engine.loopStart = 0;
        processor->engine.loopEnd = sixMinutes48;
    }

    const auto file = benchFolder().getChildFile ("mix.wav");
    for (auto _ : state)
        processor->exportMix (file);
    reportFrames (state, sixMinutes48, engineRate);
}
BENCHMARK (exportMixSixMinutes)->Unit (benchmark::kMillisecond)->Iterations (2);

static void engineTickSixMinutes (benchmark::State& state)
{
    auto engine = std::make_unique<qob::Engine>();
    engine->prepare (engineRate, 1.0);
    const auto tone = sixMinuteTone (sixMinutes48);

    for (auto _ : state)
        for (std::size_t i = 0; i < (std::size_t) sixMinutes48; ++i)
            benchmark::DoNotOptimize (engine->tick (tone.left[i], tone.right[i]));
    reportFrames (state, sixMinutes48, engineRate);
}
BENCHMARK (engineTickSixMinutes)->Unit (benchmark::kMillisecond)->Iterations (2);

//==============================================================================
// The writer's ceiling: the producer fills the ring as fast as the writer frees it.
static void albumWriterThroughput (benchmark::State& state)
{
    qob::AlbumCapture capture;
    AlbumRecorder recorder (capture, benchFolder().getChildFile ("albums"));
    // Ten minutes of audio: 48000 × 600 = 28,800,000 frames.
    constexpr std::int64_t frames = (std::int64_t) engineRate * 600;

    for (auto _ : state)
    {
        recorder.start (0, engineRate);
        for (std::int64_t k = 0; k < frames; ++k)
        {
            // The ring is full when the next write slot would meet the read index, with one slot
            // left empty: with mask 7, writeIndex 7 and readIndex 0 give (8 & 7) = 0, so the
            // producer yields until the reader moves on.
            while (((capture.writeIndex.load() + 1) & qob::AlbumCapture::mask) == capture.readIndex.load())
                std::this_thread::yield();
            capture.push (0.25f, -0.25f);
        }
        recorder.stop();
    }
    reportFrames (state, (double) frames, engineRate);
}
// Wall-clock time is used because the work that frees the ring runs while this thread only yields,
// and this thread's CPU time would leave that out.
BENCHMARK (albumWriterThroughput)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

// A full thirty-minute take produced at 50 times real time, in 512-frame blocks as a host would:
// lost_frames must stay 0.
static void albumThirtyMinutesAt50x (benchmark::State& state)
{
    qob::AlbumCapture capture;
    AlbumRecorder recorder (capture, benchFolder().getChildFile ("albums"));
    constexpr int block = 512;
    // Thirty minutes is 86,400,000 frames, exactly 168,750 blocks of 512.
    constexpr std::int64_t frames = (std::int64_t) engineRate * 1800;
    // At 50 times real time, one block of 512 frames is due every 512 / 2,400,000 s ≈ 213 µs.
    const auto blockTime = std::chrono::duration<double> (block / (engineRate * 50.0));

    double lost = 0.0;
    for (auto _ : state)
    {
        recorder.start (0, engineRate);
        const auto begin = std::chrono::steady_clock::now();
        for (std::int64_t k = 0; k < frames; k += block)
        {
            // Each block waits for an absolute deadline measured from begin, so a late wake-up is
            // caught up on the next block instead of piling up.
            std::this_thread::sleep_until (begin + std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockTime * (double) (k / block)));
            for (int i = 0; i < block; ++i)
                capture.push (0.25f, -0.25f);
        }
        // Frames pushed but not counted in framesCaptured are added to lost.
        lost += (double) (frames - (std::int64_t) capture.framesCaptured.load());
        recorder.stop();
    }
    state.counters["lost_frames"] = lost;
    reportFrames (state, (double) frames, engineRate);
}
BENCHMARK (albumThirtyMinutesAt50x)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
