// The edit buttons and New: one status line per operation, the sample-level work in the engine.
#include "processor/TapeProcessor.h"

namespace
{
using Lock = std::lock_guard<std::mutex>;
}

void TapeProcessor::edit (int op)
{
    if (! tapeReady())
        return;

    auto sampleReplaced = false;
    {
        const Lock lock (engineLock);
        if (engine.recording)
        {
            statusText = "Stop recording before editing tape.";
            return;
        }

        const auto track = engine.armedTrack;
        switch (op)
        {
            case 0:
                engine.copy (track);
                statusText = "Selection copied";
                break;
            case 1:
                engine.copy (track);
                engine.clear (track);
                statusText = "Selection cut; Undo available";
                break;
            case 2:
                engine.paste (track);
                statusText = "Pasted at playhead";
                break;
            case 3:
                engine.reverseSelection (track);
                statusText = "Selection reversed";
                break;
            case 4:
                engine.clear (track);
                statusText = "Selection cleared; Undo available";
                break;
            case 5:
                statusText = engine.undo() ? "Vuda edit undone / redone" : "Nothing to undo";
                break;
            case 6:
                // The bounce uses the level, pan, mute and solo the user sees right now.
                applyParameters();
                engine.bounce();
                statusText = "Mix bounced to T4. Solo T4 to hear the bounce alone.";
                break;
            case 7:
                engine.panic();
                statusText = "All notes and effect tails cleared";
                break;
            case 8:
                if (engine.selectionToSample (track))
                {
                    workstationGeneration.fetch_add (1);
                    sampleName = "Track " + juce::String (track + 1) + " selection";
                    statusText = "Vuda selection copied to sampler. Play it from C4.";
                    sampleReplaced = true;
                }
                else
                {
                    statusText = "Select up to 30 seconds for the sampler.";
                }
                break;
            default:
                break;
        }

        publishDisplay (true);
    }

    // After the lock: the host and the editor's attachments hear of the change synchronously,
    // and nothing they do in response may find the engine lock held.
    if (sampleReplaced)
        setParameter ("sound", 4.0f);
}

void TapeProcessor::newProject()
{
    const Lock lock (engineLock);
    engine.playing = false;
    engine.recording = false;
    engine.clearAll();
    workstationGeneration.fetch_add (1);
    projectName = "Untitled";
    statusText = "New tape. Previous project file is unchanged.";
    publishDisplay (true);
}
