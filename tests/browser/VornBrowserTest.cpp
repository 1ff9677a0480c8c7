// The library browser against the real bridge serving a library of real files: the opening
// search, paging and filters, trimming, preview, loads into the sampler and onto tape, the
// failure texts, and closing in the middle of a download.
#include "browser/BrowserTestSupport.h"
#include "editor/EditorTestSupport.h"
#include "editor/PaintProbe.h"
#include "storage/AudioTestFiles.h"

#include <cmath>

using namespace browser_test;
using editor_tests::click;
using editor_tests::flushMessages;
using editor_tests::pumpUntil;

namespace
{
// The window background and the waveform ink, as compared pixel for pixel in snapshots.
const juce::Colour windowColour { 0xff101c23u }, waveColour { 0xff29d7ceu };

const char* const unavailableText = "Vorn bridge is unavailable. Start its local launcher.";
const char* const noBridgeText = "Start the VAR Irad Vorn bridge, then retry Search.";
const char* const invalidTrimText = "Choose a valid trim start and positive duration.";
const char* const previewText = "PREVIEW / audition only, excluded from tape and album";

// Builds the status line for a page. pageText (26, 50, 50) gives "26", the separator, then "50 OF
// 50 / FILENAME + METADATA".
juce::String pageText (int first, int last, int total)
{
    return juce::String (first) + juce::String::fromUTF8 ("\xe2\x80\x93") + juce::String (last) + " OF " + juce::String (total)
           + " / FILENAME + METADATA";
}

int waveX (int column)
{
    // Maps waveform column 0–239 onto the 496-pixel area starting at x 556, with integer division.
    // Column 20 gives 556 + 9920 / 240 = 597, column 100 gives 762, column 200 gives 969, and
    // column 239 gives 1049.
    return 556 + column * 496 / 240;
}

// Property names of a JSON object in insertion order, or empty for anything that is not an object,
// so request bodies can be checked for exactly the keys sent.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

// The largest magnitude the processor puts out over `blocks` blocks.
float loudestOutput (TapeProcessor& processor, int blocks)
{
    float loudest = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        // Each pass feeds one silent input block, so any output comes from the processor's own
        // playback, such as the audition.
        const auto block = testing_support::runSilentBlocks (processor, 1);
        // The peak of both channels, so a left-only signal still registers.
        loudest = std::max ({ loudest, block.getMagnitude (0, 0, block.getNumSamples()),
                              block.getMagnitude (1, 0, block.getNumSamples()) });
    }
    return loudest;
}

std::array<int, 4> trackLengths (TapeProcessor& processor)
{
    return editor_tests::trackLengths (processor);
}

class VornBrowserTest : public BrowserFixture
{
};
} // namespace

//==============================================================================
TEST_F (VornBrowserTest, EveryWidgetHasItsTextAndPlace)
{
    // Built directly on a bridge file named no-bridge.json, with no bridge started, so the layout
    // is checked without any search results.
    VornBrowser browser (*processor, scratch.file ("no-bridge.json"));
    EXPECT_EQ (browser.getWidth(), 1080);
    EXPECT_EQ (browser.getHeight(), 580);

    struct Widget
    {
        juce::Component* component;
        juce::String text;
        juce::Rectangle<int> bounds;
    };
    // Texts and bounds in the browser's 1080 × 580 coordinates; every widget must be a direct,
    // visible child.
    const Widget widgets[] = {
        { &browser.title, "VORN / SAMPLE LIBRARY", { 24, 12, 600, 30 } },
        { &browser.searchButton, "SEARCH", { 540, 52, 104, 32 } },
        { &browser.libraryBox, "ALL LIBRARIES", { 660, 52, 220, 32 } },
        { &browser.lengthBox, "ANY LENGTH", { 894, 52, 162, 32 } },
        { &browser.previousButton, "PREVIOUS", { 24, 482, 120, 32 } },
        { &browser.nextButton, "NEXT", { 158, 482, 120, 32 } },
        { &browser.details, "", { 556, 100, 496, 100 } },
        { &browser.trimCaption, "START / SEC" + juce::String::repeatedString (" ", 19) + "LENGTH / SEC", { 556, 208, 490, 26 } },
        { &browser.previewButton, "PREVIEW", { 556, 380, 146, 34 } },
        { &browser.stopPreviewButton, "STOP PREVIEW", { 716, 380, 146, 34 } },
        { &browser.loadSamplerButton, "LOAD SAMPLER", { 556, 432, 146, 36 } },
        { &browser.trackBox, "TRACK 1", { 716, 432, 130, 36 } },
        { &browser.loadTapeButton, "LOAD TAPE", { 860, 432, 192, 36 } },
        { &browser.help, "Sampler:30s / root C4. Vuda: up to5min at playhead, overwriting that region / Undo available. "
                         "Loading stops transport.", { 556, 482, 496, 48 } },
        { &browser.statusLine, "Start the local Vorn bridge, then Search. Originals stay unchanged.", { 24, 540, 1032, 30 } },
    };
    for (const auto& w : widgets)
    {
        SCOPED_TRACE (w.text);
        EXPECT_EQ (editor_tests::shownText (*w.component), w.text);
        EXPECT_EQ (w.component->getBounds(), w.bounds);
        EXPECT_TRUE (w.component->isVisible());
        EXPECT_EQ (w.component->getParentComponent(), &browser);
    }

    const struct
    {
        juce::TextEditor* field;
        const char* text;
        juce::Rectangle<int> bounds;
    } fields[] = { { &browser.searchField, "", { 24, 52, 500, 32 } },
                   { &browser.startField, "0", { 556, 236, 130, 30 } },
                   { &browser.lengthField, "10", { 710, 236, 130, 30 } } };
    for (const auto& f : fields)
    {
        EXPECT_EQ (f.field->getText(), f.text);
        EXPECT_EQ (f.field->getBounds(), f.bounds);
        EXPECT_FALSE (f.field->isMultiLine());
    }
    EXPECT_EQ (browser.searchField.getTextToShowWhenEmpty(), juce::String::fromUTF8 ("Search Vorn sounds\xe2\x80\xa6"));

    EXPECT_EQ (browser.results.getName(), "Vorn sounds");
    EXPECT_EQ (browser.results.getBounds(), juce::Rectangle<int> (24, 100, 510, 370));
    EXPECT_EQ (browser.results.getRowHeight(), 42);
    EXPECT_EQ (browser.results.findColour (juce::ListBox::backgroundColourId), juce::Colour (0xff091319u));

    const struct
    {
        juce::ComboBox* box;
        juce::StringArray items;
    } boxes[] = { { &browser.libraryBox, { "ALL LIBRARIES" } },
                  { &browser.lengthBox, { "ANY LENGTH", "UP TO 2 SEC", "UP TO 30 SEC", "UP TO 5 MIN" } },
                  { &browser.trackBox, { "TRACK 1", "TRACK 2", "TRACK 3", "TRACK 4" } } };
    for (const auto& b : boxes)
    {
        ASSERT_EQ (b.box->getNumItems(), b.items.size());
        for (int i = 0; i < b.items.size(); ++i)
        {
            EXPECT_EQ (b.box->getItemText (i), b.items[i]);
            // Item IDs start at 1 and follow the listed order, and every box starts on its first
            // item.
            EXPECT_EQ (b.box->getItemId (i), i + 1);
        }
        EXPECT_EQ (b.box->getSelectedId(), 1);
    }

    for (auto* b : { &browser.searchButton, &browser.previousButton, &browser.nextButton, &browser.previewButton,
                     &browser.stopPreviewButton, &browser.loadSamplerButton, &browser.loadTapeButton })
        EXPECT_FALSE (b->getWantsKeyboardFocus()) << b->getButtonText();

    // The window's own colour, with no waveform drawn yet.
    const auto picture = browser.createComponentSnapshot (browser.getLocalBounds());
    // x 545 lies in the gap between the list, which ends at 534, and the details column at 556.
    // waveX (100) = 762 lies in the waveform area, which is still empty.
    EXPECT_EQ (picture.getPixelAt (545, 310), windowColour);
    EXPECT_EQ (picture.getPixelAt (waveX (100), 310), windowColour);
    // The opening search starts from a posted message, so it is let run and finish before the
    // browser leaves scope.
    flushMessages();
    waitIdle (browser);
}

TEST_F (VornBrowserTest, TheTrimFieldsTakeTheThemesTextColours)
{
    for (const bool light : { false, true })
    {
        SCOPED_TRACE (light ? "light" : "dark");
        // The browser takes its theme from the processor when it is built, so the flag is set
        // first.
        processor->light = light;
        VornBrowser browser (*processor, scratch.file ("no-bridge.json"));
        EXPECT_EQ (browser.lookAndFeel.light, light);
        const auto field = browser.lookAndFeel.deep();
        const auto ink = browser.lookAndFeel.text();

        const auto picture = browser.createComponentSnapshot (browser.getLocalBounds());
        for (auto* f : { &browser.startField, &browser.lengthField })
        {
            const auto inside = f->getBounds().reduced (3);
            // A point near each field's right edge must show the field colour itself.
            EXPECT_EQ (picture.getPixelAt (inside.getRight() - 2, inside.getCentreY()), field);
            // The pixel inside each field least like the field colour must be the theme's text
            // colour, so the digits are drawn in that colour.
            EXPECT_TRUE (paint_probe::inkedWith (paint_probe::farthestFrom (picture, inside, field), field, ink, 0.5f, 14.0f))
                << f->getText();
        }
        flushMessages();
        waitIdle (browser);
    }
}

TEST_F (VornBrowserTest, OpeningSearchesOnceAndTheLibraryListFillsOnce)
{
    // Three more files make the total 60 + 3 = 63.
    const auto second = writeSmallLibrary (scratch.folder().getChildFile ("Second Shelf"), 3);
    ASSERT_TRUE (startBridge ({ library, second })) << bridge->output();

    auto browser = openBrowser();
    flushMessages(); // the second opening notification, dropped while the first search ran
    ASSERT_EQ (proxy.count ("search"), 1);
    EXPECT_EQ (proxy.count ("status"), 1);

    const auto opening = proxy.bodies ("search")[0];
    // The opening search sends only these three keys, with no library or length filter.
    EXPECT_EQ (keysOf (opening), juce::StringArray ({ "query", "offset", "limit" }));
    EXPECT_EQ (opening["query"].toString(), "");
    EXPECT_EQ ((int) opening["offset"], 0);
    EXPECT_EQ ((int) opening["limit"], 25);

    EXPECT_EQ (browser->statusLine.getText(), pageText (1, 25, 63));
    EXPECT_EQ (browser->rows.size(), 25);
    EXPECT_EQ (browser->results.getModel()->getNumRows(), 25);
    // Item 1 is all libraries, then each library in the order the bridge was started with, from ID
    // 2.
    ASSERT_EQ (browser->libraryBox.getNumItems(), 3);
    const std::pair<const char*, int> items[] = { { "ALL LIBRARIES", 1 }, { "Test Tones", 2 }, { "Second Shelf", 3 } };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (browser->libraryBox.getItemText (i), items[i].first);
        EXPECT_EQ (browser->libraryBox.getItemId (i), items[i].second);
    }

    // Choosing a library searches it alone.
    browser->libraryBox.setSelectedId (3, juce::sendNotificationSync);
    waitIdle (*browser);
    // Item ID 3, the second library, is asked for as library_id 2, and only its three files come
    // back.
    EXPECT_EQ ((int) proxy.bodies ("search").back()["library_id"], 2);
    EXPECT_EQ (browser->statusLine.getText(), pageText (1, 3, 3));
    EXPECT_EQ (browser->rows[0]["filename"].toString(), "small 1.wav");

    // A bridge restarted with one more library: this window keeps its list, a new one shows it.
    const auto third = writeSmallLibrary (scratch.folder().getChildFile ("Third Shelf"), 2);
    // The restart gives the bridge a new port and token. The proxy is pointed at it, and the
    // bridge file is rewritten with the new token because the browser reads it for each request.
    ASSERT_TRUE (startBridge ({ library, second, third })) << bridge->output();
    bridgeFileFor (proxy.base());
    browser->libraryBox.setSelectedId (1, juce::sendNotificationSync);
    waitIdle (*browser);
    // The search over all libraries now finds 60 + 3 + 2 = 65 files, yet this window's box keeps
    // its three items.
    EXPECT_EQ (browser->statusLine.getText(), pageText (1, 25, 65));
    EXPECT_EQ (proxy.count ("status"), 3);
    EXPECT_EQ (browser->libraryBox.getNumItems(), 3);

    // A new browser reads the libraries afresh and lists the third as ID 4.
    const auto reopened = openBrowser();
    ASSERT_EQ (reopened->libraryBox.getNumItems(), 4);
    EXPECT_EQ (reopened->libraryBox.getItemText (3), "Third Shelf");
    EXPECT_EQ (reopened->libraryBox.getItemId (3), 4);
}

TEST_F (VornBrowserTest, ResultRowsShowTheNameAndDurationInTheirColours)
{
    ASSERT_TRUE (startBridge()) << bridge->output();
    auto browser = openBrowser();
    ASSERT_TRUE (chooseRow (*browser, "pad 20s", "pad 20s.wav"));

    const struct
    {
        bool selected;
        juce::Colour background, text;
    } cases[] = { { false, juce::Colour (0xff091319u), juce::Colour (0xffdce7e7u) },
                  { true, juce::Colour (0xff1c4549u), juce::Colour (0xff29d7ceu) } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.selected ? "selected" : "not selected");
        const auto row = paint_probe::render ([&] (juce::Graphics& g)
        {
            // Row 0 is painted straight through the model at the list's row height of 42.
            browser->results.getModel()->paintListBoxItem (0, g, 500, 42, c.selected);
        }, 500, 42);
        EXPECT_EQ (row.getPixelAt (2, 2), c.background);
        EXPECT_EQ (row.getPixelAt (250, 20), c.background);
        // The name from the left, "20.00s" ending at the right: ink in both, in the row's text colour.
        EXPECT_TRUE (paint_probe::inkedWith (paint_probe::farthestFrom (row, { 10, 2, 60, 36 }, c.background), c.background, c.text));
        EXPECT_TRUE (paint_probe::inkedWith (paint_probe::farthestFrom (row, { 476, 2, 14, 36 }, c.background), c.background, c.text));
        // The last 8 pixels stay background, so the duration ends short of the edge.
        EXPECT_EQ (paint_probe::farthestFrom (row, { 492, 0, 8, 42 }, c.background), c.background);
    }
}

TEST_F (VornBrowserTest, PagingThroughFiftyResultsAsksForOffsetsZeroAndTwentyFiveOnly)
{
    ASSERT_TRUE (startBridge()) << bridge->output();
    auto browser = openBrowser();

    browser->searchField.setText ("tone", false);
    // Return in the search field starts a search as the button does.
    browser->searchField.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    flushMessages();
    waitIdle (*browser);

    struct Step
    {
        const char* what;
        std::function<void()> act;
        int offset;
        juce::String status;
        bool previous, next;
    };
    const Step steps[] = {
        { "Return", [] {}, 0, pageText (1, 25, 50), false, true },
        { "NEXT", [&] { click (browser->nextButton); }, 25, pageText (26, 50, 50), true, false },
        { "PREVIOUS", [&] { click (browser->previousButton); }, 0, pageText (1, 25, 50), false, true },
    };
    juce::StringArray firstNames;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.act();
        waitIdle (*browser);
        const auto asked = proxy.bodies ("search").back();
        EXPECT_EQ (asked["query"].toString(), "tone");
        EXPECT_EQ ((int) asked["offset"], step.offset);
        EXPECT_EQ ((int) asked["limit"], 25);
        EXPECT_EQ (browser->pageOffset, step.offset);
        EXPECT_EQ (browser->statusLine.getText(), step.status);
        EXPECT_EQ (browser->rows.size(), 25);
        EXPECT_EQ (browser->previousButton.isEnabled(), step.previous);
        EXPECT_EQ (browser->nextButton.isEnabled(), step.next);
        firstNames.add (browser->rows[0]["filename"].toString());
    }
    // NEXT showed different rows, and PREVIOUS brought back the first page's rows.
    EXPECT_NE (firstNames[0], firstNames[1]);
    EXPECT_EQ (firstNames[0], firstNames[2]);

    // Opening, Return, NEXT, PREVIOUS: four searches and no other offset.
    std::vector<int> offsets;
    for (const auto& body : proxy.bodies ("search"))
        offsets.push_back ((int) body["offset"]);
    EXPECT_EQ (offsets, std::vector<int> ({ 0, 0, 25, 0 }));
}

TEST_F (VornBrowserTest, TheLengthFilterAsksForItsLongestDuration)
{
    ASSERT_TRUE (startBridge()) << bridge->output();
    auto browser = openBrowser();

    const struct
    {
        int choice;
        int longest; // 0: not asked
        int total;
    } cases[] = { { 2, 2, 50 }, { 3, 30, 58 }, { 4, 300, 59 }, { 1, 0, 60 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.choice);
        browser->lengthBox.setSelectedId (c.choice, juce::sendNotificationSync);
        waitIdle (*browser);
        const auto asked = proxy.bodies ("search").back();
        if (c.longest > 0)
        {
            // Only a length filter adds the fourth key.
            EXPECT_EQ (keysOf (asked), juce::StringArray ({ "query", "offset", "limit", "maximum_duration_seconds" }));
            EXPECT_EQ ((int) asked["maximum_duration_seconds"], c.longest);
        }
        else
        {
            EXPECT_FALSE (asked.hasProperty ("maximum_duration_seconds"));
        }
        EXPECT_EQ (browser->total, c.total);
    }
}

TEST_F (VornBrowserTest, TrimValuesThatCannotBeCutAskNothingOfTheBridge)
{
    ASSERT_TRUE (startBridge()) << bridge->output();
    auto browser = openBrowser();
    ASSERT_TRUE (chooseRow (*browser, "hit 01", "hit 01.wav"));
    // Selecting the 3 s hit fills the length with its full duration and resets the start to 0.
    EXPECT_EQ (browser->lengthField.getText(), "3.00");
    EXPECT_EQ (browser->startField.getText(), "0");

    const struct
    {
        const char* start;
        const char* length;
        bool valid;
    } cases[] = {
        { "3", "1", false },        // start at the row's end
        { "-1", "1", false },       // before it
        { "0", "0.009", false },    // too short
        { "0", "abc", false },      // not a number: 0
        { "2.99", "0.01", true },   // the last start with the shortest length
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + " / " + c.length);
        for (auto* button : { &browser->previewButton, &browser->loadSamplerButton, &browser->loadTapeButton })
        {
            SCOPED_TRACE (button->getButtonText());
            const auto requests = proxy.count ("preview") + proxy.count ("prepare");
            // tempFiles counts the downloads the browser holds; a refused trim must add none.
            const auto files = browser->tempFiles.size();
            // true sends change notifications, so the browser takes in the new values before the
            // click.
            browser->startField.setText (c.start, true);
            browser->lengthField.setText (c.length, true);
            click (*button);
            waitIdle (*browser);

            if (c.valid)
            {
                EXPECT_EQ (proxy.count ("preview") + proxy.count ("prepare"), requests + 1);
                EXPECT_NE (browser->statusLine.getText(), invalidTrimText);
            }
            else
            {
                EXPECT_EQ (browser->statusLine.getText(), invalidTrimText);
                EXPECT_EQ (proxy.count ("preview") + proxy.count ("prepare"), requests);
                EXPECT_EQ (browser->tempFiles.size(), files);
            }
        }
    }
}

TEST_F (VornBrowserTest, LengthsAreCutToTheModeAndAtTheRowsEnd)
{
    ASSERT_TRUE (startBridge()) << bridge->output();
    auto browser = openBrowser();

    const struct
    {
        const char* query;
        const char* file;
        juce::TextButton* button;
        const char* endpoint;
        const char* start;
        const char* length;
        double expected;
    } cases[] = {
        { "pad 20s", "pad 20s.wav", &browser->previewButton, "preview", "0", "20", 15.0 },
        { "pad 20s", "pad 20s.wav", &browser->previewButton, "preview", "12", "10", 8.0 },
        { "hit 02", "hit 02.wav", &browser->previewButton, "preview", "0.5", "2", 2.0 },
        { "pad 40s", "pad 40s.wav", &browser->loadSamplerButton, "prepare", "0", "40", 30.0 },
        { "pad 40s", "pad 40s.wav", &browser->loadSamplerButton, "prepare", "25", "30", 15.0 },
        { "drone", "drone 320s.wav", &browser->loadTapeButton, "prepare", "0", "400", 300.0 },
        { "drone", "drone 320s.wav", &browser->loadTapeButton, "prepare", "100", "300", 220.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.file) + " " + c.endpoint + " from " + c.start + " for " + c.length);
        ASSERT_TRUE (chooseRow (*browser, c.query, c.file));
        // The asset ID comes from the selected row, for comparison with what was sent.
        const auto assetId = browser->rows[browser->selectedRow]["asset_id"];
        browser->startField.setText (c.start, true);
        browser->lengthField.setText (c.length, true);
        const auto asked = proxy.count (c.endpoint);
        click (*c.button);
        waitIdle (*browser);

        ASSERT_EQ (proxy.count (c.endpoint), asked + 1) << browser->statusLine.getText();
        const auto body = proxy.bodies (c.endpoint).back();
        EXPECT_EQ (keysOf (body), juce::StringArray ({ "asset_id", "start", "duration" }));
        EXPECT_EQ (body["asset_id"].toString(), assetId.toString());
        EXPECT_NEAR ((double) body["start"], juce::String (c.start).getDoubleValue(), 1e-9);
        EXPECT_NEAR ((double) body["duration"], c.expected, 1e-9);

        // What the bridge served holds that much audio.
        const auto served = audio_test_files::readAudio (browser->tempFiles.getLast());
        ASSERT_TRUE (served.ok);
        // The served file's length must lie within one frame of the duration asked for.
        EXPECT_NEAR ((double) served.frames / served.rate, c.expected, 1.0 / served.rate);
        EXPECT_NE (browser->statusLine.getText(), invalidTrimText);
    }
}

TEST_F (VornBrowserTest, APreviewPlaysThroughTheAuditionAndDrawsItsWaveform)
{
    ASSERT_TRUE (startBridge()) << bridge->output();
    auto browser = openBrowser();
    ASSERT_TRUE (chooseRow (*browser, "step 4s", "step 4s.wav"));
    EXPECT_EQ (browser->lengthField.getText(), "4.00");
    EXPECT_EQ (browser->details.getText(), "step 4s.wav\nLong/Hits/step 4s.wav\nFILENAME / METADATA SEARCH");

    const auto before = browser->createComponentSnapshot (browser->getLocalBounds());
    EXPECT_EQ (before.getPixelAt (waveX (20), 300), windowColour);
    // Silence before the preview, so any later output comes from the audition.
    EXPECT_LT (loudestOutput (*processor, 4), 1.0e-6f);

    click (browser->previewButton);
    waitIdle (*browser);
    ASSERT_EQ (browser->statusLine.getText(), previewText);
    EXPECT_EQ (editor_tests::status (*processor), previewText);

    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        // The audition holds the full 4 s at the processor's 48000 Hz: 192000 frames, starting
        // from the beginning.
        EXPECT_EQ (processor->audition.size(), (size_t) (4 * 48000));
        EXPECT_EQ (processor->auditionPosition, 0u);
    }
    EXPECT_GT (loudestOutput (*processor, 4), 0.2f);

    // Loud left half, quiet right half; 50 pixels for a full-scale column.
    EXPECT_NEAR (browser->waveform[20], 0.8f, 0.03f);
    EXPECT_NEAR (browser->waveform[200], 0.2f, 0.03f);
    const auto after = browser->createComponentSnapshot (browser->getLocalBounds());
    const struct
    {
        int x, y;
        bool drawn;
    } probes[] = { { waveX (20), 275, true },  { waveX (20), 345, true }, { waveX (20), 268, false },
                   { waveX (20) + 1, 300, false }, { waveX (200), 305, true }, { waveX (200), 315, true },
                   { waveX (200), 295, false }, { waveX (239), 310, true }, { 1052, 310, false } };
    for (const auto& p : probes)
    {
        SCOPED_TRACE (juce::String (p.x) + ", " + juce::String (p.y));
        EXPECT_EQ (after.getPixelAt (p.x, p.y), p.drawn ? waveColour : windowColour);
    }

    // Another row: the audition stops and the waveform starts afresh.
    ASSERT_TRUE (chooseRow (*browser, "hit 03", "hit 03.wav"));
    // Choosing another row clears the waveform and silences the audition.
    EXPECT_EQ (browser->waveform[20], 0.0f);
    EXPECT_EQ (browser->createComponentSnapshot (browser->getLocalBounds()).getPixelAt (waveX (20), 300), windowColour);
    EXPECT_LT (loudestOutput (*processor, 2), 1.0e-6f);
}

TEST_F (VornBrowserTest, StopPreviewBeforeTheAudioArrivesCancelsIt)
{
    ASSERT_TRUE (startBridge()) << bridge->output();
    auto browser = openBrowser();
    ASSERT_TRUE (chooseRow (*browser, "step 4s", "step 4s.wav"));
    const auto statusBefore = editor_tests::status (*processor);

    proxy.holdAudio (true);
    click (browser->previewButton);
    ASSERT_TRUE (pumpUntil ([&] { return proxy.audioHeld() == 1; }));

    // Busy: only STOP PREVIEW can be pressed.
    EXPECT_TRUE (browser->busy);
    EXPECT_TRUE (browser->stopPreviewButton.isEnabled());
    for (juce::Component* c : { (juce::Component*) &browser->previewButton, (juce::Component*) &browser->searchButton,
                                (juce::Component*) &browser->results, (juce::Component*) &browser->lengthField })
        EXPECT_FALSE (c->isEnabled());

    // STOP PREVIEW is pressed while the body is held, and the body is released only afterwards, so
    // the audio arrives after the cancel and must be dropped.
    click (browser->stopPreviewButton);
    proxy.release();
    waitIdle (*browser);

    EXPECT_EQ (browser->statusLine.getText(), "Preview cancelled");
    EXPECT_EQ (editor_tests::status (*processor), statusBefore);
    EXPECT_EQ (processor->audition.size(), 0u);
    EXPECT_LT (loudestOutput (*processor, 4), 1.0e-6f);
    EXPECT_EQ (browser->waveform[20], 0.0f);
    EXPECT_TRUE (browser->previewButton.isEnabled());

    // The audio did arrive; it goes with the window.
    ASSERT_EQ (browser->tempFiles.size(), 1);
    // More than 44 bytes, so the file holds audio beyond a bare WAV header.
    EXPECT_GT (browser->tempFiles[0].getSize(), 44);
    // Destroying the browser deletes the downloads it held.
    browser.reset();
    EXPECT_TRUE (downloadsIn (temporaryFolder).isEmpty());
}

TEST_F (VornBrowserTest, LoadSamplerSetsTheSampleAndItsName)
{
    ASSERT_TRUE (startBridge()) << bridge->output();
    auto browser = openBrowser();
    ASSERT_TRUE (chooseRow (*browser, "hit 04", "hit 04.wav"));
    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        // Set under engineLock like every other engine access here, so the load can be seen to
        // stop the transport.
        processor->engine.playing = true;
    }

    click (browser->loadSamplerButton);
    waitIdle (*browser);

    EXPECT_EQ (browser->statusLine.getText(), "Loaded hit 04.wav");
    EXPECT_EQ (editor_tests::status (*processor), "Loaded hit 04.wav");
    EXPECT_EQ (processor->sampleName, "hit 04.wav");
    EXPECT_EQ (processor->value ("sound"), 4.0f);

    qob::StereoBuffer expected;
    // The downloaded file is read back with the processor's own reader, capped at 30 s, for a
    // sample-by-sample comparison.
    ASSERT_TRUE (processor->readAudio (browser->tempFiles.getLast(), expected, 30.0).wasOk());
    EXPECT_EQ (expected.size(), (size_t) (3 * 48000));
    const std::lock_guard<std::mutex> lock (processor->engineLock);
    EXPECT_EQ (processor->engine.sample.left, expected.left);
    EXPECT_EQ (processor->engine.sample.right, expected.right);
    EXPECT_FALSE (processor->engine.playing);
}

TEST_F (VornBrowserTest, LoadTapeWritesTheChosenTrackAtThePlayHeadAndStopsTheTransport)
{
    ASSERT_TRUE (startBridge()) << bridge->output();
    auto browser = openBrowser();
    ASSERT_TRUE (chooseRow (*browser, "hit 05", "hit 05.wav"));
    browser->trackBox.setSelectedId (3, juce::sendNotificationSync);

    // 96000 frames is 2 s at the processor's 48 kHz.
    constexpr int head = 96000;
    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        processor->engine.position = head;
        processor->engine.playing = true;
        processor->engine.recording = true; // the import refuses while recording: the browser stops it first
    }

    click (browser->loadTapeButton);
    waitIdle (*browser);
    ASSERT_EQ (browser->statusLine.getText(), "Loaded hit 05.wav");
    EXPECT_EQ (editor_tests::status (*processor), "Loaded hit 05.wav");

    qob::StereoBuffer expected;
    ASSERT_TRUE (processor->readAudio (browser->tempFiles.getLast(), expected, 360.0).wasOk());
    const auto frames = (int) expected.size();
    EXPECT_EQ (frames, 3 * 48000);
    // Track 3 is index 2, and its length becomes head + frames = 96000 + 144000 = 240000; the
    // other tracks stay empty.
    EXPECT_EQ (trackLengths (*processor), (std::array<int, 4> { 0, 0, head + frames, 0 }));
    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        auto& engine = processor->engine;
        EXPECT_FALSE (engine.playing);
        EXPECT_FALSE (engine.recording);
        const auto& track = engine.tracks[2];
        // Everything before the play head is silence, and the hit follows it exactly.
        EXPECT_TRUE (std::all_of (track.left.begin(), track.left.begin() + head, [] (float s) { return s == 0.0f; }));
        EXPECT_TRUE (std::equal (expected.left.begin(), expected.left.end(), track.left.begin() + head));
        EXPECT_TRUE (std::equal (expected.right.begin(), expected.right.end(), track.right.begin() + head));
        EXPECT_EQ (engine.undoTarget, 2);
    }

    // After edit (5) all four tracks are back to zero length, the state before the load.
    processor->edit (5);
    EXPECT_EQ (trackLengths (*processor), (std::array<int, 4> { 0, 0, 0, 0 }));
}

TEST_F (VornBrowserTest, WithoutABridgeTheOpeningSearchSaysWhyAtOnce)
{
    // A port with no listener, so a connection to it is refused at once.
    const auto deadBase = "http://127.0.0.1:" + std::to_string (vorn_test::TestHttpServer::unusedPort());
    const auto slashFolder = scratch.folder().getChildFile ("slash");
    slashFolder.createDirectory();
    const struct
    {
        const char* what;
        juce::File file;
        const char* text;
    } cases[] = {
        { "nothing listens", bridgeFileFor (deadBase), unavailableText },
        { "no bridge file", scratch.file ("RizaVovezo-missing.json"), noBridgeText },
        { "a base with a slash after the port",
          vorn_test::writeBridgeFile (slashFolder, vorn_test::bridgeJson (juce::String (deadBase) + "/")),
          noBridgeText },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto browser = openBrowser (c.file);
        EXPECT_EQ (browser->statusLine.getText(), c.text);
        EXPECT_EQ (browser->rows.size(), 0);
        // Only ALL LIBRARIES, since no library list arrived.
        EXPECT_EQ (browser->libraryBox.getNumItems(), 1);
        // The search controls stay usable for a retry, while paging and the row actions stay off
        // with no rows loaded.
        for (juce::Component* enabled : std::initializer_list<juce::Component*> {
                 &browser->searchButton, &browser->searchField, &browser->libraryBox, &browser->lengthBox,
                 &browser->results, &browser->stopPreviewButton })
            EXPECT_TRUE (enabled->isEnabled());
        for (auto* disabled : { &browser->previousButton, &browser->nextButton, &browser->previewButton,
                                &browser->loadSamplerButton, &browser->loadTapeButton })
            EXPECT_FALSE (disabled->isEnabled()) << disabled->getButtonText();
    }
}

TEST_F (VornBrowserTest, AFailedSearchKeepsThePreviousRowsAndTheControlsEnabled)
{
    ASSERT_TRUE (startBridge()) << bridge->output();
    auto browser = openBrowser();
    ASSERT_EQ (browser->rows.size(), 25);
    const auto firstName = browser->rows[0]["filename"].toString();
    // A row is selected first, to show that a failed page drops the selection.
    browser->results.selectRow (2);
    flushMessages();
    ASSERT_EQ (browser->selectedRow, 2);

    // The bridge file now names a port nobody listens on; it is read again for every request.
    bridgeFileFor ("http://127.0.0.1:" + std::to_string (vorn_test::TestHttpServer::unusedPort()));
    click (browser->nextButton);
    waitIdle (*browser);

    EXPECT_EQ (browser->statusLine.getText(), unavailableText);
    EXPECT_EQ (browser->rows.size(), 25);
    EXPECT_EQ (browser->rows[0]["filename"].toString(), firstName);
    // The old rows remain, but the selection is cleared and pageOffset has already moved to 25 for
    // the page that failed.
    EXPECT_EQ (browser->selectedRow, -1);
    EXPECT_EQ (browser->pageOffset, 25);
    for (juce::Component* enabled : std::initializer_list<juce::Component*> {
             &browser->searchButton, &browser->searchField, &browser->startField, &browser->lengthField,
             &browser->libraryBox, &browser->lengthBox, &browser->trackBox, &browser->results,
             &browser->previousButton, &browser->nextButton })
        EXPECT_TRUE (enabled->isEnabled());
    // PREVIEW stays off because no row is selected.
    EXPECT_FALSE (browser->previewButton.isEnabled());

    // The bridge is back: the next search finds it.
    bridgeFileFor (proxy.base());
    click (browser->searchButton);
    waitIdle (*browser);
    // A new search starts from the first page again and finds all 60 files.
    EXPECT_EQ (browser->statusLine.getText(), pageText (1, 25, 60));
}

TEST_F (VornBrowserTest, ClosingDuringASlowDownloadAbortsItAndLeavesNoFile)
{
    ASSERT_TRUE (startBridge()) << bridge->output();
    auto browser = openBrowser();
    ASSERT_TRUE (chooseRow (*browser, "drone", "drone 320s.wav"));
    // 300 s is the tape cap, so the full capped length is downloaded while the body is held.
    browser->lengthField.setText ("300", true);
    const auto statusBefore = editor_tests::status (*processor);

    proxy.holdAudio (true);
    click (browser->loadTapeButton);
    ASSERT_TRUE (pumpUntil ([&] { return proxy.audioHeld() == 1; }));
    ASSERT_TRUE (browser->busy);

    // The proxy holds the body for a minute; only a cancelled download lets the window go sooner.
    browser.reset();
    EXPECT_TRUE (vorn_test::eventually ([&] { return proxy.clientHungUp(); }, 30000));
    EXPECT_TRUE (downloadsIn (temporaryFolder).isEmpty());

    // The answer the worker posted on its way out finds nobody.
    flushMessages();
    // Neither the status nor any track changed, so the posted answer was dropped.
    EXPECT_EQ (editor_tests::status (*processor), statusBefore);
    EXPECT_EQ (trackLengths (*processor), (std::array<int, 4> { 0, 0, 0, 0 }));
}
