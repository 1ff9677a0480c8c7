// Saving and exporting onto storage that fails: a read-only file system, a folder the process may
// not write to, a full disk and a file size limit. Every operation reports its failure text, leaves
// what was saved before byte for byte as it was, leaves no temporary file behind, and loses nothing
// of the workstation, which saves in full as soon as the storage works again.
//
// Tests run as root, where permission bits alone stop nothing. The read-only and full-disk cases
// therefore use a small tmpfs mounted on the test folder (remounted read-only for the former); where
// the container does not allow mounting, those two skip and the other two still run: permission bits
// with the file-override capabilities dropped from the calling thread, and RLIMIT_FSIZE.
#include "storage/AudioTestFiles.h"
#include "storage/StateTrees.h"
#include "support/TestSupport.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace audio_test_files;
using testing_support::makePreparedProcessor;
using testing_support::ScratchFolder;

namespace
{
constexpr double engineRate = 8000.0;
constexpr int smallDiskKiB = 256;

const juce::String cutShortText ("Album stopped: storage could not keep up. Captured prefix kept.");

enum class Fault
{
    readOnlyMount,
    noWritePermission,
    fullDisk,
    fileSizeLimit
};

bool refusesToOpen (Fault f) { return f == Fault::readOnlyMount || f == Fault::noWritePermission; }

// A tmpfs on `at` for the life of the object.
class TmpfsMount
{
public:
    TmpfsMount (const juce::File& at, int kib) : path (at.getFullPathName().toStdString())
    {
        at.createDirectory();
        options = "size=" + std::to_string (kib) + "k,mode=0755";
        if (::mount ("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            mounted = true;
        else
            error = std::strerror (errno);
    }

    ~TmpfsMount()
    {
        if (mounted)
            ::umount2 (path.c_str(), MNT_DETACH);
    }

    bool setReadOnly (bool readOnly)
    {
        const auto flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        return ::mount (nullptr, path.c_str(), nullptr, flags, options.c_str()) == 0;
    }

    bool mounted = false;
    std::string error;

private:
    std::string path, options;
};

// Drops the capabilities that let root write anywhere, on the calling thread only.
class WithoutFileOverride
{
public:
    WithoutFileOverride()
    {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        if (::syscall (SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct lowered[2];
        std::memcpy (lowered, saved, sizeof (saved));
        for (int cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER })
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        dropped = ::syscall (SYS_capset, &header, lowered) == 0;
    }

    ~WithoutFileOverride()
    {
        if (dropped)
            ::syscall (SYS_capset, &header, saved);
    }

private:
    __user_cap_header_struct header {};
    __user_cap_data_struct saved[2] {};
    bool dropped = false;
};

using testing_support::FileSizeLimit;

void setWritable (const juce::File& folder, bool writable)
{
    ::chmod (folder.getFullPathName().toRawUTF8(), writable ? 0755 : 0555);
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findDirectories))
        ::chmod (entry.getFile().getFullPathName().toRawUTF8(), writable ? 0755 : 0555);
}

// A folder that fails in the chosen way while armed, and works normally otherwise.
class FaultyFolder
{
public:
    FaultyFolder (Fault f, const juce::File& folder) : fault (f), dir (folder)
    {
        dir.createDirectory();
        if (fault == Fault::readOnlyMount)
            mount = std::make_unique<TmpfsMount> (dir, 8192);
        else if (fault == Fault::fullDisk)
            mount = std::make_unique<TmpfsMount> (dir, smallDiskKiB);
    }

    ~FaultyFolder() { disarm(); }

    // Empty when the fault can be produced here, otherwise why not.
    std::string unavailable() const
    {
        if (mount != nullptr && ! mount->mounted)
            return "cannot mount a tmpfs here (" + mount->error + ")";
        return {};
    }

    // Arms the fault and checks that it bites; empty on success, otherwise why not.
    std::string arm()
    {
        switch (fault)
        {
            case Fault::readOnlyMount:
                if (! mount->setReadOnly (true))
                    return std::string ("cannot remount read-only: ") + std::strerror (errno);
                break;
            case Fault::noWritePermission:
                setWritable (dir, false);
                capabilities = std::make_unique<WithoutFileOverride>();
                break;
            case Fault::fullDisk: break;
            case Fault::fileSizeLimit: limit = std::make_unique<FileSizeLimit> (64 * 1024); break;
        }

        if (refusesToOpen (fault) && dir.getChildFile ("probe").create().wasOk())
        {
            dir.getChildFile ("probe").deleteFile();
            disarm();
            return "the folder still accepts new files";
        }
        return {};
    }

    void disarm()
    {
        capabilities.reset();
        limit.reset();
        if (fault == Fault::noWritePermission)
            setWritable (dir, true);
        if (fault == Fault::readOnlyMount && mount != nullptr && mount->mounted)
            mount->setReadOnly (false);
    }

    const juce::File& folder() const { return dir; }

private:
    Fault fault;
    juce::File dir;
    std::unique_ptr<TmpfsMount> mount;
    std::unique_ptr<WithoutFileOverride> capabilities;
    std::unique_ptr<FileSizeLimit> limit;
};

// Every file under a folder, by relative path, with its bytes.
std::map<juce::String, juce::MemoryBlock> contentsOf (const juce::File& folder)
{
    // Hidden files count too: a temporary left behind may be one.
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock bytes;
        entry.getFile().loadFileAsData (bytes);
        files[entry.getFile().getRelativePathFrom (folder)] = bytes;
    }
    return files;
}

void flattenMasterChain (TapeProcessor& p)
{
    for (const auto* id : { "drive", "delay", "reverb", "eqLow", "eqMid", "eqHigh", "compressor" })
        p.setParameter (id, 0.0f);
    p.setParameter ("master", 1.0f);
}

const char* faultName (Fault fault)
{
    switch (fault)
    {
        case Fault::readOnlyMount: return "ReadOnlyMount";
        case Fault::noWritePermission: return "NoWritePermission";
        case Fault::fullDisk: return "FullDisk";
        case Fault::fileSizeLimit: return "FileSizeLimit";
    }
    return "Unknown";
}

void PrintTo (Fault fault, std::ostream* os) { *os << faultName (fault); }

// The size of a WAV header as the album writer lays it out.
juce::int64 bareTakeBytes()
{
    juce::MemoryBlock bytes;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            new juce::MemoryOutputStream (bytes, false), engineRate, 2, 24, {}, 0));
    }
    return (juce::int64) bytes.getSize();
}

// A take is whole when its header claims exactly the frames the file holds, and those frames are
// the start of what the host heard. Returns their count.
juce::int64 expectWholeTakeOf (const juce::File& take, const std::vector<float>& heard)
{
    const auto decoded = readAudio (take);
    EXPECT_TRUE (decoded.ok);
    EXPECT_EQ (take.getSize(), bareTakeBytes() + 6 * decoded.frames);
    EXPECT_LE ((size_t) decoded.frames * 2, heard.size());
    for (juce::int64 i = 0; i < decoded.frames && (size_t) (2 * i + 1) < heard.size(); ++i)
    {
        if (std::abs (decoded.left[(size_t) i] - heard[(size_t) (2 * i)]) > 3.0e-7f
            || std::abs (decoded.right[(size_t) i] - heard[(size_t) (2 * i + 1)]) > 3.0e-7f)
        {
            ADD_FAILURE() << "frame " << i << " reads " << decoded.left[(size_t) i] << ", " << decoded.right[(size_t) i]
                          << " where the host heard " << heard[(size_t) (2 * i)] << ", " << heard[(size_t) (2 * i + 1)];
            break;
        }
    }
    return decoded.frames;
}

// A disk that loses what does not fit without a word, as a stream's last buffer is lost when it
// is flushed on close: writes past `limit` bytes vanish but report success.
class SilentlyFullStream final : public juce::OutputStream
{
public:
    SilentlyFullStream (const juce::File& file, juce::int64 limitBytes) : out (file), limit (limitBytes) {}

    bool write (const void* data, size_t bytes) override
    {
        const auto kept = std::min ((juce::int64) bytes, std::max ((juce::int64) 0, limit - position));
        if (kept > 0)
            out.setPosition (position) && out.write (data, (size_t) kept);
        position += (juce::int64) bytes;
        return true;
    }

    void flush() override { out.flush(); }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override
    {
        position = newPosition;
        return true;
    }

private:
    juce::FileOutputStream out;
    juce::int64 limit, position = 0;
};

class StorageFixture : public ::testing::Test
{
protected:
    void SetUp() override { setenv ("XDG_CONFIG_HOME", scratch.file ("config").getFullPathName().toRawUTF8(), 1); }

    juce::File albums() const { return scratch.file ("config/Cobbleway/VAR Irad/Albums"); }

    // Plays `blocks` blocks of a quiet tone and appends what the host heard to `heard`.
    void play (TapeProcessor& p, int blocks, std::vector<float>* heard = nullptr)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 512; ++i)
            {
                const auto x = 0.3f * std::sin (0.01f * (float) (clock++));
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, -0.5f * x);
            }
            p.processBlock (buffer, midi);
            if (heard != nullptr)
                for (int i = 0; i < 512; ++i)
                {
                    heard->push_back (buffer.getSample (0, i));
                    heard->push_back (buffer.getSample (1, i));
                }
        }
    }

    // Lets the album writer take everything captured, so a failing disk is met chunk by chunk.
    static void drain (const qob::AlbumCapture& capture)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;
        while (capture.readIndex.load() != capture.writeIndex.load() && juce::Time::getMillisecondCounterHiRes() < deadline)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    ScratchFolder scratch;
    int clock = 0;
};

class FaultInjectionStorage : public StorageFixture, public ::testing::WithParamInterface<Fault>
{
};

class FaultInjectionAlbum : public StorageFixture
{
};

// One save or export into the faulty folder, with the file it would replace.
struct Operation
{
    const char* name;
    const char* readOnlyError; // when nothing can be created in the folder
    const char* fullError;     // when the data does not fit
    bool setsStatus;           // the failure text also becomes the status line
    std::function<juce::Result (TapeProcessor&, const juce::File& folder)> run;
};
} // namespace

TEST_P (FaultInjectionStorage, SavesAndExportsKeepWhatWasSavedBefore)
{
    FaultyFolder faulty (GetParam(), scratch.file ("place"));
    if (const auto why = faulty.unavailable(); ! why.empty())
        GTEST_SKIP() << why;
    const auto& place = faulty.folder();

    auto p = makePreparedProcessor (engineRate, 512);

    // Earlier saves, small enough to fit anywhere: an empty project, a sound without a sample,
    // a short mix, a folder holding notes beside the stems, an album side exported before.
    ASSERT_TRUE (p->saveProject (place.getChildFile ("Song.varirad")).wasOk());
    ASSERT_TRUE (p->saveSound (place.getChildFile ("Lead.deroraza")).wasOk());
    ASSERT_TRUE (writeAudio (place.getChildFile ("mix.wav"), Container::wav, 24, 2, engineRate, 500, [] (int, int) { return 0.25f; }));
    ASSERT_TRUE (place.getChildFile ("stems").createDirectory().wasOk());
    ASSERT_TRUE (place.getChildFile ("stems/notes.txt").replaceWithText ("take 3 was the keeper"));
    ASSERT_TRUE (place.getChildFile ("side-a.wav").replaceWithText ("an earlier export of side A"));

    // An album take larger than the small disk, recorded before anything fails.
    ASSERT_TRUE (p->startAlbum (0).wasOk());
    for (int b = 0; b < 100; ++b)
    {
        play (*p, 1);
        drain (p->albumCapture);
    }
    p->stopAlbum();
    const auto take = albums().getChildFile ("Side-A.wav");
    ASSERT_GT (take.getSize(), smallDiskKiB * 1024);

    // Now a workstation far larger than any of them.
    state_trees::fillWorkstation (*p, 120000, 100000, 800);
    p->projectName = "Mine";
    const auto before = contentsOf (place);
    ASSERT_EQ (before.size(), 5u);

    const Operation operations[] = {
        { "project save", "Could not save project", "Could not save project", false,
          [] (TapeProcessor& tp, const juce::File& f) { return tp.saveProject (f.getChildFile ("Song.varirad")); } },
        { "sound save", "Could not save sound", "Could not save sound", false,
          [] (TapeProcessor& tp, const juce::File& f) { return tp.saveSound (f.getChildFile ("Lead.deroraza")); } },
        { "mix export", "Cannot write WAV", "WAV write failed", false,
          [] (TapeProcessor& tp, const juce::File& f) { return tp.exportMix (f.getChildFile ("mix.wav")); } },
        { "stem export", "Cannot write WAV", "WAV write failed", false,
          [] (TapeProcessor& tp, const juce::File& f) { return tp.exportStems (f.getChildFile ("stems")); } },
        { "album export", "Album export failed", "Album export failed", true,
          [] (TapeProcessor& tp, const juce::File& f) { return tp.exportAlbum (0, f.getChildFile ("side-a.wav")); } },
    };

    for (const auto& op : operations)
    {
        SCOPED_TRACE (op.name);
        p->statusText = "before";

        if (const auto why = faulty.arm(); ! why.empty())
            GTEST_SKIP() << why;
        const auto result = op.run (*p, place);
        faulty.disarm();

        EXPECT_EQ (result.getErrorMessage(), juce::String (refusesToOpen (GetParam()) ? op.readOnlyError : op.fullError));
        EXPECT_EQ (p->statusText, op.setsStatus ? result.getErrorMessage() : juce::String ("before"));
        EXPECT_EQ (p->projectName, "Mine");

        // Nothing saved before changed, and nothing was left behind.
        const auto after = contentsOf (place);
        EXPECT_EQ (after.size(), before.size());
        for (const auto& [name, bytes] : before)
            EXPECT_TRUE (after.count (name) == 1 && after.at (name) == bytes) << name;
    }

    // The workstation lost nothing: once the storage works, everything saves in full. (A saved
    // project takes its file's name, so the state to compare with is read before.)
    juce::MemoryBlock state, sound;
    p->getStateInformation (state);
    p->captureSound (sound);
    const auto healthy = scratch.file ("healthy");
    ASSERT_TRUE (healthy.createDirectory().wasOk());
    for (const auto& op : operations)
    {
        SCOPED_TRACE (op.name);
        const auto result = op.run (*p, healthy);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    EXPECT_TRUE (bytesOf (healthy.getChildFile ("Song.varirad")) == state);
    EXPECT_TRUE (bytesOf (healthy.getChildFile ("Lead.deroraza")) == sound);
    EXPECT_EQ (readAudio (healthy.getChildFile ("mix.wav")).frames, 120000 - 10);
    EXPECT_EQ (readAudio (healthy.getChildFile ("stems/Track-4.wav")).frames, 120000 - 10);
    EXPECT_TRUE (bytesOf (healthy.getChildFile ("side-a.wav")) == bytesOf (take));
}

TEST_P (FaultInjectionStorage, AlbumTakeOnFailingStorageKeepsThePreviousTake)
{
    ASSERT_TRUE (albums().createDirectory().wasOk());
    FaultyFolder faulty (GetParam(), albums());
    if (const auto why = faulty.unavailable(); ! why.empty())
        GTEST_SKIP() << why;

    auto p = makePreparedProcessor (engineRate, 512);
    flattenMasterChain (*p);

    ASSERT_TRUE (p->startAlbum (0).wasOk());
    play (*p, 4);
    p->stopAlbum();
    const auto before = contentsOf (albums());
    ASSERT_EQ (before.size(), 2u); // Side-A.wav and its pointer
    ASSERT_EQ (albums().getChildFile ("last-0.txt").loadFileAsString(), "Side-A.wav");

    if (const auto why = faulty.arm(); ! why.empty())
        GTEST_SKIP() << why;

    std::vector<float> heard;
    const auto started = p->startAlbum (0);
    if (refusesToOpen (GetParam()))
    {
        faulty.disarm();
        EXPECT_EQ (started.getErrorMessage(), juce::String ("Cannot create album take"));
        EXPECT_EQ (p->statusText, "Cannot create album take");
        EXPECT_EQ (p->albumRecorder->activeSide.load(), -1);
        EXPECT_EQ (contentsOf (albums()), before);
        return;
    }

    ASSERT_TRUE (started.wasOk());
    for (int b = 0; b < 400 && p->albumCapture.capturing.load(); ++b)
    {
        play (*p, 1, &heard);
        drain (p->albumCapture);
    }
    EXPECT_FALSE (p->albumCapture.capturing.load()) << "the storage never failed";
    p->stopAlbum();
    faulty.disarm();
    EXPECT_EQ (p->statusText, cutShortText);

    // The earlier take is untouched; the pointer names either it or the new take, never nothing.
    EXPECT_TRUE (bytesOf (albums().getChildFile ("Side-A.wav")) == before.at ("Side-A.wav"));
    const auto pointer = albums().getChildFile ("last-0.txt").loadFileAsString();
    EXPECT_TRUE (pointer == "Side-A.wav" || pointer == "Side-A2.wav") << "pointer reads \"" << pointer << "\"";

    // The new take is whole: what it holds is the start of what the host heard, and its header
    // claims no more.
    const auto frames = expectWholeTakeOf (albums().getChildFile ("Side-A2.wav"), heard);
    EXPECT_GT (frames, 0);
    EXPECT_DOUBLE_EQ (p->albumRecorder->takeSeconds (0), (double) frames / engineRate);

    // A later session finds a complete take through the pointer.
    p.reset();
    TapeProcessor later;
    const auto copy = scratch.file ("copy.wav");
    ASSERT_TRUE (later.exportAlbum (0, copy).wasOk());
    EXPECT_TRUE (bytesOf (copy) == bytesOf (albums().getChildFile (pointer)));
}

INSTANTIATE_TEST_SUITE_P (FaultInjection, FaultInjectionStorage,
                          ::testing::Values (Fault::readOnlyMount, Fault::noWritePermission, Fault::fullDisk, Fault::fileSizeLimit),
                          [] (const auto& param) { return std::string (faultName (param.param)); });

TEST_F (FaultInjectionAlbum, TakeCutShortOnCloseIsReportedAndTrimmed)
{
    auto p = makePreparedProcessor (engineRate, 512);
    flattenMasterChain (*p);
    constexpr juce::int64 room = 40000; // about 6600 frames
    p->albumRecorder->openTakeStream = [room] (const juce::File& file) -> std::unique_ptr<juce::OutputStream>
    { return std::make_unique<SilentlyFullStream> (file, room); };

    std::vector<float> heard;
    ASSERT_TRUE (p->startAlbum (1).wasOk());
    for (int b = 0; b < 20; ++b)
    {
        play (*p, 1, &heard);
        drain (p->albumCapture);
    }
    EXPECT_TRUE (p->albumCapture.capturing.load()); // no write ever reported a failure
    p->stopAlbum();

    EXPECT_EQ (p->statusText, cutShortText);
    const auto frames = expectWholeTakeOf (albums().getChildFile ("Side-B.wav"), heard);
    EXPECT_EQ (frames, (room - bareTakeBytes()) / 6);
    EXPECT_DOUBLE_EQ (p->albumRecorder->takeSeconds (1), (double) frames / engineRate);
}
