// Album takes on disk: what they hold, how they are named and found again, and how they end.
#include "storage/AudioTestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <thread>

using namespace audio_test_files;
using testing_support::makePreparedProcessor;
using testing_support::ScratchFolder;

namespace
{
// One 24-bit step, plus the rounding of the equaliser's band split at 0 dB.
constexpr float takeTolerance = 3.0e-7f;

const juce::String savedText ("Album take saved locally. Export WAV to keep a portable copy.");
const juce::String cutShortText ("Album stopped: storage could not keep up. Captured prefix kept.");

float inputAt (std::int64_t frame) { return 0.3f * (float) std::sin (0.01 * (double) frame); }

void flattenMasterChain (TapeProcessor& p)
{
    for (const auto* id : { "drive", "delay", "reverb", "eqLow", "eqMid", "eqHigh", "compressor" })
        p.setParameter (id, 0.0f);
    p.setParameter ("master", 1.0f);
}

// The processor's own recorder writes under XDG_CONFIG_HOME, which points into the scratch folder.
class AlbumFixture : public ::testing::Test
{
protected:
    void SetUp() override { setenv ("XDG_CONFIG_HOME", scratch.folder().getFullPathName().toRawUTF8(), 1); }

    juce::File albums() const { return scratch.folder().getChildFile ("Cobbleway/VAR Irad/Albums"); }

    // Runs one block of the test input through the processor (the input is what the host hears
    // with a flat master chain) and returns the host's output.
    juce::AudioBuffer<float> block (TapeProcessor& p, int frames)
    {
        juce::AudioBuffer<float> buffer (2, frames);
        for (int i = 0; i < frames; ++i)
        {
            buffer.setSample (0, i, inputAt (clock + i));
            buffer.setSample (1, i, -inputAt (clock + i));
        }
        clock += frames;
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        return buffer;
    }

    ScratchFolder scratch;
    std::int64_t clock = 0;
};

// Holds the engine lock from another thread, as a long edit on the message thread would.
class LockHolder
{
public:
    explicit LockHolder (std::mutex& m)
        : thread ([&m, this] {
              const std::lock_guard<std::mutex> lock (m);
              locked.set_value();
              release.get_future().wait();
          })
    {
        locked.get_future().wait();
    }

    ~LockHolder()
    {
        release.set_value();
        thread.join();
    }

private:
    std::promise<void> locked, release;
    std::thread thread;
};

// A disk that fills up: writes that would pass `limit` bytes fail and leave the file as it was.
class FillingStream final : public juce::OutputStream
{
public:
    FillingStream (const juce::File& file, juce::int64 limitBytes) : out (file), limit (limitBytes) {}

    bool write (const void* data, size_t bytes) override
    {
        if (out.getPosition() + (juce::int64) bytes > limit)
            return false;
        return out.write (data, bytes);
    }

    void flush() override { out.flush(); }
    juce::int64 getPosition() override { return out.getPosition(); }
    bool setPosition (juce::int64 position) override { return out.setPosition (position); }

private:
    juce::FileOutputStream out;
    juce::int64 limit;
};

// Waits until the writer has taken every captured frame, so each block becomes one chunk.
bool waitForDrain (const qob::AlbumCapture& capture)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (capture.readIndex.load() != capture.writeIndex.load())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    return true;
}

// Pushes frames as the audio thread would, but never faster than the writer drains the ring.
void pushPaced (qob::AlbumCapture& capture, std::int64_t from, std::int64_t to, float (*value) (std::int64_t))
{
    for (auto k = from; k < to; ++k)
    {
        while (capture.capturing.load() && ((capture.writeIndex.load() + 1) & qob::AlbumCapture::mask) == capture.readIndex.load())
            std::this_thread::yield();
        capture.push (value (k), -value (k));
    }
}
} // namespace

TEST_F (AlbumFixture, TakeIsTheMasterOutputWithSilentGapsAndWithoutTheAudition)
{
    auto processor = makePreparedProcessor (8000.0, 256);
    flattenMasterChain (*processor);

    const auto preview = scratch.file ("preview.wav");
    ASSERT_TRUE (writeAudio (preview, Container::wav, 24, 2, 8000.0, 4000, [] (int, int) { return 0.5f; }));

    ASSERT_TRUE (processor->startAlbum (0).wasOk());
    EXPECT_EQ (processor->statusText, "Album recording: live master output");
    EXPECT_EQ (processor->albumRecorder->activeSide.load(), 0);

    const auto first = block (*processor, 256);
    {
        const LockHolder edit (processor->engineLock);
        const auto skipped = block (*processor, 256);
        EXPECT_EQ (skipped.getMagnitude (0, 256), 0.0f);
    }
    ASSERT_TRUE (processor->startAudition (preview).wasOk());
    const auto withPreview = block (*processor, 256);

    processor->stopAlbum();
    EXPECT_EQ (processor->statusText, savedText);
    EXPECT_EQ (processor->albumRecorder->activeSide.load(), -1);

    const auto take = readAudio (albums().getChildFile ("Side-A.wav"));
    ASSERT_TRUE (take.ok);
    EXPECT_EQ (take.rate, 8000.0);
    EXPECT_EQ (take.bits, 24);
    EXPECT_EQ (take.channels, 2);
    ASSERT_EQ (take.frames, 3 * 256);

    for (int i = 0; i < 256; ++i)
    {
        // Before the audition the host heard the input; the take holds it as well.
        ASSERT_NEAR (first.getSample (0, i), inputAt (i), takeTolerance);
        ASSERT_NEAR (take.left[(std::size_t) i], inputAt (i), takeTolerance) << "frame " << i;
        ASSERT_NEAR (take.right[(std::size_t) i], -inputAt (i), takeTolerance) << "frame " << i;

        // The block the edit blocked is silence of the same length, so later frames keep their time.
        ASSERT_EQ (take.left[(std::size_t) (256 + i)], 0.0f);
        ASSERT_EQ (take.right[(std::size_t) (256 + i)], 0.0f);

        // The host hears the preview on top; the take does not.
        const auto k = 512 + i;
        ASSERT_NEAR (withPreview.getSample (0, i), inputAt (k) + 0.175f, 1.0e-6f);
        ASSERT_NEAR (take.left[(std::size_t) k], inputAt (k), takeTolerance) << "frame " << k;
        ASSERT_NEAR (take.right[(std::size_t) k], -inputAt (k), takeTolerance) << "frame " << k;
    }
}

TEST_F (AlbumFixture, TakesArePointedToAndExportedByteForByte)
{
    auto processor = makePreparedProcessor (8000.0, 512);

    ASSERT_TRUE (processor->startAlbum (0).wasOk());
    block (*processor, 512);
    processor->stopAlbum();

    ASSERT_TRUE (processor->startAlbum (0).wasOk());
    for (int b = 0; b < 5; ++b)
        block (*processor, 512);
    processor->stopAlbum();

    EXPECT_TRUE (albums().getChildFile ("Side-A.wav").existsAsFile());
    const auto second = albums().getChildFile ("Side-A2.wav");
    ASSERT_TRUE (second.existsAsFile());
    EXPECT_EQ (readAudio (second).frames, 5 * 512);
    EXPECT_DOUBLE_EQ (processor->albumRecorder->takeSeconds (0), 5 * 512 / 8000.0);

    // The pointer holds the bare name: no directory, no line end, no byte-order mark.
    const auto pointer = bytesOf (albums().getChildFile ("last-0.txt"));
    EXPECT_EQ (pointer.toString(), "Side-A2.wav");
    EXPECT_EQ (pointer.getSize(), 11u);

    const auto copy = scratch.file ("exports/side-a.wav");
    ASSERT_TRUE (copy.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (copy.replaceWithText ("an older export"));
    ASSERT_TRUE (processor->exportAlbum (0, copy).wasOk());
    EXPECT_EQ (processor->statusText, "Album WAV exported");
    EXPECT_EQ (bytesOf (copy), bytesOf (second));

    EXPECT_EQ (processor->exportAlbum (1, scratch.file ("b.wav")).getErrorMessage(), juce::String ("Record this album side first"));
    EXPECT_EQ (processor->statusText, "Record this album side first");
    EXPECT_FALSE (scratch.file ("b.wav").exists());
    processor.reset();

    // A later session finds the take through the pointer file and measures it from the file.
    {
        TapeProcessor later;
        EXPECT_DOUBLE_EQ (later.albumRecorder->takeSeconds (0), 5 * 512 / 8000.0);
        const auto again = scratch.file ("again.wav");
        ASSERT_TRUE (later.exportAlbum (0, again).wasOk());
        EXPECT_EQ (bytesOf (again), bytesOf (second));
    }

    // A pointer that leads out of the album folder is ignored, even when the file it names exists.
    for (const auto* name : { "../again.wav", "sub/Side-A2.wav", ".." })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (albums().getChildFile ("sub").createDirectory().wasOk());
        ASSERT_TRUE (second.copyFileTo (albums().getChildFile ("sub/Side-A2.wav")));
        ASSERT_TRUE (albums().getChildFile ("last-0.txt").replaceWithText (name));

        TapeProcessor later;
        EXPECT_EQ (later.albumRecorder->takeSeconds (0), 0.0);
        EXPECT_EQ (later.exportAlbum (0, scratch.file ("ignored.wav")).getErrorMessage(), juce::String ("Record this album side first"));
        EXPECT_FALSE (scratch.file ("ignored.wav").exists());
    }
}

// A take stopped before any block was captured is a WAV header of about a hundred bytes and no
// audio: there is nothing to export, in this session or a later one.
TEST_F (AlbumFixture, TakeWithoutFramesIsNotExported)
{
    auto processor = makePreparedProcessor (8000.0, 512);
    ASSERT_TRUE (processor->startAlbum (0).wasOk());
    processor->stopAlbum();

    const auto take = albums().getChildFile ("Side-A.wav");
    ASSERT_TRUE (take.existsAsFile());
    EXPECT_GT (take.getSize(), 44);
    EXPECT_EQ (readAudio (take).frames, 0);
    EXPECT_EQ (albums().getChildFile ("last-0.txt").loadFileAsString(), "Side-A.wav");

    const auto dest = scratch.file ("side-a.wav");
    const auto refusedIn = [&] (TapeProcessor& p)
    {
        EXPECT_EQ (p.albumRecorder->takeSeconds (0), 0.0);
        EXPECT_EQ (p.exportAlbum (0, dest).getErrorMessage(), juce::String ("Record this album side first"));
        EXPECT_EQ (p.statusText, "Record this album side first");
        EXPECT_FALSE (dest.exists());
    };

    refusedIn (*processor);
    processor.reset();
    TapeProcessor later;
    refusedIn (later);
}

TEST_F (AlbumFixture, InvalidStartCompletesTheRunningTakeFirst)
{
    auto processor = makePreparedProcessor (8000.0, 512);
    ASSERT_TRUE (processor->startAlbum (1).wasOk());
    block (*processor, 512);
    block (*processor, 512);

    EXPECT_EQ (processor->startAlbum (2).getErrorMessage(), juce::String ("Invalid album settings"));
    EXPECT_EQ (processor->statusText, "Invalid album settings");
    EXPECT_EQ (processor->albumRecorder->activeSide.load(), -1);
    EXPECT_FALSE (processor->albumCapture.capturing.load());

    EXPECT_EQ (readAudio (albums().getChildFile ("Side-B.wav")).frames, 1024);
    EXPECT_EQ (albums().getChildFile ("last-1.txt").loadFileAsString(), "Side-B.wav");
    EXPECT_FALSE (albums().getChildFile ("last-0.txt").exists());
}

TEST_F (AlbumFixture, StalledWriterOverflowsAndKeepsTheCapturedPrefix)
{
    auto processor = makePreparedProcessor (8000.0, 512);
    flattenMasterChain (*processor);

    ASSERT_TRUE (processor->startAlbum (0).wasOk());
    processor->albumRecorder->holdWriter = true;

    for (int b = 0; b < 40; ++b) // 20480 frames: more than the ring can keep
        block (*processor, 512);

    constexpr int ringFrames = (int) qob::AlbumCapture::size - 1;
    EXPECT_TRUE (processor->albumCapture.overflow.load());
    EXPECT_FALSE (processor->albumCapture.capturing.load());
    EXPECT_EQ (processor->albumCapture.framesCaptured.load(), (std::uint32_t) ringFrames);

    processor->stopAlbum();
    EXPECT_EQ (processor->statusText, cutShortText);

    const auto take = readAudio (albums().getChildFile ("Side-A.wav"));
    ASSERT_TRUE (take.ok);
    ASSERT_EQ (take.frames, ringFrames);
    for (int i = 0; i < ringFrames; ++i)
    {
        ASSERT_NEAR (take.left[(std::size_t) i], inputAt (i), takeTolerance) << "frame " << i;
        ASSERT_NEAR (take.right[(std::size_t) i], -inputAt (i), takeTolerance) << "frame " << i;
    }

    // The next take starts clean and ends normally.
    ASSERT_TRUE (processor->startAlbum (0).wasOk());
    block (*processor, 512);
    processor->stopAlbum();
    EXPECT_EQ (processor->statusText, savedText);
}

TEST_F (AlbumFixture, WriterFailureEndsTheTakeWithWhatWasWritten)
{
    auto processor = makePreparedProcessor (8000.0, 512);
    flattenMasterChain (*processor);

    // Room for the header and roughly three thousand frames.
    processor->albumRecorder->openTakeStream = [] (const juce::File& file) -> std::unique_ptr<juce::OutputStream>
    { return std::make_unique<FillingStream> (file, 20000); };

    ASSERT_TRUE (processor->startAlbum (0).wasOk());
    for (int b = 0; b < 6; ++b)
    {
        block (*processor, 512);
        ASSERT_TRUE (waitForDrain (processor->albumCapture));
    }

    // With the writer held, 4608 frames pile up: the full chunk after them fails to fit, and the
    // 512 frames behind it are drained without being written.
    processor->albumRecorder->holdWriter = true;
    for (int b = 0; b < 9; ++b)
        block (*processor, 512);
    processor->albumRecorder->holdWriter = false;
    ASSERT_TRUE (waitForDrain (processor->albumCapture));
    EXPECT_FALSE (processor->albumCapture.capturing.load());
    block (*processor, 512); // captured no more

    processor->stopAlbum();
    EXPECT_EQ (processor->statusText, cutShortText);
    EXPECT_TRUE (processor->albumRecorder->writeFailed());

    const auto take = readAudio (albums().getChildFile ("Side-A.wav"));
    ASSERT_TRUE (take.ok);
    // Six chunks of 3072 bytes fit behind the header; the seventh does not.
    EXPECT_EQ (take.frames, 6 * 512);
    // The length the album page shows is the length of the file, not of what was drained.
    EXPECT_DOUBLE_EQ (processor->albumRecorder->takeSeconds (0), (double) take.frames / 8000.0);
    for (int i = 0; i < (int) take.frames; ++i)
        ASSERT_NEAR (take.left[(std::size_t) i], inputAt (i), takeTolerance) << "frame " << i;
}

//==============================================================================
TEST (AlbumCapture, TakeStopsByItselfAfterThirtyMinutes)
{
    ScratchFolder scratch;
    qob::AlbumCapture capture;
    AlbumRecorder recorder (capture, scratch.folder());

    ASSERT_TRUE (recorder.start (0, 1000.0).wasOk());
    constexpr std::int64_t limit = 1000 * 1800;
    EXPECT_EQ (capture.maxFrames, (std::uint32_t) limit);

    const auto value = [] (std::int64_t k) { return (float) (k % 4096) / 8192.0f; };
    pushPaced (capture, 0, limit + 500, value);

    EXPECT_FALSE (capture.capturing.load());
    EXPECT_FALSE (capture.overflow.load());
    EXPECT_EQ (capture.framesCaptured.load(), (std::uint32_t) limit);

    recorder.stop();
    EXPECT_FALSE (recorder.writeFailed());
    EXPECT_DOUBLE_EQ (recorder.takeSeconds (0), 1800.0);

    const auto take = readAudio (scratch.file ("Side-A.wav"));
    ASSERT_TRUE (take.ok);
    ASSERT_EQ (take.frames, limit);
    for (std::int64_t k : { (std::int64_t) 0, (std::int64_t) 4095, limit / 2 + 17, limit - 1 })
    {
        EXPECT_NEAR (take.left[(std::size_t) k], value (k), takeTolerance) << "frame " << k;
        EXPECT_NEAR (take.right[(std::size_t) k], -value (k), takeTolerance) << "frame " << k;
    }
}

TEST (AlbumRecorder, RefusesBadSettingsAndUnusableStorage)
{
    ScratchFolder scratch;
    qob::AlbumCapture capture;

    struct Case
    {
        int side;
        double rate;
        const char* error;
    };
    const Case cases[] = {
        { -1, 48000.0, "Invalid album settings" },
        { 2, 48000.0, "Invalid album settings" },
        { 0, 999.5, "Invalid album settings" },
        { 1, 192000.5, "Invalid album settings" },
        { 0, std::nan (""), "Invalid album settings" },
        { 0, 1000.0, nullptr },
        { 1, 192000.0, nullptr },
    };

    {
        AlbumRecorder recorder (capture, scratch.file ("albums"));
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.side) + " at " + juce::String (c.rate));
            const auto result = recorder.start (c.side, c.rate);
            if (c.error == nullptr)
            {
                EXPECT_TRUE (result.wasOk());
                EXPECT_TRUE (capture.capturing.load());
            }
            else
            {
                EXPECT_EQ (result.getErrorMessage(), juce::String (c.error));
                EXPECT_EQ (recorder.activeSide.load(), -1);
                EXPECT_FALSE (capture.capturing.load());
            }
            recorder.stop();
        }
    }

    // A folder that cannot exist because a file sits where its parent should be.
    const auto blocker = scratch.file ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("in the way"));
    AlbumRecorder recorder (capture, blocker.getChildFile ("Albums"));
    EXPECT_EQ (recorder.start (0, 48000.0).getErrorMessage(), juce::String ("Album storage unavailable"));
    EXPECT_FALSE (capture.capturing.load());

    // A take that cannot be opened leaves no file behind and no take open.
    AlbumRecorder noDisk (capture, scratch.file ("albums2"));
    noDisk.openTakeStream = [] (const juce::File&) { return std::unique_ptr<juce::OutputStream>(); };
    EXPECT_EQ (noDisk.start (0, 48000.0).getErrorMessage(), juce::String ("Cannot create album take"));
    EXPECT_EQ (noDisk.activeSide.load(), -1);
    EXPECT_EQ (scratch.file ("albums2").getNumberOfChildFiles (juce::File::findFiles), 0);
}
