// The change counter the factory loaders rely on: every way into replacing the sound or the whole
// project raises it once, and a refused attempt leaves it alone. (Edits, sounds, slots and kits
// are counted in their own tests; these are the paths that reach restore or the importer.)
#include "storage/AudioTestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using testing_support::ScratchFolder;

// Each case gets a freshly prepared processor with its own saved project and captured host state,
// so the counter difference belongs to that one operation alone.
TEST (WorkstationGeneration, EveryWayToReplaceTheProjectOrSampleCountsOnce)
{
    const ScratchFolder scratch;
    const auto sample = scratch.file ("sample.wav");
    // 4800 frames at 48 kHz is a tenth of a second of mono 16-bit audio. The ramp i % 7 keeps
    // every sample between 0 and 0.6, giving the import case a file it can accept.
    ASSERT_TRUE (audio_test_files::writeAudio (sample, audio_test_files::Container::wav, 16, 1, 48000.0, 4800,
                                               [] (int, int i) { return 0.1f * (float) (i % 7); }));
    const auto junk = scratch.file ("junk.wav");
    // Text under a .wav name gives importSample a file it must refuse.
    junk.replaceWithText ("no audio here");
    const auto damagedProject = scratch.file ("damaged.varirad");
    // A project file whose content loadProject must reject, used by the refused-project case.
    damagedProject.replaceWithText ("ZIVIZOV1 but nothing after it");

    struct Case
    {
        const char* name;
        std::function<void (TapeProcessor&, const juce::File& project, const juce::MemoryBlock& state)> operation;
        // How much the counter must rise: 1 when the sound or project is replaced, 0 when an
        // attempt is refused or only a parameter changes.
        int raisedBy;
    };
    const std::vector<Case> cases = {
        { "host state restore",    [] (TapeProcessor& p, const juce::File&, const juce::MemoryBlock& s) { p.setStateInformation (s.getData(), (int) s.getSize()); }, 1 },
        { "project file",          [] (TapeProcessor& p, const juce::File& f, const juce::MemoryBlock&) { ASSERT_TRUE (p.loadProject (f).wasOk()); }, 1 },
        { "re-preparation",        [] (TapeProcessor& p, const juce::File&, const juce::MemoryBlock&) { p.prepareToPlay (44100.0, 256); }, 1 },
        { "sample import",         [&sample] (TapeProcessor& p, const juce::File&, const juce::MemoryBlock&) { ASSERT_TRUE (p.importSample (sample).wasOk()); }, 1 },
        { "refused import",        [&junk] (TapeProcessor& p, const juce::File&, const juce::MemoryBlock&) { ASSERT_TRUE (p.importSample (junk).failed()); }, 0 },
        { "refused project file",  [&damagedProject] (TapeProcessor& p, const juce::File&, const juce::MemoryBlock&) { ASSERT_TRUE (p.loadProject (damagedProject).failed()); }, 0 },
        { "refused host state",    [] (TapeProcessor& p, const juce::File&, const juce::MemoryBlock&) { p.setStateInformation ("nonsense", 8); }, 0 },
        { "a setting",             [] (TapeProcessor& p, const juce::File&, const juce::MemoryBlock&) { p.setParameter ("tone", 0.9f); }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = testing_support::makePreparedProcessor (48000.0);
        // The project file is named after the case with spaces turned to dashes, so "project file"
        // writes "project-file.varirad".
        const auto project = scratch.file (juce::String (c.name).replace (" ", "-") + ".varirad");
        ASSERT_TRUE (p->saveProject (project).wasOk());
        juce::MemoryBlock state;
        p->getStateInformation (state);

        // Read after the save and the state capture, so only c.operation falls inside the measured
        // difference.
        const auto before = p->workstationGeneration.load();
        c.operation (*p, project, state);
        // The cast matches raisedBy to the counter's unsigned 64-bit type; a counter at 7 before
        // an accepted import must read 8 after it.
        EXPECT_EQ (p->workstationGeneration.load(), before + (std::uint64_t) c.raisedBy);
    }
}
