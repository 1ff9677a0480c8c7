// The knob row (its binding per page and device family, value texts) and the 24 Hz refresh.
#include "editor/TapeEditor.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
// One knob's binding: the parameter id to attach, the caption shown with the knob and an accent
// colour index, which bindKnob masks to 0..3.
struct Binding
{
    const char* id;
    const char* caption;
    int accent;
};

using Row = std::array<Binding, 8>;

// Each row holds exactly eight bindings in knob order; the first tape knob is speed, which
// refreshEnables locks while recording.
const Row tapeRow { { { "speed", "TAPE SPEED", 0 }, { "tempo", "TEMPO", 1 }, { "instGain", "INSTRUMENT", 2 },
                      { "drumGain", "DRUMS", 3 }, { "drive", "DRIVE", 0 }, { "delay", "ECHO", 1 },
                      { "reverb", "SPACE", 2 }, { "master", "MASTER", 3 } } };

const Row soundRow { { { "tone", "TONE", 0 }, { "shape", "SHAPE", 1 }, { "macro3", "MOTION", 2 },
                       { "macro4", "COLOUR", 3 }, { "attack", "ATTACK", 0 }, { "decay", "DECAY", 1 },
                       { "sustainLevel", "SUSTAIN", 2 }, { "release", "RELEASE", 3 } } };

const Row rhythmRow { { { "tempo", "TEMPO", 0 }, { "swing", "SWING", 1 }, { "drumGain", "DRUM LEVEL", 2 },
                        { "instGain", "SYNTH LEVEL", 3 }, { "drive", "DRIVE", 0 }, { "delay", "ECHO", 1 },
                        { "feedback", "FEEDBACK", 2 }, { "reverb", "SPACE", 3 } } };

// The mix row pairs level and pan per track, both knobs of a pair sharing that track's accent.
const Row mixRow { { { "gain1", "T1 LEVEL", 0 }, { "pan1", "T1 PAN", 0 }, { "gain2", "T2 LEVEL", 1 },
                     { "pan2", "T2 PAN", 1 }, { "gain3", "T3 LEVEL", 2 }, { "pan3", "T3 PAN", 2 },
                     { "gain4", "T4 LEVEL", 3 }, { "pan4", "T4 PAN", 3 } } };

// DEVICES: one row of parameter ids per family (deviceBox ids 1..8); captions are the parameters' names.
const std::array<std::array<const char*, 8>, 8> deviceFamilies { {
    { "tone", "shape", "macro3", "macro4", "instGain", "attack", "release", "playMode" },
    { "attack", "decay", "sustainLevel", "release", "playMode", "instGain", "fxRoute", "master" },
    { "fxType", "fxA", "fxB", "fxC", "fxMix", "fxRoute", "delay", "reverb" },
    { "modType", "modRate", "modDepth", "modTarget", "tone", "shape", "instGain", "master" },
    { "sampleStart", "sampleEnd", "sampleLoop", "sampleReverse", "instGain", "playMode", "attack", "release" },
    { "drumMode", "drumPitch", "drumDecay", "drumColour", "drumShape", "drumGain", "delay", "reverb" },
    { "seqType", "seqLength", "seqDirection", "seqGate", "seqOctaves", "gravity", "swing", "tempo" },
    { "eqLow", "eqMid", "eqHigh", "compressor", "master", "drive", "delay", "reverb" },
} };

// Display names for a choice parameter, indexed by the parameter's integer value.
struct ChoiceNames
{
    const char* id;
    juce::StringArray names;
};

const std::array<ChoiceNames, 8>& choiceNames()
{
    // Built on first call as a function-local static, so the string arrays exist before any knob
    // asks for them, whatever order the file's other statics start in.
    static const std::array<ChoiceNames, 8> table { {
        { "fxType", { "OFF", "MAGNET", "LATTICE", "RESONANT", "TELECOM", "IMPACT", "COIL", "SIDEBAND" } },
        { "modType", { "OFF", "SINE", "TRIANGLE", "RANDOM", "VELOCITY", "MIDI CC1", "FOLLOW" } },
        { "seqType", { "PATTERN", "ENDLESS", "FINGER", "TOMBOLA", "SKETCH", "ARPEGGIO" } },
        { "fxRoute", { "SOURCE", "MASTER" } },
        { "modTarget", { "TONE", "SHAPE", "PITCH", "FX" } },
        { "seqDirection", { "FORWARD", "REVERSE", "RANDOM" } },
        { "playMode", { "POLY", "MONO", "ONE SHOT" } },
        { "drumMode", { "SYNTH", "SLICES", "KIT" } },
    } };
    return table;
}

// Linear search by exact id; nullptr means the parameter has no names and its knob shows a plain
// number.
const juce::StringArray* namesFor (const char* id)
{
    for (const auto& entry : choiceNames())
        if (std::strcmp (entry.id, id) == 0)
            return &entry.names;
    return nullptr;
}

// A number typed into a knob's box; false for text that does not start with a finite number.
bool parseNumber (const juce::String& text, double& out)
{
    const auto trimmed = text.trim();
    // The raw pointer stays valid while trimmed lives, which covers the whole function.
    const char* start = trimmed.toRawUTF8();
    char* end = nullptr;
    // Only the start must parse: strtod stops at the first character it cannot use, so 12 dB gives
    // 12, while blank text, abc, inf and nan are refused.
    const auto parsed = std::strtod (start, &end);
    if (end == start || ! std::isfinite (parsed))
        return false;
    out = parsed;
    return true;
}

// Pad captions by index: the synth voices, then the kit's sounds (the hats are the same in both).
const std::array<juce::String, 16>& padTexts()
{
    // Entries 0..7 are the synth captions and 8..15 the kit captions, each the pad number, three
    // spaces and the name, so entry 8 reads 1   CIRCUIT KICK.
    static const std::array<juce::String, 16> texts = []
    {
        const char* const synth[] = { "KICK", "SNARE", "CLOSED HAT", "CLAP", "LOW KICK", "RIM SNARE", "OPEN HAT", "DUST CLAP" };
        const char* const kit[] = { "CIRCUIT KICK", "BERG SNARE", "CLOSED HAT", "COPPER CLAP",
                                    "BACKROOM KICK", "MOLECULE PERC", "OPEN HAT", "CINCH CYMBAL" };
        std::array<juce::String, 16> t;
        for (int i = 0; i < 8; ++i)
        {
            t[(size_t) i] = juce::String (i + 1) + "   " + synth[i];
            t[(size_t) (i + 8)] = juce::String (i + 1) + "   " + kit[i];
        }
        return t;
    }();
    return texts;
}

// "C4" for middle C; built once so the refresh only compares and assigns.
const juce::String& noteName (int note)
{
    static const std::array<juce::String, 128> names = []
    {
        std::array<juce::String, 128> n;
        // Sharps, octave included, middle C in octave 4: note 61 reads C#4.
        for (int i = 0; i < 128; ++i)
            n[(size_t) i] = juce::MidiMessage::getMidiNoteName (i, true, true, 4);
        return n;
    }();
    // Out-of-range notes are clamped, so -3 shows note 0's name and 200 shows note 127's.
    return names[(size_t) juce::jlimit (0, 127, note)];
}

const juce::String emptySlotTip { "Empty slot" };

// Sets the text only when it differs, so the 24 Hz refresh writes nothing to a button whose
// caption already matches.
void setText (juce::Button& b, const juce::String& text)
{
    if (b.getButtonText() != text)
        b.setButtonText (text);
}
} // namespace

//==============================================================================
void TapeEditor::bindKnob (int k, const char* parameterId, const char* caption, int accentIndex)
{
    if (k < 0 || k >= (int) knobs.size())
        return;

    auto& knob = knobs[(size_t) k];
    auto& slider = knob.slider;
    // The old attachment is released first, so the slider is never tied to two parameters, and a
    // knob whose new id is unknown is left relabelled but unattached.
    knob.attachment.reset();

    knob.label.setText (caption, juce::dontSendNotification);
    slider.setName (caption);
    slider.setTitle (caption);
    // The accent index is masked, so 5 selects accent 1.
    slider.setColour (juce::Slider::rotarySliderFillColourId, lookAndFeel.accent[(size_t) (accentIndex & 3)]);

    auto* parameter = processor.parameters.getParameter (parameterId);
    if (parameter == nullptr)
        return;

    knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameters, parameterId, slider);

    const auto* names = namesFor (parameterId);
    // Tempo shows one decimal and every other numeric knob two, e.g. 120.0 against 0.75.
    const auto decimals = std::strcmp (parameterId, "tempo") == 0 ? 1 : 2;

    slider.textFromValueFunction = [names, decimals] (double value)
    {
        if (names != nullptr)
            return (*names)[juce::jlimit (0, names->size() - 1, (int) std::lround (value))];
        return juce::String (value, decimals);
    };

    // Text that is not a number (or a choice's name) keeps the knob where it is.
    slider.valueFromTextFunction = [names, &slider] (const juce::String& text)
    {
        // A choice name matches case-insensitively after trimming, so mono on playMode gives 1.
        if (names != nullptr)
            for (int i = 0; i < names->size(); ++i)
                if (text.trim().equalsIgnoreCase ((*names)[i]))
                    return (double) i;

        double value = 0.0;
        // slider is captured by reference; it is the knob's own member and lives as long as the
        // knob.
        return parseNumber (text, value) ? value : slider.getValue();
    };

    // Redraws the box text at once with the new formatter instead of waiting for the next value
    // change.
    slider.updateText();
    // Double-click resets to the parameter's default, converted from its normalised 0..1 form to
    // the knob's real range.
    slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));
}

void TapeEditor::bindKnobsForPage()
{
    const Row* row = nullptr;
    switch (page)
    {
        case tapePage: row = &tapeRow; break;
        case soundPage: row = &soundRow; break;
        case drumsPage:
        // The drum and sequence pages share one row.
        case sequencePage: row = &rhythmRow; break;
        case mixPage: row = &mixRow; break;
        case devicesPage:
        {
            // deviceBox ids 1..8 become family rows 0..7; an id of 0, with nothing selected,
            // clamps to the first family.
            const auto family = juce::jlimit (1, 8, deviceBox.getSelectedId()) - 1;
            for (int k = 0; k < 8; ++k)
            {
                const auto* id = deviceFamilies[(size_t) family][(size_t) k];
                const auto* parameter = processor.parameters.getParameter (id);
                // The caption is the parameter's name up to 30 characters, or the raw id when the
                // id is unknown; it outlives the bindKnob call that reads its UTF-8 pointer.
                const auto caption = parameter != nullptr ? parameter->getName (30) : juce::String (id);
                // Accents cycle 0, 1, 2, 3, 0, 1, 2, 3 along the row.
                bindKnob (k, id, caption.toRawUTF8(), k % 4);
            }
            return;
        }
        default: return; // ALBUM keeps the binding of the page before
    }

    for (int k = 0; k < 8; ++k)
        bindKnob (k, (*row)[(size_t) k].id, (*row)[(size_t) k].caption, (*row)[(size_t) k].accent);
}

//==============================================================================
void TapeEditor::timerCallback()
{
    constexpr auto acquire = std::memory_order_acquire;
    constexpr auto relaxed = std::memory_order_relaxed;

    // A take that ended by itself (full ring, time limit, failed writer) is completed here.
    auto& recorder = *processor.albumRecorder;
    // Detected as a side still active in the recorder while capture has already ended.
    if (recorder.activeSide.load (acquire) >= 0 && ! processor.albumCapture.capturing.load (acquire))
        processor.stopAlbum();

    const auto recordingAlbum = processor.albumCapture.capturing.load (acquire);
    // While an album take runs, record and the side choice are locked and only stop is enabled.
    albumRecordButton.setEnabled (! recordingAlbum);
    albumRecordButton.setToggleState (recordingAlbum, juce::dontSendNotification);
    albumStopButton.setEnabled (recordingAlbum);
    sideBox.setEnabled (! recordingAlbum);

    // The slots are the only thing here behind the engine lock; a busy lock skips them this tick.
    // Under the lock only the names are copied (shared, not allocated), so a block the audio thread
    // finds the lock taken in stays rare.
    if (processor.engineLock.try_lock())
    {
        // activeSlot and every slot's name are read before unlocking; the buttons are then updated
        // with the lock released.
        const auto active = processor.activeSlot;
        std::array<juce::String, 8> tips;
        for (size_t i = 0; i < tips.size(); ++i)
            tips[i] = processor.slots[i].data.isEmpty() ? emptySlotTip : processor.slots[i].name;
        processor.engineLock.unlock();

        for (int i = 0; i < (int) slotButtons.size(); ++i)
        {
            auto& b = slotButtons[(size_t) i];
            b.setToggleState (active == i, juce::dontSendNotification);
            b.setTooltip (tips[(size_t) i]);
        }
    }

    // drumMode above 1.5 is its third choice, KIT, which switches the pads to captions 8..15.
    const auto kit = processor.value ("drumMode") > 1.5f;
    for (int i = 0; i < (int) padButtons.size(); ++i)
        setText (padButtons[(size_t) i], padTexts()[(size_t) (i + (kit ? 8 : 0))]);

    // stepBank must be set before refreshSteps below, which reads it; bankBox ids are the bank
    // plus one.
    stepBank = juce::jlimit (0, 7, (int) processor.value ("seqBank"));
    bankBox.setSelectedId (stepBank + 1, juce::dontSendNotification);

    const auto& d = processor.display;
    // Each display atomic is read with acquire and stored relaxed into the editor's copy, which
    // the paint and mouse code read.
    snapshot.playing.store (d.playing.load (acquire), relaxed);
    snapshot.recording.store (d.recording.load (acquire), relaxed);
    snapshot.armedTrack.store (d.armedTrack.load (acquire), relaxed);
    snapshot.loopEnd.store (d.loopEnd.load (acquire), relaxed);
    snapshot.selectionStart.store (d.selectionStart.load (acquire), relaxed);
    snapshot.selectionEnd.store (d.selectionEnd.load (acquire), relaxed);
    snapshot.position.store (d.position.load (acquire), relaxed);
    snapshot.sampleRate.store (d.sampleRate.load (acquire), relaxed);
    snapshot.tempo.store (d.tempo.load (acquire), relaxed);
    snapshot.peakLeft.store (d.peakLeft.load (acquire), relaxed);
    snapshot.peakRight.store (d.peakRight.load (acquire), relaxed);
    snapshot.sequenceStep.store (d.sequenceStep.load (acquire), relaxed);
    statusLine = processor.statusText;
    for (size_t row = 0; row < d.overview.size(); ++row)
        for (size_t column = 0; column < d.overview[row].size(); ++column)
            snapshot.overview[row][column].store (d.overview[row][column].load (acquire), relaxed);
    for (size_t i = 0; i < d.scope.size(); ++i)
        snapshot.scope[i].store (d.scope[i].load (acquire), relaxed);

    // refreshEnables reads the snapshot just filled, and repaint comes last so painting sees this
    // tick's values.
    refreshSteps();
    refreshEnables();
    repaint();
}

void TapeEditor::refreshSteps()
{
    constexpr auto acquire = std::memory_order_acquire;
    const auto& d = processor.display;
    // Bank b shows the 16 steps starting at stepsPerBank times b.
    const auto first = (size_t) (qob::Engine::stepsPerBank * stepBank);

    for (size_t s = 0; s < 16; ++s)
    {
        // Row 0 of the grid is the melody, with on state and note name; each row r from 1 up is
        // drum lane r - 1.
        auto& melody = stepButtons[0][s];
        melody.setToggleState (d.melodyOn[first + s].load (acquire), juce::dontSendNotification);
        setText (melody, noteName (d.melodyNote[first + s].load (acquire)));

        for (size_t r = 1; r < stepButtons.size(); ++r)
            stepButtons[r][s].setToggleState (d.drumSteps[r - 1][first + s].load (acquire), juce::dontSendNotification);
    }
}

void TapeEditor::refreshEnables()
{
    const auto recording = snapshot.recording.load (std::memory_order_relaxed);
    const auto armed = snapshot.armedTrack.load (std::memory_order_relaxed);
    const auto off = juce::dontSendNotification;

    reverseButton.setEnabled (! recording);
    // On the tape page knobs[0] is the speed knob, which cannot move during a recording; on every
    // other page it stays enabled.
    knobs[0].slider.setEnabled (! (page == tapePage && recording));

    playButton.setToggleState (snapshot.playing.load (std::memory_order_relaxed), off);
    recordButton.setToggleState (recording, off);
    // REVERSE shows lit whenever speed is negative.
    reverseButton.setToggleState (processor.value ("speed") < 0.0f, off);
    monitorButton.setToggleState (processor.value ("monitor") > 0.5f, off);
    hostSyncButton.setToggleState (processor.value ("hostSync") > 0.5f, off);
    melodyButton.setToggleState (processor.value ("sequence") > 0.5f, off);
    drumsButton.setToggleState (processor.value ("drumSequence") > 0.5f, off);

    static const char* const muteIds[] = { "mute1", "mute2", "mute3", "mute4" };
    static const char* const soloIds[] = { "solo1", "solo2", "solo3", "solo4" };
    for (int i = 0; i < 4; ++i)
    {
        // A track button is lit only for the armed track; an armed value outside 0..3 lights none.
        trackButtons[(size_t) i].setToggleState (armed == i, off);
        muteButtons[(size_t) i].setToggleState (processor.value (muteIds[i]) > 0.5f, off);
        soloButtons[(size_t) i].setToggleState (processor.value (soloIds[i]) > 0.5f, off);
    }

    // CUT, PASTE, FLIP, CLEAR, UNDO and BOUNCE change tape; COPY, PANIC, -> SAMPLER and IMPORT may run.
    for (int i = 1; i <= 6; ++i)
        editButtons[(size_t) i].setEnabled (! recording);
}
