// Sounds (the sample and the sound-shaping parameters, without the tape), the eight patch
// slots that carry them inside the project, and the drum kit.
//
// A sound is checked and decoded without the lock; only the hand-over of the sample buffer,
// the names and the status happens under engineLock.
#include "processor/TapeProcessor.h"
#include "storage/StateFormat.h"

#include <algorithm>
#include <cmath>

namespace
{
// Built from the first processor passed and reused by every later call, whatever processor that
// call names; the function-local static is initialised once even with concurrent callers.
const state_format::ParameterTable& tableOf (const TapeProcessor& processor)
{
    static const auto table = state_format::makeParameterTable (processor);
    return table;
}

// Scales a frame count by the rate ratio, truncating: ratio 2.0 over 1000 frames gives 2000. A
// non-positive or NaN product gives 0, and anything at or above INT_MAX saturates.
int scaled (double ratio, double frames) noexcept
{
    const auto x = ratio * frames;
    if (! (x > 0.0))
        return 0;
    return x >= 2147483647.0 ? 2147483647 : static_cast<int> (x);
}

bool finiteAndBounded (const std::vector<float>& samples) noexcept
{
    bool ok = true;
    // Every sample is visited; a NaN or infinity makes the compare false and clears ok for good.
    for (auto x : samples)
        ok &= std::abs (x) <= state_format::maxAudioValue; // false for NaN and inf
    return ok;
}
} // namespace

// Decides which parameters a sound carries: an id starting with one of these prefixes, or equal to
// one of the listed names, stays with the workstation, and every other id belongs to the sound.
bool TapeProcessor::isSoundParameter (const juce::String& id)
{
    for (const char* prefix : { "drum", "gain", "pan", "mute", "solo", "seq", "eq" })
        if (id.startsWith (prefix))
            return false;
    for (const char* workstation : { "tempo", "speed", "swing", "master", "monitor", "sequence", "drumSequence",
                                     "hostSync", "scale", "root", "compressor" })
        if (id == workstation)
            return false;
    return true;
}

bool TapeProcessor::validSlot (const juce::MemoryBlock& bytes)
{
    return state_format::validSlot (bytes.getData(), bytes.getSize());
}

void TapeProcessor::captureSound (juce::MemoryBlock& out)
{
    writeState (out, true);
}

juce::Result TapeProcessor::loadSoundData (const juce::MemoryBlock& bytes)
{
    // The rate is read under the lock, and the lock is released before the slow checks and
    // decoding.
    double rate = 0.0;
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        if (! engine.isPrepared())
            return juce::Result::fail ("Start audio first");
        rate = engine.sampleRate;
    }

    // validSlot checks the sound's own shape (empty tracks, no filled slots or kit, a valid
    // sample) plus its digest and floats; readProject then runs the full project checks to fill
    // contents.
    if (! validSlot (bytes))
        return juce::Result::fail ("Invalid sound; current tape preserved");

    // The trial restore: the full project checks, then the sample at this engine's rate.
    const auto& table = tableOf (*this);
    state_format::Contents contents;
    if (! state_format::readProject (bytes.getData(), bytes.getSize(), table, contents))
        return juce::Result::fail ("Invalid sound settings");

    // contents.rate passed rateValid, so it isn't zero. For example, a 24000 Hz sound on a 48000
    // Hz engine gives ratio 2, and 1000 stored frames decode to 2000, capped at the engine's
    // sample limit.
    const auto ratio = rate / contents.rate;
    auto sample = state_format::decodeAudio (
        contents.sample, ratio,
        (std::size_t) std::min (scaled (ratio, contents.sample.frames), state_format::frameLimit (rate, state_format::sampleSeconds)));

    // Host-notified changes call listeners back, so they happen before the lock is taken.
    for (std::size_t i = 0; i < table.entries.size(); ++i)
    {
        const auto& entry = table.entries[i];
        // Only sound parameters change; those the blob didn't store fall back to their defaults
        // rather than keeping their current values.
        if (isSoundParameter (entry.id))
            setParameter (entry.id, contents.parameterStored[i] ? contents.parameterValues[i] : entry.defaultValue);
    }

    {
        const std::lock_guard<std::mutex> lock (engineLock);
        // The sample, name and parameters change together under one lock, after engine.panic().
        engine.panic();
        std::swap (engine.sample, sample); // the old sample is freed after the lock
        sampleName = contents.sampleName;
        applyParameters();
        ++workstationGeneration;
        statusText = "Sound recalled. Vuda preserved.";
        publishDisplay (true);
    }
    return juce::Result::ok();
}

juce::Result TapeProcessor::saveSound (const juce::File& file)
{
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        if (! engine.isPrepared())
            return juce::Result::fail ("Start audio first");
    }

    // Captured outside the lock; the lock is taken again only to set the status.
    juce::MemoryBlock blob;
    captureSound (blob);
    if (! state_format::writeFileReplacing (file, blob.getData(), blob.getSize()))
        return juce::Result::fail ("Could not save sound");

    const std::lock_guard<std::mutex> lock (engineLock);
    statusText = "Sound saved with sample";
    return juce::Result::ok();
}

juce::Result TapeProcessor::loadSound (const juce::File& file)
{
    // Every failure to open or read gives the same size message.
    const auto tooLarge = juce::Result::fail ("Choose a sound under64MB");

    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return tooLarge;
    const auto length = in.getTotalLength();
    // getTotalLength is negative when unknown; anything over maxSoundBytes is refused before any
    // allocation.
    if (length < 0 || (std::uint64_t) length > state_format::maxSoundBytes)
        return tooLarge;

    juce::MemoryBlock bytes ((std::size_t) length, false);
    // A zero-length file reads nothing and is passed on to loadSoundData, whose header check
    // refuses it.
    if (length > 0 && in.read (bytes.getData(), (int) length) != (int) length)
        return tooLarge;

    return loadSoundData (bytes);
}

juce::Result TapeProcessor::storeSlot (int index, const juce::String& name)
{
    const auto refused = juce::Result::fail ("Start audio and choose a slot");
    // Index and readiness are checked before capturing; the readiness check releases its lock, so
    // the capture runs unlocked.
    if (index < 0 || index >= (int) slots.size())
        return refused;
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        if (! engine.isPrepared())
            return refused;
    }

    juce::MemoryBlock blob;
    captureSound (blob);

    // The name is trimmed and then cut to maxNameLength characters; a blank name gets a default.
    auto slotName = name.trim().substring (0, state_format::maxNameLength);
    if (slotName.isEmpty())
        slotName = "QOB Sound";

    {
        const std::lock_guard<std::mutex> lock (engineLock);
        auto& slot = slots[(std::size_t) index];
        slot.name = slotName;
        slot.data.swapWith (blob); // the old data is freed after the lock
        activeSlot = index;
        statusText = "Stored sound in slot " + juce::String (index + 1);
    }
    return juce::Result::ok();
}

juce::Result TapeProcessor::recallSlot (int index)
{
    juce::MemoryBlock data;
    juce::String name;
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        if (index < 0 || index >= (int) slots.size() || slots[(std::size_t) index].data.isEmpty())
            return juce::Result::fail ("Empty slot. Store a sound here first.");
        // Copies the slot under the lock, so the load works on its own bytes even if storeSlot
        // replaces the slot meanwhile.
        data = slots[(std::size_t) index].data;
        name = slots[(std::size_t) index].name;
    }

    const auto result = loadSoundData (data);
    if (result.failed())
        return result;

    const std::lock_guard<std::mutex> lock (engineLock);
    // activeSlot changes only after a successful load.
    activeSlot = index;
    statusText = "Recalled slot " + juce::String (index + 1) + " / " + name;
    return juce::Result::ok();
}

juce::Result TapeProcessor::installDrumKit (qob::StereoBuffer kit, const juce::String& name)
{
    double rate = 0.0;
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        // The engine isn't required to be prepared here; at a rate of 0, frameLimit gives 0 and
        // every kit fails the frame check.
        rate = engine.sampleRate;
    }

    const auto frames = kit.left.size();
    // A kit needs at least 16 frames, equal channels, a frame count divisible by 8, no more than
    // kitSeconds at the current rate, and a name within maxNameLength.
    if (frames < 16 || kit.right.size() != frames || frames % 8 != 0
        || frames > (std::size_t) state_format::frameLimit (rate, state_format::kitSeconds)
        || name.length() > state_format::maxNameLength)
        return juce::Result::fail ("Invalid drum kit");

    if (! finiteAndBounded (kit.left) || ! finiteAndBounded (kit.right))
        return juce::Result::fail ("Invalid drum kit audio");

    // Host-notified, so set before the lock; the pads play the new slices from the swap on.
    setParameter ("drumMode", 2.0f);
    setParameter ("drumPitch", 0.0f);
    setParameter ("drumGain", 0.7f);

    {
        const std::lock_guard<std::mutex> lock (engineLock);
        // Pads are stopped before the swap, so none keeps playing slices of the old kit.
        for (auto& pad : engine.pads)
            pad.active = false;
        std::swap (engine.kit, kit); // the old kit is freed after the lock
        kitName = name;
        applyParameters();
        ++workstationGeneration;
        statusText = "Factory Drums loaded / eight pads ready. Vuda preserved.";
        publishDisplay (false);
    }
    return juce::Result::ok();
}
