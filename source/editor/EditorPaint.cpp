// Painting and the tape view's mouse handling. For now the window is only its background.
#include "editor/TapeEditor.h"

void TapeEditor::paint (juce::Graphics& g)
{
    g.fillAll (lookAndFeel.field());
}

void TapeEditor::drawTape (juce::Graphics&) {}

void TapeEditor::drawReels (juce::Graphics&, juce::Rectangle<float>) {}

void TapeEditor::drawSound (juce::Graphics&) {}

void TapeEditor::drawSequence (juce::Graphics&) {}

void TapeEditor::mouseDown (const juce::MouseEvent&) {}

void TapeEditor::mouseDrag (const juce::MouseEvent&) {}
