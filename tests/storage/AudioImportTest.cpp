// Import into the sampler, onto tape and into the audition preview, from real files on disk.
#include "storage/AudioTestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace audio_test_files;
using testing_support::makePreparedProcessor;
using testing_support::ScratchFolder;

namespace
{
constexpr double engineRate = 48000.0;

// Linear interpolation reproduces a straight line exactly, so a ramp gives the expected value of
// every converted frame in closed form: the ramp at the source position, held at the last frame.
float rampLeft (double position, int frames) { return (float) (-0.5 + position / (frames - 1)); }
// The right channel falls from 0.4 to −0.4 while the left rises from −0.5 to 0.5, so a swap of
// channels cannot pass.
float rampRight (double position, int frames) { return (float) (0.4 - 0.8 * position / (frames - 1)); }

// Holds the state any import destination could change: the sampler buffer and name, the status,
// the sound parameter, one track and its length, the loop end and the audition length.
struct Snapshot
{
    std::vector<float> sampleLeft;
    juce::String sampleName, status;
    float sound = 0.0f;
    std::vector<float> trackLeft;
    int trackLength = 0, loopEnd = 0;
    std::size_t auditionFrames = 0;
};

// Copied under the engine lock; track picks which tape track is captured, 0 by default.
Snapshot snapshot (TapeProcessor& p, int track = 0)
{
    const std::lock_guard<std::mutex> lock (p.engineLock);
    return { p.engine.sample.left, p.sampleName, p.statusText, p.value ("sound"),
             p.engine.tracks[(std::size_t) track].left, p.engine.trackLength[(std::size_t) track],
             p.engine.loopEnd, p.audition.size() };
}

// Used after each refused import: every field must match the snapshot taken before the call.
void expectUnchanged (const Snapshot& before, const Snapshot& after)
{
    EXPECT_EQ (before.sampleLeft, after.sampleLeft);
    EXPECT_EQ (before.sampleName, after.sampleName);
    EXPECT_EQ (before.status, after.status);
    EXPECT_EQ (before.sound, after.sound);
    EXPECT_EQ (before.trackLeft, after.trackLeft);
    EXPECT_EQ (before.trackLength, after.trackLength);
    EXPECT_EQ (before.loopEnd, after.loopEnd);
    EXPECT_EQ (before.auditionFrames, after.auditionFrames);
}

// Each test gets a processor prepared at 48 kHz with 512-sample blocks, and a scratch folder for
// the files it writes.
class AudioImport : public ::testing::Test
{
protected:
    std::unique_ptr<TapeProcessor> processor = makePreparedProcessor (engineRate, 512);
    ScratchFolder scratch;
};
} // namespace

TEST_F (AudioImport, ConvertsEveryFormatToTheEngineRate)
{
    struct Case
    {
        const char* name;
        Container container;
        int bits, channels;
        double rate, tolerance; // tolerance: the format's quantisation step
    };
    // The rates 44.1, 48 and 96 kHz cover converting up, not converting and converting down; the
    // six-channel file checks that only the first two channels are taken.
    const Case cases[] = {
        { "mono-16.wav", Container::wav, 16, 1, 44100.0, 4.0e-5 },
        { "stereo-24.wav", Container::wav, 24, 2, 48000.0, 3.0e-7 },
        { "stereo-float.wav", Container::wav, 32, 2, 96000.0, 1.0e-6 },
        { "six-24.wav", Container::wav, 24, 6, 44100.0, 3.0e-7 },
        { "stereo-16.aiff", Container::aiff, 16, 2, 44100.0, 4.0e-5 },
        { "mono-24.aiff", Container::aiff, 24, 1, 96000.0, 3.0e-7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // 20 ms plus 7 frames: at 44.1 kHz that is 882 + 7 = 889 frames, a length whose converted
        // count is not a whole number.
        const auto frames = (int) (c.rate * 0.02) + 7;
        const auto file = scratch.file (c.name);
        // Channels beyond the second carry a loud constant that must not leak into the import.
        ASSERT_TRUE (writeAudio (file, c.container, c.bits, c.channels, c.rate, frames, [&] (int ch, int i) {
            return ch == 0 ? rampLeft (i, frames) : ch == 1 ? rampRight (i, frames) : 0.9f;
        }));

        ASSERT_TRUE (processor->importSample (file).wasOk());

        EXPECT_EQ (processor->statusText, "Sampler: " + juce::String (c.name) + "  /  root C4");
        EXPECT_EQ (processor->sampleName, juce::String (c.name));
        // Every successful import here sets the sound parameter to 4.
        EXPECT_EQ (processor->value ("sound"), 4.0f);

        const std::lock_guard<std::mutex> lock (processor->engineLock);
        const auto& sample = processor->engine.sample;
        // The converted length is frames × 48000 / rate, truncated: 889 frames at 44.1 kHz give
        // 967.6, so 967; 1927 frames at 96 kHz give 963.5, so 963.
        const auto expectedFrames = (int) (engineRate * frames / c.rate);
        ASSERT_EQ ((int) sample.left.size(), expectedFrames);
        ASSERT_EQ ((int) sample.right.size(), expectedFrames);

        for (int i = 0; i < expectedFrames; ++i)
        {
            // Engine frame i reads source position rate × i / 48000, held at the last source
            // frame; at 44.1 kHz, frame 966 reads position ≈ 887.59, between the ramp's last two
            // frames.
            const auto position = std::min (c.rate * i / engineRate, (double) (frames - 1));
            const auto left = rampLeft (position, frames);
            const auto right = c.channels == 1 ? left : rampRight (position, frames);
            ASSERT_NEAR (sample.left[(std::size_t) i], left, c.tolerance) << "frame " << i;
            ASSERT_NEAR (sample.right[(std::size_t) i], right, c.tolerance) << "frame " << i;
        }
    }
}

// Files as a musician gets them from other programs, written by sox and ffmpeg right here, import
// sample for sample as those programs decode them (at the engine's rate, so nothing is converted).
TEST_F (AudioImport, FilesOtherToolsWriteImportAsTheyDecodeThem)
{
    // The base file is 0.3 s of two sines at 48 kHz, which is 14400 frames of 24-bit stereo; every
    // case rewrites it in another format.
    const auto base = scratch.file ("base.wav");
    ASSERT_EQ (runTool ({ "sox", "-V1", "-n", "-r", "48000", "-c", "2", "-b", "24", base.getFullPathName(),
                          "synth", "0.3", "sine", "440", "sine", "1250", "vol", "0.8" }), juce::String());
    const auto in = base.getFullPathName();

    // Sets a big- or little-endian 16-bit field of the first chunk with this id, as a hex editor would.
    const auto setField = [] (const juce::File& f, const char* id, int offset, std::uint16_t value, bool bigEndian)
    {
        // chunkOffset gives the start of the chunk's 8-byte id and size header, hence the + 8 to
        // reach its data; a negative offset means there is no such chunk.
        const auto at = chunkOffset (f, id);
        const std::uint8_t bytes[2] = { (std::uint8_t) (bigEndian ? value >> 8 : value), (std::uint8_t) (bigEndian ? value : value >> 8) };
        return at >= 0 && patchBytes (f, at + 8 + offset, bytes, 2);
    };

    struct Case
    {
        const char* name;
        std::function<juce::String (const juce::String& out)> make; // empty when the file was made
        // The program whose decoding of the file the import must reproduce.
        Tool reference;
    };
    // The case's options go between the input and the output file.
    const auto sox = [in] (juce::StringArray options) {
        return [in, options] (const juce::String& out) {
            juce::StringArray command { "sox", "-V1", in };
            command.addArray (options);
            command.add (out);
            return runTool (command);
        };
    };
    const auto ffmpeg = [in] (juce::StringArray options) {
        return [in, options] (const juce::String& out) {
            juce::StringArray command { "ffmpeg", "-v", "error", "-y", "-i", in };
            command.addArray (options);
            command.add (out);
            return runTool (command);
        };
    };
    // ffmpeg writes into a pipe and cat stores the stream, so the file keeps the size fields left
    // by a writer that cannot seek back; the two paths are passed as $0 and $1 rather than spliced
    // into the command text.
    const auto piped = [in] (const char* format) {
        return [in, format] (const juce::String& out) {
            return runTool ({ "sh", "-c", "ffmpeg -v error -i \"$0\" -f " + juce::String (format) + " pipe:1 | cat > \"$1\"", in, out });
        };
    };
    // The file is made first and then one header field is rewritten; the first error from either
    // step is returned, and an empty string means success.
    const auto patched = [&] (std::function<juce::String (const juce::String&)> make, const char* id, int offset,
                              std::uint16_t value, bool bigEndian) {
        return [make, id, offset, value, bigEndian, setField] (const juce::String& out) {
            if (auto error = make (out); error.isNotEmpty())
                return error;
            return setField (juce::File (out), id, offset, value, bigEndian) ? juce::String() : juce::String ("no chunk to patch");
        };
    };

    // In the patched cases, offset 14 of a WAV fmt chunk is its little-endian bits-per-sample
    // field, and offset 6 of an AIFF COMM chunk is its big-endian sample size. Setting them to 12
    // or 20 declares fewer bits than the 16 or 24 that each sample occupies.
    const Case cases[] = {
        { "sox-8.wav", sox ({ "-b", "8" }), Tool::sox },
        { "sox-16.wav", sox ({ "-b", "16" }), Tool::sox },
        { "sox-32.wav", sox ({ "-b", "32" }), Tool::sox },
        { "sox-float.wav", sox ({ "-e", "floating-point", "-b", "32" }), Tool::sox },
        { "sox-double.wav", sox ({ "-e", "floating-point", "-b", "64" }), Tool::sox },
        { "sox-ulaw.wav", sox ({ "-e", "u-law" }), Tool::sox },
        { "sox-ima-adpcm.wav", sox ({ "-e", "ima-adpcm" }), Tool::sox },
        { "sox-ms-adpcm.wav", sox ({ "-e", "ms-adpcm" }), Tool::sox },
        { "sox-16.aiff", sox ({ "-b", "16" }), Tool::sox },
        { "ffmpeg-24-extensible.wav", ffmpeg ({ "-c:a", "pcm_s24le" }), Tool::sox },
        { "ffmpeg-double.wav", ffmpeg ({ "-c:a", "pcm_f64le" }), Tool::sox },
        { "ffmpeg-rf64.wav", ffmpeg ({ "-c:a", "pcm_s16le", "-rf64", "always" }), Tool::sox },
        { "ffmpeg-bext-list.wav", ffmpeg ({ "-c:a", "pcm_s16le", "-write_bext", "1", "-metadata", "title=Take 3" }), Tool::sox },
        { "ffmpeg-24.aiff", ffmpeg ({ "-c:a", "pcm_s24be" }), Tool::sox },
        { "ffmpeg-float.aifc", ffmpeg ({ "-c:a", "pcm_f32be", "-f", "aiff" }), Tool::sox },
        { "ffmpeg-double.aifc", ffmpeg ({ "-c:a", "pcm_f64be", "-f", "aiff" }), Tool::sox },
        { "ffmpeg-pipe.wav", piped ("wav"), Tool::sox },
        { "ffmpeg-pipe.aiff", piped ("aiff"), Tool::sox },
        // Widths between whole bytes, held left-justified in 16 and 24 bits: sox reads the AIFF,
        // and refuses the WAVs that ffmpeg reads.
        { "12-bit.aiff", patched (sox ({ "-b", "16" }), "COMM", 6, 12, true), Tool::sox },
        { "12-bit.wav", patched (sox ({ "-b", "16" }), "fmt ", 14, 12, false), Tool::ffmpeg },
        { "20-bit.wav", patched (ffmpeg ({ "-c:a", "pcm_s24le" }), "fmt ", 14, 20, false), Tool::ffmpeg },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = scratch.file (c.name);
        ASSERT_EQ (c.make (file.getFullPathName()), juce::String());
        const auto reference = decodeWith (c.reference, file);
        ASSERT_EQ (reference.error, juce::String());
        ASSERT_EQ (reference.rate, engineRate);
        // 0.3 s at 48 kHz is 14400 frames; a reference may hold more, but never fewer.
        ASSERT_GE (reference.left.size(), 14400u); // block codecs pad their last block

        const auto imported = processor->importSample (file);
        EXPECT_TRUE (imported.wasOk()) << imported.getErrorMessage();
        // A failed import is reported, and its comparison is skipped.
        if (imported.failed())
            continue;
        EXPECT_EQ (processor->statusText, "Sampler: " + juce::String (c.name) + "  /  root C4");

        const std::lock_guard<std::mutex> lock (processor->engineLock);
        const auto& sample = processor->engine.sample;
        // firstDifference returns −1 when no frame of the imported left and right differs from the
        // reference.
        EXPECT_EQ (firstDifference (sample.left, sample.right, reference), -1)
            << "imported " << sample.size() << " frames of " << reference.left.size();
    }
}

TEST_F (AudioImport, DamagedSamplesAreSilencedAndLoudOnesHeld)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // Frame 1 sits right before a NaN: a damaged frame must not take its healthy neighbour with it.
    const std::vector<float> left { 0.25f, 10.0f, nan, 0.5f, -10.0f, inf, 0.125f, -inf };
    const std::vector<float> right { -0.25f, 3.5f, -3.5f, nan, 4.0f, -4.5f, 0.0f, 1.0f };
    // NaN and ±infinity become 0, magnitudes above 4 are held at ±4 (10 becomes 4, −4.5 becomes
    // −4) and 3.5 passes unchanged. Each channel is judged on its own, so frame 2 keeps its right
    // −3.5 while its NaN left becomes 0.
    const std::vector<float> expectedLeft { 0.25f, 4.0f, 0.0f, 0.5f, -4.0f, 0.0f, 0.125f, 0.0f };
    const std::vector<float> expectedRight { -0.25f, 3.5f, -3.5f, 0.0f, 4.0f, -4.0f, 0.0f, 1.0f };

    // The frames are laid out left, right, left, right for the hand-made float WAV.
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < left.size(); ++i)
        interleaved.insert (interleaved.end(), { left[i], right[i] });

    const auto file = scratch.file ("damaged.wav");
    ASSERT_TRUE (writeHandMadeFloatWav (file, interleaved, engineRate));
    ASSERT_TRUE (processor->importSample (file).wasOk());

    const std::lock_guard<std::mutex> lock (processor->engineLock);
    EXPECT_EQ (processor->engine.sample.left, expectedLeft);
    EXPECT_EQ (processor->engine.sample.right, expectedRight);
}

TEST_F (AudioImport, LengthLimitsOfEachDestination)
{
    enum class Destination { sampler, tape, audition };
    struct Case
    {
        const char* name;
        Destination destination;
        double fileRate;
        int frames;
        const char* error; // nullptr: the import succeeds
        bool streamed = false; // size fields left as a writer to a pipe leaves them
    };
    // The limits traced: 30 s at 8 kHz is 240000 frames for the sampler; 360 s at 1 kHz is 360000
    // frames for tape; 15.01 s at 1 kHz is 15010 frames for audition. One frame more is refused,
    // and so is an empty file.
    const Case cases[] = {
        { "sampler exactly 30 s", Destination::sampler, 8000.0, 240000, nullptr },
        { "sampler 30 s and a frame", Destination::sampler, 8000.0, 240001, "Audio must be between zero and 30 seconds." },
        { "sampler empty file", Destination::sampler, 8000.0, 0, "Audio must be between zero and 30 seconds." },
        { "sampler exactly 30 s, streamed", Destination::sampler, 8000.0, 240000, nullptr, true },
        { "sampler 30 s and a frame, streamed", Destination::sampler, 8000.0, 240001, "Audio must be between zero and 30 seconds.", true },
        { "tape 360 s and a frame", Destination::tape, 1000.0, 360001, "Audio must be between zero and 360 seconds." },
        { "tape empty file", Destination::tape, 44100.0, 0, "Audio must be between zero and 360 seconds." },
        { "tape empty file, streamed", Destination::tape, 44100.0, 0, "Audio must be between zero and 360 seconds.", true },
        { "audition 15.01 s", Destination::audition, 1000.0, 15010, nullptr },
        { "audition 15.01 s and a frame", Destination::audition, 1000.0, 15011, "Audio must be between zero and 15.01 seconds." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = scratch.file ("length.wav");
        // 16-bit mono samples of (i mod 7) × 0.01.
        ASSERT_TRUE (writeAudio (file, Container::wav, 16, 1, c.fileRate, c.frames, [] (int, int i) { return (float) (i % 7) * 0.01f; }));
        if (c.streamed)
        {
            // The RIFF size at byte 4 and the data chunk's size, 4 bytes into that chunk, are both
            // set to all ones; the 30 s boundary must still hold, so the length is taken from the
            // data actually present.
            const std::uint8_t unknown[4] = { 0xff, 0xff, 0xff, 0xff };
            ASSERT_TRUE (patchBytes (file, 4, unknown, 4));
            ASSERT_TRUE (patchBytes (file, chunkOffset (file, "data") + 4, unknown, 4));
        }

        const auto before = snapshot (*processor);
        // Tape imports go to track 0, the track the snapshot captures.
        const auto result = c.destination == Destination::sampler ? processor->importSample (file)
                          : c.destination == Destination::tape    ? processor->importTape (file, 0)
                                                                  : processor->startAudition (file);

        if (c.error == nullptr)
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            const std::lock_guard<std::mutex> lock (processor->engineLock);
            const auto converted = c.destination == Destination::sampler ? processor->engine.sample.size() : processor->audition.size();
            // The converted length is frames × 48000 / rate: 240000 frames at 8 kHz become
            // 1440000, and 15010 at 1 kHz become 720480. Only sampler and audition cases succeed,
            // so the audition branch covers both of them.
            EXPECT_EQ (converted, (std::size_t) (int) (engineRate * c.frames / c.fileRate));
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(), juce::String (c.error));
            expectUnchanged (before, snapshot (*processor));
        }
    }
}

TEST_F (AudioImport, UnreadableFilesChangeNothing)
{
    const auto textFile = scratch.file ("notes.wav");
    ASSERT_TRUE (textFile.replaceWithText ("these are not audio samples, only words"));

    // A header promising a second of audio over a file that ends after a few frames.
    const auto truncated = scratch.file ("truncated.wav");
    // 64 floats make 32 stereo frames, while the extra argument declares 48000 × 8 bytes of data,
    // one second of two-channel 32-bit float.
    ASSERT_TRUE (writeHandMadeFloatWav (truncated, std::vector<float> (64, 0.25f), engineRate, 48000 * 8));

    const auto zeroRate = scratch.file ("zero-rate.wav");
    ASSERT_TRUE (writeHandMadeFloatWav (zeroRate, std::vector<float> (64, 0.25f), 0.0));

    // A real file cut in half by hand.
    const auto cut = scratch.file ("cut.aiff");
    ASSERT_TRUE (writeAudio (cut, Container::aiff, 24, 2, engineRate, 4800, [] (int, int) { return 0.5f; }));
    {
        auto bytes = bytesOf (cut);
        // Keeps only the first half of the file's bytes.
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() / 2));
    }

    // An ffmpeg AIFF whose SSND chunk lost its name: the header still promises a tenth of a second.
    const auto noSound = scratch.file ("no-ssnd.aiff");
    ASSERT_EQ (runTool ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.1",
                          "-ac", "2", noSound.getFullPathName() }), juce::String());
    // Renaming SSND to SSNX keeps the header but hides the sample data.
    ASSERT_TRUE (patchBytes (noSound, chunkOffset (noSound, "SSND"), "SSNX", 4));

    // A 64-bit float WAV from sox, which libsndfile decodes, cut short.
    const auto cutDouble = scratch.file ("cut-double.wav");
    ASSERT_EQ (runTool ({ "sox", "-V1", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "64",
                          cutDouble.getFullPathName(), "synth", "0.1", "sine", "440" }), juce::String());
    {
        auto bytes = bytesOf (cutDouble);
        ASSERT_TRUE (cutDouble.replaceWithData (bytes.getData(), bytes.getSize() / 2));
    }

    // MPEG audio in a WAV: not a coding the import takes on.
    const auto mp3 = scratch.file ("mp3.wav");
    ASSERT_EQ (runTool ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.5",
                          "-c:a", "libmp3lame", mp3.getFullPathName() }), juce::String());

    struct Case
    {
        juce::File file;
        const char* error;
    };
    // Two errors split the cases: files that cannot be opened as WAV or AIFF at all (text, MPEG
    // data, a missing file, a folder, a zero rate), and files that open but lack part or all of
    // their data.
    const Case cases[] = {
        { textFile, "Choose a readable WAV or AIFF file." },
        { mp3, "Choose a readable WAV or AIFF file." },
        { noSound, "Audio could not be decoded." },
        { cutDouble, "Audio could not be decoded." },
        { scratch.file ("missing.wav"), "Choose a readable WAV or AIFF file." },
        { scratch.folder(), "Choose a readable WAV or AIFF file." },
        { zeroRate, "Choose a readable WAV or AIFF file." },
        { truncated, "Audio could not be decoded." },
        { cut, "Audio could not be decoded." },
    };

    // Something to lose: a loaded sample, a recorded track and a preview.
    const auto good = scratch.file ("good.wav");
    // A 480-frame ramp is loaded into all three destinations, so expectUnchanged can see any of
    // them being cleared or replaced.
    ASSERT_TRUE (writeAudio (good, Container::wav, 24, 2, engineRate, 480, [] (int, int i) { return (float) i * 0.001f; }));
    ASSERT_TRUE (processor->importSample (good).wasOk());
    ASSERT_TRUE (processor->importTape (good, 0).wasOk());
    ASSERT_TRUE (processor->startAudition (good).wasOk());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        const auto before = snapshot (*processor);
        // Each bad file is tried on all three destinations in turn, and the state is compared once
        // after all three.
        EXPECT_EQ (processor->importSample (c.file).getErrorMessage(), juce::String (c.error));
        EXPECT_EQ (processor->importTape (c.file, 0).getErrorMessage(), juce::String (c.error));
        EXPECT_EQ (processor->startAudition (c.file).getErrorMessage(), juce::String (c.error));
        expectUnchanged (before, snapshot (*processor));
    }
}

TEST_F (AudioImport, TapeImportOverwritesAtThePlayHead)
{
    const auto frames = 2000;
    const auto file = scratch.file ("ramp.wav");
    ASSERT_TRUE (writeAudio (file, Container::wav, 32, 2, engineRate, frames, [&] (int ch, int i) {
        return ch == 0 ? rampLeft (i, frames) : rampRight (i, frames);
    }));

    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        auto& e = processor->engine;
        // The whole track reads 0.25 and is declared 48000 frames long, so any frame the import
        // does not reach stays 0.25.
        std::fill (e.tracks[1].left.begin(), e.tracks[1].left.end(), 0.25f);
        std::fill (e.tracks[1].right.begin(), e.tracks[1].right.end(), 0.25f);
        e.trackLength[1] = 48000;
        e.position = 1000.75; // truncated to frame 1000
    }

    ASSERT_TRUE (processor->importTape (file, 1).wasOk());
    EXPECT_EQ (processor->statusText, "Imported to Track 2");

    const std::lock_guard<std::mutex> lock (processor->engineLock);
    const auto& e = processor->engine;
    const auto& track = e.tracks[1];
    // Frames 999 and 3000, just before and just after the 2000 imported frames at 1000–2999, are
    // untouched.
    EXPECT_EQ (track.left[999], 0.25f);
    EXPECT_EQ (track.left[3000], 0.25f);
    for (int i = 0; i < frames; ++i)
    {
        ASSERT_FLOAT_EQ (track.left[(std::size_t) (1000 + i)], rampLeft (i, frames)) << "frame " << i;
        ASSERT_FLOAT_EQ (track.right[(std::size_t) (1000 + i)], rampRight (i, frames)) << "frame " << i;
    }
    // The import ends at frame 3000, inside the existing length, so the length stays 48000.
    EXPECT_EQ (e.trackLength[1], 48000);

    // Undo holds the track as it was before the import.
    EXPECT_EQ (e.undoTarget, 1);
    EXPECT_EQ (e.undoLength, 48000);
    ASSERT_EQ (e.undoBuffer.left.size(), 48000u);
    EXPECT_EQ (e.undoBuffer.left[1500], 0.25f);
}

TEST_F (AudioImport, TapeImportNearTheEndStopsAtCapacityAndGrowsTheLoop)
{
    const auto file = scratch.file ("long.wav");
    ASSERT_TRUE (writeAudio (file, Container::wav, 32, 2, engineRate, 2000, [] (int ch, int i) {
        // (i + 1) / 4096 is exact in 32-bit float, so the checks below use exact equality; the
        // right channel is the negation.
        return (ch == 0 ? 1.0f : -1.0f) * (float) (i + 1) / 4096.0f;
    }));

    int capacity;
    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        capacity = processor->engine.capacity;
        // With the head 100 frames before the end, only the first 100 of the 2000 frames fit.
        processor->engine.position = capacity - 100; // far outside the loop, which does not matter
        ASSERT_LT (processor->engine.loopEnd, capacity - 100);
    }

    ASSERT_TRUE (processor->importTape (file, 3).wasOk());

    const std::lock_guard<std::mutex> lock (processor->engineLock);
    const auto& e = processor->engine;
    // The track buffers have been grown to the full capacity.
    ASSERT_EQ ((int) e.tracks[3].left.size(), capacity);
    ASSERT_EQ ((int) e.tracks[3].right.size(), capacity);
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ (e.tracks[3].left[(std::size_t) (capacity - 100 + i)], (float) (i + 1) / 4096.0f);
        ASSERT_EQ (e.tracks[3].right[(std::size_t) (capacity - 100 + i)], -(float) (i + 1) / 4096.0f);
    }
    EXPECT_EQ (e.trackLength[3], capacity);
    // The loop end, which lay below capacity − 100, now reaches capacity along with the track
    // length.
    EXPECT_EQ (e.loopEnd, capacity);
}

TEST_F (AudioImport, RefusedTapeImportsChangeNothing)
{
    const auto file = scratch.file ("short.wav");
    ASSERT_TRUE (writeAudio (file, Container::wav, 24, 2, engineRate, 480, [] (int, int) { return 0.5f; }));

    struct Case
    {
        const char* name;
        int track;
        bool recording;
        const char* error;
    };
    // Track 5 and track 0 are the one-based names of indices 4 and −1, outside the four tracks;
    // both are refused with the same message.
    const Case cases[] = {
        { "while recording", 0, true, "Stop recording before importing." },
        { "track 5", 4, false, "Select a track" },
        { "track 0", -1, false, "Select a track" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        {
            const std::lock_guard<std::mutex> lock (processor->engineLock);
            // The recording flag is set straight on the engine, where importTape checks it.
            processor->engine.recording = c.recording;
        }
        const auto before = snapshot (*processor);
        EXPECT_EQ (processor->importTape (file, c.track).getErrorMessage(), juce::String (c.error));
        expectUnchanged (before, snapshot (*processor));

        const std::lock_guard<std::mutex> lock (processor->engineLock);
        // A refused import takes no undo snapshot, so no undo target is set.
        EXPECT_EQ (processor->engine.undoTarget, -1);
    }
}

TEST_F (AudioImport, EveryOperationWaitsForAudio)
{
    // A default-constructed processor that was never prepared.
    TapeProcessor unprepared;
    const auto file = scratch.file ("any.wav");
    ASSERT_TRUE (writeAudio (file, Container::wav, 16, 2, engineRate, 100, [] (int, int) { return 0.1f; }));

    const auto files = juce::String ("Start audio in the host before using files.");
    EXPECT_EQ (unprepared.importSample (file).getErrorMessage(), files);
    EXPECT_EQ (unprepared.importTape (file, 0).getErrorMessage(), files);
    EXPECT_EQ (unprepared.exportMix (scratch.file ("mix.wav")).getErrorMessage(), files);
    EXPECT_EQ (unprepared.exportStems (scratch.file ("stems")).getErrorMessage(), files);
    // Audition refuses with its own wording.
    EXPECT_EQ (unprepared.startAudition (file).getErrorMessage(), juce::String ("Start audio in the host first"));
    // Neither export may create its target.
    EXPECT_FALSE (scratch.file ("mix.wav").exists());
    EXPECT_FALSE (scratch.file ("stems").exists());
    EXPECT_TRUE (unprepared.engine.sample.empty());
}

//==============================================================================
TEST (AudioAudition, PlaysOverTheOutputAndStopsAtOnce)
{
    auto processor = makePreparedProcessor (engineRate, 256);
    ScratchFolder scratch;
    const auto frames = 2000;
    // A loud stretch in the middle shows the sum being held within full scale.
    const auto level = [] (int ch, int i) { return i >= 600 && i < 700 ? 3.5f : (ch == 0 ? 1.0f : -1.0f) * (float) i / 2000.0f; };
    const auto file = scratch.file ("preview.wav");
    // Outside frames 600–699 the left ramps up and the right ramps down by i / 2000; inside that
    // stretch both channels are 3.5.
    ASSERT_TRUE (writeAudio (file, Container::wav, 32, 2, engineRate, frames, level));

    const auto status = processor->statusText;
    ASSERT_TRUE (processor->startAudition (file).wasOk());
    // Starting a preview leaves the status as it was.
    EXPECT_EQ (processor->statusText, status);

    const auto expectBlock = [&] (const juce::AudioBuffer<float>& out, int firstFrame, bool playing)
    {
        for (int i = 0; i < out.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                // The preview plays at 0.35 of the file, clipped to ±1: 3.5 × 0.35 = 1.225 reads
                // as 1.0, and frame 512 on the left gives 0.35 × 0.256 = 0.0896.
                const auto expected = playing ? std::clamp (0.35f * level (ch, firstFrame + i), -1.0f, 1.0f) : 0.0f;
                ASSERT_NEAR (out.getSample (ch, i), expected, 1.0e-6f) << "frame " << firstFrame + i << " channel " << ch;
            }
    };

    expectBlock (testing_support::runSilentBlocks (*processor, 1, 256), 0, true);
    // After the first block, two more run; the returned buffer is checked as the second of them,
    // frames 512 to 767, which takes in the loud stretch.
    expectBlock (testing_support::runSilentBlocks (*processor, 2, 256), 512, true);

    processor->stopAudition();
    // stopAudition silences the very next block completely.
    expectBlock (testing_support::runSilentBlocks (*processor, 1, 256), 0, false);

    // A new start plays the preview again from frame 0.
    ASSERT_TRUE (processor->startAudition (file).wasOk());
    expectBlock (testing_support::runSilentBlocks (*processor, 1, 256), 0, true);
}
