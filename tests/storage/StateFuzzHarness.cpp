/*
 * Replays one fuzzer input against a single long-lived processor and reports the first broken rule
 * as text, or an empty string when every rule holds. run frames the input through blobOf, passes
 * it through the sound check when asked, and then restores it. A refused blob is compared with the
 * generation, the status text and, on every fullCompareEvery-th input, the saved state taken
 * beforehand. An accepted blob must also pass readProject and consistent, and on every
 * roundTripEvery-th acceptance it must survive a save, restore, save round trip judged by
 * sameInstrument. Each accepted input is then undone by restoring start, the state the constructor
 * saved, so every input meets the same instrument.
 */
#include "storage/StateFuzzHarness.h"
#include "storage/StateTrees.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace state_fuzz
{

namespace
{
bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    // The size test comes first, and the size-zero shortcut keeps memcmp away from the data
    // pointers of empty blocks.
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

bool sameAudio (const state_format::AudioView& a, const state_format::AudioView& b)
{
    // Each channel holds one 4-byte float per frame, so 100 frames compare 400 bytes per channel.
    // The frame test runs first, so the byte count only applies when both views have the same
    // length.
    const auto bytes = (std::size_t) a.frames * 4;
    return a.frames == b.frames
        && (bytes == 0 || (std::memcmp (a.left, b.left, bytes) == 0 && std::memcmp (a.right, b.right, bytes) == 0));
}

// Two saved states hold the same instrument. Parameter values may differ by a rounding: JUCE
// sets a restored value through its normalised form, so what it keeps depends on the value it
// had before.
bool sameInstrument (const juce::MemoryBlock& a, const juce::MemoryBlock& b, const state_format::ParameterTable& table)
{
    // Identical bytes settle the question at once. The field-by-field parse below runs only when
    // some byte differs, for instance in a parameter value that was rounded differently.
    if (sameBytes (a, b))
        return true;

    // If either blob fails to parse, the two count as different instruments.
    state_format::Contents x, y;
    if (! state_format::readProject (a.getData(), a.getSize(), table, x)
        || ! state_format::readProject (b.getData(), b.getSize(), table, y))
        return false;

    // Every field except parameter values, audio and slot contents must match exactly. The slot
    // count is checked here so that the slot loop below can index both sides.
    if (x.version != y.version || x.rate != y.rate || x.loopStart != y.loopStart || x.loopEnd != y.loopEnd
        || x.position != y.position || x.armed != y.armed || x.bars != y.bars || x.activeSlot != y.activeSlot
        || x.light != y.light || x.name != y.name || x.sampleName != y.sampleName || x.kitName != y.kitName
        || x.hasKit != y.hasKit || x.melodyNote != y.melodyNote || x.melodyOn != y.melodyOn || x.drumSteps != y.drumSteps
        || x.parameterStored != y.parameterStored || x.slots.size() != y.slots.size())
        return false;

    for (std::size_t i = 0; i < table.entries.size(); ++i)
    {
        const auto& entry = table.entries[i];
        // The tolerance scales with the parameter's range and is floored at a range of 1. A range
        // from 0 to 240 allows 2.4e-4; a range from 0 to 1 allows 1e-6.
        const auto tolerance = 1.0e-6f * std::max (1.0f, entry.end - entry.start);
        if (std::abs (x.parameterValues[i] - y.parameterValues[i]) > tolerance)
            return false;
    }

    // Audio is compared bit for bit, with no tolerance.
    for (std::size_t t = 0; t < x.tracks.size(); ++t)
        if (! sameAudio (x.tracks[t], y.tracks[t]))
            return false;
    if (! sameAudio (x.sample, y.sample) || ! sameAudio (x.kit, y.kit))
        return false;

    for (std::size_t i = 0; i < x.slots.size(); ++i)
    {
        const auto& s = x.slots[i];
        const auto& t = y.slots[i];
        // Index, name and size are all checked before memcmp, so it reads s.size bytes only once
        // both slots are known to have that size.
        if (s.index != t.index || s.name != t.name || s.size != t.size || std::memcmp (s.data, t.data, s.size) != 0)
            return false;
    }
    return true;
}

bool audioSound (const std::vector<float>& samples, std::size_t frames)
{
    // A buffer shorter than the claimed frame count fails instead of being read past its end.
    if (frames > samples.size())
        return false;
    // The test is written as not (|x| <= max), so a NaN, for which every comparison is false,
    // fails as well as infinity and values over the bound.
    for (std::size_t i = 0; i < frames; ++i)
        if (! (std::abs (samples[i]) <= state_format::maxAudioValue))
            return false;
    return true;
}
} // namespace

// Builds the 1000 Hz, one-second processor and fills its workstation. The table and the start
// state are taken after the fill, so start holds the filled workstation that run returns to after
// each acceptance.
Harness::Harness()
    : processor (state_trees::makeSmallProcessor (1000.0, 1.0))
{
    state_trees::fillWorkstation (*processor, 500, 200, 80);
    table = state_format::makeParameterTable (*processor);
    processor->writeState (start, false);
}

void Harness::blobOf (const std::uint8_t* data, std::size_t size, const std::uint8_t*& blob, std::size_t& blobSize)
{
    // Bit 0 of the first byte chooses the form. run has already returned on an empty input, so
    // data[0] exists and size - 1 cannot wrap.
    if ((data[0] & 1) == 0)
    {
        blob = data + 1;
        blobSize = size - 1;
        return;
    }

    // In the framed form the payload is copied behind a header written for its length, into the
    // reused framed buffer. A 10-byte input gives a header plus 9 payload bytes. blob then points
    // into framed and stays valid until the next call.
    const auto payload = size - 1;
    framed.resize (state_format::headerSize + payload);
    if (payload > 0)
        std::memcpy (framed.data() + state_format::headerSize, data + 1, payload);
    state_format::writeHeader (framed.data(), payload);
    blob = framed.data();
    blobSize = framed.size();
}

// Reads the engine under engineLock, so every check sees the same state. The checks run in the
// order written, and the first broken one returns a short description.
std::string Harness::consistent() const
{
    auto& p = *processor;
    const std::lock_guard<std::mutex> lock (p.engineLock);
    const auto& e = p.engine;

    // The loop must be a non-empty span on the tape: 0 <= loopStart < loopEnd <= capacity.
    if (! (e.loopStart >= 0 && e.loopStart < e.loopEnd && e.loopEnd <= e.capacity))
        return "loop outside the tape";
    // The play head must be finite and inside the half-open span [loopStart, loopEnd).
    if (! (std::isfinite (e.position) && e.position >= e.loopStart && e.position < e.loopEnd))
        return "play head outside the loop";
    for (std::size_t t = 0; t < e.tracks.size(); ++t)
    {
        const auto length = e.trackLength[t];
        // A track's length may not exceed the tape or its own buffer, and both channels must be
        // the same size, so the audio check below can read both channels up to the buffer's size.
        if (length < 0 || length > e.capacity || (std::size_t) length > e.tracks[t].size() || e.tracks[t].left.size() != e.tracks[t].right.size())
            return "track " + std::to_string (t) + " length outside its buffer";
        // The whole buffer is checked, not only the recorded prefix, so stale audio past
        // trackLength also counts.
        if (! audioSound (e.tracks[t].left, e.tracks[t].size()) || ! audioSound (e.tracks[t].right, e.tracks[t].size()))
            return "track " + std::to_string (t) + " holds a sample outside +-32";
    }
    if (e.sample.left.size() != e.sample.right.size() || e.sample.size() > (std::size_t) state_format::frameLimit (e.sampleRate, 30.0))
        return "sample of a bad length";
    if (e.kit.left.size() != e.kit.right.size() || e.kit.size() > (std::size_t) state_format::frameLimit (e.sampleRate, 16.0))
        return "kit of a bad length";
    if (! audioSound (e.sample.left, e.sample.size()) || ! audioSound (e.sample.right, e.sample.size())
        || ! audioSound (e.kit.left, e.kit.size()) || ! audioSound (e.kit.right, e.kit.size()))
        return "sample or kit outside +-32";
    // Armed track must be 0 to 3, active slot 0 to 7, and loop bars 0 to 256.
    if (e.armedTrack < 0 || e.armedTrack > 3 || p.activeSlot < 0 || p.activeSlot > 7 || p.loopBars < 0 || p.loopBars > 256)
        return "armed track, active slot or bars out of range";
    for (auto note : e.melodyNote)
        if (note < 0 || note > 127)
            return "melody note out of range";
    // An empty slot is allowed; a filled slot must pass the same validSlot check that sound mode
    // uses.
    for (const auto& slot : p.slots)
        if (! slot.data.isEmpty() && ! state_format::validSlot (slot.data.getData(), slot.data.getSize()))
            return "a slot holds an invalid sound";
    if (p.kitName.length() > state_format::maxNameLength)
        return "kit name too long";
    return {};
}

std::string Harness::run (const std::uint8_t* data, std::size_t size)
{
    // An empty input has no mode byte and counts as passing.
    if (size == 0)
        return {};
    const std::uint8_t* blob = nullptr;
    std::size_t blobSize = 0;
    blobOf (data, size, blob, blobSize);

    // Sound mode: only what passes the sound check goes on to restore.
    if ((data[0] & 2) != 0)
    {
        // watch brackets only the code under test, so the harness's own allocations fall outside
        // the fuzzer's limit.
        if (watch)
            watch (true);
        // In sound mode a refused sound is a normal outcome, not a fault. Only sounds that pass go
        // on to restore.
        lastAccepted = state_format::validSlot (blob, blobSize);
        if (watch)
            watch (false);
        if (! lastAccepted)
            return {};
    }

    auto& p = *processor;
    // The generation and status text are taken before restore, so a refusal can be shown to have
    // changed neither.
    const auto generation = p.workstationGeneration.load();
    const auto status = p.statusText;
    juce::MemoryBlock before;
    // Counts every input that reaches restore. With fullCompareEvery at 64, the 64th, 128th and so
    // on also save the whole state beforehand; the corpus replay sets it to 1, so every input
    // does.
    const auto compareAll = ++inputs % (std::uint64_t) fullCompareEvery == 0;
    if (compareAll)
        p.writeState (before, false);
    if (watch)
        watch (true);
    const auto restored = p.restore (blob, (int) blobSize);
    if (watch)
        watch (false);
    // Overwrites the sound-check result, so lastAccepted ends as restore's answer.
    lastAccepted = restored;

    if (! restored)
    {
        if (p.workstationGeneration.load() != generation || p.statusText != status)
            return "a refused blob changed the instrument";
        if (compareAll)
        {
            juce::MemoryBlock after;
            p.writeState (after, false);
            if (! sameBytes (after, before))
                return "a refused blob changed the saved state";
        }
        return {};
    }

    state_format::Contents contents;
    // Restore and the pure validator must agree: an accepted blob that readProject refuses is a
    // fault.
    if (! state_format::readProject (blob, blobSize, table, contents))
        return "restore took a blob the validator refuses";
    if (auto fault = consistent(); ! fault.empty())
        return "after an accepted blob: " + fault;

    // Acceptances are counted apart from inputs, so with roundTripEvery at 8 the 8th, 16th and
    // later accepted inputs get the deep checks, however many refusals come between.
    const auto deep = ++acceptances % (std::uint64_t) roundTripEvery == 0;
    if (deep)
    {
        // What was restored saves to a blob that restores to exactly itself.
        juce::MemoryBlock saved, again;
        p.writeState (saved, false);
        state_format::Contents reread;
        if (! state_format::readProject (saved.getData(), saved.getSize(), table, reread))
            return "an accepted blob saved to a blob the validator refuses";
        if (! p.restore (saved.getData(), (int) saved.getSize()))
            return "an accepted blob saved to a blob restore refuses";
        p.writeState (again, false);
        // Comparing the two saves with sameInstrument allows only parameter rounding between them.
        if (! sameInstrument (saved, again, table))
            return "saving, restoring and saving again changed the instrument";
    }

    // Back to the start: the next input meets the same instrument.
    if (! p.restore (start.getData(), (int) start.getSize()))
        return "the starting state no longer restores";
    if (deep)
    {
        juce::MemoryBlock back;
        p.writeState (back, false);
        if (! sameInstrument (back, start, table))
            return "restoring the starting state did not bring it back";
        // start is replaced by the state just saved, so later comparisons use the instrument as it
        // now saves, including any rounding the restore brought.
        start = back;
    }
    return {};
}

std::vector<SeedInput> seedInputs()
{
    std::vector<SeedInput> inputs;
    // Each seed yields up to four inputs: raw and payload form, each plain and, for a valid sound,
    // in sound mode as well.
    for (const auto& seed : state_trees::seedBlobs (24, 12, 8, 4))
    {
        // Sound mode too where the seed is a sound.
        for (char mode : { '\0', '\2' })
        {
            // Mode byte 2 sets bit 1, the sound check. Only seeds marked as valid sounds get it.
            if (mode != 0 && ! seed.validSound)
                continue;
            const juce::String entry = mode != 0 ? ", sound check" : "";

            juce::MemoryBlock raw;
            raw.append (&mode, 1);
            raw.append (seed.blob.getData(), seed.blob.getSize());
            inputs.push_back ({ seed.name + " (raw" + entry + ")", raw, seed.restores });

            // Only a blob longer than its header has a payload. The payload form drops the stored
            // header, so blobOf writes a fresh one.
            if (seed.blob.getSize() > state_format::headerSize)
            {
                const char framed = (char) (mode | 1);
                juce::MemoryBlock payload;
                payload.append (&framed, 1);
                payload.append (static_cast<const char*> (seed.blob.getData()) + state_format::headerSize,
                                seed.blob.getSize() - state_format::headerSize);
                // The fresh header is computed over the payload as it stands. The flipped-byte
                // seed's outcome in payload form therefore no longer follows seed.restores and is
                // left unasserted.
                const auto digestDamaged = seed.name == "flipped byte";
                inputs.push_back ({ seed.name + " (payload" + entry + ")", payload,
                                    digestDamaged ? std::optional<bool>() : std::optional<bool> (seed.restores) });
            }
        }
    }
    return inputs;
}

} // namespace state_fuzz
