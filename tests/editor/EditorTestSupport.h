// Fixtures for the window tests: a prepared processor with its editor, message-loop pumping,
// lookups in the live component tree, and real audio files made by sox.
#pragma once

#include "editor/TapeEditor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

namespace editor_tests
{

// Xvfb runs without a window manager, so putting a window on screen (alert windows, file
// dialogs, a hosted plug-in view) raises X errors JUCE only handles inside an application.
void installLenientXErrorHandler();

// Runs the message loop until `done` holds, or fails the test after `seconds`.
bool pumpUntil (const std::function<bool()>& done, double seconds = 20.0);

// Runs every message posted so far (and whatever those post before the marker comes round).
void flushMessages();

// A button click through the button's own click path (delivered as a message), then the flush.
void click (juce::Button&);

// The text a control shows: a button's, a box's or a label's; empty for anything else.
juce::String shownText (const juce::Component&);

// The editor's direct child with exactly these bounds and that shown text, or nullptr.
juce::Component* findChild (juce::Component& editor, const juce::String& text, juce::Rectangle<int> bounds);

juce::String status (TapeProcessor&);

// Writes a WAV (or AIFF, by extension) with sox: `seconds` of a sine at `hz`, `channels` channels.
bool writeToneWithSox (const juce::File& file, double seconds, int channels = 2, int rate = 44100, double hz = 440.0);

// Frames used on each track.
std::array<int, 4> trackLengths (TapeProcessor&);

// Puts `frames` frames of a constant on track `track`, as a take would.
void putOnTape (TapeProcessor&, int track, int frames, float value);

// A prepared processor and its open editor, the editor not on screen.
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the editor by a new one on the same processor (the host closing and reopening the window).
    void reopen();

    TapeEditor& ed() { return *editor; }

    testing_support::ScratchFolder scratch;
    std::unique_ptr<TapeProcessor> processor;
    std::unique_ptr<TapeEditor> editor;
};

} // namespace editor_tests
