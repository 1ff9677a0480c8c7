// The sample library browser: searches the Vorn bridge's libraries, pages through the results,
// trims one to an excerpt, auditions it, and loads it into the sampler or onto a tape track.
#pragma once

#include "bridge/VornClient.h"
#include "editor/QobLookAndFeel.h"
#include "processor/TapeProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

/*  Every bridge request runs on the browser's own thread, one at a time; while one runs the
    window is busy, its controls are disabled and every entry point returns at once. The worker
    sees only what a request captured by value and never touches the processor; its answer comes
    back to the message thread through a posted call that finds the browser gone if the window
    was closed meanwhile.

    The library files are never touched: the bridge cuts an excerpt, the browser downloads it to
    a temporary WAV and the processor imports that like any user file. The temporary files live
    as long as the window.
*/
class VornBrowser : public juce::Component,
                    private juce::ListBoxModel,
                    private juce::Thread
{
public:
    explicit VornBrowser (TapeProcessor&, const juce::File& bridgeFile = VornClient::defaultBridgeFile());
    ~VornBrowser() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Starts a search with the texts and filters as they stand; reset goes back to the first page. */
    void find (bool reset);

    /** Prepares and downloads the selected row's excerpt: 0 preview, 1 into the sampler, 2 onto tape. */
    void fetchSound (int mode);

    /** Runs work on the worker thread and then completion on the message thread, unless busy. */
    void dispatch (std::function<juce::var()> work, std::function<void (const juce::var&)> completion);

    /** Sets every control's enabled state from busy, the selection, the page and the total. */
    void buttons();

    /** The window it is opened in: "QOB / Vorn Samples", centred on `centreAround`, not modal,
        closed by its close button or Escape, which destroys the browser. */
    static juce::DocumentWindow* openWindow (TapeProcessor&, juce::Component& centreAround);

    static constexpr int pageSize = 25;
    static constexpr int waveformColumns = 240;

    //==========================================================================
    TapeProcessor& processor;
    QobLookAndFeel lookAndFeel;

    juce::Array<juce::var> rows;
    std::array<float, waveformColumns> waveform {};
    juce::Array<juce::File> tempFiles;
    std::shared_ptr<VornClient::Control> control = std::make_shared<VornClient::Control>();
    int previewSerial = 0;
    int pageOffset = 0;
    int total = 0;
    int selectedRow = -1;
    bool busy = false;
    std::function<juce::var()> work;
    std::function<void (const juce::var&)> done;

    juce::Label title;
    juce::TextEditor searchField;
    juce::TextButton searchButton { "SEARCH" };
    juce::ComboBox libraryBox, lengthBox;
    juce::ListBox results;
    juce::TextButton previousButton { "PREVIOUS" }, nextButton { "NEXT" };
    juce::Label details, trimCaption;
    juce::TextEditor startField, lengthField;
    juce::TextButton previewButton { "PREVIEW" }, stopPreviewButton { "STOP PREVIEW" };
    juce::TextButton loadSamplerButton { "LOAD SAMPLER" }, loadTapeButton { "LOAD TAPE" };
    juce::ComboBox trackBox;
    juce::Label help, statusLine;

private:
    // ListBoxModel
    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;

    // Thread
    void run() override;

    void finish (const juce::var& result);
    void searchFinished (const juce::var& response);
    void fetchFinished (const juce::var& row, int mode, int trackIndex, int serial, const juce::File& file);
    void foldAudition();
    void showStatus (const juce::String& text);

    const juce::File bridgeFile;

    // Made on the message thread; the worker only copies it to post its answer.
    const juce::Component::SafePointer<VornBrowser> self { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornBrowser)
};
