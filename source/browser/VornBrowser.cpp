// The browser's window side: construction, layout, painting, selection and the enabling rules.
// The bridge requests are in VornBrowserRequests.cpp.
#include "browser/VornBrowser.h"

namespace
{
// Also passed to the dialog window as its background, so the window's frame area matches the
// browser's fill.
const juce::Colour windowColour { 0xff101c23u };
const juce::Colour waveColour { 0xff29d7ceu };
const juce::Colour rowColour { 0xff091319u }, selectedRowColour { 0xff1c4549u };
const juce::Colour rowText { 0xffdce7e7u }, selectedRowText { 0xff29d7ceu };
const juce::Colour placeholderColour { 0xff808080u };

// The window stays dark in either theme, so its labels keep colours made for a dark ground.
const juce::Colour labelText { 0xffdce7e7u }, labelDim { 0xff8ba9adu };

// The waveform strip starts at the same x and has the same width as the details label in
// resized(), and is centred at y 310, between the trim fields and the preview buttons.
constexpr int waveLeft = 556, waveWidth = 496, waveCentre = 310;
constexpr float waveHalfHeight = 50.0f;

// Entry i becomes combo id i + 1; the search turns that id into a duration limit through its own
// table, so the order here must match it.
const char* const lengthNames[] = { "ANY LENGTH", "UP TO 2 SEC", "UP TO 30 SEC", "UP TO 5 MIN" };

juce::String trimCaptionText()
{
    // The 19 spaces push "LENGTH / SEC" to the right, towards the length field, which starts 154
    // px right of the start field.
    return "START / SEC" + juce::String::repeatedString (" ", 19) + "LENGTH / SEC";
}

// The non-modal window: closing it (button or Escape) destroys it and the browser inside. The
// deletion is posted so that it never happens inside the key or close handler that asked for it.
class BrowserWindow : public juce::DialogWindow
{
public:
    // The scale factor comes from the component the window is centred on, so the dialog uses the
    // same display scaling as the editor.
    BrowserWindow (VornBrowser* browser, juce::Component& centreAround)
        : juce::DialogWindow ("QOB / Vorn Samples", windowColour, true, true,
                              juce::Component::getApproximateScaleFactorForComponent (&centreAround))
    {
        // The title bar first: the window is then sized around the browser's own 1080 x 580.
        setUsingNativeTitleBar (true);
        setResizable (false, false);
        // The window owns the browser, so deleting the window runs the browser's destructor; true
        // sizes the window to fit the browser.
        setContentOwned (browser, true);
        centreAroundComponent (&centreAround, getWidth(), getHeight());
        // A window that floats over the editor's would hide this one; it floats with it.
        if (auto* top = centreAround.getTopLevelComponent())
            setAlwaysOnTop (top->isAlwaysOnTop());
    }

    void closeButtonPressed() override { dismiss(); }

    bool escapeKeyPressed() override
    {
        dismiss();
        // Returning true marks Escape as handled.
        return true;
    }

private:
    void dismiss()
    {
        // Hidden at once so the close shows immediately; the SafePointer makes the posted delete
        // do nothing if the window is already gone by then.
        setVisible (false);
        juce::MessageManager::callAsync ([window = juce::Component::SafePointer<juce::Component> (this)]
        {
            delete window.getComponent();
        });
    }
};

void placeText (juce::TextEditor& field, const juce::String& text)
{
    // No change notification, so setting the starting text does not trigger onTextChange and does
    // not stop an audition.
    field.setText (text, false);
    field.setSelectAllWhenFocused (true);
    field.setMultiLine (false);
    // Escape and Return go on to the window, so Escape closes it wherever the focus is.
    field.setEscapeAndReturnKeysConsumed (false);
}
} // namespace

//==============================================================================
VornBrowser::VornBrowser (TapeProcessor& p, const juce::File& bridge)
    : juce::Thread ("QOB Vorn Browser"),
      processor (p),
      bridgeFile (bridge)
{
    // The processor's light flag is copied before refresh() so the look-and-feel builds its
    // colours for the current theme.
    lookAndFeel.light = processor.light;
    lookAndFeel.refresh();
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);

    // Children first: a text editor colours its text with the look-and-feel it has when the text is set.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &title, &searchField, &searchButton, &libraryBox, &lengthBox, &results, &previousButton, &nextButton,
             &details, &trimCaption, &startField, &lengthField, &previewButton, &stopPreviewButton,
             &loadSamplerButton, &trackBox, &loadTapeButton, &help, &statusLine })
        addAndMakeVisible (c);

    title.setText ("VORN / SAMPLE LIBRARY", juce::dontSendNotification);
    title.setFont (QobLookAndFeel::font (20.0f, true));
    title.setColour (juce::Label::textColourId, labelText);

    placeText (searchField, {});
    searchField.setTextToShowWhenEmpty (juce::String::fromUTF8 ("Search Vorn sounds\xe2\x80\xa6"), placeholderColour);

    libraryBox.addItem ("ALL LIBRARIES", 1);
    for (int i = 0; i < (int) std::size (lengthNames); ++i)
        lengthBox.addItem (lengthNames[i], i + 1);
    // Ids 1 to 4; fetchSound subtracts one, so the tape track index is 0 to 3.
    for (int t = 1; t <= 4; ++t)
        trackBox.addItem ("TRACK " + juce::String (t), t);

    results.setName ("Vorn sounds");
    // The browser is its own list model: rows feed getNumRows, paintListBoxItem and
    // selectedRowsChanged.
    results.setModel (this);
    results.setRowHeight (42);
    results.setColour (juce::ListBox::backgroundColourId, rowColour);
    results.setColour (juce::ListBox::textColourId, rowText);

    details.setJustificationType (juce::Justification::topLeft);
    details.setColour (juce::Label::textColourId, labelText);
    trimCaption.setColour (juce::Label::textColourId, labelDim);
    trimCaption.setText (trimCaptionText(), juce::dontSendNotification);
    placeText (startField, "0");
    placeText (lengthField, "10");
    help.setText ("Sampler:30s / root C4. Vuda: up to5min at playhead, overwriting that region / Undo available. "
                  "Loading stops transport.",
                  juce::dontSendNotification);
    help.setJustificationType (juce::Justification::topLeft);
    help.setFont (QobLookAndFeel::font (12.0f, false));
    help.setColour (juce::Label::textColourId, labelDim);
    statusLine.setText ("Start the local Vorn bridge, then Search. Originals stay unchanged.", juce::dontSendNotification);
    statusLine.setColour (juce::Label::textColourId, labelText);


    for (auto* b : { &searchButton, &previousButton, &nextButton, &previewButton, &stopPreviewButton,
                     &loadSamplerButton, &loadTapeButton })
    {
        // A click then leaves keyboard focus where it was, for example in the search field.
        b->setWantsKeyboardFocus (false);
        b->setMouseClickGrabsKeyboardFocus (false);
    }

    searchField.onReturnKey = [this] { find (true); };
    searchButton.onClick = [this] { find (true); };
    libraryBox.onChange = [this] { find (true); };
    lengthBox.onChange = [this] { find (true); };
    previousButton.onClick = [this]
    {
        // Steps back one page without going below zero: offset 50 becomes 25, offset 20 becomes 0.
        pageOffset = pageOffset <= pageSize ? 0 : pageOffset - pageSize;
        find (false);
    };
    nextButton.onClick = [this]
    {
        // No upper bound is checked here; buttons() disables NEXT once offset + pageSize reaches
        // total.
        pageOffset += pageSize;
        find (false);
    };
    previewButton.onClick = [this] { fetchSound (0); };
    stopPreviewButton.onClick = [this]
    {
        // Bumping the serial makes a preview that is still downloading end as "Preview cancelled"
        // in fetchFinished instead of starting.
        ++previewSerial;
        processor.stopAudition();
    };
    loadSamplerButton.onClick = [this] { fetchSound (1); };
    loadTapeButton.onClick = [this] { fetchSound (2); };
    // The excerpt depends on these fields, so any edit stops the audition that no longer matches
    // them.
    startField.onTextChange = [this] { processor.stopAudition(); };
    lengthField.onTextChange = [this] { processor.stopAudition(); };

    // The first two notifications arrive once the browser is complete: the first starts the
    // opening search, the second finds the browser busy and is dropped.
    libraryBox.setSelectedId (1, juce::sendNotificationAsync);
    lengthBox.setSelectedId (1, juce::sendNotificationAsync);
    trackBox.setSelectedId (1, juce::sendNotificationAsync);

    // buttons() runs after the size is set, so the controls start in the idle, nothing-selected
    // state: PREVIOUS, PREVIEW and both LOAD buttons disabled.
    setSize (1080, 580);
    buttons();
}

VornBrowser::~VornBrowser()
{
    // The cancel aborts a request blocked on the network, so the join below is short; an answer
    // the worker still posts finds the browser gone.
    control->cancel();
    signalThreadShouldExit();
    // -1 waits without a timeout.
    waitForThreadToExit (-1);
    processor.stopAudition();

    // Every excerpt downloaded while the window was open, including failed downloads, is deleted
    // here.
    for (const auto& file : tempFiles)
        file.deleteFile();

    // The list is detached before the browser, its model, is destroyed.
    results.setModel (nullptr);
    // The look-and-feel member is destroyed with the browser, so it has to be unset first.
    setLookAndFeel (nullptr);
}

juce::DocumentWindow* VornBrowser::openWindow (TapeProcessor& p, juce::Component& centreAround)
{
    // The browser uses the default bridge file and is owned by the window from here on.
    auto* window = new BrowserWindow (new VornBrowser (p), centreAround);
    window->setVisible (true);
    return window;
}

//==============================================================================
void VornBrowser::resized()
{
    title.setBounds (24, 12, 600, 30);
    searchField.setBounds (24, 52, 500, 32);
    searchButton.setBounds (540, 52, 104, 32);
    libraryBox.setBounds (660, 52, 220, 32);
    lengthBox.setBounds (894, 52, 162, 32);
    results.setBounds (24, 100, 510, 370);
    previousButton.setBounds (24, 482, 120, 32);
    nextButton.setBounds (158, 482, 120, 32);
    details.setBounds (556, 100, 496, 100);
    trimCaption.setBounds (556, 208, 490, 26);
    startField.setBounds (556, 236, 130, 30);
    lengthField.setBounds (710, 236, 130, 30);
    previewButton.setBounds (556, 380, 146, 34);
    stopPreviewButton.setBounds (716, 380, 146, 34);
    loadSamplerButton.setBounds (556, 432, 146, 36);
    trackBox.setBounds (716, 432, 130, 36);
    loadTapeButton.setBounds (860, 432, 192, 36);
    help.setBounds (556, 482, 496, 48);
    statusLine.setBounds (24, 540, 1032, 30);
}

void VornBrowser::paint (juce::Graphics& g)
{
    g.fillAll (windowColour);
    g.setColour (waveColour);

    // Each column is one line at x = 556 + i * 496 / 240; column 120, for example, lands at x 804.
    // A value v spans 50 * v pixels above and below y 310, and columns at zero are skipped.
    for (int i = 0; i < waveformColumns; ++i)
    {
        const auto v = waveform[(size_t) i];
        if (v > 0.0f)
            g.drawVerticalLine (waveLeft + i * waveWidth / waveformColumns,
                                (float) waveCentre - waveHalfHeight * v, (float) waveCentre + waveHalfHeight * v);
    }
}

//==============================================================================
int VornBrowser::getNumRows()
{
    return rows.size();
}

void VornBrowser::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    juce::ignoreUnused (height);
    // Guards against a row number the list asks for after rows has shrunk.
    if (! juce::isPositiveAndBelow (rowNumber, rows.size()))
        return;

    const auto& row = rows.getReference (rowNumber);
    g.fillAll (rowIsSelected ? selectedRowColour : rowColour);
    g.setColour (rowIsSelected ? selectedRowText : rowText);
    g.setFont (QobLookAndFeel::font (12.0f, false));
    // The filename gets the width minus 100 px, leaving the right edge for the 75 px duration
    // text.
    g.drawText (row["filename"].toString(), 10, 2, width - 100, 36, juce::Justification::centredLeft, true);
    g.drawText (juce::String ((double) row["duration_seconds"], 2) + "s", width - 85, 2, 75, 36,
                juce::Justification::centredRight, true);
}

void VornBrowser::selectedRowsChanged (int lastRowSelected)
{
    // While a request runs, selection changes are ignored, so the selection and the trim fields
    // stay as they were.
    if (busy)
        return;

    processor.stopAudition();
    // Any row outside rows, including -1 for no selection, is stored as -1.
    selectedRow = juce::isPositiveAndBelow (lastRowSelected, rows.size()) ? lastRowSelected : -1;
    // The waveform is cleared here; it is filled again only after a successful preview of the
    // selected row.
    waveform.fill (0.0f);

    if (selectedRow >= 0)
    {
        const auto& row = rows.getReference (selectedRow);
        details.setText (row["filename"].toString() + "\n" + row["relative_path"].toString() + "\nFILENAME / METADATA SEARCH",
                         juce::dontSendNotification);
        // Sending the notification triggers onTextChange, which stops the audition again.
        startField.setText ("0", true);
        // The suggested length is the sound's duration capped at 30 s, with two decimals: a 12.5 s
        // sound gives "12.50", a 45 s sound "30.00".
        lengthField.setText (juce::String (juce::jmin ((double) row["duration_seconds"], 30.0), 2), true);
    }

    buttons();
    repaint();
}

//==============================================================================
void VornBrowser::buttons()
{
    const bool idle = ! busy;
    // PREVIEW and both LOAD buttons need both an idle browser and a selected row.
    const bool chosen = idle && selectedRow >= 0;

    for (juce::Component* c : std::initializer_list<juce::Component*> { &searchButton, &searchField, &startField, &lengthField,
                                                                       &libraryBox, &lengthBox, &trackBox, &results })
        c->setEnabled (idle);

    previousButton.setEnabled (idle && pageOffset > 0);
    nextButton.setEnabled (idle && pageOffset + pageSize < total);
    previewButton.setEnabled (chosen);
    loadSamplerButton.setEnabled (chosen);
    loadTapeButton.setEnabled (chosen);
    // Always enabled, so a running audition can be stopped and a pending preview dropped even
    // while a request is busy.
    stopPreviewButton.setEnabled (true);
}

void VornBrowser::showStatus (const juce::String& text)
{
    // The text stays only in the label; fetchFinished copies it to the processor.
    statusLine.setText (text, juce::dontSendNotification);
}
