/*
 * Builds reference state blobs by hand from JUCE ValueTrees. Audio is stored as per-channel float
 * byte blocks. Each tree is serialised with ValueTree::writeToStream and wrapped in a frame: the
 * 8-byte tag, a 64-bit payload length, the payload's SHA-256 digest, then the payload. projectTree
 * and soundTree read the processor under engineLock into that layout, and makeSmallProcessor and
 * fillWorkstation supply a small prepared engine with recognisable content. seedBlobs ties these
 * together: it frames the project, stores a sound blob in two slots, then derives altered copies,
 * each marked with whether restore and validSlot should accept it.
 */
#include "storage/StateTrees.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cmath>

namespace state_trees
{

namespace
{
// Gives exactly 4 × frames bytes with no count of its own, so a reader can only learn the length
// from the child's "frames" property.
juce::MemoryBlock floatBytes (const float* samples, int frames)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < frames; ++i)
        out.writeFloat (samples[i]); // OutputStream::writeFloat is little-endian
    return out.getMemoryBlock();
}

// Writes ten properties per step (note, on flag, eight drum lanes), so 1280 in all. With blank
// set, the engine's sequence is ignored: every note is 60 and every flag false.
juce::ValueTree sequenceTree (const qob::Engine& engine, bool blank)
{
    juce::ValueTree sequence ("Sequence");
    for (int s = 0; s < 128; ++s)
    {
        const auto step = (size_t) s;
        sequence.setProperty ("n" + juce::String (s), blank ? 60 : engine.melodyNote[step], nullptr);
        sequence.setProperty ("on" + juce::String (s), ! blank && engine.melodyOn[step], nullptr);
        // Names look like "d3s5" for lane 3, step 5. As with "n5" and "on5", the trailing integer
        // is the step, which the trimming lambda in seedBlobs relies on.
        for (int d = 0; d < 8; ++d)
            sequence.setProperty ("d" + juce::String (d) + "s" + juce::String (s),
                                  ! blank && engine.drumSteps[(size_t) d][step], nullptr);
    }
    return sequence;
}
} // namespace

juce::ValueTree audioChild (const juce::String& type, const std::vector<float>& left, const std::vector<float>& right)
{
    juce::ValueTree child (type);
    // "frames" comes from the left channel only, and the right block is written at its own length,
    // so callers must pass equal sizes. The "frames disagree" seed breaks the agreement with the
    // byte blocks deliberately.
    child.setProperty ("frames", (int) left.size(), nullptr);
    child.setProperty ("L", floatBytes (left.data(), (int) left.size()), nullptr);
    child.setProperty ("R", floatBytes (right.data(), (int) right.size()), nullptr);
    return child;
}

juce::ValueTree audioChild (const juce::String& type, const qob::StereoBuffer& buffer, int frames)
{
    // Takes at most frames samples. A shorter buffer leaves zeros at the end, and a longer one is
    // cut off. Frames 0 with an empty buffer, as soundTree passes, gives empty L and R blocks.
    std::vector<float> left ((size_t) frames, 0.0f), right ((size_t) frames, 0.0f);
    for (size_t i = 0; i < (size_t) frames && i < buffer.left.size(); ++i)
    {
        left[i] = buffer.left[i];
        right[i] = buffer.right[i];
    }
    return audioChild (type, left, right);
}

// By this layout the header is 8 + 8 + 32 = 48 bytes and the payload starts at offset 48.
juce::MemoryBlock frameBytes (const void* payload, size_t size)
{
    juce::MemoryOutputStream out;
    out.write ("ZIVIZOV1", 8);
    out.writeInt64 ((juce::int64) size);
    // The digest covers the payload only, not the tag or the length field.
    const auto digest = juce::SHA256 (payload, size).getRawData();
    out.write (digest.getData(), digest.getSize());
    out.write (payload, size);
    return out.getMemoryBlock();
}

juce::MemoryBlock frameTree (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream payload;
    tree.writeToStream (payload);
    return frameBytes (payload.getData(), payload.getDataSize());
}

// Parameters are copied before engineLock is taken. The lock then stays held to the end, covering
// the processor's own fields and slots as well as the engine.
juce::ValueTree projectTree (TapeProcessor& p)
{
    auto params = p.parameters.copyState();
    const std::lock_guard<std::mutex> lock (p.engineLock);
    const auto& e = p.engine;

    juce::ValueTree root ("VARIrad");
    root.setProperty ("version", 3, nullptr);
    root.setProperty ("activeSlot", p.activeSlot, nullptr);
    root.setProperty ("rate", e.sampleRate, nullptr);
    root.setProperty ("loopStart", e.loopStart, nullptr);
    // An engine with no capacity gets 16 seconds' worth of frames instead of its loopEnd; at 1000
    // Hz that is 16000.
    root.setProperty ("loopEnd", e.capacity < 1 ? (int) (e.sampleRate * 16.0) : e.loopEnd, nullptr);
    root.setProperty ("position", e.position, nullptr);
    root.setProperty ("armed", e.armedTrack, nullptr);
    root.setProperty ("bars", p.loopBars, nullptr);
    root.setProperty ("light", p.light, nullptr);
    root.setProperty ("name", p.projectName, nullptr);
    root.setProperty ("sampleName", p.sampleName, nullptr);
    root.setProperty ("kitName", p.kitName, nullptr);

    root.appendChild (params, nullptr);
    // Each track child holds only trackLength frames, not the whole tape.
    for (int t = 0; t < 4; ++t)
        root.appendChild (audioChild ("Track" + juce::String (t), e.tracks[(size_t) t], e.trackLength[(size_t) t]), nullptr);
    root.appendChild (audioChild ("Sample", e.sample, (int) e.sample.size()), nullptr);
    root.appendChild (audioChild ("DrumKit", e.kit, (int) e.kit.size()), nullptr);
    root.appendChild (sequenceTree (e, false), nullptr);

    juce::ValueTree slots ("Slots");
    for (int i = 0; i < 8; ++i)
    {
        const auto& slot = p.slots[(size_t) i];
        // Empty slots are left out, so each child carries its index and "Slots" may have fewer
        // than eight children.
        if (slot.data.isEmpty())
            continue;
        juce::ValueTree child ("Slot");
        child.setProperty ("index", i, nullptr);
        child.setProperty ("name", slot.name, nullptr);
        child.setProperty ("data", slot.data, nullptr);
        slots.appendChild (child, nullptr);
    }
    root.appendChild (slots, nullptr);
    return root;
}

// Keeps the project's root type and version but fixes the tape fields: loop 0 to 16 s, position 0,
// bars 8, empty tracks and a blank sequence. There is no DrumKit, Slots, activeSlot or kitName.
juce::ValueTree soundTree (TapeProcessor& p)
{
    auto params = p.parameters.copyState();
    const std::lock_guard<std::mutex> lock (p.engineLock);
    const auto& e = p.engine;

    juce::ValueTree root ("VARIrad");
    root.setProperty ("version", 3, nullptr);
    root.setProperty ("rate", e.sampleRate, nullptr);
    root.setProperty ("loopStart", 0, nullptr);
    root.setProperty ("loopEnd", (int) (e.sampleRate * 16.0), nullptr);
    root.setProperty ("position", 0, nullptr);
    root.setProperty ("armed", 0, nullptr);
    root.setProperty ("bars", 8, nullptr);
    root.setProperty ("name", "QOB Sound", nullptr);
    root.setProperty ("sampleName", p.sampleName, nullptr);
    root.setProperty ("light", p.light, nullptr);

    root.appendChild (params, nullptr);
    for (int t = 0; t < 4; ++t)
        root.appendChild (audioChild ("Track" + juce::String (t), qob::StereoBuffer {}, 0), nullptr);
    root.appendChild (audioChild ("Sample", e.sample, (int) e.sample.size()), nullptr);
    root.appendChild (sequenceTree (e, true), nullptr);
    return root;
}

// prepare and applyParameters both run under engineLock. seedBlobs uses 1000 Hz and one second.
std::unique_ptr<TapeProcessor> makeSmallProcessor (double rate, double tapeSeconds)
{
    auto processor = std::make_unique<TapeProcessor>();
    const std::lock_guard<std::mutex> lock (processor->engineLock);
    processor->engine.prepare (rate, tapeSeconds);
    processor->applyParameters();
    return processor;
}

void fillWorkstation (TapeProcessor& p, int trackFrames, int sampleFrames, int kitFrames)
{
    const std::lock_guard<std::mutex> lock (p.engineLock);
    auto& e = p.engine;
    for (int t = 0; t < 4; ++t)
    {
        auto& track = e.tracks[(size_t) t];
        // Track frames are capped at capacity, and tracks are only ever grown, never shrunk.
        const auto frames = (size_t) std::min (trackFrames, e.capacity);
        if (track.size() < frames)
            track.resize (frames);
        for (size_t i = 0; i < frames; ++i)
        {
            track.left[i] = 0.5f * std::sin (0.01f * (float) i * (float) (t + 1));
            // The right channel is a ramp from -1 upward. With 500 frames, frame 250 is exactly 0.
            // The left sine's rate scales with the track number.
            track.right[i] = -1.0f + 2.0f * (float) i / (float) frames;
        }
        e.trackLength[(size_t) t] = (int) frames;
    }

    e.sample.resize ((size_t) sampleFrames);
    for (size_t i = 0; i < (size_t) sampleFrames; ++i)
    {
        e.sample.left[i] = 0.25f * std::sin (0.05f * (float) i);
        e.sample.right[i] = 0.25f * std::cos (0.05f * (float) i);
    }

    e.kit.resize ((size_t) kitFrames);
    for (size_t i = 0; i < (size_t) kitFrames; ++i)
    {
        e.kit.left[i] = (float) (i % 8) / 8.0f;
        e.kit.right[i] = -(float) (i % 5) / 5.0f;
    }

    // Touches every third step, 0 to 126, so 43 steps. Note 30 + s % 90 gives 30 at step 0, 33 at
    // step 93 and 66 at step 126. Only even steps are on, and each touched step sets drum lane s %
    // 8.
    for (int s = 0; s < 128; s += 3)
    {
        e.melodyNote[(size_t) s] = 30 + s % 90;
        e.melodyOn[(size_t) s] = (s % 2) == 0;
        e.drumSteps[(size_t) (s % 8)][(size_t) s] = true;
    }
    e.loopStart = 10;
    // Uses the same capacity-capped count as the tracks, so the loop ends where the written audio
    // does.
    e.loopEnd = std::min (trackFrames, e.capacity);
    e.position = 25.5;
    e.armedTrack = 2;
    p.loopBars = 4;
    p.light = true;
    p.projectName = "Reference";
    p.sampleName = "Sine";
    p.kitName = "Numbers";
}

// Builds every blob from one filled processor, so all seeds share the same audio and differ only
// in their one change.
std::vector<Seed> seedBlobs (int trackFrames, int sampleFrames, int kitFrames, int sequenceSteps)
{
    std::vector<Seed> seeds;
    auto p = makeSmallProcessor (1000.0, 1.0);
    fillWorkstation (*p, trackFrames, sampleFrames, kitFrames);
    // Away from the defaults, so that a refused blob whose parameters were taken anyway shows.
    p->setParameter ("tone", 0.9f);
    p->setParameter ("gain2", 0.25f);

    // Steps past `sequenceSteps` are left out (they read back as note 60, off).
    auto trimmed = [sequenceSteps] (juce::ValueTree tree) {
        auto sequence = tree.getChildWithName ("Sequence");
        for (int i = sequence.getNumProperties(); --i >= 0;)
        {
            const auto name = sequence.getPropertyName (i).toString();
            if (name.getTrailingIntValue() >= sequenceSteps)
                sequence.removeProperty (name, nullptr);
        }
        return tree;
    };

    // The sound is framed once, and the same bytes go into slots 1 and 6 and become the "sound"
    // seed. The project therefore carries them as slot data.
    const auto sound = frameTree (trimmed (soundTree (*p)));
    {
        const std::lock_guard<std::mutex> lock (p->engineLock);
        p->slots[1] = { "Lead", sound };
        p->slots[6] = { "Bass", sound };
    }

    const auto project = trimmed (projectTree (*p));
    seeds.push_back ({ "project", frameTree (project), true, false });
    seeds.push_back ({ "sound", sound, true, true });

    auto mutated = [&] (const juce::String& name, bool restores, auto&& change) {
        // createCopy makes a deep copy, so each change starts from the untouched project and none
        // leaks into the next seed.
        auto copy = project.createCopy();
        change (copy);
        seeds.push_back ({ name, frameTree (copy), restores, false });
    };

    mutated ("version 2", true, [] (juce::ValueTree& t) { t.setProperty ("version", 2, nullptr); });
    mutated ("version 4", false, [] (juce::ValueTree& t) { t.setProperty ("version", 4, nullptr); });
    mutated ("no sequence", false, [] (juce::ValueTree& t) { t.removeChild (t.getChildWithName ("Sequence"), nullptr); });
    mutated ("no kit", true, [] (juce::ValueTree& t) { t.removeChild (t.getChildWithName ("DrumKit"), nullptr); });
    mutated ("track sample NaN", false, [] (juce::ValueTree& t) {
        std::vector<float> l { 0.0f, std::nanf ("") }, r { 0.0f, 0.0f };
        // copyPropertiesFrom replaces all of Track1's properties, so the track becomes two frames
        // long with a NaN as its second left sample.
        t.getChildWithName ("Track1").copyPropertiesFrom (audioChild ("Track1", l, r), nullptr);
    });
    // With the default 300, "frames" reads 299 while L and R still hold 300 floats (1200 bytes).
    mutated ("frames disagree", false, [=] (juce::ValueTree& t) { t.getChildWithName ("Sample").setProperty ("frames", sampleFrames - 1, nullptr); });
    mutated ("slot holds project", false, [&] (juce::ValueTree& t) {
        // Puts a whole framed project into the first stored slot's data, where a sound is
        // expected.
        t.getChildWithName ("Slots").getChild (0).setProperty ("data", frameTree (project), nullptr);
    });

    auto damaged = frameTree (project);
    // Flips bit 4 of byte 200, which lies past the 48-byte header, so the digest no longer matches
    // the payload.
    static_cast<char*> (damaged.getData())[200] ^= 0x10;
    seeds.push_back ({ "flipped byte", damaged, false, false });

    // Keeps 47 bytes, one short of a full header.
    juce::MemoryBlock truncated (frameTree (project).getData(), 47);
    seeds.push_back ({ "47 bytes", truncated, false, false });
    return seeds;
}

} // namespace state_trees
