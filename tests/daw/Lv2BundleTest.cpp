// The built LV2 bundle as the LV2 tools see it: listed with its ports by lilv, its Turtle valid
// against the installed LV2 specifications, and its parameters described as the plug-in has them.
#include "daw/ArdourSession.h"
#include "processor/TapeProcessor.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// The URI comes from the build. It is the single line lv2ls must print, and every parameter's
// subject in dsp.ttl is this URI followed by ":" and the parameter id.
const juce::String uri = VARIRAD_LV2_URI;

// The built bundle is read straight from its build folder; only the lilv tools see it through the
// linked LV2_PATH.
juce::File bundle()
{
    return juce::File (VARIRAD_LV2_BUNDLE);
}

// Each test gets its own temporary folder with a fresh UUID in its name, plus an LV2_PATH built in
// it that holds only the specifications and the built bundle. The destructor removes the folder
// with everything linked into it.
class Lv2Bundle : public testing::Test
{
protected:
    // lv2Path is built from folder, so folder must be set first; the members are declared in that
    // order, which is what makes this initialiser list work.
    Lv2Bundle()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("lv2-" + juce::Uuid().toString())),
          lv2Path (daw::isolatedLv2Path (folder))
    {
    }

    ~Lv2Bundle() override { folder.deleteRecursively(); }

    daw::ChildRun lilv (const juce::String& tool, const juce::StringArray& args) const
    {
        // The variable is passed through env, so only the child sees it and the test process's own
        // environment stays as it was.
        juce::StringArray command { "env", "LV2_PATH=" + lv2Path, tool };
        command.addArray (args);
        return daw::runChild (command);
    }

    juce::File folder;
    juce::String lv2Path;
};

// "Key: value" lines of lv2info's listing of one port, or of the plug-in before its ports.
juce::String section (const juce::String& listing, const juce::String& from, const juce::String& to)
{
    // When `to` is missing, upToFirstOccurrenceOf keeps everything after `from`. So the last port,
    // 5, which has no "Port 6:" after it, gets the rest of the listing. When `from` is missing,
    // the result is empty.
    return listing.fromFirstOccurrenceOf (from, false, false).upToFirstOccurrenceOf (to, false, false);
}

// Triples of a Turtle file as sordi writes them in N-Triples: subject, predicate, object.
struct Triple
{
    juce::String subject, predicate, object;
};

std::vector<Triple> triples (const juce::File& turtle)
{
    // With N-Triples output, each statement is one line ending in " .", which is what the split
    // below relies on.
    const auto run = daw::runChild ({ "sordi", "-o", "ntriples", turtle.getFullPathName() });
    std::vector<Triple> out;
    for (auto line : juce::StringArray::fromLines (run.output))
    {
        line = line.trim();
        // Blank lines and anything sordi prints that is not a statement are skipped.
        if (! line.endsWith (" ."))
            continue;
        // Only the first two spaces split the line, so an object with spaces survives whole. For
        // example, `<a> <b> "x y" .` gives subject `<a>`, predicate `<b>` and object `"x y"`.
        line = line.dropLastCharacters (2);
        const auto subject = line.upToFirstOccurrenceOf (" ", false, false);
        const auto rest = line.fromFirstOccurrenceOf (" ", false, false);
        out.push_back ({ subject, rest.upToFirstOccurrenceOf (" ", false, false), rest.fromFirstOccurrenceOf (" ", false, false) });
    }
    return out;
}

juce::String literal (const juce::String& object)
{
    // Keeps what lies between the first and last quote, dropping any datatype or language tag:
    // `"0.5"^^<…>` gives `0.5`. An IRI or blank node has no quote and gives an empty string, which
    // reads as 0.
    return object.fromFirstOccurrenceOf ("\"", false, false).upToLastOccurrenceOf ("\"", false, false);
}
} // namespace

TEST_F (Lv2Bundle, LilvListsThePluginWithItsPorts)
{
    const auto listed = lilv ("lv2ls", {});
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    // Exactly one URI must be listed. A second bundle carrying the same URI on the path would show
    // up here as an extra line.
    EXPECT_EQ (juce::StringArray::fromLines (listed.output.trim()), juce::StringArray (uri));

    const auto info = lilv ("lv2info", { uri });
    ASSERT_EQ (info.exitCode, 0) << info.output;
    // The plug-in's own lines run from its URI up to the first port.
    const auto head = section (info.output, uri, "Port 0:");
    EXPECT_TRUE (head.contains ("Name:              VAR Irad")) << head;
    EXPECT_TRUE (head.contains ("Class:             Instrument Plugin")) << head;
    EXPECT_TRUE (head.contains ("Author:            Cobbleway")) << head;
    EXPECT_FALSE (head.contains ("Author Email")) << "the maintainer has no e-mail address to name\n" << head;
    EXPECT_TRUE (head.contains ("http://lv2plug.in/ns/ext/state#interface")) << head;

    struct Port
    {
        int index;
        const char* symbol;
        const char* type;
        const char* direction;
    };
    // The six ports are checked in index order. Types and directions are matched by their suffix
    // after the namespace.
    const Port ports[] = {
        { 0, "audio_in_1", "lv2core#AudioPort", "lv2core#InputPort" },
        { 1, "audio_in_2", "lv2core#AudioPort", "lv2core#InputPort" },
        { 2, "audio_out_1", "lv2core#AudioPort", "lv2core#OutputPort" },
        { 3, "audio_out_2", "lv2core#AudioPort", "lv2core#OutputPort" },
        { 4, "in", "atom#AtomPort", "lv2core#InputPort" },
        { 5, "out", "atom#AtomPort", "lv2core#OutputPort" },
    };
    for (const auto& port : ports)
    {
        SCOPED_TRACE (port.symbol);
        // Each port's text ends where the next port's begins.
        const auto text = section (info.output, "Port " + juce::String (port.index) + ":",
                                   "Port " + juce::String (port.index + 1) + ":");
        // The spaces before the symbol and the newline after it make the match exact, so "in"
        // cannot match inside "audio_in_1".
        EXPECT_TRUE (text.contains ("Symbol:      " + juce::String (port.symbol) + "\n")) << text;
        EXPECT_TRUE (text.contains (port.type)) << text;
        EXPECT_TRUE (text.contains (port.direction)) << text;
    }

    // MIDI comes in on the control port.
    const auto dsp = bundle().getChildFile ("dsp.ttl").loadFileAsString();
    EXPECT_TRUE (dsp.contains ("midi:MidiEvent"));
}

TEST_F (Lv2Bundle, TurtleValidatesAgainstTheLv2Specifications)
{
    // sord_validate gets every specification's Turtle first and the bundle's files last, so the
    // bundle is checked against all the vocabularies it uses.
    juce::StringArray command { "sord_validate" };
    const auto specifications = daw::lv2Specifications();
    ASSERT_GT (specifications.size(), 10) << "the LV2 specifications (lv2-dev) are not installed";
    for (const auto& lv2Bundle : specifications)
        for (const auto& ttl : lv2Bundle.findChildFiles (juce::File::findFiles, false, "*.ttl"))
            command.add (ttl.getFullPathName());
    const auto ours = bundle().findChildFiles (juce::File::findFiles, false, "*.ttl");
    ASSERT_EQ (ours.size(), 3) << "manifest.ttl, dsp.ttl and ui.ttl";
    for (const auto& ttl : ours)
        command.add (ttl.getFullPathName());

    const auto run = daw::runChild (command);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // The exit code alone is not taken as proof, so the summary line must also report no errors.
    EXPECT_TRUE (run.output.contains ("Found 0 errors")) << run.output;
}

TEST_F (Lv2Bundle, ParametersAreDescribedAsThePluginHasThem)
{
    const auto all = triples (bundle().getChildFile ("dsp.ttl"));
    ASSERT_FALSE (all.empty());

    const juce::String rdf = "<http://www.w3.org/1999/02/22-rdf-syntax-ns#";
    const juce::String lv2 = "<http://lv2plug.in/ns/lv2core#";
    const juce::String rdfs = "<http://www.w3.org/2000/01/rdf-schema#";

    // A repeated predicate keeps only its last object here. That is why scale points, which repeat
    // lv2:scalePoint, are also gathered separately as a list.
    std::map<juce::String, std::map<juce::String, juce::String>> nodes; // subject -> predicate -> object
    std::map<juce::String, juce::StringArray> scalePoints;
    for (const auto& t : all)
    {
        nodes[t.subject][t.predicate] = t.object;
        if (t.predicate == lv2 + "scalePoint>")
            scalePoints[t.subject].add (t.object);
    }

    TapeProcessor processor;
    int described = 0;
    // The processor's own parameters are the reference: each one must have a node in dsp.ttl that
    // matches it.
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->getParameterID();
        SCOPED_TRACE (id);
        const auto subject = "<" + uri + ":" + id + ">";
        // The subject must appear in the Turtle; a parameter missing from dsp.ttl stops this
        // parameter's checks here.
        ASSERT_EQ (nodes.count (subject), 1u);
        auto& node = nodes[subject];
        ++described;

        EXPECT_EQ (literal (node[rdfs + "label>"]), ranged->getName (1024));
        const auto range = ranged->getNormalisableRange();
        EXPECT_NEAR (literal (node[lv2 + "minimum>"]).getDoubleValue(), range.start, 1.0e-5);
        EXPECT_NEAR (literal (node[lv2 + "maximum>"]).getDoubleValue(), range.end, 1.0e-5);
        // The Turtle default is in plain units, so the normalised default is converted before
        // comparing. The tolerance grows with the range: 1e-4 up to an end of 1, and 1.0 for an
        // end of 10000.
        EXPECT_NEAR (literal (node[lv2 + "default>"]).getDoubleValue(),
                     ranged->convertFrom0to1 (ranged->getDefaultValue()), 1.0e-4 * std::max (1.0f, range.end));

        // Every scale point's value is the plain value at which the plug-in shows its label.
        for (const auto& point : scalePoints[subject])
        {
            // Each scale point is its own node, keyed by the object of lv2:scalePoint; its value
            // and label are looked up under that key.
            const auto value = (float) literal (nodes[point][rdf + "value>"]).getDoubleValue();
            const auto label = literal (nodes[point][rdfs + "label>"]);
            EXPECT_GE (value, range.start);
            EXPECT_LE (value, range.end);
            // The label must be exactly the text the plug-in shows at that value, once the value
            // has been normalised.
            EXPECT_EQ (ranged->getText (ranged->convertTo0to1 (value), 1024), label) << "at " << value;
        }
        if (id == "sound")
        {
            EXPECT_EQ (scalePoints[subject].size(), 13);
        }
    }
    // Every parameter was visited and described; the count pins how many the processor has.
    EXPECT_EQ (described, 72);
}
