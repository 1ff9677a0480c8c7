// What the buttons and boxes do: file buttons and New tape, toggles, edits, pads, steps, presets,
// slots, the loop menu and the step bank.
#include "editor/TapeEditor.h"

#include <algorithm>

namespace
{
using Lock = std::lock_guard<std::mutex>;

struct Preset
{
    float sound, tone, shape, attack, release, instGain;
};

const Preset presets[] = {
    { 0, 0.5f, 0.35f, 0.006f, 0.4f, 0.65f },  // INIT / ANALOG
    { 0, 0.22f, 0.3f, 0.003f, 0.18f, 0.8f },  // COPPER BASS
    { 1, 0.65f, 0.6f, 0.002f, 1.4f, 0.7f },   // GLASS KEYS
    { 2, 0.45f, 0.75f, 0.008f, 0.5f, 0.65f }, // DRAWBAR DUSK
    { 3, 0.68f, 0.4f, 0.002f, 1.5f, 0.8f },   // WOOD & WIRE
    { 0, 0.35f, 0.6f, 0.8f, 2.4f, 0.65f },    // SLOW CURRENT
};

constexpr int lowestRaisedNote = 36, highestRaisedNote = 84;
} // namespace

void TapeEditor::fileButtonClicked (int index)
{
    cancelFactory();

    switch (index)
    {
        case 0: newTape(); break;
        case 1: case 2: case 3: case 4: chooseFile (index); break;
        case 5: processor.startDemo(); break;
        default: break;
    }
}

void TapeEditor::newTape()
{
    bool empty;
    {
        const Lock lock (processor.engineLock);
        const auto& lengths = processor.engine.trackLength;
        empty = std::all_of (lengths.begin(), lengths.end(), [] (int length) { return length == 0; });
    }

    if (empty)
    {
        processor.newProject();
        return;
    }

    const auto options = juce::MessageBoxOptions()
                             .withTitle ("Start a new tape?")
                             .withMessage ("Unsaved tape audio will be cleared. Save your project first if you want to keep it.")
                             .withButton ("New tape")
                             .withButton ("Cancel")
                             .withAssociatedComponent (this);

    // The editor may be closed while the question is open; then the answer is dropped.
    juce::AlertWindow::showAsync (options, [self = juce::Component::SafePointer<TapeEditor> (this)] (int result)
    {
        if (result == 1 && self != nullptr)
            self->processor.newProject();
    });
}

void TapeEditor::flipParameter (const char* id)
{
    processor.setParameter (id, processor.value (id) > 0.5f ? 0.0f : 1.0f);
}

void TapeEditor::editClicked (int index)
{
    if (index == 7 || index == 8)
        cancelFactory();

    if (index == 9)
        chooseFile (7);
    else
        processor.edit (index);
}

void TapeEditor::padPressed (int pad)
{
    // Same start as a MIDI drum hit; in KIT mode the closed hat chokes the open hat. Not published:
    // nothing the display shows changes.
    const Lock lock (processor.engineLock);
    processor.engine.strikePad (pad, 0.9f);
}

void TapeEditor::stepClicked (int row, int step)
{
    const auto index = (size_t) (step + qob::Engine::stepsPerBank * stepBank);
    if (row < 0 || row > qob::Engine::numPads || index >= (size_t) qob::Engine::numSteps)
        return;

    const Lock lock (processor.engineLock);
    auto& engine = processor.engine;
    if (row == 0)
        engine.melodyOn[index] = ! engine.melodyOn[index];
    else
        engine.drumSteps[(size_t) (row - 1)][index] = ! engine.drumSteps[(size_t) (row - 1)][index];
    processor.publishDisplay (false);
}

void TapeEditor::stepPressStateChanged (int step)
{
    auto& button = stepButtons[0][(size_t) step];
    if (button.getState() != juce::Button::buttonDown || ! shiftHeld())
        return;

    const auto index = (size_t) (step + qob::Engine::stepsPerBank * stepBank);
    if (index >= (size_t) qob::Engine::numSteps)
        return;

    // The click that ends this press still flips the step.
    const Lock lock (processor.engineLock);
    auto& note = processor.engine.melodyNote[index];
    note = note >= highestRaisedNote ? lowestRaisedNote : note + 1;
    processor.publishDisplay (false);
}

void TapeEditor::presetChosen()
{
    const auto id = presetBox.getSelectedId();
    if (id >= 100)
    {
        chooseFactorySound (id);
        return;
    }

    cancelFactory();
    applyPreset (id);
}

void TapeEditor::applyPreset (int id)
{
    if (id < 1 || id > (int) std::size (presets))
        return;

    const auto& p = presets[id - 1];
    processor.setParameter ("sound", p.sound);
    processor.setParameter ("tone", p.tone);
    processor.setParameter ("shape", p.shape);
    processor.setParameter ("attack", p.attack);
    processor.setParameter ("release", p.release);
    processor.setParameter ("instGain", p.instGain);
}

void TapeEditor::slotPressed (int slot)
{
    cancelFactory();
    if (slot < 0 || slot >= (int) processor.slots.size())
        return;

    juce::String name;
    {
        const Lock lock (processor.engineLock);
        const auto& held = processor.slots[(size_t) slot];
        if (held.data.isEmpty())
        {
            // The next STORE SLOT fills this one.
            processor.activeSlot = slot;
            processor.statusText = "Empty slot. Name the sound and press Store Slot.";
            return;
        }
        name = held.name;
    }

    showResult (processor.recallSlot (slot));
    soundName.setText (name, juce::dontSendNotification);
}

void TapeEditor::storeSlotClicked()
{
    int slot;
    {
        const Lock lock (processor.engineLock);
        slot = processor.activeSlot;
    }
    showResult (processor.storeSlot (slot, soundName.getText()));
}

void TapeEditor::loopChosen()
{
    const auto id = loopBox.getSelectedId();
    if (id >= 1)
        processor.setLoopBars (id == 9999 ? 0 : id);

    // The box is a menu: it always goes back to its caption.
    loopBox.setText ("SET LOOP", juce::dontSendNotification);
}

void TapeEditor::bankChosen()
{
    const auto id = bankBox.getSelectedId();
    if (id < 1)
        return;

    stepBank = juce::jlimit (0, 7, id - 1);
    processor.setParameter ("seqBank", (float) stepBank);
    timerCallback();
}
