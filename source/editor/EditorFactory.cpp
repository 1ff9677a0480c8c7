// Where factory sounds, the factory drum kit and the library browser start and stop. Every other
// action that makes a pending factory result unwelcome calls cancelFactory first.
#include "editor/TapeEditor.h"

#include "browser/VornBrowser.h"

namespace
{
// The factory catalogue's display names, in catalogue order (presetBox ids 100 and up).
const char* const factoryNames[] = { "POCKET KALIMBA", "GLASS RELAY", "GLASS SHARD", "SPRING COIL",
                                     "TIN SATELLITE", "WIRE PLUCK", "VAPOR SUB", "DUST CLICK",
                                     "KICK / CIRCUIT", "KICK / BACKROOM", "SNARE / BERG", "CLAP / COPPER",
                                     "HAT / CLOSED", "HAT / OPEN DUST", "CYMBAL / CINCH", "PERC / MOLECULE" };
} // namespace

void TapeEditor::addFactoryPresets()
{
    presetBox.addSectionHeading ("VORN FACTORY / LOCAL LIBRARY");
    for (int i = 0; i < (int) std::size (factoryNames); ++i)
        presetBox.addItem (factoryNames[i], 100 + i);
}

// Any result a load posts later carries the generation it started with and is ignored once this moves.
void TapeEditor::dropFactoryLoads()
{
    ++factoryGeneration;
}

void TapeEditor::cancelFactory()
{
    dropFactoryLoads();
    kitButton.setEnabled (true);
    presetBox.setEnabled (true);
}

void TapeEditor::chooseFactorySound (int id)
{
    juce::ignoreUnused (id);
    cancelFactory(); // the factory loader work starts the load of catalogue row id - 100 here
}

void TapeEditor::loadFactoryKit()
{
    cancelFactory(); // the factory loader work starts the eight-pad kit load here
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
