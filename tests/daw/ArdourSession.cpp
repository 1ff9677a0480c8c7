/*
 * Test helpers that run Ardour's Lua command-line tool in a throwaway home folder, then read or
 * edit what it saved. An Ardour object builds the scratch tree, a float export preset and an LV2
 * search folder, and for VST3 it also makes a scanned copy of the bundle. Its run method then
 * calls the Lua script with a list of steps and retries one known crash during session creation.
 * Between runs, importMidi adds a MIDI region to the saved session XML. savedPluginState and
 * replacePluginState read or rewrite the plug-in's stored state: the base64 literal in the LV2
 * state.ttl, or the component chunk in the VST3 preset stream inside the session file. readRender
 * and fundamentalHz load an exported WAV and estimate its pitch.
 */
#include "daw/ArdourSession.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>

namespace daw
{
namespace
{
// The plug-in's LV2 URI from the build. It is passed to the Lua script as the LV2 plug-in id and
// also forms the prefix of the state property looked up in state.ttl.
constexpr const char* lv2Uri = VARIRAD_LV2_URI;

// The export preset session.lua asks for: Ardour's "BWAV 32float Export" format at the session
// rate, so the test reads what the plug-in produced without dither or 16-bit rounding.
constexpr const char* floatExportPreset = R"(<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="9a0f6f5e-2d7c-4e55-9c0b-4f1d7e3a6b21" name="VAR Irad test render">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
)";

// Ardour's own beat ticks per quarter note (Temporal::ticks_per_beat).
constexpr int ardourTicksPerQuarter = 1920;

// Names a fresh folder under VARIRAD_TEST_SCRATCH if that is set, otherwise under the system temp
// folder. The random UUID stops two instances from sharing a home or sessions. The folder itself
// is not created here; the constructor creates its subfolders.
juce::File scratchRoot()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable ("VARIRAD_TEST_SCRATCH", {});
    const auto base = configured.isNotEmpty() ? juce::File (configured)
                                              : juce::File::getSpecialLocation (juce::File::tempDirectory);
    return base.getChildFile ("daw-" + juce::Uuid().toString());
}

// Marks every file and folder of a copied bundle as older than anything written after it, so
// Ardour's VST3 scan cache (written next) is strictly newer even on coarse file-system clocks.
void backdate (const juce::File& folder)
{
    // Ten minutes back leaves a wide margin over timestamp granularity, so the scanner's cache
    // written afterwards always compares newer.
    const auto past = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (10);
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        entry.getFile().setLastModificationTime (past);
    // The recursive iterator yields only what is inside the folder, so the bundle root is dated on
    // its own.
    folder.setLastModificationTime (past);
}

// Walks each route's Processor children and returns the first one that has the requested plug-in
// type and the name "VAR Irad". It returns null when there are no Routes or no match. The pointer
// is only valid while the parsed session lives.
juce::XmlElement* pluginProcessor (juce::XmlElement& session, Format format)
{
    const auto type = format == Format::lv2 ? "lv2" : "vst3";
    if (auto* routes = session.getChildByName ("Routes"))
        for (auto* route : routes->getChildIterator())
            for (auto* processor : route->getChildWithTagNameIterator ("Processor"))
                if (processor->getStringAttribute ("type") == type
                    && processor->getStringAttribute ("name") == "VAR Irad")
                    return processor;
    return nullptr;
}

// Returns null for a missing or malformed file, and every caller checks for that before going on.
std::unique_ptr<juce::XmlElement> readSession (const juce::File& file)
{
    return juce::XmlDocument::parse (file);
}

// The LV2 state file of the instance, and the position of its state string literal.
struct Lv2StateText
{
    // Stays a default File when the session or its LV2 processor cannot be found.
    juce::File file;
    // The whole file text is kept so replacePluginState can splice a new literal into it and write
    // it back.
    juce::String text;
    int literalStart = -1, literalEnd = -1; // the characters between the quotes
};

// Finds the instance's state.ttl from the processor's id and the lv2 element's state-dir under
// plugins/, then locates the first StateString key followed by an opening quote. Both positions
// stay -1 if a step fails. If the closing quote is missing, literalEnd becomes -1, and callers
// catch that by testing literalEnd < literalStart.
Lv2StateText lv2StateText (const juce::File& sessionFolder, const juce::String& snapshot)
{
    Lv2StateText found;
    auto session = readSession (sessionFolder.getChildFile (snapshot + ".ardour"));
    if (session == nullptr)
        return found;
    auto* processor = pluginProcessor (*session, Format::lv2);
    auto* lv2 = processor != nullptr ? processor->getChildByName ("lv2") : nullptr;
    if (lv2 == nullptr)
        return found;

    found.file = sessionFolder.getChildFile ("plugins")
                     .getChildFile (processor->getStringAttribute ("id"))
                     .getChildFile (lv2->getStringAttribute ("state-dir"))
                     .getChildFile ("state.ttl");
    found.text = found.file.loadFileAsString();

    const auto key = juce::String ("<") + lv2Uri + ":StateString> \"";
    const auto at = found.text.indexOf (key);
    if (at < 0)
        return found;
    // Example: a key found at 200 whose length is 40 gives literalStart 240, the first character
    // after the opening quote. literalEnd is the index of the next quote, so the literal spans
    // [240, literalEnd).
    found.literalStart = at + key.length();
    found.literalEnd = found.text.indexOfChar (found.literalStart, '"');
    return found;
}

// A VST3 preset stream ("VST3", version, class id, chunk list), as Ardour stores a VST3 state.
struct Vst3Preset
{
    juce::String classId;
    std::vector<std::pair<juce::String, juce::MemoryBlock>> chunks;

    // Header layout: 4-byte magic, 4-byte version (skipped), a 32-character class id at offset 8,
    // then a little-endian 64-bit list offset at 40; that is why anything under 48 bytes is
    // rejected. The list has a "List" tag, a 32-bit count and 20-byte entries, each an id plus a
    // 64-bit offset and a 64-bit length. On a false return, out may already hold some chunks.
    static bool parse (const juce::MemoryBlock& bytes, Vst3Preset& out)
    {
        const auto* data = static_cast<const char*> (bytes.getData());
        const auto size = bytes.getSize();
        if (size < 48 || std::memcmp (data, "VST3", 4) != 0)
            return false;
        out.classId = juce::String (data + 8, 32);
        const auto listAt = (size_t) juce::ByteOrder::littleEndianInt64 (data + 40);
        // The 8 bytes cover the tag and the count that is read next.
        if (listAt + 8 > size || std::memcmp (data + listAt, "List", 4) != 0)
            return false;
        const auto count = (size_t) juce::ByteOrder::littleEndianInt (data + listAt + 4);
        for (size_t i = 0; i < count; ++i)
        {
            // Entries follow the 8-byte list head at 20 bytes each: entry 2 of a list at 500
            // starts at 508 + 40 = 548.
            const auto entry = listAt + 8 + i * 20;
            if (entry + 20 > size)
                return false;
            const auto offset = (size_t) juce::ByteOrder::littleEndianInt64 (data + entry + 4);
            const auto length = (size_t) juce::ByteOrder::littleEndianInt64 (data + entry + 12);
            // The length is compared against size - offset, so the sum offset + length is never
            // formed.
            if (offset > size || length > size - offset)
                return false;
            out.chunks.emplace_back (juce::String (data + entry, 4), juce::MemoryBlock (data + offset, length));
        }
        return true;
    }

    // Writes the same layout parse reads: a header with version 1 and a zero placeholder for the
    // list offset, then each chunk's bytes back to back, then the list. The placeholder is patched
    // at the end because the list's offset is only known once all chunks are written.
    juce::MemoryBlock write() const
    {
        juce::MemoryOutputStream out;
        out.write ("VST3", 4);
        out.writeInt (1);
        out.write (classId.toRawUTF8(), 32);
        // This is offset 40, after the 4-byte magic, the 4-byte version and the 32-byte id.
        const auto listOffsetAt = out.getPosition();
        out.writeInt64 (0);

        std::vector<std::pair<juce::int64, juce::int64>> places;
        for (const auto& chunk : chunks)
        {
            // Records where each chunk starts and how long it is, in chunk order, for its list
            // entry below.
            places.emplace_back ((juce::int64) out.getPosition(), (juce::int64) chunk.second.getSize());
            out.write (chunk.second.getData(), chunk.second.getSize());
        }

        const auto listAt = (juce::int64) out.getPosition();
        out.write ("List", 4);
        out.writeInt ((int) chunks.size());
        for (size_t i = 0; i < chunks.size(); ++i)
        {
            out.write (chunks[i].first.toRawUTF8(), 4);
            out.writeInt64 (places[i].first);
            out.writeInt64 (places[i].second);
        }

        auto bytes = out.getMemoryBlock();
        // The stream writes its integers little-endian, so the patched offset is byte-swapped only
        // on a big-endian host to match them.
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian ((juce::uint64) listAt);
        std::memcpy (static_cast<char*> (bytes.getData()) + listOffsetAt, &littleEndian, 8);
        return bytes;
    }
};

// Returns the element holding the base64 text at Processor/vst3/chunk of the VST3 instance, or
// null if any level is absent.
juce::XmlElement* vst3Chunk (juce::XmlElement& session)
{
    auto* processor = pluginProcessor (session, Format::vst3);
    auto* vst3 = processor != nullptr ? processor->getChildByName ("vst3") : nullptr;
    return vst3 != nullptr ? vst3->getChildByName ("chunk") : nullptr;
}

// The text is trimmed first because the XML text node may carry whitespace around it. Invalid
// base64 yields an empty block, which Vst3Preset::parse then rejects as under 48 bytes.
juce::MemoryBlock fromBase64 (const juce::String& text)
{
    juce::MemoryOutputStream out;
    if (! juce::Base64::convertFromBase64 (out, text.trim()))
        return {};
    return out.getMemoryBlock();
}
} // namespace

// Captures stdout and stderr together, reads until the child closes its output, then waits with no
// time limit for the exit code. A start failure reports exit code -1 and a message naming the
// command.
ChildRun runChild (const juce::StringArray& command)
{
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + command.joinIntoString (" ") };

    ChildRun run;
    run.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (-1);
    run.exitCode = (int) child.getExitCode();
    return run;
}

// Fills a folder with symlinks to the system LV2 specification bundles plus the plug-in's own
// bundle. Since run points LV2_PATH at this folder, Ardour finds no other LV2 plug-ins.
juce::String isolatedLv2Path (const juce::File& folder)
{
    folder.createDirectory();
    for (const auto& bundle : lv2Specifications())
        bundle.createSymbolicLink (folder.getChildFile (bundle.getFileName()), false);
    juce::File (VARIRAD_LV2_BUNDLE).createSymbolicLink (folder.getChildFile ("VAR Irad.lv2"), false);
    return folder.getFullPathName();
}

// Looks only at the top level of /usr/lib/lv2 and keeps bundles whose manifest.ttl mentions
// lv2:Specification or owl:Ontology. A bundle without a manifest loads as empty text and is
// skipped.
juce::Array<juce::File> lv2Specifications()
{
    juce::Array<juce::File> found;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/usr/lib/lv2"), false, "*.lv2",
                                                            juce::File::findDirectories))
    {
        const auto manifest = entry.getFile().getChildFile ("manifest.ttl").loadFileAsString();
        if (manifest.contains ("lv2:Specification") || manifest.contains ("owl:Ontology"))
            found.add (entry.getFile());
    }
    return found;
}

juce::String formatName (Format format)
{
    return format == Format::lv2 ? "LV2" : "VST3";
}

// The plug-in argument for the Lua script: the URI for LV2, the display name for VST3.
juce::String pluginId (Format format)
{
    return format == Format::lv2 ? juce::String (lv2Uri) : juce::String ("VAR Irad");
}

// Returns the trimmed text after the first output line that begins with "PARAM key=", or empty if
// none does. Because '=' must follow the key, key "gain" does not match a line for "gain2".
juce::String LuaRun::parameter (const juce::String& key) const
{
    const auto tag = "PARAM " + key + "=";
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith (tag))
            return line.fromFirstOccurrenceOf (tag, false, false).trim();
    return {};
}

// Prepares everything run needs before any Ardour call. A scanner failure is stored in
// setupProblem instead of being thrown, so every later run reports it.
Ardour::Ardour (Format f)
    : format (f), root (scratchRoot()), home (root.getChildFile ("home")), sessions (root.getChildFile ("sessions"))
{
    sessions.createDirectory();
    // This is under the .config folder that run passes to Ardour as XDG_CONFIG_HOME, which is
    // where the export looks for the preset.
    const auto exportFolder = home.getChildFile (".config/ardour7/export");
    exportFolder.createDirectory();
    exportFolder.getChildFile ("varirad-test.preset").replaceWithText (floatExportPreset);

    // Built for both formats, because run always sets LV2_PATH.
    lv2Path = isolatedLv2Path (root.getChildFile ("lv2"));

    if (format == Format::vst3)
    {
        // Ardour lists a VST3 bundle only once its scanner has indexed it into the cache.
        const auto bundle = home.getChildFile (".vst3/VAR Irad.vst3");
        // Three parent hops climb from the binary inside its bundle's architecture folder up to
        // the bundle folder itself.
        juce::File (VARIRAD_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory()
            .copyDirectoryTo (bundle);
        backdate (bundle);
        // Uses the same scratch HOME and cache folder that later Ardour runs use, so they find the
        // scan result.
        const auto scan = runChild ({ "env", "HOME=" + home.getFullPathName(),
                                      "XDG_CACHE_HOME=" + home.getChildFile (".cache").getFullPathName(),
                                      "LD_LIBRARY_PATH=/usr/lib/ardour7",
                                      "/usr/lib/ardour7/ardour-vst3-scanner", "-f", bundle.getFullPathName() });
        if (scan.exitCode != 0)
            setupProblem = "ardour-vst3-scanner failed:\n" + scan.output;
    }
}

Ardour::~Ardour()
{
    // VARIRAD_KEEP_DAW_SESSIONS=1 keeps the sessions for a look in Ardour after a failure.
    if (juce::SystemStats::getEnvironmentVariable ("VARIRAD_KEEP_DAW_SESSIONS", {}).isEmpty())
        root.deleteRecursively();
}

// An empty snapshot means the main snapshot, whose file carries the session's own name.
juce::File Ardour::sessionFile (const juce::String& name, const juce::String& snapshot) const
{
    return sessionFolder (name).getChildFile ((snapshot.isEmpty() ? name : snapshot) + ".ardour");
}

// Runs the Lua script under the scratch environment. Its arguments are the format, the plug-in id,
// the session folder and name, followed by the caller's steps. A "create" run that hits the port
// clash before printing CREATED is wiped and repeated, up to three attempts.
LuaRun Ardour::run (const juce::String& name, const juce::StringArray& steps) const
{
    juce::StringArray command { "env",
                                "HOME=" + home.getFullPathName(),
                                "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName(),
                                "XDG_CACHE_HOME=" + home.getChildFile (".cache").getFullPathName(),
                                "XDG_DATA_HOME=" + home.getChildFile (".local/share").getFullPathName(),
                                "LV2_PATH=" + lv2Path,
                                // A hung Ardour fails its test instead of stalling the suite.
                                "timeout", "-k", "10", "300",
                                "ardour7-lua", VARIRAD_DAW_LUA,
                                formatName (format), pluginId (format),
                                sessionFolder (name).getFullPathName(), name };
    command.addArray (steps);
    // Checked before anything starts, so a failed VST3 scan fails every run with the scanner's
    // output.
    if (setupProblem.isNotEmpty())
        return { -1, setupProblem };

    for (int attempt = 1;; ++attempt)
    {
        const auto child = runChild (command);
        LuaRun result { child.exitCode, "\n" + child.output };

        // Ardour 7.3 now and then aborts while it gives a new track a VST3 instrument: it registers
        // the track's output port a second time ("Port already exists") and dies before the plug-in
        // has processed a single block. That crash alone, in the step that makes the session, is
        // tried again; it was never seen with no plug-in (300 runs) nor with the LV2 (150 runs).
        const auto portRace = result.output.contains ("Port already exists") && ! result.output.contains ("CREATED");
        // steps[0] is an empty string when no steps are given, so such a run is never retried. On
        // the third attempt the result is returned whatever it is.
        if (result.succeeded() || ! portRace || steps[0] != "create" || attempt == 3)
            return result;

        std::cerr << "[ note ] Ardour aborted on its own port registration while creating the session \""
                  << name << "\"; creating it again\n";
        // The half-made session folder is removed so the next create starts from nothing.
        sessionFolder (name).deleteRecursively();
    }
}

// Writes a one-track MIDI file at 960 ticks per quarter, with velocity-100 notes on channel 1
// whose positions are given in quarters. A note at start 2 with length 1 turns on at tick 1920 and
// off at 2880.
juce::MemoryBlock midiFile (const std::vector<Note>& notes)
{
    constexpr int ticks = 960;
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0); // 120 BPM, as the session
    for (const auto& note : notes)
    {
        track.addEvent (juce::MidiMessage::noteOn (1, note.key, (juce::uint8) 100), note.start * ticks);
        track.addEvent (juce::MidiMessage::noteOff (1, note.key), (note.start + note.length) * ticks);
    }
    // Note-ons and note-offs are paired first. End-of-track then goes at the last note event, so
    // the file is exactly as long as its notes.
    track.updateMatchedPairs();
    track.addEvent (juce::MidiMessage::endOfTrack(), track.getEndTime());

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticks);
    file.addTrack (track);
    juce::MemoryOutputStream out;
    file.writeTo (out, 1);
    return out.getMemoryBlock();
}

// Edits the saved session offline so the MIDI playlist "Synth" plays the given file. It writes the
// file into interchange/<session>/midifiles, adds a Source, and adds a whole-file region in
// Regions plus a playlist region over the same source. It returns empty on success or a message.
// The session file is rewritten last, only after the playlist was found.
juce::String importMidi (const juce::File& sessionFolder, const juce::String& sessionName,
                         const juce::MemoryBlock& midi, double quarters)
{
    const auto sessionFile = sessionFolder.getChildFile (sessionName + ".ardour");
    auto session = readSession (sessionFile);
    if (session == nullptr)
        return "cannot read " + sessionFile.getFullPathName();

    const auto midiFolder = sessionFolder.getChildFile ("interchange").getChildFile (sessionName).getChildFile ("midifiles");
    const auto fileName = juce::String ("imported-notes.mid");
    if (! midiFolder.getChildFile (fileName).replaceWithData (midi.getData(), midi.getSize()))
        return "cannot write the MIDI file";

    auto* playlists = session->getChildByName ("Playlists");
    juce::XmlElement* playlist = nullptr;
    if (playlists != nullptr)
        for (auto* p : playlists->getChildWithTagNameIterator ("Playlist"))
            if (p->getStringAttribute ("name") == "Synth" && p->getStringAttribute ("type") == "midi")
                playlist = p;
    if (playlist == nullptr)
        return "the session has no MIDI playlist \"Synth\"";

    // New objects take ids from the session's counter, which is moved past them.
    const auto firstId = session->getIntAttribute ("id-counter");
    session->setAttribute ("id-counter", firstId + 3);
    const auto sourceId = juce::String (firstId);

    auto* sources = session->getChildByName ("Sources");
    if (sources == nullptr)
        sources = session->createNewChildElement ("Sources");
    auto* source = sources->createNewChildElement ("Source");
    source->setAttribute ("name", fileName);
    source->setAttribute ("type", "midi");
    source->setAttribute ("flags", "");
    source->setAttribute ("id", sourceId);

    // Length in Ardour beat ticks with a b prefix: 4 quarters gives b7680@b0.
    const auto length = "b" + juce::String (juce::roundToInt (quarters * ardourTicksPerQuarter)) + "@b0";
    // Both regions share name, extent and source and start at beat 0; only the id and the
    // whole-file flag differ.
    const auto region = [&] (juce::XmlElement& parent, int id, bool wholeFile)
    {
        auto* r = parent.createNewChildElement ("Region");
        r->setAttribute ("name", "imported-notes");
        r->setAttribute ("start", "b0");
        r->setAttribute ("length", length);
        r->setAttribute ("position", "b0");
        r->setAttribute ("id", id);
        r->setAttribute ("type", "midi");
        r->setAttribute ("whole-file", wholeFile ? "1" : "0");
        r->setAttribute ("source-0", sourceId);
        r->setAttribute ("master-source-0", sourceId);
    };
    auto* regions = session->getChildByName ("Regions");
    if (regions == nullptr)
        regions = session->createNewChildElement ("Regions");
    region (*regions, firstId + 1, true);
    region (*playlist, firstId + 2, false);

    if (! session->writeTo (sessionFile))
        return "cannot write " + sessionFile.getFullPathName();
    return {};
}

juce::MemoryBlock savedPluginState (Format format, const juce::File& sessionFolder, const juce::String& snapshot)
{
    if (format == Format::lv2)
    {
        const auto state = lv2StateText (sessionFolder, snapshot);
        if (state.literalStart < 0 || state.literalEnd < state.literalStart)
            return {};
        juce::MemoryBlock block;
        // The characters between the quotes are decoded as base64 into the raw state.
        block.fromBase64Encoding (state.text.substring (state.literalStart, state.literalEnd));
        return block;
    }

    auto session = readSession (sessionFolder.getChildFile (snapshot + ".ardour"));
    auto* chunk = session != nullptr ? vst3Chunk (*session) : nullptr;
    Vst3Preset preset;
    if (chunk == nullptr || ! Vst3Preset::parse (fromBase64 (chunk->getAllSubText()), preset))
        return {};
    // Only the component chunk "Comp" is returned. A preset without one gives an empty block, the
    // same as a missing session or chunk.
    for (const auto& c : preset.chunks)
        if (c.first == "Comp")
            return c.second;
    return {};
}

juce::String replacePluginState (Format format, const juce::File& sessionFolder, const juce::String& snapshot,
                                 const juce::MemoryBlock& state)
{
    if (format == Format::lv2)
    {
        const auto found = lv2StateText (sessionFolder, snapshot);
        if (found.literalStart < 0 || found.literalEnd < found.literalStart)
            return "no LV2 state string in " + found.file.getFullPathName();
        // An empty state leaves an empty literal between the kept quotes.
        const auto literal = state.isEmpty() ? juce::String() : state.toBase64Encoding();
        // Replaces only the characters between the quotes, so the rest of state.ttl is written
        // back unchanged.
        const auto text = found.text.replaceSection (found.literalStart, found.literalEnd - found.literalStart, literal);
        return found.file.replaceWithText (text) ? juce::String() : "cannot write " + found.file.getFullPathName();
    }

    const auto file = sessionFolder.getChildFile (snapshot + ".ardour");
    auto session = readSession (file);
    auto* chunk = session != nullptr ? vst3Chunk (*session) : nullptr;
    Vst3Preset preset;
    if (chunk == nullptr || ! Vst3Preset::parse (fromBase64 (chunk->getAllSubText()), preset))
        return "no VST3 chunk in " + file.getFullPathName();
    // Every chunk tagged Comp gets the new state; other chunks are written back byte for byte.
    for (auto& c : preset.chunks)
        if (c.first == "Comp")
            c.second = state;

    const auto bytes = preset.write();
    // The old text nodes are removed first so the element holds only the new base64.
    chunk->deleteAllTextElements();
    chunk->addTextElement (juce::Base64::toBase64 (bytes.getData(), bytes.getSize()));
    return session->writeTo (file) ? juce::String() : "cannot write " + file.getFullPathName();
}

// Reads the whole WAV into a float buffer with the file's channel count and length. An unreadable
// or empty file gives a default-constructed Render.
Render readRender (const juce::File& wav)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    Render render;
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return render;
    render.sampleRate = reader->sampleRate;
    render.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&render.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return render;
}

// Estimates the pitch of channel 0 between two times using normalised autocorrelation over lags
// for 2000 down to 50 Hz. It returns 0 when the span is under 4096 samples, when there is no
// channel, or when no lag reaches a correlation of 0.5.
double fundamentalHz (const Render& render, double fromSeconds, double toSeconds)
{
    const auto from = (int) (fromSeconds * render.sampleRate);
    const auto to = std::min ((int) (toSeconds * render.sampleRate), render.audio.getNumSamples());
    if (render.audio.getNumChannels() < 1 || to - from < 4096)
        return 0.0;

    const auto* x = render.audio.getReadPointer (0) + from;
    const auto n = to - from;
    // At 48 kHz the lags run from 24 samples (2000 Hz) to 960 (50 Hz). One lag past maxLag is also
    // computed so the peak test can look at lag + 1.
    const auto minLag = (int) (render.sampleRate / 2000.0);
    const auto maxLag = (int) (render.sampleRate / 50.0);

    std::vector<double> r ((size_t) maxLag + 2, 0.0);
    for (int lag = minLag; lag <= maxLag + 1; ++lag)
    {
        double xy = 0, xx = 0, yy = 0;
        for (int i = 0; i + lag < n; ++i)
        {
            xy += (double) x[i] * x[i + lag];
            xx += (double) x[i] * x[i];
            yy += (double) x[i + lag] * x[i + lag];
        }
        // Dividing by the energies of the two overlapping parts keeps each value within -1..1 and
        // stops it from shrinking as the overlap gets shorter.
        r[(size_t) lag] = xx > 0 && yy > 0 ? xy / std::sqrt (xx * yy) : 0.0;
    }

    double best = 0;
    for (int lag = minLag + 1; lag <= maxLag; ++lag)
        best = std::max (best, r[(size_t) lag]);
    if (best < 0.5)
        return 0.0;

    // The shortest lag that is a peak nearly as strong as the best: the period, not a multiple.
    for (int lag = minLag + 1; lag <= maxLag; ++lag)
    {
        const auto a = r[(size_t) lag - 1], b = r[(size_t) lag], c = r[(size_t) lag + 1];
        // The first local maximum within 90% of the best wins. For a 200 Hz tone at 48 kHz that is
        // lag 240, ahead of the nearly equal peak at 480.
        if (b >= 0.9 * best && b >= a && b >= c)
        {
            // Parabolic interpolation through the three points refines the lag. For a = 0.90, b =
            // 0.95, c = 0.92, bend is -0.08 and shift is 0.5 × -0.02 / -0.08 = 0.125, so lag 240
            // becomes 240.125, about 199.9 Hz at 48 kHz.
            const auto bend = a - 2 * b + c;
            const auto shift = bend != 0 ? 0.5 * (a - c) / bend : 0.0;
            return render.sampleRate / (lag + shift);
        }
    }
    return 0.0;
}

} // namespace daw
