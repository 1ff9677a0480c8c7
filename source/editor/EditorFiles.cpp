// Keyboard shortcuts, the native file choosers and files dropped onto the window.
#include "editor/TapeEditor.h"

namespace
{
using Flags = juce::FileBrowserComponent::FileChooserFlags;

// Open dialogs pick one existing file, save dialogs also ask before replacing an existing file,
// and the folder mode picks a directory only.
constexpr int openFile = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
constexpr int saveFile = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                         | juce::FileBrowserComponent::warnAboutOverwriting;
constexpr int openFolder = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

// A proposed file in the documents folder. Its name may come from a loaded project, so it is made a
// plain file name first: a name holding a path must not point the dialog somewhere else.
juce::File inDocuments (const juce::String& name)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // An empty name proposes the documents folder itself rather than a file in it.
    return name.isEmpty() ? documents : documents.getChildFile (juce::File::createLegalFileName (name));
}
} // namespace

// Each handled key returns true so it goes no further; any other key returns false and passes on.
bool TapeEditor::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    const auto mods = key.getModifiers();

    if (code == juce::KeyPress::escapeKey)
    {
        cancelFactory();
        processor.edit (7);
        return true;
    }

    if (code == juce::KeyPress::spaceKey)
    {
        processor.togglePlay();
        return true;
    }

    // Only a bare R toggles recording, so R with a modifier stays free for other shortcuts.
    if ((code == 'r' || code == 'R') && ! mods.isAnyModifierKeyDown())
    {
        processor.toggleRecord();
        return true;
    }

    // With Control held, Linux delivers the letter as the key code and a control character as the
    // text; macOS delivers the letter as the text.
    const auto commandLetter = [&key, code, mods] (char letter)
    {
        return mods.isCommandDown() && (key.getTextCharacter() == (juce::juce_wchar) letter || code == letter);
    };

    if (commandLetter ('z'))
    {
        processor.edit (5);
        return true;
    }

    if (commandLetter ('s'))
    {
        // Command-S opens the project save dialog, kind 2 of chooserSetup.
        chooseFile (2);
        return true;
    }

    return false;
}

//==============================================================================
TapeEditor::ChooserSetup TapeEditor::chooserSetup (int kind) const
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto& name = processor.projectName;

    // Kind 5 and anything outside 1 to 10 fall to the empty default, whose empty title makes
    // chooseFile return without opening a dialog.
    switch (kind)
    {
        case 1: return { "Open project", "*.varirad", documents, openFile };
        // An extension is always appended, so even an empty project name gives inDocuments a
        // non-empty name here.
        case 2: return { "Save portable VAR Irad project", "*.varirad", inDocuments (name + ".varirad"), saveFile };
        case 3: return { "Export stereo tape mix with master effects", "*.wav", inDocuments (name + "-Mix.wav"), saveFile };
        case 4: return { "Choose parent folder for four stems", "", documents, openFolder };
        case 6: return { "Load sampler audio (30 seconds max)", "*.wav;*.aiff;*.aif", documents, openFile };
        case 7: return { "Import tape audio (60 seconds max)", "*.wav;*.aiff;*.aif", documents, openFile };
        case 8: return { "Save sound with sample", "*.deroraza", inDocuments ("QOB-Sound.deroraza"), saveFile };
        case 9: return { "Open sound / preserve tape", "*.deroraza", inDocuments ("QOB-Sound.deroraza"), openFile };
        // The proposed album file follows the side selected now: id 1 proposes side A, any other
        // id side B.
        case 10:
            return { "Export album side as stereo WAV", "*.wav",
                     inDocuments (sideBox.getSelectedId() == 1 ? "QOB-Album-A.wav" : "QOB-Album-B.wav"), saveFile };
        default: return {};
    }
}

void TapeEditor::chooseFile (int kind)
{
    cancelFactory();

    const auto setup = chooserSetup (kind);
    if (setup.title.isEmpty())
        return;

    // The chooser is kept as a member because an async chooser must outlive its dialog; the
    // arguments ask for the native dialog and keep file packages closed.
    chooser = std::make_unique<juce::FileChooser> (setup.title, setup.start, setup.pattern, true, false, nullptr);
    chooserKind = kind;

    // The side is read at launch and carried into the callback, so changing sideBox while the
    // dialog is open does not move the export to the other side.
    const auto side = sideBox.getSelectedId() - 1;
    // The SafePointer turns null if the editor is deleted while the dialog is open, and the result
    // is then dropped.
    chooser->launchAsync (setup.flags, [self = juce::Component::SafePointer<TapeEditor> (this), kind, side] (const juce::FileChooser& fc)
    {
        if (self != nullptr)
            self->chooserFinished (kind, fc.getResult(), side);
    });
}

void TapeEditor::chooserFinished (int kind, const juce::File& result, int side)
{
    // A cancelled dialog yields an empty File, which ends here with no status message.
    if (result == juce::File())
        return;

    switch (kind)
    {
        case 1: showResult (processor.loadProject (result)); break;
        // Saved and exported files are forced to the expected extension whatever was typed; opened
        // files are taken as chosen.
        case 2: showResult (processor.saveProject (result.withFileExtension ("varirad"))); break;
        case 3: showResult (processor.exportMix (result.withFileExtension ("wav"))); break;
        case 4:
        {
            // Always a new direct child of the chosen folder, whatever the project is called.
            const auto folder = juce::File::createLegalFileName (processor.projectName) + "-Stems-"
                                + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
            showResult (processor.exportStems (result.getChildFile (folder)));
            break;
        }
        case 6: showResult (processor.importSample (result)); break;
        // Imported tape goes to the armed track as last copied into the snapshot by the timer.
        case 7: showResult (processor.importTape (result, snapshot.armedTrack.load (std::memory_order_relaxed))); break;
        case 8: showResult (processor.saveSound (result.withFileExtension ("deroraza"))); break;
        case 9: showResult (processor.loadSound (result)); break;
        case 10: showResult (processor.exportAlbum (side, result.withFileExtension ("wav"))); break;
        default: break;
    }
}

//==============================================================================
bool TapeEditor::isInterestedInFileDrag (const juce::StringArray&)
{
    // Every drag is accepted; filesDropped decides what becomes of the first file.
    return true;
}

void TapeEditor::filesDropped (const juce::StringArray& files, int, int)
{
    cancelFactory();
    // Only the first dropped file counts, and a relative path is refused because juce::File
    // expects an absolute one.
    if (files.isEmpty() || ! juce::File::isAbsolutePath (files[0]))
        return;

    const juce::File file (files[0]);
    // Sound and project files are recognised by extension; any other file is treated as audio,
    // going to the sampler on the sound page and to the armed tape track on every other page.
    if (file.hasFileExtension ("deroraza"))
        showResult (processor.loadSound (file));
    else if (file.hasFileExtension ("varirad"))
        showResult (processor.loadProject (file));
    else if (page == soundPage)
        showResult (processor.importSample (file));
    else
        showResult (processor.importTape (file, snapshot.armedTrack.load (std::memory_order_relaxed)));
}
