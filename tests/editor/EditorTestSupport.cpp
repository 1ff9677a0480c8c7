/*
 * Helpers for the editor tests: they drive the JUCE message loop against a deadline, find controls
 * by their bounds and shown text, read and write the processor's engine state under `engineLock`,
 * and make audio files by running sox as a child process. `EditorFixture` builds a processor
 * prepared at 48 kHz with 512-sample blocks, runs one silent block and opens an editor on it.
 * TearDown destroys things in reverse order: the editor, then any open modal windows, a message
 * flush, and the processor last, because the editor is built on the processor.
 */
#include "editor/EditorTestSupport.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace editor_tests
{

namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    // Returning 0 swallows the error, so Xlib never falls back to its default handler, which ends
    // the process.
    return 0;
}
} // namespace

void installLenientXErrorHandler()
{
    XSetErrorHandler (ignoreXError);
}

bool pumpUntil (const std::function<bool()>& done, double seconds)
{
    // The deadline is in milliseconds on the hi-res counter; the default of 20 s puts it 20000 ms
    // past now.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            // ADD_FAILURE is not fatal, so the caller gets false and decides whether to go on.
            ADD_FAILURE() << "the message loop did not get there in " << seconds << " s";
            return false;
        }
        // Each turn dispatches for at most 2 ms, so `done` is checked again often.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return true;
}

void flushMessages()
{
    // The flag is shared rather than a local, so the posted lambda still has a live flag if it
    // runs after pumpUntil has timed out and returned.
    auto reached = std::make_shared<bool> (false);
    // Messages are handled in the order they were posted, so this marker runs only after
    // everything already queued.
    juce::MessageManager::callAsync ([reached] { *reached = true; });
    pumpUntil ([reached] { return *reached; });
}

void click (juce::Button& b)
{
    b.triggerClick();
    flushMessages();
}

juce::String shownText (const juce::Component& c)
{
    if (auto* b = dynamic_cast<const juce::Button*> (&c))
        return b->getButtonText();
    if (auto* box = dynamic_cast<const juce::ComboBox*> (&c))
        return box->getText().isEmpty() ? box->getTextWhenNothingSelected() : box->getText();
    if (auto* label = dynamic_cast<const juce::Label*> (&c))
        return label->getText();
    return {};
}

juce::Component* findChild (juce::Component& editor, const juce::String& text, juce::Rectangle<int> bounds)
{
    // Only direct children are searched; controls nested deeper are never found.
    for (auto* child : editor.getChildren())
        if (child->getBounds() == bounds && shownText (*child) == text)
            return child;
    return nullptr;
}

juce::String status (TapeProcessor& p)
{
    // The engine state is guarded by `engineLock`, so every read and write here takes that same
    // lock.
    const std::lock_guard<std::mutex> lock (p.engineLock);
    return p.statusText;
}

bool writeToneWithSox (const juce::File& file, double seconds, int channels, int rate, double hz)
{
    juce::ChildProcess sox;
    const juce::StringArray args { "sox", "-n", "-r", juce::String (rate), "-c", juce::String (channels), "-b", "16",
                                   file.getFullPathName(), "synth", juce::String (seconds), "sine", juce::String (hz),
                                   "vol", "0.5" };
    if (! sox.start (args))
        return false;
    sox.waitForProcessToFinish (60000);
    // The process gets at most 60 s; success needs both a zero exit code and the file on disk.
    return sox.getExitCode() == 0 && file.existsAsFile();
}

std::array<int, 4> trackLengths (TapeProcessor& p)
{
    const std::lock_guard<std::mutex> lock (p.engineLock);
    // Zero-initialised, then copied track by track under the lock.
    std::array<int, 4> lengths {};
    for (size_t t = 0; t < 4; ++t)
        lengths[t] = p.engine.trackLength[t];
    return lengths;
}

void putOnTape (TapeProcessor& p, int track, int frames, float value)
{
    const std::lock_guard<std::mutex> lock (p.engineLock);
    auto& engine = p.engine;
    engine.reserveTrack (track, frames);
    auto& buffer = engine.tracks[(size_t) track];
    // The fills assume that reserveTrack has left both channel buffers at least `frames` long.
    std::fill (buffer.left.begin(), buffer.left.begin() + frames, value);
    std::fill (buffer.right.begin(), buffer.right.begin() + frames, value);
    // A longer existing length is kept: a track 1000 frames long stays at 1000 after a put of 400.
    engine.trackLength[(size_t) track] = std::max (engine.trackLength[(size_t) track], frames);
    p.publishDisplay (true);
}

//==============================================================================
void EditorFixture::SetUp()
{
    installLenientXErrorHandler();
    // The album folder lives under the configuration folder; keep it inside the scratch folder.
    setenv ("XDG_CONFIG_HOME", scratch.folder().getFullPathName().toRawUTF8(), 1);
    // XDG_CONFIG_HOME is set before the processor exists, so anything it creates under the
    // configuration folder lands in the scratch folder.
    processor = testing_support::makePreparedProcessor (48000.0, 512);
    testing_support::runSilentBlocks (*processor, 1);
    editor = std::make_unique<TapeEditor> (*processor);
}

void EditorFixture::TearDown()
{
    // The editor goes first because it was built on the processor.
    editor.reset();
    // Alert windows and dialogs left open by a test die with it.
    auto& modals = *juce::ModalComponentManager::getInstance();
    // Counting down keeps the indices valid while exiting each modal removes it from the list.
    for (int i = modals.getNumModalComponents(); --i >= 0;)
        if (auto* modal = modals.getModalComponent (i))
            modal->exitModalState (0);
    // Lets deletions and callbacks posted by the closing windows run while the processor still
    // exists.
    flushMessages();
    processor.reset();
}

void EditorFixture::reopen()
{
    // The old editor is destroyed before the new one is made, so two editors never exist on the
    // processor at once.
    editor.reset();
    editor = std::make_unique<TapeEditor> (*processor);
}

} // namespace editor_tests
