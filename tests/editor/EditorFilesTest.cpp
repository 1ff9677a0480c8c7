// File choosers (what each kind opens and what its answer does) and files dropped on the window,
// with real files in a scratch folder, some of them written by sox.
#include "editor/EditorTestSupport.h"

using namespace editor_tests;

namespace
{
using FB = juce::FileBrowserComponent;

// Serialises the whole processor state into a block. Cases compare these blocks before and after a
// step, so equal blocks mean the step changed nothing the processor saves.
juce::MemoryBlock stateOf (TapeProcessor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// Every chooser's proposed start location is this folder itself or a named child of it.
juce::File documents()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}
} // namespace

// SetUp writes a one-second tone into the scratch folder with sox. Audio cases therefore have a
// real readable file, and a failed write stops the test before any case runs.
class EditorFiles : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        ASSERT_TRUE (writeToneWithSox (tone, 1.0));
    }

    // The member initialiser runs at construction, before SetUp. So the path exists as a name
    // first, and the file appears only once writeToneWithSox succeeds.
    juce::File tone = scratch.file ("tone.wav");
};

TEST_F (EditorFiles, EachChooserKindHasItsTitlePatternStartAndMode)
{
    // The project name feeds the proposed names of kinds 2 and 3: "Night Drive" gives "Night
    // Drive.varirad" and "Night Drive-Mix.wav".
    processor->projectName = "Night Drive";
    struct Case
    {
        int kind;
        const char* title;
        const char* pattern;
        juce::String start; // empty: the documents folder itself
        int flags;
    };
    // Open kinds pick one existing file. Save kinds also warn before overwriting. Kind 4 is the
    // only one in the table that picks folders instead of files.
    const int open = FB::openMode | FB::canSelectFiles;
    const int save = FB::saveMode | FB::canSelectFiles | FB::warnAboutOverwriting;
    const Case cases[] = {
        { 1, "Open project", "*.varirad", "", open },
        { 2, "Save portable VAR Irad project", "*.varirad", "Night Drive.varirad", save },
        { 3, "Export stereo tape mix with master effects", "*.wav", "Night Drive-Mix.wav", save },
        { 4, "Choose parent folder for four stems", "", "", FB::openMode | FB::canSelectDirectories },
        { 6, "Load sampler audio (30 seconds max)", "*.wav;*.aiff;*.aif", "", open },
        { 7, "Import tape audio (60 seconds max)", "*.wav;*.aiff;*.aif", "", open },
        { 8, "Save sound with sample", "*.deroraza", "QOB-Sound.deroraza", save },
        { 9, "Open sound / preserve tape", "*.deroraza", "QOB-Sound.deroraza", open },
        { 10, "Export album side as stereo WAV", "*.wav", "QOB-Album-A.wav", save },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        const auto setup = ed().chooserSetup (c.kind);
        EXPECT_EQ (setup.title, c.title);
        EXPECT_EQ (setup.pattern, c.pattern);
        // An empty start in the table means the documents folder itself. Any other start means
        // that named child of it.
        EXPECT_EQ (setup.start, c.start.isEmpty() ? documents() : documents().getChildFile (c.start));
        EXPECT_EQ (setup.flags, c.flags);
    }

    // Selecting side id 2 moves kind 10's proposal from "QOB-Album-A.wav" to "QOB-Album-B.wav", so
    // the proposal follows the side box.
    ed().sideBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (ed().chooserSetup (10).start, documents().getChildFile ("QOB-Album-B.wav"));

    // A project name that holds a path still proposes a file in the documents folder.
    processor->projectName = "../../etc/passwd";
    // Only the parent directory is compared. However the name with parent-folder steps is turned
    // into a file name, the proposal must sit directly in documents.
    EXPECT_EQ (ed().chooserSetup (2).start.getParentDirectory(), documents());
    EXPECT_EQ (ed().chooserSetup (3).start.getParentDirectory(), documents());

    // These kinds lie outside the table: negative, zero, the gap at 5, and past the end. Each
    // gives an empty title, and chooseFile then leaves no chooser open.
    for (int kind : { -1, 0, 5, 11 })
    {
        EXPECT_TRUE (ed().chooserSetup (kind).title.isEmpty()) << kind;
        ed().chooseFile (kind);
        EXPECT_EQ (ed().chooser, nullptr) << kind;
    }
}

TEST_F (EditorFiles, EveryChooserAnswerRunsItsOperationAndACancelledOneNothing)
{
    // What the answers need: a saved project with audio on track 2, a saved sound, an album take on side B.
    putOnTape (*processor, 1, 24000, 0.5f);
    // The project is saved with 24000 samples on track index 1, so restoring it shows up as that
    // length coming back.
    const auto project = scratch.file ("song.varirad");
    ASSERT_TRUE (processor->saveProject (project).wasOk());
    // The sound is saved at tone 0.9 and the live tone is then set to 0.2. Recalling the sound is
    // visible as tone returning to 0.9.
    processor->setParameter ("tone", 0.9f);
    const auto sound = scratch.file ("bright.deroraza");
    ASSERT_TRUE (processor->saveSound (sound).wasOk());
    processor->setParameter ("tone", 0.2f);
    // Ten silent blocks recorded on album side 1 leave a take for kind 10, whose case asks for
    // side 1.
    ASSERT_TRUE (processor->startAlbum (1).wasOk());
    testing_support::runSilentBlocks (*processor, 10);
    processor->stopAlbum();
    // newProject clears the tape, so it is case 1's restore that brings back track index 1.
    processor->newProject();
    const auto stemsParent = scratch.file ("stems");
    ASSERT_TRUE (stemsParent.createDirectory().wasOk());

    struct Case
    {
        int kind;
        juce::File chosen;
        int side;
        const char* status;
        std::function<void()> check;
    };
    // Cases run in order on one processor, so later cases see earlier effects. Case 2 renames the
    // project "saved", and case 4's folder name relies on that. Save answers get the kind's own
    // extension: "saved" becomes saved.varirad, "mix.aiff" becomes mix.wav and "side-b.wave"
    // becomes side-b.wav.
    const Case cases[] = {
        { 1, project, 0, "Project restored. Press Play.", [this] { EXPECT_EQ (trackLengths (*processor)[1], 24000); } },
        { 2, scratch.file ("saved"), 0, "Saved saved.varirad", [this] { EXPECT_TRUE (scratch.file ("saved.varirad").existsAsFile()); } },
        { 3, scratch.file ("mix.aiff"), 0, "Exported stereo tape mix with master effects (one loop, forward at 1x)",
          [this] { EXPECT_TRUE (scratch.file ("mix.wav").existsAsFile()); } },
        { 4, stemsParent, 0, "Exported four raw stereo stems",
          [&stemsParent]
          {
              // Only folders directly under the chosen one are listed. Exactly one means the
              // export made a single new folder.
              const auto made = stemsParent.findChildFiles (juce::File::findDirectories, false);
              ASSERT_EQ (made.size(), 1);
              // Saving named the project "saved".
              EXPECT_TRUE (made[0].getFileName().startsWith ("saved-Stems-20")) << made[0].getFileName().toStdString();
              // The length is compared against a pattern string. This pins a date-time suffix of
              // fixed width without fixing the moment the export ran.
              EXPECT_EQ (made[0].getFileName().length(), juce::String ("saved-Stems-YYYYMMDD-HHMMSS").length());
              for (int t = 1; t <= 4; ++t)
                  EXPECT_TRUE (made[0].getChildFile ("Track-" + juce::String (t) + ".wav").existsAsFile());
          } },
        { 6, tone, 0, "Sampler: tone.wav  /  root C4", [this] { EXPECT_EQ (processor->sampleName, "tone.wav"); } },
        { 7, tone, 0, "Imported to Track 3", [this] { EXPECT_EQ (trackLengths (*processor)[2], 48000); } },
        { 8, scratch.file ("kept"), 0, "Sound saved with sample", [this] { EXPECT_TRUE (scratch.file ("kept.deroraza").existsAsFile()); } },
        { 9, sound, 0, "Sound recalled. Vuda preserved.", [this] { EXPECT_NEAR (processor->value ("tone"), 0.9f, 1.0e-5); } },
        { 10, scratch.file ("side-b.wave"), 1, "Album WAV exported", [this] { EXPECT_TRUE (scratch.file ("side-b.wav").existsAsFile()); } },
    };

    // Track 3 armed through its button; the import goes where the refresh saw the arm.
    click (ed().trackButtons[2]);
    // Running the refresh once lets the editor see track 3 armed. Kind 7 then imports there, and
    // index 2 is checked for 48000 samples of the one-second tone.
    ed().timerCallback();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        processor->statusText = "before";
        const auto before = stateOf (*processor);
        // An empty file stands for a cancelled chooser. Both the status text and the saved state
        // must stay untouched.
        ed().chooserFinished (c.kind, {}, c.side);
        EXPECT_EQ (status (*processor), "before");
        EXPECT_EQ (stateOf (*processor), before);

        // The same kind is then given its real answer. The status names the operation, and check()
        // confirms its effect.
        ed().chooserFinished (c.kind, c.chosen, c.side);
        EXPECT_EQ (status (*processor), c.status);
        c.check();
    }
}

TEST_F (EditorFiles, FailedChooserAnswersLeaveTheirMessage)
{
    // A plain-text file with the project extension, so only its content can reject it. Case 7
    // reuses it as an audio file that cannot be read.
    const auto notAProject = scratch.file ("notes.varirad");
    ASSERT_TRUE (notAProject.replaceWithText ("just words"));
    const auto missing = scratch.file ("gone.wav");

    struct Case
    {
        int kind;
        juce::File chosen;
        int side;
        const char* status;
    };
    const Case cases[] = {
        { 1, notAProject, 0, "Invalid or damaged VAR Irad project. Current tape preserved." },
        { 6, missing, 0, "Choose a readable WAV or AIFF file." },
        { 7, notAProject, 0, "Choose a readable WAV or AIFF file." },
        { 10, scratch.file ("nothing.wav"), 0, nullptr }, // no take on side A: the recorder's own refusal
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        processor->statusText = "before";
        const auto before = stateOf (*processor);
        ed().chooserFinished (c.kind, c.chosen, c.side);
        // A null status leaves the wording to the recorder. The case only requires that the status
        // changed and is not the success message.
        if (c.status != nullptr)
        {
            EXPECT_EQ (status (*processor), c.status);
        }
        else
        {
            EXPECT_NE (status (*processor), "before");
            EXPECT_NE (status (*processor), "Album WAV exported");
        }
        // Every failure leaves the saved state as it was, whatever message it shows.
        EXPECT_EQ (stateOf (*processor), before);
    }
}

TEST_F (EditorFiles, StemsGoIntoANewChildOfTheChosenFolderWhateverTheProjectIsCalled)
{
    const auto parent = scratch.file ("parent");
    ASSERT_TRUE (parent.createDirectory().wasOk());
    // Even with parent-folder steps in the project name, the export must land in one new child of
    // the chosen folder.
    processor->projectName = "../../escape/me";
    ed().chooserFinished (4, parent, 0);
    EXPECT_EQ (status (*processor), "Exported four raw stereo stems");

    const auto made = parent.findChildFiles (juce::File::findDirectories, false);
    ASSERT_EQ (made.size(), 1);
    EXPECT_TRUE (made[0].getChildFile ("Track-1.wav").existsAsFile());
    // The scratch folder still holds only "parent", so nothing was created beside or above it.
    EXPECT_EQ (scratch.folder().findChildFiles (juce::File::findDirectories, false).size(), 1); // parent only
}

TEST_F (EditorFiles, DropsGoWhereTheirKindAndThePageSay)
{
    putOnTape (*processor, 0, 4800, 0.5f);
    // Upper-case and mixed-case extensions check that drops are recognised by extension regardless
    // of case.
    const auto project = scratch.file ("SONG.VARIRAD");
    ASSERT_TRUE (processor->saveProject (project).wasOk());
    processor->setParameter ("tone", 0.85f);
    const auto sound = scratch.file ("Warm.DeRoRaZa");
    ASSERT_TRUE (processor->saveSound (sound).wasOk());
    processor->setParameter ("tone", 0.1f);
    processor->newProject();

    const auto aiff = scratch.file ("loop.aiff");
    ASSERT_TRUE (writeToneWithSox (aiff, 0.5, 1));

    struct Case
    {
        const char* what;
        int page;
        juce::StringArray files;
        const char* status;
        std::function<void()> check;
    };
    // Cases share one processor in order, so the project restored by the second case is the state
    // the later ones start from. In the last case the second file is a sound, and tone staying at
    // 0.5 shows that only the first file was used.
    const Case cases[] = {
        { "sound", 0, { sound.getFullPathName() }, "Sound recalled. Vuda preserved.",
          [this] { EXPECT_NEAR (processor->value ("tone"), 0.85f, 1.0e-5); } },
        { "project in capitals", 4, { project.getFullPathName() }, "Project restored. Press Play.",
          [this] { EXPECT_EQ (trackLengths (*processor)[0], 4800); } },
        { "wav on SOUND", 1, { tone.getFullPathName() }, "Sampler: tone.wav  /  root C4",
          [this] { EXPECT_EQ (processor->sampleName, "tone.wav"); EXPECT_FLOAT_EQ (processor->value ("sound"), 4.0f); } },
        { "wav on TAPE", 0, { tone.getFullPathName() }, "Imported to Track 2",
          [this] { EXPECT_EQ (trackLengths (*processor)[1], 48000); } },
        { "aiff on MIX, only the first file", 4, { aiff.getFullPathName(), sound.getFullPathName() }, "Imported to Track 2",
          [this]
          {
              EXPECT_EQ (trackLengths (*processor)[1], 48000);
              EXPECT_NEAR (processor->value ("tone"), 0.5f, 1.0e-5); // the project's, not the second file's
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case shows its page, clicks track 2's button and refreshes. Audio dropped on TAPE
        // or MIX then goes to track 2, while SOUND sends it to the sampler.
        click (ed().pageButtons[(size_t) c.page]);
        click (ed().trackButtons[1]);
        ed().timerCallback();
        // The editor must accept the drag for each file list before the drop is delivered.
        EXPECT_TRUE (ed().isInterestedInFileDrag (c.files));
        ed().filesDropped (c.files, 500, 300);
        EXPECT_EQ (status (*processor), c.status);
        c.check();
    }
}

TEST_F (EditorFiles, BadDropsChangeNothing)
{
    // Track index 0 holds 4800 samples. Every bad drop must leave that length, so no import
    // replaced it.
    putOnTape (*processor, 0, 4800, 0.5f);
    const auto text = scratch.file ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("not audio at all"));
    // The name says WAV but the contents are not a WAV, so the extension alone must not be
    // trusted.
    const auto fakeWav = scratch.file ("fake.wav");
    ASSERT_TRUE (fakeWav.replaceWithText ("RIFF but not really"));
    // Directories named with accepted extensions must be refused like unreadable files.
    const auto folder = scratch.file ("folder.wav");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto projectFolder = scratch.file ("album.varirad");
    ASSERT_TRUE (projectFolder.createDirectory().wasOk());
    // A zero-byte file with the sound extension.
    const auto empty = scratch.file ("empty.deroraza");
    ASSERT_TRUE (empty.create().wasOk());

    struct Case
    {
        const char* what;
        int page;
        juce::StringArray files;
        const char* status; // nullptr: the status line stays as it was
    };
    // Cases with a null status only require the state to stay the same. These include an empty
    // list, an empty path and a relative name.
    const Case cases[] = {
        { "text file on TAPE", 0, { text.getFullPathName() }, "Choose a readable WAV or AIFF file." },
        { "text file on SOUND", 1, { text.getFullPathName() }, "Choose a readable WAV or AIFF file." },
        { "not really a WAV", 0, { fakeWav.getFullPathName() }, "Choose a readable WAV or AIFF file." },
        { "folder", 0, { folder.getFullPathName() }, "Choose a readable WAV or AIFF file." },
        { "folder named as a project", 2, { projectFolder.getFullPathName() }, "Invalid or damaged VAR Irad project. Current tape preserved." },
        { "file that is gone", 1, { scratch.file ("gone.aiff").getFullPathName() }, "Choose a readable WAV or AIFF file." },
        { "empty sound", 1, { empty.getFullPathName() }, nullptr },
        { "empty list", 0, {}, nullptr },
        { "empty name", 0, { "" }, nullptr },
        { "relative name", 0, { "tone.wav" }, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        click (ed().pageButtons[(size_t) c.page]);
        processor->statusText = "before";
        // The state is taken after the page click, so only the drop itself is judged.
        const auto before = stateOf (*processor);
        ed().filesDropped (c.files, 10, 10);
        if (c.status != nullptr)
        {
            EXPECT_EQ (status (*processor), c.status);
        }
        EXPECT_EQ (stateOf (*processor), before);
        EXPECT_EQ (trackLengths (*processor)[0], 4800);
    }
}
