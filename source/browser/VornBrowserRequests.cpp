// The browser's bridge side: search, prepare-and-download, the worker thread and the completions
// that bring the answers into the window and the processor.
#include "browser/VornBrowser.h"

namespace
{
const char* const invalidTrimText = "Choose a valid trim start and positive duration.";
const char* const previewText = "PREVIEW / audition only, excluded from tape and album";

const juce::String enDash = juce::String::charToString ((juce::juce_wchar) 0x2013);
const juce::String ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);

// What each mode may take at most: a preview, the sampler, a tape track.
constexpr double lengthCaps[] = { 15.0, 30.0, 300.0 };
// Indexed by the length box's selected id: id 1, "ANY LENGTH", maps to 0 and sends no limit; ids
// 2, 3 and 4 send 2, 30 and 300 seconds. Index 0 is never a valid selection.
constexpr int maximumDurations[] = { 0, 0, 2, 30, 300 };

bool hasError (const juce::var& answer)
{
    // An array or any value that is not an object counts as an error, as does an object carrying
    // an "error" property.
    auto* object = answer.isArray() ? nullptr : answer.getDynamicObject();
    return object == nullptr || object->hasProperty ("error");
}

// A name in the user's temporary folder that nothing uses yet; the download creates the file.
juce::File freshTemporaryFile()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    // A fresh UUID is tried until a name that does not exist yet comes up.
    for (;;)
    {
        const auto file = folder.getChildFile ("QOB-Vorn-" + juce::Uuid().toString() + ".wav");
        if (! file.exists())
            return file;
    }
}
} // namespace

//==============================================================================
void VornBrowser::find (bool reset)
{
    if (busy)
        return;

    if (reset)
        pageOffset = 0;

    // The old page's selection is cleared before the request, so no row stays selected while its
    // data is replaced.
    selectedRow = -1;
    results.deselectAllRows();
    processor.stopAudition();
    showStatus (juce::String::fromUTF8 ("Searching Vorn\xe2\x80\xa6"));

    // Every input is copied here, so the worker reads none of the controls or members.
    const auto query = searchField.getText();
    const auto offset = pageOffset;
    // Id 1, "ALL LIBRARIES", gives 0 and sends no library filter; any other id gives the bridge
    // library id stored in searchFinished.
    const auto library = libraryBox.getSelectedId() - 1;
    const auto lengthChoice = lengthBox.getSelectedId();
    const auto file = bridgeFile;
    const auto shared = control;

    dispatch ([query, offset, library, lengthChoice, file, shared]
              {
                  // The file is read for every request, so a restarted bridge is found.
                  VornClient client (file);
                  client.control = shared;

                  std::vector<std::pair<juce::String, juce::var>> arguments { { "query", query },
                                                                              { "offset", offset },
                                                                              { "limit", pageSize } };
                  if (library > 0)
                      arguments.emplace_back ("library_id", library);
                  if (juce::isPositiveAndBelow (lengthChoice, (int) std::size (maximumDurations))
                      && maximumDurations[lengthChoice] > 0)
                      arguments.emplace_back ("maximum_duration_seconds", maximumDurations[lengthChoice]);

                  auto response = client.api ("search", VornClient::args (arguments));

                  // The status answer rides along in the search response under "status";
                  // searchFinished reads its library list from there.
                  if (! hasError (response))
                      response.getDynamicObject()->setProperty ("status", client.api ("status", VornClient::args ({})));

                  return response;
              },
              [this] (const juce::var& response) { searchFinished (response); });
}

void VornBrowser::searchFinished (const juce::var& response)
{
    const auto found = response["results"];
    rows.clear();
    if (auto* array = found.getArray())
        rows.addArray (*array);

    // Kept where the page arithmetic cannot overflow, whatever the bridge claims.
    total = (int) juce::jlimit<juce::int64> (0, std::numeric_limits<int>::max() - pageSize, (juce::int64) response["total"]);
    results.updateContent();
    results.repaint();

    // For offset 25 and total 60 this reads "26–50 OF 60"; at offset 50 it reads "51–60 OF 60".
    showStatus (juce::String (pageOffset + 1) + enDash + juce::String (juce::jmin (total, pageOffset + pageSize))
                + " OF " + juce::String (total) + " / FILENAME + METADATA");

    // Filled once per window: a library the bridge gains later shows when the window is reopened.
    if (libraryBox.getNumItems() == 1)
    {
        // Only a box still holding its single "ALL LIBRARIES" entry is filled.
        if (auto* libraries = response["status"]["libraries"].getArray())
        {
            for (const auto& library : *libraries)
            {
                // Id 1 is "ALL LIBRARIES"; a library the list could not tell apart is left out.
                const auto id = (juce::int64) library["id"] + 1;
                // The bridge id is shifted up by one, so library 5 becomes item 6 and find() sends
                // 5 again.
                if (id > 1 && id <= std::numeric_limits<int>::max() && libraryBox.indexOfItemId ((int) id) < 0)
                    libraryBox.addItem (library["display_name"].toString(), (int) id);
            }
        }
    }
}

//==============================================================================
void VornBrowser::fetchSound (int mode)
{
    // Mode must be 0, 1 or 2, because it indexes lengthCaps.
    if (busy || ! juce::isPositiveAndBelow (selectedRow, rows.size()) || ! juce::isPositiveAndBelow (mode, 3))
        return;

    const auto row = rows[selectedRow];
    const auto start = startField.getText().trim().getDoubleValue();
    auto length = lengthField.getText().trim().getDoubleValue();
    const auto duration = (double) row["duration_seconds"];

    // The start must lie inside the sound and the length be at least 0.01 s; text that parses to
    // no number gives 0, which fails the length test.
    if (! (std::isfinite (start) && std::isfinite (length) && start >= 0.0 && start < duration && length >= 0.01))
    {
        showStatus (invalidTrimText);
        return;
    }

    const auto trackIndex = trackBox.getSelectedId() - 1;
    const auto file = freshTemporaryFile();
    // Added before the download runs, so the destructor also deletes a file left by a failed or
    // cancelled request.
    tempFiles.add (file);

    // Capped by what remains after the start and by the mode's limit: a 40 s sound, start 25,
    // length 30 loaded into the sampler gives min(30, 15, 30) = 15 s.
    length = juce::jmin (length, duration - start, lengthCaps[mode]);

    processor.stopAudition();
    showStatus ("Preparing " + row["filename"].toString() + ellipsis);

    // Every fetch takes a new serial, but only a preview's completion checks it.
    const auto serial = ++previewSerial;
    // A deep copy, so the worker shares no data with the message thread's row.
    const auto assetId = row["asset_id"].clone();
    const auto bridge = bridgeFile;
    const auto shared = control;

    dispatch ([mode, assetId, start, length, file, bridge, shared]
              {
                  VornClient client (bridge);
                  client.control = shared;

                  // A preview asks the bridge for "preview", the two loads for "prepare"; both
                  // answers give an "audio" reference to download.
                  const auto response = client.api (mode == 0 ? "preview" : "prepare",
                                                    VornClient::args ({ { "asset_id", assetId },
                                                                        { "start", start },
                                                                        { "duration", length } }));
                  if (hasError (response))
                      return response;

                  const auto downloaded = client.download (response["audio"].toString(), file);
                  // A failed download becomes an error answer, so finish() shows its message and
                  // never calls fetchFinished.
                  return downloaded.failed() ? VornClient::error (downloaded.getErrorMessage()) : response;
              },
              [this, row, mode, trackIndex, serial, file] (const juce::var&)
              {
                  // The answer itself is unused: finish() calls this only when there was no error,
                  // which means the file has been downloaded.
                  fetchFinished (row, mode, trackIndex, serial, file);
              });
}

void VornBrowser::fetchFinished (const juce::var& row, int mode, int trackIndex, int serial, const juce::File& file)
{
    if (mode == 0 && serial != previewSerial)
    {
        showStatus ("Preview cancelled");
        return;
    }

    const auto filename = row["filename"].toString();
    auto outcome = juce::Result::ok();

    if (mode == 0)
    {
        // The audition plays the downloaded file directly; its left channel is then folded into
        // the waveform.
        outcome = processor.startAudition (file);
        // A refused audition leaves the previous one in place, which is not this row's sound.
        if (outcome.wasOk())
            foldAudition();
    }
    else
    {
        {
            // Transport and recording stop and the voices are silenced under the engine lock
            // before anything is imported.
            const std::lock_guard<std::mutex> lock (processor.engineLock);
            processor.engine.playing = false;
            processor.engine.recording = false;
            processor.engine.panic();
        }

        // Mode 1 imports into the sampler; mode 2 imports onto the chosen track.
        outcome = mode == 1 ? processor.importSample (file) : processor.importTape (file, trackIndex);

        if (mode == 1 && outcome.wasOk())
        {
            const std::lock_guard<std::mutex> lock (processor.engineLock);
            processor.sampleName = filename;
        }
    }

    // A failure shows the processor's message; otherwise a preview shows the audition note and a
    // load shows "Loaded" and the filename.
    showStatus (outcome.failed() ? outcome.getErrorMessage() : mode == 0 ? juce::String (previewText) : "Loaded " + filename);

    const std::lock_guard<std::mutex> lock (processor.engineLock);
    // The processor gets its own copy of the status line.
    processor.statusText = statusLine.getText();
}

void VornBrowser::foldAudition()
{
    {
        const std::lock_guard<std::mutex> lock (processor.engineLock);
        // Read under the engine lock, so the audition buffer cannot change while it is scanned.
        const auto& left = processor.audition.left;
        const auto n = left.size();

        for (size_t i = 0; i < (size_t) waveformColumns; ++i)
        {
            auto& column = waveform[i];
            // Column i takes the peak magnitude of samples n * i / 240 up to n * (i + 1) / 240:
            // with 48000 samples, column 3 covers samples 600 to 799. With fewer than 240 samples,
            // some ranges are empty and those columns keep their value.
            for (auto j = n * i / waveformColumns; j < n * (i + 1) / waveformColumns; ++j)
                column = juce::jmax (column, std::abs (left[j]));
        }
    }

    repaint();
}

//==============================================================================
void VornBrowser::dispatch (std::function<juce::var()> newWork, std::function<void (const juce::var&)> completion)
{
    if (busy)
        return;

    // The last worker has posted its answer and is on its way out; its thread must be gone
    // before it can start again.
    waitForThreadToExit (-1);
    // busy, work and done are all set before the thread starts, so run() only reads values that
    // are already in place.
    busy = true;
    work = std::move (newWork);
    done = std::move (completion);
    buttons();

    // Without a worker nothing would ever clear busy; the request fails like an unreachable bridge.
    if (! startThread())
        finish (VornClient::error ("Vorn bridge is unavailable. Start its local launcher."));
}

void VornBrowser::run()
{
    auto result = work();
    // The result is copied into the posted call; self finds the browser gone if the window closed
    // during the request.
    juce::MessageManager::callAsync ([browser = self, result]
    {
        if (auto* b = browser.getComponent())
            b->finish (result);
    });
}

void VornBrowser::finish (const juce::var& result)
{
    // busy is cleared before the completion runs, so it sees an idle browser; buttons() then
    // enables the controls to match the new rows, page and selection.
    busy = false;

    if (hasError (result))
        showStatus (result["error"].toString());
    else if (done != nullptr)
        done (result);

    buttons();
}
