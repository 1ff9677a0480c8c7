// Project files (".varirad"): the blob on disk, written through a temporary file.
#include "storage/StateTrees.h"
#include "support/TestSupport.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace state_trees;
using testing_support::ScratchFolder;
using testing_support::stateOf;

namespace
{
using testing_support::FileSizeLimit;

} // namespace

// A save writes exactly the state blob through a temporary file, then renames the project to the
// file's stem. A load takes the name from the file, not from the blob.
TEST (ProjectFiles, SaveAndLoadRoundTrip)
{
    ScratchFolder scratch;
    auto source = makeSmallProcessor (8000.0, 2.0);
    fillWorkstation (*source, 5000, 700, 80);
    ASSERT_TRUE (source->storeSlot (7, "Organ").wasOk());

    const auto file = scratch.file ("Evening Song.varirad");
    // Reading the state after the save would include the new name, and so would differ from the
    // bytes actually written.
    const auto expected = stateOf (*source); // the save renames the project only after writing
    const auto saved = source->saveProject (file);
    ASSERT_TRUE (saved.wasOk()) << saved.getErrorMessage();
    EXPECT_EQ (source->statusText, "Saved Evening Song.varirad");
    EXPECT_EQ (source->projectName, "Evening Song");

    juce::MemoryBlock onDisk;
    ASSERT_TRUE (file.loadFileAsData (onDisk));
    EXPECT_TRUE (onDisk == expected);
    // A count of one means the temporary file was renamed into place or removed, not left beside
    // the project.
    EXPECT_EQ (scratch.folder().getNumberOfChildFiles (juce::File::findFiles), 1); // no temporary left

    auto target = makeSmallProcessor (8000.0, 2.0);
    const auto renamed = scratch.file ("Copy.varirad");
    ASSERT_TRUE (file.copyFileTo (renamed));
    const auto loaded = target->loadProject (renamed);
    ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
    EXPECT_EQ (target->projectName, "Copy"); // the file's name wins over the stored one
    EXPECT_EQ (target->statusText, "Project restored. Press Play.");
    EXPECT_EQ (target->engine.trackLength[0], 5000);
    // Frame 4321 lies inside the 5000 recorded frames, so this compares real audio rather than
    // silence.
    EXPECT_EQ (target->engine.tracks[0].left[4321], source->engine.tracks[0].left[4321]);
    EXPECT_TRUE (target->slots[7].data == source->slots[7].data);
}

TEST (ProjectFiles, RefusedBeforeAudioStarts)
{
    ScratchFolder scratch;
    auto p = std::make_unique<TapeProcessor>();
    const auto file = scratch.file ("x.varirad");

    // A processor that was never prepared refuses a save with this text and creates no file.
    EXPECT_EQ (p->saveProject (file).getErrorMessage(), "Start audio in the host before using files.");
    EXPECT_FALSE (file.exists());

    auto other = makeSmallProcessor (8000.0, 1.0);
    ASSERT_TRUE (other->saveProject (file).wasOk());
    // The load is refused even though the file was written by a prepared processor and is valid.
    EXPECT_EQ (p->loadProject (file).getErrorMessage(), "Start audio in the host before using files.");
}

TEST (ProjectFiles, DamagedFileLeavesTheTapeAsItWas)
{
    ScratchFolder scratch;
    auto source = makeSmallProcessor (8000.0, 2.0);
    fillWorkstation (*source, 2000, 100, 16);
    const auto good = stateOf (*source);

    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> write;
    };
    const Case cases[] = {
        { "flipped byte", [&] (const juce::File& f) {
              auto copy = good;
              // Flipping bit 0x40 of the tenth byte from the end keeps the size. The load must
              // therefore notice the damage from the content, not the length.
              static_cast<char*> (copy.getData())[good.getSize() - 10] ^= 0x40;
              f.replaceWithData (copy.getData(), copy.getSize()); } },
        { "cut short", [&] (const juce::File& f) { f.replaceWithData (good.getData(), good.getSize() - 1); } },
        { "empty", [] (const juce::File& f) { f.create(); } },
        { "text", [] (const juce::File& f) { f.replaceWithText ("not a project"); } },
        { "missing", [] (const juce::File&) {} },
        { "a folder", [] (const juce::File& f) { f.createDirectory(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto target = makeSmallProcessor (8000.0, 2.0);
        // The target holds a different workstation than the source, so any partial load would show
        // up as a change in stateOf.
        fillWorkstation (*target, 300, 30, 8);
        target->projectName = "Mine";
        const auto before = stateOf (*target);

        const auto file = scratch.file (juce::String (c.name) + ".varirad");
        c.write (file);
        EXPECT_EQ (target->loadProject (file).getErrorMessage(),
                   "Invalid or damaged VAR Irad project. Current tape preserved.");
        EXPECT_TRUE (stateOf (*target) == before);
        EXPECT_EQ (target->projectName, "Mine");
    }
}

// A save that runs into a file size limit returns an error. The old file stays byte for byte as it
// was, the status text is untouched, and no temporary file remains.
TEST (ProjectFiles, FailedWriteLeavesTheOldFileIntact)
{
    // A blob smaller than the file stream's buffer (16 KiB) reaches the disk only when the stream is
    // flushed, and a short write there is reported by nobody: only the size of what landed tells.
    constexpr juce::int64 streamBuffer = 16384;

    struct Case
    {
        const char* name;
        const char* file;
        const char* error;
        bool bigWorkstation; // far larger than the space left; otherwise a few bytes over it
        std::function<juce::Result (TapeProcessor&, const juce::File&)> save;
        std::function<juce::MemoryBlock (TapeProcessor&)> blob;
    };
    const auto projectBlob = [] (TapeProcessor& p) { juce::MemoryBlock b; p.getStateInformation (b); return b; };
    const auto soundBlob = [] (TapeProcessor& p) { juce::MemoryBlock b; p.captureSound (b); return b; };
    const auto saveProject = [] (TapeProcessor& p, const juce::File& f) { return p.saveProject (f); };
    const auto saveSound = [] (TapeProcessor& p, const juce::File& f) { return p.saveSound (f); };
    const Case cases[] = {
        { "large project", "Song.varirad", "Could not save project", true, saveProject, projectBlob },
        { "small project a few bytes over", "Song.varirad", "Could not save project", false, saveProject, projectBlob },
        { "small sound a few bytes over", "Lead.deroraza", "Could not save sound", false, saveSound, soundBlob },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScratchFolder scratch;
        auto p = makeSmallProcessor (8000.0, 2.0);
        const auto file = scratch.file (c.file);
        ASSERT_TRUE (c.save (*p, file).wasOk());
        juce::MemoryBlock old;
        ASSERT_TRUE (file.loadFileAsData (old));

        if (c.bigWorkstation)
            fillWorkstation (*p, 16000, 1000, 80);
        else
            p->setParameter ("tone", 0.9f); // the same size, other bytes
        p->statusText = "before";

        const auto size = (juce::int64) c.blob (*p).getSize();
        // In the small case the limit is the blob size minus 16; for example, a 9000-byte blob
        // gets 8984 bytes of room. In the large case it is the old file's size plus 4096, far
        // below the filled workstation.
        const auto room = c.bigWorkstation ? (juce::int64) old.getSize() + 4096 : size - 16;
        // The write must actually be cut, or the case would test a save that succeeds.
        ASSERT_LT (room, size);
        if (! c.bigWorkstation)
        {
            // This keeps the small cases on the silent flush-on-close path described above.
            ASSERT_LT (size, streamBuffer) << "the blob no longer fits the stream's buffer";
        }
        {
            // The limit lasts only for this block, so it is lifted before the file is read back.
            const FileSizeLimit limit ((rlim_t) room);
            EXPECT_EQ (c.save (*p, file).getErrorMessage(), c.error);
        }
        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        EXPECT_TRUE (after == old);
        EXPECT_EQ (p->statusText, "before");
        EXPECT_EQ (scratch.folder().getNumberOfChildFiles (juce::File::findFiles), 1);
    }

    ScratchFolder scratch;
    auto p = makeSmallProcessor (8000.0, 2.0);
    // A missing parent folder gives the same error text as a failed write.
    EXPECT_EQ (p->saveProject (scratch.file ("no such folder/Song.varirad")).getErrorMessage(), "Could not save project");
}
