// The window's painting and the mouse on the tape view and the SKETCH pitch path. The drawing
// itself lives in the painters; here the editor hands them its own copy of what to show, and
// turns presses and drags into engine writes under the lock.
#include "editor/TapeEditor.h"

#include "editor/PagePainters.h"
#include "editor/Reels.h"
#include "editor/SoundDisplay.h"
#include "editor/TapeView.h"
#include "editor/ViewMapping.h"

void TapeEditor::fillPaintState()
{
    // Everything comes from the editor's snapshot copy, the status line and the parameters'
    // atomics: painting never waits for the engine.
    auto& s = paintState;
    s.copyDisplay (snapshot);
    s.statusLine = statusLine;
    s.projectName = processor.projectName;
    s.sampleName = processor.sampleName;
    s.sound = processor.value ("sound");
    s.tone = processor.value ("tone");
    s.shape = processor.value ("shape");
    s.fxType = processor.value ("fxType");
    s.seqType = processor.value ("seqType");
    s.drumMode = processor.value ("drumMode");
    s.speed = processor.value ("speed");
    s.gain = { processor.value ("gain1"), processor.value ("gain2"), processor.value ("gain3"), processor.value ("gain4") };
    s.page = page;
    s.stepBank = stepBank;

    s.albumCapturing = processor.albumCapture.capturing.load (std::memory_order_acquire);
    s.albumFramesCaptured = processor.albumCapture.framesCaptured.load (std::memory_order_acquire);
    s.albumTakeSeconds = processor.albumRecorder != nullptr
                             ? processor.albumRecorder->takeSeconds (sideBox.getSelectedId() - 1)
                             : 0.0;
}

void TapeEditor::paint (juce::Graphics& g)
{
    fillPaintState();
    const bool gridShown = windowPainter.paint (g, paintState);

    // In SKETCH mode the pitch path takes the grid's place, and the presses meant for it must
    // reach the editor rather than the buttons.
    if (page == sequencePage)
        showStepGrid (gridShown);
}

void TapeEditor::drawTape (juce::Graphics& g)
{
    painters::drawTape (g, paintState);
}

void TapeEditor::drawReels (juce::Graphics& g, juce::Rectangle<float> area)
{
    painters::drawReels (g, paintState, area);
}

void TapeEditor::drawSound (juce::Graphics& g)
{
    painters::drawSound (g, paintState);
}

void TapeEditor::drawSequence (juce::Graphics& g)
{
    const bool gridShown = painters::drawSequence (g, paintState);
    if (page == sequencePage)
        showStepGrid (gridShown);
}

void TapeEditor::showStepGrid (bool shown)
{
    for (auto& row : stepButtons)
        for (auto& b : row)
            if (b.isVisible() != shown)
                b.setVisible (shown);
}

bool TapeEditor::writeSketch (juce::Point<int> p)
{
    if (page != sequencePage || ! painters::isSketch (processor.value ("seqType")))
        return false;

    const auto write = painters::sketchAt (p.x, p.y);
    if (! write)
        return false;

    processor.setParameter ("seqLength", 128.0f);

    const std::lock_guard<std::mutex> lock (processor.engineLock);
    processor.engine.melodyNote[(size_t) write->step] = write->note;
    processor.engine.melodyOn[(size_t) write->step] = true;
    processor.publishDisplay (false);
    return true;
}

void TapeEditor::mouseDown (const juce::MouseEvent& e)
{
    tapeDragActive = false;
    const auto p = e.getPosition();

    if (writeSketch (p) || page != tapePage)
        return;

    const auto press = painters::tapePressAt (p.x, p.y, snapshot.loopEnd.load (std::memory_order_relaxed),
                                              snapshot.recording.load (std::memory_order_relaxed));
    if (! press)
        return;

    const std::lock_guard<std::mutex> lock (processor.engineLock);
    processor.engine.armedTrack = press->track;
    processor.engine.position = (double) press->frame;
    processor.engine.selectionStart = processor.engine.selectionEnd = 0;
    dragAnchor = press->frame;
    tapeDragActive = true;
    processor.publishDisplay (false);
}

void TapeEditor::mouseDrag (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();

    if (writeSketch (p) || page != tapePage)
        return;

    if (! tapeDragActive || snapshot.recording.load (std::memory_order_relaxed))
        return;

    const auto frame = painters::tapeDragFrame (p.x, snapshot.loopEnd.load (std::memory_order_relaxed));
    const auto [start, end] = painters::dragSelection (dragAnchor, frame);

    const std::lock_guard<std::mutex> lock (processor.engineLock);
    processor.engine.selectionStart = start;
    processor.engine.selectionEnd = end;
    processor.publishDisplay (false);
}
