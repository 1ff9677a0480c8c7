// The 72 host-automatable parameters, and their copy into the engine once per block.
#include "processor/TapeProcessor.h"

#include <cmath>
#include <cstring>

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// Interval 0 keeps the value continuous. A skew below 1 gives the low end of the range more of the
// control's travel, which is how attack (0.001 to 2 s, skew 0.35) gets its fine short settings.
void addFloat (Layout& layout, const juce::String& id, const juce::String& name,
               float minimum, float maximum, float defaultValue, float skew = 1.0f)
{
    // Every parameter is registered at ID version 1. The plain value lands in the raw atomic that
    // parameterCache points at.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                             juce::NormalisableRange<float> (minimum, maximum, 0.0f, skew),
                                                             defaultValue));
}

void addInt (Layout& layout, const juce::String& id, const juce::String& name, int minimum, int maximum, int defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id, 1 }, name, minimum, maximum, defaultValue));
}

void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue));
}

// The default is index 0, the first choice. The raw value is the choice index, which
// applyParameters casts straight to int for sound and scale.
void addChoice (Layout& layout, const juce::String& id, const juce::String& name, const juce::StringArray& choices)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, 0));
}

// Halves away from zero, as std::round does.
float roundedSetting (float raw) noexcept { return std::round (raw); }
} // namespace

// The order of the adds is the contract: position i here is parameterCache[i] and the entry number
// applyParameters reads by. Globals take 0 to 20, the track mix 21 to 36 and the device settings
// 37 to 71, 72 in all to match numParameters. Inserting or moving one entry shifts every entry
// after it.
juce::AudioProcessorValueTreeState::ParameterLayout TapeProcessor::layout()
{
    Layout l;
    addChoice (l, "sound", "Sound engine",
               { "Analog", "FM", "Organ", "Pluck", "Sampler", "Cluster", "Digital", "Pulse", "Phase", "Wave",
                 "Dual Envelope", "Voltage", "DNA" });
    addFloat (l, "tone", "Tone", 0.0f, 1.0f, 0.5f);
    addFloat (l, "shape", "Shape", 0.0f, 1.0f, 0.35f);
    addFloat (l, "attack", "Attack", 0.001f, 2.0f, 0.006f, 0.35f);
    addFloat (l, "release", "Release", 0.02f, 5.0f, 0.4f, 0.4f);
    addFloat (l, "instGain", "Instrument", 0.0f, 1.0f, 0.65f);
    addFloat (l, "drumGain", "Drums", 0.0f, 1.0f, 0.7f);
    addFloat (l, "tempo", "Tempo", 40.0f, 240.0f, 120.0f);
    addFloat (l, "speed", "Vuda speed", -2.0f, 2.0f, 1.0f);
    addFloat (l, "swing", "Swing", 0.0f, 0.5f, 0.0f);
    addFloat (l, "drive", "Drive", 0.0f, 1.0f, 0.0f);
    addFloat (l, "delay", "Delay", 0.0f, 1.0f, 0.12f);
    addFloat (l, "feedback", "Feedback", 0.0f, 0.85f, 0.3f);
    addFloat (l, "reverb", "Reverb", 0.0f, 1.0f, 0.12f);
    addFloat (l, "master", "Master", 0.0f, 1.0f, 0.8f);
    addBool (l, "monitor", "Monitor source", true);
    addBool (l, "sequence", "Melodic sequence", false);
    addBool (l, "drumSequence", "Drum sequence", false);
    addBool (l, "hostSync", "Follow host", false);
    addChoice (l, "scale", "Scale", { "Chromatic", "Major", "Minor" });
    addInt (l, "root", "Root", 0, 11, 0);

    // Each track adds four entries in the order gain, pan, mute, solo (gain1, pan1, mute1, solo1,
    // then gain2, and so on). applyParameters reads them back as entry[0] to entry[3] at 21 + 4 *
    // t.
    for (int n = 1; n <= 4; ++n)
    {
        const auto track = "Track " + juce::String (n);
        addFloat (l, "gain" + juce::String (n), track + " level", 0.0f, 1.5f, 0.8f);
        addFloat (l, "pan" + juce::String (n), track + " pan", -1.0f, 1.0f, 0.0f);
        addBool (l, "mute" + juce::String (n), track + " mute", false);
        addBool (l, "solo" + juce::String (n), track + " solo", false);
    }

    // From here to seqBank the order must follow qob::DeviceSettings::parameterFields, because
    // applyParameters copies layout entry 37 + i into field i of that table.
    addFloat (l, "macro3", "Motion", 0.0f, 1.0f, 0.35f);
    addFloat (l, "macro4", "Colour", 0.0f, 1.0f, 0.5f);
    addFloat (l, "decay", "Decay", 0.005f, 4.0f, 0.35f);
    addFloat (l, "sustainLevel", "Sustain", 0.0f, 1.0f, 1.0f);
    addInt (l, "fxType", "Effect device", 0, 7, 0);
    addFloat (l, "fxA", "FX time / frequency", 0.0f, 1.0f, 0.35f);
    addFloat (l, "fxB", "FX feedback / resonance", 0.0f, 1.0f, 0.4f);
    addFloat (l, "fxC", "FX colour", 0.0f, 1.0f, 0.5f);
    addFloat (l, "fxMix", "Device mix", 0.0f, 1.0f, 0.3f);
    addInt (l, "fxRoute", "FX route: source / master", 0, 1, 0);
    addInt (l, "modType", "Modulation", 0, 6, 0);
    addFloat (l, "modRate", "Modulation rate", 0.05f, 20.0f, 1.0f);
    addFloat (l, "modDepth", "Modulation depth", 0.0f, 1.0f, 0.0f);
    addInt (l, "modTarget", "Modulation target", 0, 3, 0);
    addInt (l, "seqType", "Sequencer device", 0, 5, 0);
    addInt (l, "seqLength", "Sequence length", 1, 128, 16);
    addInt (l, "seqDirection", "Sequence direction", 0, 2, 0);
    addFloat (l, "seqGate", "Note gate", 0.05f, 0.95f, 0.65f);
    addInt (l, "seqOctaves", "Arpeggio octaves", 1, 4, 1);
    addFloat (l, "gravity", "Tombola gravity", 0.0f, 1.0f, 0.5f);
    addInt (l, "playMode", "Play mode", 0, 2, 0);
    addFloat (l, "sampleStart", "Sample start", 0.0f, 0.99f, 0.0f);
    addFloat (l, "sampleEnd", "Sample end", 0.01f, 1.0f, 1.0f);
    addInt (l, "sampleLoop", "Sample loop", 0, 1, 0);
    addInt (l, "sampleReverse", "Sample reverse", 0, 1, 0);
    addInt (l, "drumMode", "Drum synth / slices / kit", 0, 2, 0);
    addFloat (l, "drumPitch", "Drum pitch", -24.0f, 24.0f, 0.0f);
    addFloat (l, "drumDecay", "Drum decay", 0.1f, 3.0f, 1.0f);
    addFloat (l, "drumColour", "Drum colour", 0.0f, 1.0f, 0.5f);
    addFloat (l, "drumShape", "Drum cross-modulation", 0.0f, 1.0f, 0.25f);
    addFloat (l, "eqLow", "Low EQ dB", -12.0f, 12.0f, 0.0f);
    addFloat (l, "eqMid", "Mid EQ dB", -12.0f, 12.0f, 0.0f);
    addFloat (l, "eqHigh", "High EQ dB", -12.0f, 12.0f, 0.0f);
    addFloat (l, "compressor", "Master compression", 0.0f, 1.0f, 0.0f);
    addInt (l, "seqBank", "Pattern bank", 0, 7, 0);
    return l;
}

// Walks the cache comparing C strings against the ids taken from paramID in the constructor. It
// returns the live raw value, or 0 when no entry matches or the matching entry has no raw pointer.
float TapeProcessor::value (const char* id) const noexcept
{
    for (const auto& entry : parameterCache)
        if (entry.raw != nullptr && std::strcmp (entry.id, id) == 0)
            return entry.raw->load();

    return 0.0f;
}

// The plain value is converted to the host's 0..1 form, and the begin/end gesture pair makes the
// host record it as one automation edit. An id that names no parameter is ignored.
void TapeProcessor::setParameter (const juce::String& id, float plainValue)
{
    if (auto* parameter = parameters.getParameter (id))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
        parameter->endChangeGesture();
    }
}

// Copies every cached raw value into the engine. It is called under engineLock from prepareToPlay
// and at the start of each locked processBlock, so host automation reaches the engine once per
// block.
void TapeProcessor::applyParameters() noexcept
{
    // Read by place in the layout: a lookup by id per parameter would cost more than the
    // rest of an idle block.
    const auto at = [this] (int entry) { return parameterCache[(std::size_t) entry].raw->load(); };
    // The enumerators count 0 to 20 in the same order as the first 21 adds in layout(), so each
    // one is its parameter's layout position.
    enum Entry
    {
        soundEntry, toneEntry, shapeEntry, attackEntry, releaseEntry, instGainEntry, drumGainEntry, tempoEntry,
        speedEntry, swingEntry, driveEntry, delayEntry, feedbackEntry, reverbEntry, masterEntry, monitorEntry,
        sequenceEntry, drumSequenceEntry, hostSyncEntry, scaleEntry, rootEntry
    };

    // The settings block follows the layout from "macro3" (entry 37) to "seqBank" (entry 71).
    constexpr int firstSetting = 37;
    // One flag per settings entry, in layout order. True marks the AudioParameterInt entries,
    // whose raw floats are rounded before they are stored.
    static constexpr bool integerSetting[qob::DeviceSettings::numParameterFields] = {
        false, false, false, false, true,  false, false, false, false, true,  // macro3 .. fxRoute
        true,  false, false, true,  true,  true,  true,  false, true,  false, // modType .. gravity
        true,  false, false, true,  true,  true,  false, false, false, false, // playMode .. drumShape
        false, false, false, false, true,                                    // eqLow .. seqBank
    };

    // parameterFields is a table of pointers to members, so entry firstSetting + i is written to
    // field i; for example entry 41, fxType, goes to field 4 and is rounded.
    for (int i = 0; i < qob::DeviceSettings::numParameterFields; ++i)
    {
        const auto raw = at (firstSetting + i);
        engine.settings.*qob::DeviceSettings::parameterFields[i] = integerSetting[i] ? roundedSetting (raw) : raw;
    }

    // A choice's raw value is an exact index, so the cast keeps it; the same holds for scale and
    // root below.
    engine.sound = static_cast<int> (at (soundEntry));
    engine.tone = at (toneEntry);
    engine.shape = at (shapeEntry);
    engine.attack = at (attackEntry);
    engine.release = at (releaseEntry);
    engine.instGain = at (instGainEntry);
    engine.drumGain = at (drumGainEntry);
    engine.tempo = at (tempoEntry);
    // While recording, the tape speed is held at 1.0 whatever the speed parameter says.
    engine.speed = engine.recording ? 1.0 : (double) at (speedEntry);
    engine.swing = at (swingEntry);
    engine.drive = at (driveEntry);
    engine.delay = at (delayEntry);
    engine.feedback = at (feedbackEntry);
    engine.reverb = at (reverbEntry);
    engine.master = at (masterEntry);
    // Bool parameters store 0 or 1, so the 0.5 threshold turns them back into true and false.
    engine.monitor = at (monitorEntry) > 0.5f;

    const auto on = at (sequenceEntry) > 0.5f;
    const auto drumOn = at (drumSequenceEntry) > 0.5f;
    // Only a switch from on to off sends allNotesOff, once per change. For example, turning the
    // drum sequence off while the melodic one stays on still clears sounding notes, but turning
    // either one on does not.
    if ((lastSequenceOn && ! on) || (lastDrumSequenceOn && ! drumOn))
        engine.allNotesOff();
    engine.sequenceOn = on;
    engine.drumSequenceOn = drumOn;
    lastSequenceOn = on;
    lastDrumSequenceOn = drumOn;

    engine.scale = static_cast<int> (at (scaleEntry));
    engine.root = static_cast<int> (at (rootEntry));

    // The track mix sits at entries 21 to 36 of the layout: gain, pan, mute, solo per track.
    constexpr int firstTrackEntry = 21;
    // Track t's entries start at 21 + 4 * t: the second track (t = 1) reads entries 25 to 28.
    for (std::size_t t = 0; t < 4; ++t)
    {
        const auto* entry = &parameterCache[firstTrackEntry + 4 * t];
        engine.trackGain[t] = entry[0].raw->load();
        engine.trackPan[t] = entry[1].raw->load();
        engine.trackMute[t] = entry[2].raw->load() > 0.5f;
        engine.trackSolo[t] = entry[3].raw->load() > 0.5f;
    }
}
