#include "album/AlbumRecorder.h"
#include "processor/UserFolders.h"
#include "storage/StateFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr int streamBufferBytes = 32768;
constexpr int secondsPerTake = 1800;

const char* const sidePrefixes[2] = { "Side-A", "Side-B" };

juce::String pointerName (int side) { return "last-" + juce::String (side) + ".txt"; }

bool validSide (int side) noexcept { return side == 0 || side == 1; }

// A pointer file names a take inside the album folder; anything that could lead elsewhere is ignored.
bool isPlainFileName (const juce::String& name)
{
    return name.isNotEmpty() && ! name.containsAnyOf ("/\\") && name != "." && name != "..";
}

// The same rounding JUCE applies to floats, so takes and exports quantise alike.
inline int toFixed (float sample) noexcept
{
    const double x = std::isfinite (sample) ? (double) sample : 0.0;
    if (x <= -1.0)
        return std::numeric_limits<int>::min();
    if (x >= 1.0)
        return std::numeric_limits<int>::max();
    return juce::roundToInt (std::numeric_limits<int>::max() * x);
}

constexpr int bytesPerFrame = 6; // two channels of 24 bits

std::uint32_t readLittleEndian32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

// The frames and rate a take's header records, or none when it is not a readable WAV. The header's
// size depends on the format (a 24-bit stereo take has about a hundred bytes before its audio), so
// only the header itself tells an empty take from one that holds audio.
struct TakeLength
{
    juce::int64 frames = 0;
    double rate = 0.0;
};

TakeLength measureTake (const juce::File& take)
{
    TakeLength length;
    juce::WavAudioFormat wav;
    if (auto stream = take.createInputStream())
        if (std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true)); reader != nullptr)
            length = { reader->lengthInSamples, reader->sampleRate };
    return length;
}

// The WAV writer counts a chunk once its stream has buffered it, so when the disk gives out the
// header can claim frames that never reached the file, and readers would play silence or a torn
// frame in their place. Cuts the take back to the whole frames it holds and makes the header say
// so. Returns the frames the take holds, or -1 when it is not a WAV this writer produced.
juce::int64 trimToHeldFrames (const juce::File& take)
{
    const auto size = take.getSize();
    juce::int64 dataStart = -1;
    std::uint32_t claimed = 0;
    {
        juce::FileInputStream in (take);
        std::uint8_t head[12];
        if (in.failedToOpen() || in.read (head, 12) != 12 || std::memcmp (head, "RIFF", 4) != 0 || std::memcmp (head + 8, "WAVE", 4) != 0)
            return -1;

        for (juce::int64 at = 12; at + 8 <= size;)
        {
            std::uint8_t chunk[8];
            if (! in.setPosition (at) || in.read (chunk, 8) != 8)
                return -1;
            const auto length = readLittleEndian32 (chunk + 4);
            if (std::memcmp (chunk, "data", 4) == 0)
            {
                dataStart = at + 8;
                claimed = length;
                break;
            }
            at += 8 + (juce::int64) length + (length & 1);
        }
    }
    if (dataStart < 0 || claimed == 0xffffffffu) // a take never grows into the 64-bit form
        return -1;

    const auto held = (size - dataStart) / bytesPerFrame * bytesPerFrame;
    if ((juce::int64) claimed <= held)
        return claimed / bytesPerFrame;

    // Rewriting bytes already on disk needs no new space, so this works on the full disk too.
    juce::FileOutputStream out (take);
    if (out.failedToOpen() || ! out.setPosition (dataStart - 4) || ! out.writeInt ((int) held)
        || ! out.setPosition (4) || ! out.writeInt ((int) (dataStart + held - 8)) || ! out.setPosition (dataStart + held))
        return -1;
    if (out.truncate().failed())
        return -1;
    return held / bytesPerFrame;
}
} // namespace

AlbumRecorder::AlbumRecorder (qob::AlbumCapture& captureToDrain, const juce::File& albumFolder)
    : juce::Thread ("QOB Album IO"),
      capture (captureToDrain),
      folder (albumFolder != juce::File()
                  ? albumFolder
                  : user_folders::productFolder().getChildFile ("Albums"))
{
    openTakeStream = [] (const juce::File& file) -> std::unique_ptr<juce::OutputStream>
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file, streamBufferBytes);
        if (stream->failedToOpen())
            return nullptr;
        return stream;
    };

    for (int side = 0; side < 2; ++side)
    {
        const auto name = folder.getChildFile (pointerName (side)).loadFileAsString().trim();
        if (isPlainFileName (name))
            takeFile[(std::size_t) side] = folder.getChildFile (name);
    }
}

AlbumRecorder::~AlbumRecorder()
{
    stop();
    stopThread (-1);
}

juce::File AlbumRecorder::latestTake (int side) const
{
    return validSide (side) ? takeFile[(std::size_t) side] : juce::File();
}

// Once this returns, the audio thread is not inside its capture step, so the capture fields can be
// switched or reset without tearing a frame. The audio thread never waits on `busy`; only we spin.
void AlbumRecorder::captureBarrier() noexcept
{
    while (capture.busy.exchange (1, std::memory_order_acquire) != 0)
        juce::Thread::yield();
    capture.busy.store (0, std::memory_order_release);
}

juce::Result AlbumRecorder::start (int side, double sampleRate)
{
    stop();

    if (! validSide (side) || ! std::isfinite (sampleRate) || sampleRate < 1000.0 || sampleRate > 192000.0)
        return juce::Result::fail ("Invalid album settings");

    if (! folder.createDirectory().wasOk())
        return juce::Result::fail ("Album storage unavailable");

    const auto file = folder.getNonexistentChildFile (sidePrefixes[side], ".wav", false);
    auto stream = openTakeStream != nullptr ? openTakeStream (file) : nullptr;
    if (stream == nullptr)
    {
        file.deleteFile();
        return juce::Result::fail ("Cannot create album take");
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> newWriter (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
    if (newWriter == nullptr)
    {
        stream.reset();
        file.deleteFile();
        return juce::Result::fail ("Cannot create album WAV");
    }
    stream.release(); // the writer owns it now

    writer = std::move (newWriter);
    activeSide.store (side);
    takeRate = sampleRate;
    takeFile[(std::size_t) side] = file;
    framesWritten = 0;
    failed.store (false, std::memory_order_release);

    capture.capturing.store (false, std::memory_order_release);
    captureBarrier();
    while (capture.busy.exchange (1, std::memory_order_acquire) != 0)
        juce::Thread::yield();
    capture.readIndex.store (0, std::memory_order_relaxed);
    capture.writeIndex.store (0, std::memory_order_relaxed);
    capture.framesCaptured.store (0, std::memory_order_relaxed);
    capture.overflow.store (false, std::memory_order_relaxed);
    capture.maxFrames = (std::uint32_t) ((int) sampleRate * secondsPerTake);
    capture.capturing.store (true, std::memory_order_relaxed);
    capture.busy.store (0, std::memory_order_release);

    startThread();
    return juce::Result::ok();
}

void AlbumRecorder::stop()
{
    capture.capturing.store (false, std::memory_order_release);
    captureBarrier();
    holdWriter.store (false);

    if (isThreadRunning())
    {
        signalThreadShouldExit();
        notify();
        stopThread (-1);
    }

    writer.reset();

    const auto side = activeSide.load();
    if (side >= 0)
    {
        // A take that holds less than was handed to its writer lost the rest to the disk, even
        // when the loss only showed as the last buffer went out on close. One that is not even a
        // whole WAV header holds nothing.
        const auto held = std::max (trimToHeldFrames (takeFile[(std::size_t) side]), (juce::int64) 0);
        if (held < (juce::int64) framesWritten)
        {
            framesWritten = (std::uint32_t) held;
            failed.store (true, std::memory_order_release);
        }

        secondsCache[(std::size_t) side] = framesWritten / std::max (takeRate, 1.0);

        // JUCE's replaceWithText swaps in an empty file when the write fails (a full disk), which
        // would lose the pointer to every earlier take; the old pointer stays instead.
        const auto name = takeFile[(std::size_t) side].getFileName();
        state_format::writeFileReplacing (folder.getChildFile (pointerName (side)), name.toRawUTF8(), name.getNumBytesAsUTF8());
        activeSide.store (-1);
    }
}

void AlbumRecorder::run()
{
    std::array<float, chunkFrames * 2> interleaved;
    std::array<int, chunkFrames> left, right;

    for (;;)
    {
        if (holdWriter.load())
        {
            wait (2);
            continue;
        }

        auto read = capture.readIndex.load (std::memory_order_relaxed);
        const auto write = capture.writeIndex.load (std::memory_order_acquire);

        if (read == write)
        {
            if (threadShouldExit())
                return;
            wait (2);
            continue;
        }

        int frames = 0;
        while (read != write && frames < chunkFrames)
        {
            interleaved[(std::size_t) (2 * frames)] = capture.ring[read * 2];
            interleaved[(std::size_t) (2 * frames + 1)] = capture.ring[read * 2 + 1];
            read = (read + 1) & qob::AlbumCapture::mask;
            ++frames;
        }
        capture.readIndex.store (read, std::memory_order_release);

        for (int i = 0; i < frames; ++i)
        {
            left[(std::size_t) i] = toFixed (interleaved[(std::size_t) (2 * i)]);
            right[(std::size_t) i] = toFixed (interleaved[(std::size_t) (2 * i + 1)]);
        }

        // After a failure the ring is still drained, so the audio thread never sees it full, but
        // the discarded chunks are not counted: the take's length must match what the file holds.
        if (failed.load (std::memory_order_acquire))
            continue;

        if (writeChunk (left.data(), right.data(), frames))
        {
            framesWritten += (std::uint32_t) frames;
        }
        else
        {
            failed.store (true, std::memory_order_release);
            capture.capturing.store (false, std::memory_order_release);
            captureBarrier();
        }
    }
}

// One writer call per chunk: the WAV writer then counts a chunk entirely or not at all, so the
// header never claims frames that a failed write left out.
bool AlbumRecorder::writeChunk (const int* left, const int* right, int frames)
{
    if (writer == nullptr)
        return false;

    const int* channels[] = { left, right, nullptr };
    return writer->write (channels, frames);
}

juce::Result AlbumRecorder::exportTake (int side, const juce::File& dest)
{
    stop();

    if (! validSide (side))
        return juce::Result::fail ("Record this album side first");

    const auto take = takeFile[(std::size_t) side];
    if (! take.existsAsFile() || measureTake (take).frames < 1)
        return juce::Result::fail ("Record this album side first");

    const auto length = take.getSize();
    juce::TemporaryFile temp (dest);

    {
        juce::FileInputStream input (take);
        juce::FileOutputStream output (temp.getFile(), streamBufferBytes);
        if (input.failedToOpen() || output.failedToOpen())
            return juce::Result::fail ("Album export failed");

        if (output.writeFromInputStream (input, -1) != length)
            return juce::Result::fail ("Album export failed");
    }

    // A short copy (the disk filled up while the buffer was flushed on close) must not replace dest.
    if (temp.getFile().getSize() != length)
        return juce::Result::fail ("Album export failed");

    if (! temp.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("Could not finish album export");

    return juce::Result::ok();
}

double AlbumRecorder::takeSeconds (int side) const
{
    if (! validSide (side))
        return 0.0;

    auto& cached = secondsCache[(std::size_t) side];
    const auto& take = takeFile[(std::size_t) side];

    if (cached == 0.0 && take.existsAsFile())
        if (const auto length = measureTake (take); length.rate > 0.0)
            cached = (double) length.frames / length.rate;

    return cached;
}
