// VAR Irad in a real DAW: Ardour 7 run headless, with the built VST3 and LV2 bundles as the
// instrument of a MIDI track. Sessions are made by Ardour, edited on disk as a user's would be
// (a MIDI file imported, a plug-in state damaged) and reopened by Ardour.
#include "daw/ArdourSession.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using daw::Format;

namespace
{
// The plug-in's own state blob inside what a host stores: JUCE's VST3 wrapper appends private
// data after it.
juce::MemoryBlock blobIn (const juce::MemoryBlock& hostState)
{
    const auto* bytes = static_cast<const juce::uint8*> (hostState.getData());
    if (hostState.getSize() < 48 || std::memcmp (bytes, "ZIVIZOV1", 8) != 0)
        return hostState;
    const auto length = (juce::uint64) juce::ByteOrder::littleEndianInt64 (bytes + 8);
    if (length > hostState.getSize() - 48)
        return hostState;
    return { bytes, (size_t) (48 + length) };
}

// What the saved state holds, read by the plug-in's own restore.
struct StoredValues
{
    bool restored = false;
    float tone = -1, sound = -1;
};

StoredValues storedValues (const juce::MemoryBlock& hostState)
{
    auto processor = testing_support::makePreparedProcessor();
    const auto blob = blobIn (hostState);
    StoredValues values;
    values.restored = processor->restore (blob.getData(), (int) blob.getSize());
    values.tone = processor->value ("tone");
    values.sound = processor->value ("sound");
    return values;
}

double cents (double measured, double wanted)
{
    return measured > 0 ? 1200.0 * std::log2 (measured / wanted) : 1.0e9;
}

double midiHz (int key)
{
    return 440.0 * std::pow (2.0, (key - 69) / 12.0);
}

// Two notes of a quarter note (0.5 s at 120 BPM), a quarter note apart so the first one's echoes
// have faded when the second starts: E4, then B4.
const std::vector<daw::Note> twoNotes { { 64, 0.0, 1.0 }, { 71, 2.0, 1.0 } };

// Checks a render of `twoNotes`: finite, within full scale, sounding, the first note at its
// pitch, each note where the file puts it.
void expectTwoNotes (const juce::File& wav)
{
    const auto render = daw::readRender (wav);
    ASSERT_EQ (render.sampleRate, 48000.0) << wav.getFullPathName();
    ASSERT_EQ (render.audio.getNumChannels(), 2);
    ASSERT_GE (render.audio.getNumSamples(), 72000);

    float peak = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < render.audio.getNumSamples(); ++i)
        {
            const auto s = render.audio.getSample (ch, i);
            ASSERT_TRUE (std::isfinite (s)) << "channel " << ch << " frame " << i;
            peak = std::max (peak, std::abs (s));
        }
    EXPECT_LE (peak, 1.0f);
    EXPECT_GT (render.audio.getMagnitude (0, 0, 24000), 0.01f) << "the first note is silent";

    const auto first = daw::fundamentalHz (render, 0.08, 0.45);
    EXPECT_LT (std::abs (cents (first, midiHz (64))), 25.0) << "first note at " << first << " Hz";

    // The second note starts where the file puts it. (Its pitch is not measured: the first note's
    // reverb still sounds under it, and the two share a period three of its own long.)
    const auto level = [&] (double from, double to)
    { return render.audio.getRMSLevel (0, (int) (from * 48000), (int) ((to - from) * 48000)); };
    EXPECT_GT (level (1.0, 1.1), 2.0f * level (0.9, 1.0)) << "no note starts at 1 s";
    EXPECT_LT (level (0.9, 1.0), 0.5f * level (0.1, 0.2)) << "the first note does not end at 0.5 s";
}

// Parameter keys as each format names them, and the value Ardour sets: the VST3 parameter's
// name and normalised value, the LV2 property's id and plain value.
struct Setting
{
    juce::String key;
    juce::String value;
};

Setting toneSetting (Format format)
{
    return { format == Format::vst3 ? "Tone" : "tone", "0.8125" };
}

Setting pluckSetting (Format format)
{
    // "Pluck" is choice 3 of the 13 sound engines.
    return format == Format::vst3 ? Setting { "Sound engine", "0.25" } : Setting { "sound", "3" };
}

juce::String set (const Setting& s)
{
    return "set:" + s.key + "=" + s.value;
}

class ArdourTest : public testing::TestWithParam<Format>
{
};
} // namespace

TEST_P (ArdourTest, RendersAnImportedMidiFileAtItsPitches)
{
    const daw::Ardour ardour (GetParam());
    const auto created = ardour.run ("song", { "create", "save", "close" });
    ASSERT_TRUE (created.succeeded()) << created.output;
    ASSERT_TRUE (created.output.contains ("CREATED VAR Irad")) << created.output;

    ASSERT_EQ (daw::importMidi (ardour.sessionFolder ("song"), "song", daw::midiFile (twoNotes), 3.0), "");

    // Ardour 7.3's headless tool can crash while closing a reopened session that exported, so
    // this run ends with the session still open.
    const auto out = ardour.scratch ("render");
    const auto rendered = ardour.run ("song", { "open", "export:" + out.getFullPathName() + ":1.6" });
    ASSERT_TRUE (rendered.succeeded()) << rendered.output;
    ASSERT_TRUE (rendered.output.contains ("REGIONS 1")) << rendered.output;
    expectTwoNotes (out.getChildFile ("render.wav"));
}

TEST_P (ArdourTest, ParametersSurviveSaveAndReopen)
{
    const auto format = GetParam();
    const daw::Ardour ardour (format);
    const auto tone = toneSetting (format), pluck = pluckSetting (format);

    const auto created = ardour.run ("params", { "create", set (tone), set (pluck), "save", "close" });
    ASSERT_TRUE (created.succeeded()) << created.output;
    const auto saved = storedValues (daw::savedPluginState (format, ardour.sessionFolder ("params"), "params"));
    ASSERT_TRUE (saved.restored) << "the state Ardour saved is not the plug-in's";
    EXPECT_FLOAT_EQ (saved.tone, 0.8125f);
    EXPECT_FLOAT_EQ (saved.sound, 3.0f);

    // Reopened, the plug-in gets the saved state back, and saves it again as it now holds it.
    const auto reopened = ardour.run ("params", { "open", "print:" + tone.key, "print:" + pluck.key, "save:reopened", "close" });
    ASSERT_TRUE (reopened.succeeded()) << reopened.output;
    const auto again = storedValues (daw::savedPluginState (format, ardour.sessionFolder ("params"), "reopened"));
    ASSERT_TRUE (again.restored);
    EXPECT_FLOAT_EQ (again.tone, 0.8125f);
    EXPECT_FLOAT_EQ (again.sound, 3.0f);

    // Ardour reads VST3 parameters from the plug-in itself. Its LV2 property controls only echo
    // what Ardour last sent, so for LV2 the saved state above is the plug-in's own answer.
    if (format == Format::vst3)
    {
        EXPECT_NEAR (reopened.parameter (tone.key).getDoubleValue(), 0.8125, 1.0e-4) << reopened.output;
        EXPECT_NEAR (reopened.parameter (pluck.key).getDoubleValue(), 0.25, 1.0e-4) << reopened.output;
    }
}

TEST_P (ArdourTest, DamagedStateLeavesAWorkingInstrumentWithItsDefaults)
{
    const auto format = GetParam();
    const daw::Ardour ardour (format);
    const auto tone = toneSetting (format);

    juce::MemoryBlock foreign;
    {
        // A state as another JUCE plug-in stores it: its parameters as XML behind JUCE's header.
        juce::XmlElement other ("PARAMETERS");
        other.createNewChildElement ("PARAM")->setAttribute ("id", "cutoff");
        juce::AudioProcessor::copyXmlToBinary (other, foreign);
    }

    struct Damage
    {
        const char* name;
        std::function<juce::MemoryBlock (const juce::MemoryBlock&)> make;
    };
    const Damage damages[] = {
        { "another plug-in's state", [&] (const juce::MemoryBlock&) { return foreign; } },
        { "truncated state", [] (const juce::MemoryBlock& good) { return juce::MemoryBlock (good.getData(), good.getSize() / 2); } },
        { "empty state", [] (const juce::MemoryBlock&) { return juce::MemoryBlock(); } },
    };

    int index = 0;
    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.name);
        const auto name = "damaged" + juce::String (index++);
        const auto created = ardour.run (name, { "create", set (tone), "save", "close" });
        ASSERT_TRUE (created.succeeded()) << created.output;

        const auto folder = ardour.sessionFolder (name);
        const auto good = daw::savedPluginState (format, folder, name);
        ASSERT_TRUE (storedValues (good).restored);
        ASSERT_EQ (daw::replacePluginState (format, folder, name, damage.make (good)), "");
        ASSERT_EQ (daw::importMidi (folder, name, daw::midiFile (twoNotes), 3.0), "");

        const auto out = ardour.scratch (name + "-render");
        // Saved under its own name: Ardour 7.3 throws when it saves a session holding an
        // imported MIDI file as a new snapshot.
        const auto reopened = ardour.run (name, { "open", "print:" + tone.key, "save",
                                                  "export:" + out.getFullPathName() + ":1.6" });
        ASSERT_TRUE (reopened.succeeded()) << reopened.output;

        // The plug-in kept its defaults and says so in the state it gives back: a whole state of
        // its own, not the damaged bytes and not the setting that was lost.
        const auto after = storedValues (daw::savedPluginState (format, folder, name));
        EXPECT_TRUE (after.restored);
        EXPECT_FLOAT_EQ (after.tone, 0.5f);
        EXPECT_FLOAT_EQ (after.sound, 0.0f);
        if (format == Format::vst3)
        {
            EXPECT_NEAR (reopened.parameter (tone.key).getDoubleValue(), 0.5, 1.0e-4) << reopened.output;
        }

        expectTwoNotes (out.getChildFile ("render.wav"));
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, ArdourTest, testing::Values (Format::vst3, Format::lv2),
                          [] (const testing::TestParamInfo<Format>& param)
                          { return daw::formatName (param.param).toStdString(); });
