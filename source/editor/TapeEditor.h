// The plug-in's own window: one fixed 1280 x 860 frame with seven pages, the knob row, the
// transport, the on-screen keys and a 24 Hz refresh from the processor's display snapshot.
//
// The class is split over several files: TapeEditor.cpp (construction, layout, pages, theme),
// EditorActions.cpp (what the buttons and boxes do), EditorKnobs.cpp (knob binding and the
// refresh), EditorFiles.cpp (shortcuts, file choosers, drops), EditorFactory.cpp (factory loads
// and the library browser) and EditorPaint.cpp (painting and the tape view's mouse handling).
#pragma once

#include "editor/PaintState.h"
#include "editor/QobLookAndFeel.h"
#include "editor/WindowPainter.h"
#include "processor/DisplaySnapshot.h"
#include "processor/TapeProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

class TapeEditor : public juce::AudioProcessorEditor,
                   private juce::Timer,
                   public juce::FileDragAndDropTarget
{
public:
    explicit TapeEditor (TapeProcessor&);
    ~TapeEditor() override;

    // Component
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    // Drop target
    bool isInterestedInFileDrag (const juce::StringArray&) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // The refresh; also called directly after a page change and a bank change.
    void timerCallback() override;

    //==========================================================================
    static constexpr int numPages = 7;
    enum Page { tapePage, soundPage, drumsPage, sequencePage, mixPage, devicesPage, albumPage };

    void setPage (int p);
    void setLight (bool light);
    void configureButton (juce::TextButton&);
    void showResult (const juce::Result&);
    void cancelFactory();

    void bindKnob (int k, const char* parameterId, const char* caption, int accentIndex);
    void chooseFile (int kind);

    // What chooseFile(kind) opens right now: kinds 1-4 and 6-10; any other kind gives an empty title.
    struct ChooserSetup
    {
        juce::String title;
        juce::String pattern;
        juce::File start;
        int flags = 0;
    };
    ChooserSetup chooserSetup (int kind) const;

    // A chooser of `kind` came back with `result` (empty when cancelled); `side` is the album side
    // that was selected when it opened.
    void chooserFinished (int kind, const juce::File& result, int side);

    // Painters (EditorPaint.cpp).
    void drawTape (juce::Graphics&);
    void drawReels (juce::Graphics&, juce::Rectangle<float> area);
    void drawSound (juce::Graphics&);
    void drawSequence (juce::Graphics&);

    //==========================================================================
    struct Knob
    {
        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    TapeProcessor& processor;

    QobLookAndFeel lookAndFeel;
    juce::MidiKeyboardComponent keyboard;
    std::array<Knob, 8> knobs;
    std::array<juce::TextButton, numPages> pageButtons;
    std::array<juce::TextButton, 4> trackButtons, muteButtons, soloButtons;
    std::array<juce::TextButton, 10> editButtons;
    std::array<juce::TextButton, 8> padButtons;
    std::array<std::array<juce::TextButton, 16>, 9> stepButtons;
    std::array<juce::TextButton, 6> fileButtons;
    juce::TextButton playButton, recordButton, rewindButton, reverseButton, monitorButton, hostSyncButton,
        melodyButton, drumsButton, samplesButton;
    juce::Component::SafePointer<juce::Component> browserWindow;
    juce::TextButton kitButton;
    juce::TextButton loadSampleButton, saveSoundButton, openSoundButton;
    juce::ComboBox soundBox, loopBox, themeBox, scaleBox, rootBox, presetBox, deviceBox, bankBox, seqTypeBox;
    int factoryGeneration = 0;
    int stepBank = 0;
    std::array<juce::TextButton, 8> slotButtons;
    juce::TextButton storeSlotButton, albumRecordButton, albumStopButton, albumExportButton;
    juce::ComboBox sideBox;
    juce::Label soundName;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> seqTypeAttachment, soundAttachment,
        scaleAttachment;
    std::unique_ptr<juce::FileChooser> chooser;
    int page = 0;
    DisplaySnapshot snapshot;
    juce::Rectangle<int> tapeArea;
    juce::String statusLine;
    int dragAnchor = 0;
    bool tapeDragActive = false;

    // What the painters draw this repaint, filled from `snapshot` and the parameters; and the
    // painter that keeps the window's still layers as images between repaints.
    PaintState paintState { lookAndFeel };
    WindowPainter windowPainter;

    // The kind of the chooser in `chooser`, 0 when none was opened.
    int chooserKind = 0;

    // Whether Shift is down as a step button is pressed; the real-time modifier keys unless a test
    // puts its own hand on the key.
    std::function<bool()> shiftHeld;

private:
    void buildTransport();
    void buildPageButtons();
    void buildFileButtons();
    void buildTapeControls();
    void buildDrumControls();
    void buildStepGrid();
    void buildKnobs();
    void buildBoxes();
    void buildSoundControls();
    void buildAlbumControls();
    void buildKeyboard();
    void setRoles();

    void bindKnobsForPage();
    void applyButtonTheme (juce::TextButton&);

    // Actions (EditorActions.cpp).
    void fileButtonClicked (int index);
    void newTape();
    void flipParameter (const char* id);
    void editClicked (int index);
    void padPressed (int pad);
    void stepClicked (int row, int step);
    void stepPressStateChanged (int step);
    void presetChosen();
    void applyPreset (int id);
    void slotPressed (int slot);
    void storeSlotClicked();
    void loopChosen();
    void bankChosen();

    // Factory and library entry points (EditorFactory.cpp).
    void addFactoryPresets();
    void dropFactoryLoads();
    void chooseFactorySound (int id);
    void loadFactoryKit();
    void openSamples();

    // Painting and the mouse (EditorPaint.cpp).
    void fillPaintState();
    void showStepGrid (bool shown);
    bool writeSketch (juce::Point<int>);

    void refreshSteps();
    void refreshEnables();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapeEditor)
};
