// The knob row: which parameter each knob drives on every page and device family, the texts it
// shows, what typing into it does, and the double-click back to the default.
#include "editor/EditorTestSupport.h"
#include "processor/ParameterTable.h"

using namespace editor_tests;

namespace
{
// One expected knob: the parameter id, the caption shown on both the label and the slider name,
// and an index into accents.
struct Bound
{
    std::string id, caption;
    int accent;
};

// The fill colours that a knob's accent index selects.
const juce::uint32 accents[] = { 0xFF29D7CEu, 0xFFFFC756u, 0xFFFF8A7Cu, 0xFFA49BE6u };

// Looks up a parameter's display name in the expected table. An unknown id gives "?", which then
// fails the caption check visibly.
std::string nameOf (const std::string& id)
{
    for (const auto& p : testing_support::expectedParameters())
        if (p.id == id)
            return p.name;
    return "?";
}

// Returns the slider's first Label child, which is the editable value text, or null when the
// slider has no text box.
juce::Label* valueBox (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

// Builds a mouse event at the component's centre with a click count of 2. This lets
// mouseDoubleClick be called directly without a real pointer.
juce::MouseEvent doubleClickOn (juce::Component& c)
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), centre, juce::ModifierKeys(), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &c, &c, now, centre, now, 2, false };
}
} // namespace

class EditorKnobs : public EditorFixture
{
protected:
    // Checks the knobs against `row`: caption, colour, and that moving each knob moves that parameter.
    void expectBinding (const std::vector<Bound>& row)
    {
        // Each row must have exactly eight knobs. A failed ASSERT returns from this helper only,
        // not from the calling test.
        ASSERT_EQ (row.size(), 8u);
        for (int k = 0; k < 8; ++k)
        {
            const auto& want = row[(size_t) k];
            SCOPED_TRACE ("knob " + std::to_string (k) + " " + want.id);
            auto& knob = ed().knobs[(size_t) k];
            EXPECT_EQ (knob.label.getText().toStdString(), want.caption);
            EXPECT_EQ (knob.slider.getName().toStdString(), want.caption);
            EXPECT_EQ (knob.slider.findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (accents[want.accent]));
            ASSERT_NE (knob.attachment, nullptr);

            auto* parameter = processor->parameters.getParameter (want.id);
            ASSERT_NE (parameter, nullptr);
            const auto range = parameter->getNormalisableRange();
            // The slider's range must mirror the parameter's normalisable range, so typed and
            // dragged values map to the same numbers.
            EXPECT_DOUBLE_EQ (knob.slider.getMinimum(), range.start);
            EXPECT_DOUBLE_EQ (knob.slider.getMaximum(), range.end);

            // A value near the top of the range that no parameter holds by default.
            const auto target = range.snapToLegalValue (range.start + 0.8f * (range.end - range.start));
            knob.slider.setValue (target, juce::sendNotificationSync);
            // The tolerance scales with the range width: 1e-4 × 24 for -12 to 12, and 1e-4 for 0
            // to 1.
            EXPECT_NEAR (processor->value (want.id.c_str()), target, 1.0e-4 * (range.end - range.start));
        }
    }

    void showPage (int p) { click (ed().pageButtons[(size_t) p]); }
};

TEST_F (EditorKnobs, EveryPageBindsItsRow)
{
    struct PageRow
    {
        int page;
        std::vector<Bound> row;
    };
    // Page 3 is left out here and checked after the loop. On page 4 the accent pairs each track's
    // level and pan.
    const std::vector<PageRow> pages = {
        { 0, { { "speed", "TAPE SPEED", 0 }, { "tempo", "TEMPO", 1 }, { "instGain", "INSTRUMENT", 2 }, { "drumGain", "DRUMS", 3 },
               { "drive", "DRIVE", 0 }, { "delay", "ECHO", 1 }, { "reverb", "SPACE", 2 }, { "master", "MASTER", 3 } } },
        { 1, { { "tone", "TONE", 0 }, { "shape", "SHAPE", 1 }, { "macro3", "MOTION", 2 }, { "macro4", "COLOUR", 3 },
               { "attack", "ATTACK", 0 }, { "decay", "DECAY", 1 }, { "sustainLevel", "SUSTAIN", 2 }, { "release", "RELEASE", 3 } } },
        { 2, { { "tempo", "TEMPO", 0 }, { "swing", "SWING", 1 }, { "drumGain", "DRUM LEVEL", 2 }, { "instGain", "SYNTH LEVEL", 3 },
               { "drive", "DRIVE", 0 }, { "delay", "ECHO", 1 }, { "feedback", "FEEDBACK", 2 }, { "reverb", "SPACE", 3 } } },
        { 4, { { "gain1", "T1 LEVEL", 0 }, { "pan1", "T1 PAN", 0 }, { "gain2", "T2 LEVEL", 1 }, { "pan2", "T2 PAN", 1 },
               { "gain3", "T3 LEVEL", 2 }, { "pan3", "T3 PAN", 2 }, { "gain4", "T4 LEVEL", 3 }, { "pan4", "T4 PAN", 3 } } },
    };

    for (const auto& p : pages)
    {
        SCOPED_TRACE ("page " + std::to_string (p.page));
        showPage (p.page);
        expectBinding (p.row);
    }

    // SEQUENCE shares the DRUMS row.
    showPage (3);
    expectBinding (pages[2].row);
}

TEST_F (EditorKnobs, EveryDeviceFamilyBindsItsParametersUnderTheirOwnNames)
{
    const std::vector<std::vector<std::string>> families = {
        { "tone", "shape", "macro3", "macro4", "instGain", "attack", "release", "playMode" },
        { "attack", "decay", "sustainLevel", "release", "playMode", "instGain", "fxRoute", "master" },
        { "fxType", "fxA", "fxB", "fxC", "fxMix", "fxRoute", "delay", "reverb" },
        { "modType", "modRate", "modDepth", "modTarget", "tone", "shape", "instGain", "master" },
        { "sampleStart", "sampleEnd", "sampleLoop", "sampleReverse", "instGain", "playMode", "attack", "release" },
        { "drumMode", "drumPitch", "drumDecay", "drumColour", "drumShape", "drumGain", "delay", "reverb" },
        { "seqType", "seqLength", "seqDirection", "seqGate", "seqOctaves", "gravity", "swing", "tempo" },
        { "eqLow", "eqMid", "eqHigh", "compressor", "master", "drive", "delay", "reverb" },
    };
    // Device rows take the parameter's own name as caption and cycle accents 0, 1, 2, 3 across the
    // eight knobs.
    const auto rowOf = [] (const std::vector<std::string>& ids)
    {
        std::vector<Bound> row;
        for (int k = 0; k < 8; ++k)
            row.push_back ({ ids[(size_t) k], nameOf (ids[(size_t) k]), k % 4 });
        return row;
    };

    // The DEVICES page with nothing chosen yet shows the first family's row.
    showPage (5);
    expectBinding (rowOf (families[0]));

    // Walking from 8 down to 1 makes each family replace a different one. Each selection must also
    // keep page 5 showing.
    for (int f = 8; f >= 1; --f)
    {
        SCOPED_TRACE ("family " + std::to_string (f));
        ed().deviceBox.setSelectedId (f, juce::sendNotificationSync);
        EXPECT_EQ (ed().page, 5);
        expectBinding (rowOf (families[(size_t) f - 1]));
    }

    // Mixed case on DEVICES, for example the effect device's own name.
    ed().deviceBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (ed().knobs[0].label.getText(), "Effect device");

    // Nothing selected counts as the first family.
    ed().deviceBox.setSelectedId (0, juce::sendNotificationSync);
    expectBinding (rowOf (families[0]));
}

TEST_F (EditorKnobs, AlbumKeepsTheBindingOfThePageBefore)
{
    showPage (4);
    // ALBUM keeps the row of the page shown before it. After MIX, knob 2 still drives gain2.
    showPage (6);
    EXPECT_EQ (ed().knobs[2].label.getText(), "T2 LEVEL");
    ed().knobs[2].slider.setValue (1.2, juce::sendNotificationSync);
    EXPECT_NEAR (processor->value ("gain2"), 1.2f, 1.0e-5);

    showPage (5);
    // Family 6 is chosen on DEVICES, so ALBUM then shows that family's row.
    ed().deviceBox.setSelectedId (6, juce::sendNotificationSync);
    showPage (6);
    EXPECT_EQ (ed().knobs[0].label.getText(), "Drum synth / slices / kit");
    ed().knobs[0].slider.setValue (2.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->value ("drumMode"), 2.0f);
}

TEST_F (EditorKnobs, ValueTextsNameChoicesAndShowDecimals)
{
    struct Case
    {
        int family; // deviceBox id, or 0 for the TAPE page
        int knob;
        const char* id;
        float value;
        const char* shown;
    };
    const Case cases[] = {
        { 6, 0, "drumMode", 2, "KIT" },          { 6, 0, "drumMode", 0, "SYNTH" },        { 6, 0, "drumMode", 1, "SLICES" },
        { 3, 5, "fxRoute", 1, "MASTER" },        { 3, 5, "fxRoute", 0, "SOURCE" },        { 3, 0, "fxType", 7, "SIDEBAND" },
        { 3, 0, "fxType", 0, "OFF" },            { 4, 0, "modType", 5, "MIDI CC1" },      { 4, 3, "modTarget", 3, "FX" },
        { 7, 0, "seqType", 4, "SKETCH" },        { 7, 2, "seqDirection", 1, "REVERSE" },  { 1, 7, "playMode", 2, "ONE SHOT" },
        { 7, 1, "seqLength", 16, "16.00" },      { 8, 0, "eqLow", -12, "-12.00" },        { 7, 7, "tempo", 120, "120.0" },
        { 7, 7, "tempo", 97.26f, "97.3" },       { 1, 1, "shape", 0.35f, "0.35" },        { 0, 0, "speed", -0.5f, "-0.50" },
        { 0, 1, "tempo", 240, "240.0" },
    };

    // Each case reaches its knob by page or device family and sets the parameter on the processor.
    // It flushes messages so the attachment moves the slider, then checks both the formatted text
    // and the text box. Choice parameters show names, most numbers show two decimals, and tempo
    // shows one: 97.26 gives "97.3".
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " = " + std::to_string (c.value));
        if (c.family == 0)
            showPage (0);
        else
        {
            showPage (5);
            ed().deviceBox.setSelectedId (c.family, juce::sendNotificationSync);
        }

        auto& slider = ed().knobs[(size_t) c.knob].slider;
        processor->setParameter (c.id, c.value);
        flushMessages();
        EXPECT_EQ (slider.getTextFromValue (slider.getValue()), c.shown);
        auto* box = valueBox (slider);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getText(), c.shown);
    }
}

TEST_F (EditorKnobs, TypedTextSetsTheValueOnlyWhenItMeansOne)
{
    struct Case
    {
        int family;
        int knob;
        const char* id;
        const char* typed;
        float expected; // NaN: unchanged
    };
    // NaN marks "unchanged" because no real expected value is NaN. It is tested with isnan, since
    // NaN never compares equal.
    const auto unchanged = std::numeric_limits<float>::quiet_NaN();
    // Numbers out of range clamp: "5" on tone gives 1.0 and "-3" gives 0.0. Choice names match
    // regardless of case, so "slices" gives 1. Text after a number is ignored, so "133.5 bpm"
    // gives 133.5.
    const Case cases[] = {
        { 1, 0, "tone", "0.7", 0.7f },       { 1, 0, "tone", "  0.25 ", 0.25f }, { 1, 0, "tone", "abc", unchanged },
        { 1, 0, "tone", "", unchanged },     { 1, 0, "tone", "nan", unchanged }, { 1, 0, "tone", "inf", unchanged },
        { 1, 0, "tone", "-inf", unchanged }, { 1, 0, "tone", "5", 1.0f },        { 1, 0, "tone", "-3", 0.0f },
        { 6, 0, "drumMode", "KIT", 2.0f },   { 6, 0, "drumMode", "slices", 1.0f }, { 6, 0, "drumMode", "0", 0.0f },
        { 6, 0, "drumMode", "FLOOR", unchanged }, { 7, 7, "tempo", "133.5 bpm", 133.5f },
    };

    showPage (5);
    // Starting values that the first cases of each parameter move away from.
    processor->setParameter ("tone", 0.4f);
    processor->setParameter ("drumMode", 1.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " <- \"" + c.typed + "\"");
        ed().deviceBox.setSelectedId (c.family, juce::sendNotificationSync);
        // The baseline is taken per case. An unchanged case compares against whatever value the
        // previous case left.
        const auto before = processor->value (c.id);

        auto* box = valueBox (ed().knobs[(size_t) c.knob].slider);
        ASSERT_NE (box, nullptr);
        box->setText (c.typed, juce::sendNotificationSync);
        // The typed text reaches the parameter through the message queue, so it is flushed before
        // reading.
        flushMessages();

        const auto after = processor->value (c.id);
        if (std::isnan (c.expected))
            EXPECT_FLOAT_EQ (after, before);
        else
            EXPECT_NEAR (after, c.expected, 1.0e-4);
    }
}

TEST_F (EditorKnobs, DoubleClickReturnsToTheDefault)
{
    struct Case
    {
        int page, family, knob;
        const char* id;
        float moved, defaultValue;
    };
    // Each moved value differs from its default, so a return to the default is visible.
    const Case cases[] = {
        { 0, 0, 0, "speed", -1.5f, 1.0f },   { 0, 0, 1, "tempo", 90.0f, 120.0f }, { 1, 0, 4, "attack", 1.5f, 0.006f },
        { 1, 0, 7, "release", 3.0f, 0.4f },  { 4, 0, 1, "pan1", 0.7f, 0.0f },     { 4, 0, 6, "gain4", 1.3f, 0.8f },
        { 5, 3, 0, "fxType", 5.0f, 0.0f },   { 5, 7, 1, "seqLength", 64.0f, 16.0f }, { 5, 8, 2, "eqHigh", -6.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        showPage (c.page);
        if (c.family > 0)
            ed().deviceBox.setSelectedId (c.family, juce::sendNotificationSync);

        // The parameter is set on the processor and flushed, so the slider shows the moved value
        // before the double-click.
        processor->setParameter (c.id, c.moved);
        flushMessages();
        ASSERT_NEAR (processor->value (c.id), c.moved, 1.0e-4);

        auto& slider = ed().knobs[(size_t) c.knob].slider;
        // The synthesised event is passed straight to the slider's double-click handler.
        slider.mouseDoubleClick (doubleClickOn (slider));
        EXPECT_NEAR (processor->value (c.id), c.defaultValue, 1.0e-4);
    }
}
