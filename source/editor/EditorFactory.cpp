// Where factory sounds, the factory drum kit and the library browser start and stop. Every other
// action that makes a pending factory result unwelcome calls cancelFactory first.
#include "editor/TapeEditor.h"

#include "bridge/FactoryCatalogue.h"
#include "browser/VornBrowser.h"

namespace
{
using Lock = std::lock_guard<std::mutex>;

void setStatus (TapeProcessor& processor, const juce::String& text)
{
    const Lock lock (processor.engineLock);
    processor.statusText = text;
}

// What a load's completion compares with the workstation it comes back to.
struct SoundRequest
{
    juce::Component::SafePointer<TapeEditor> editor;
    int generation = 0;
    std::uint64_t workstation = 0;
    juce::String name;
};

struct KitRequest
{
    juce::Component::SafePointer<TapeEditor> editor;
    int generation = 0;
    std::uint64_t workstation = 0;
    float drumMode = 0.0f;
    double sampleRate = 0.0;
};

void soundArrived (const SoundRequest& request, const juce::Result& result, const juce::MemoryBlock& sound)
{
    auto* editor = request.editor.getComponent();
    if (editor == nullptr || editor->factoryGeneration != request.generation)
        return;

    editor->presetBox.setEnabled (true);

    // A restored project or another sample replaced what the user asked this sound for; saying
    // so would only be noise, so the sound is dropped quietly.
    auto& processor = editor->processor;
    if (processor.workstationGeneration.load() != request.workstation)
        return;

    const auto installed = result.wasOk() ? processor.loadSoundData (sound) : result;
    if (installed.failed())
    {
        setStatus (processor, installed.getErrorMessage());
        return;
    }

    editor->soundName.setText (request.name, juce::dontSendNotification);
    setStatus (processor, "Factory / " + request.name + " loaded from Vorn. Vuda continues.");
}

void kitArrived (const KitRequest& request, const juce::Result& result, qob::StereoBuffer kit)
{
    auto* editor = request.editor.getComponent();
    if (editor == nullptr || editor->factoryGeneration != request.generation)
        return;

    editor->kitButton.setEnabled (true);

    // The kit was built for the drum mode and rate of its start; the user is told, since the
    // pads they hear are not the ones they asked for.
    auto& processor = editor->processor;
    double rate = 0.0;
    {
        const Lock lock (processor.engineLock);
        rate = processor.engine.sampleRate;
    }
    if (processor.workstationGeneration.load() != request.workstation
        || processor.value ("drumMode") != request.drumMode || rate != request.sampleRate)
    {
        setStatus (processor, "Kit load cancelled because the workstation changed");
        return;
    }

    const auto installed = result.wasOk() ? processor.installDrumKit (std::move (kit), "Factory Drums") : result;
    if (installed.failed())
        setStatus (processor, installed.getErrorMessage());
}
} // namespace

void TapeEditor::addFactoryPresets()
{
    presetBox.addSectionHeading ("VORN FACTORY / LOCAL LIBRARY");
    const auto catalogue = factoryCatalogue();
    for (int row = 0; row < catalogue.size(); ++row)
        presetBox.addItem (catalogue[row]["name"].toString(), 100 + row);
}

// Any result a load has already posted carries the generation it started with and is ignored once
// this moves; a load still running is aborted and waited for.
void TapeEditor::dropFactoryLoads()
{
    ++factoryGeneration;
    factoryLoader.reset();
    factoryKitLoader.reset();
}

void TapeEditor::cancelFactory()
{
    dropFactoryLoads();
    kitButton.setEnabled (true);
    presetBox.setEnabled (true);
}

void TapeEditor::chooseFactorySound (int id)
{
    cancelFactory();

    const auto catalogue = factoryCatalogue();
    const auto row = id - 100;
    double rate = 0.0;
    bool started = false;
    {
        const Lock lock (processor.engineLock);
        rate = processor.engine.sampleRate;
        started = processor.engine.capacity > 1;
    }

    if (row < 0 || row >= catalogue.size() || ! started)
    {
        setStatus (processor, "Start audio before loading factory samples");
        return;
    }

    const auto entry = catalogue[row];
    const SoundRequest request { juce::Component::SafePointer<TapeEditor> (this), factoryGeneration,
                                 processor.workstationGeneration.load(), entry["name"].toString() };

    presetBox.setEnabled (false);
    setStatus (processor, "Loading factory / " + request.name);

    factoryLoader = std::make_unique<FactoryLoader> (entry, rate,
        [request] (juce::Result result, juce::MemoryBlock sound) { soundArrived (request, result, sound); },
        factoryBridgeFile);
}

// No wait for audio here: before the host prepares the plug-in, the kit is built at the engine's
// initial rate.
void TapeEditor::loadFactoryKit()
{
    cancelFactory();

    KitRequest request { juce::Component::SafePointer<TapeEditor> (this), factoryGeneration,
                         processor.workstationGeneration.load(), processor.value ("drumMode"), 0.0 };
    {
        const Lock lock (processor.engineLock);
        request.sampleRate = processor.engine.sampleRate;
    }

    kitButton.setEnabled (false);
    setStatus (processor, juce::String (juce::CharPointer_UTF8 ("Loading eight Vorn drum sounds\xe2\x80\xa6")));

    factoryKitLoader = std::make_unique<FactoryKitLoader> (request.sampleRate,
        [request] (juce::Result result, qob::StereoBuffer kit) { kitArrived (request, result, std::move (kit)); },
        factoryBridgeFile);
}

void TapeEditor::openSamples()
{
    cancelFactory();

    // One browser per editor: a second press only brings it back to the front.
    if (auto* window = browserWindow.getComponent())
    {
        if (window->isVisible())
        {
            window->toFront (true);
            return;
        }

        // Closed a moment ago and waiting for its posted deletion: it goes now, and a new one opens.
        delete window;
    }

    browserWindow = VornBrowser::openWindow (processor, *this);
}
