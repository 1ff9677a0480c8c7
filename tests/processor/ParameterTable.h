// The parameter set as a host must see it, written out independently of the layout code.
#pragma once

#include <cmath>
#include <string>
#include <vector>

namespace testing_support
{

// Lists the 72 parameters a host should see, in order, each with identifier, display name, range,
// default and skew. It is built independently of the plug-in's own layout code so that tests can
// compare the two. ExpectedParameter also works out where each default sits on the normalised 0 to
// 1 scale. The vector is built in three parts: a fixed head, then level, pan, mute and solo for
// four tracks, then a fixed tail. Tests index it in parallel with the processor's parameter order,
// so inserting an entry anywhere but the end shifts every later index.
struct ExpectedParameter
{
    std::string id, name;
    float minimum, maximum, defaultValue, skew;

    float normalisedDefault() const
    {
        // Every entry below has a maximum above its minimum, so the width is never zero.
        const auto proportion = (defaultValue - minimum) / (maximum - minimum);
        // With a skew, the proportion is raised to that power. For attack, (0.006 - 0.001) / 1.999
        // is about 0.0025, and 0.0025 to the power 0.35 is about 0.12. For release, 0.38 / 4.98 is
        // about 0.076, which becomes about 0.36 at power 0.4.
        return skew == 1.0f ? proportion : std::pow (proportion, skew);
    }
};

inline std::vector<ExpectedParameter> expectedParameters()
{
    // Fields are given in the order id, name, minimum, maximum, default, skew. Tempo sits at index
    // 7, which the gesture test relies on.
    std::vector<ExpectedParameter> p {
        { "sound", "Sound engine", 0, 12, 0, 1 },
        { "tone", "Tone", 0, 1, 0.5f, 1 },
        { "shape", "Shape", 0, 1, 0.35f, 1 },
        { "attack", "Attack", 0.001f, 2, 0.006f, 0.35f },
        { "release", "Release", 0.02f, 5, 0.4f, 0.4f },
        { "instGain", "Instrument", 0, 1, 0.65f, 1 },
        { "drumGain", "Drums", 0, 1, 0.7f, 1 },
        { "tempo", "Tempo", 40, 240, 120, 1 },
        { "speed", "Vuda speed", -2, 2, 1, 1 },
        { "swing", "Swing", 0, 0.5f, 0, 1 },
        { "drive", "Drive", 0, 1, 0, 1 },
        { "delay", "Delay", 0, 1, 0.12f, 1 },
        { "feedback", "Feedback", 0, 0.85f, 0.3f, 1 },
        { "reverb", "Reverb", 0, 1, 0.12f, 1 },
        { "master", "Master", 0, 1, 0.8f, 1 },
        { "monitor", "Monitor source", 0, 1, 1, 1 },
        { "sequence", "Melodic sequence", 0, 1, 0, 1 },
        { "drumSequence", "Drum sequence", 0, 1, 0, 1 },
        { "hostSync", "Follow host", 0, 1, 0, 1 },
        { "scale", "Scale", 0, 2, 0, 1 },
        { "root", "Root", 0, 11, 0, 1 },
    };

    // Each track's four entries are added together, so gain1, pan1, mute1 and solo1 take indices
    // 21 to 24, and gain4 starts at 33.
    for (int n = 1; n <= 4; ++n)
    {
        const auto t = std::to_string (n);
        p.push_back ({ "gain" + t, "Track " + t + " level", 0, 1.5f, 0.8f, 1 });
        p.push_back ({ "pan" + t, "Track " + t + " pan", -1, 1, 0, 1 });
        p.push_back ({ "mute" + t, "Track " + t + " mute", 0, 1, 0, 1 });
        p.push_back ({ "solo" + t, "Track " + t + " solo", 0, 1, 0, 1 });
    }

    const std::vector<ExpectedParameter> rest {
        { "macro3", "Motion", 0, 1, 0.35f, 1 },
        { "macro4", "Colour", 0, 1, 0.5f, 1 },
        { "decay", "Decay", 0.005f, 4, 0.35f, 1 },
        { "sustainLevel", "Sustain", 0, 1, 1, 1 },
        { "fxType", "Effect device", 0, 7, 0, 1 },
        { "fxA", "FX time / frequency", 0, 1, 0.35f, 1 },
        { "fxB", "FX feedback / resonance", 0, 1, 0.4f, 1 },
        { "fxC", "FX colour", 0, 1, 0.5f, 1 },
        { "fxMix", "Device mix", 0, 1, 0.3f, 1 },
        { "fxRoute", "FX route: source / master", 0, 1, 0, 1 },
        { "modType", "Modulation", 0, 6, 0, 1 },
        { "modRate", "Modulation rate", 0.05f, 20, 1, 1 },
        { "modDepth", "Modulation depth", 0, 1, 0, 1 },
        { "modTarget", "Modulation target", 0, 3, 0, 1 },
        { "seqType", "Sequencer device", 0, 5, 0, 1 },
        { "seqLength", "Sequence length", 1, 128, 16, 1 },
        { "seqDirection", "Sequence direction", 0, 2, 0, 1 },
        { "seqGate", "Note gate", 0.05f, 0.95f, 0.65f, 1 },
        { "seqOctaves", "Arpeggio octaves", 1, 4, 1, 1 },
        { "gravity", "Tombola gravity", 0, 1, 0.5f, 1 },
        { "playMode", "Play mode", 0, 2, 0, 1 },
        { "sampleStart", "Sample start", 0, 0.99f, 0, 1 },
        { "sampleEnd", "Sample end", 0.01f, 1, 1, 1 },
        { "sampleLoop", "Sample loop", 0, 1, 0, 1 },
        { "sampleReverse", "Sample reverse", 0, 1, 0, 1 },
        { "drumMode", "Drum synth / slices / kit", 0, 2, 0, 1 },
        { "drumPitch", "Drum pitch", -24, 24, 0, 1 },
        { "drumDecay", "Drum decay", 0.1f, 3, 1, 1 },
        { "drumColour", "Drum colour", 0, 1, 0.5f, 1 },
        { "drumShape", "Drum cross-modulation", 0, 1, 0.25f, 1 },
        { "eqLow", "Low EQ dB", -12, 12, 0, 1 },
        { "eqMid", "Mid EQ dB", -12, 12, 0, 1 },
        { "eqHigh", "High EQ dB", -12, 12, 0, 1 },
        { "compressor", "Master compression", 0, 1, 0, 1 },
        { "seqBank", "Pattern bank", 0, 7, 0, 1 },
    };
    // The tail is appended after the per-track block, which places it at indices 37 to 71.
    p.insert (p.end(), rest.begin(), rest.end());
    return p;
}

} // namespace testing_support
