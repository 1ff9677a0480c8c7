// The whole instrument as one framed blob: host state, project files and the rate-change
// hand-over of prepareToPlay.
//
// A save holds engineLock only while it copies the live state into the final block; the digest
// and the clean-up of stray samples run after the lock is released. A restore validates the whole
// blob without the lock, fills fresh buffers only where the live ones are too small, and holds the
// lock for one copy into the live buffers (and the swap of the fresh ones).
#include "processor/TapeProcessor.h"
#include "storage/StateFormat.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
using state_format::Writer;

constexpr std::string_view trackNames[state_format::numTracks] = { "Track0", "Track1", "Track2", "Track3" };

std::string_view utf8 (const juce::String& s) noexcept
{
    return { s.toRawUTF8(), s.getNumBytesAsUTF8() };
}

// Names longer than the format allows would make the whole state unreadable; they are cut.
juce::String fitted (const juce::String& s)
{
    return s.length() > state_format::maxNameLength ? s.substring (0, state_format::maxNameLength) : s;
}

std::size_t usable (const qob::StereoBuffer& buffer, std::size_t frames) noexcept
{
    return std::min ({ frames, buffer.left.size(), buffer.right.size() });
}

void writeAudio (Writer& w, std::string_view type, const qob::StereoBuffer& buffer, std::size_t frames) noexcept
{
    w.audioNode (type, buffer.left.data(), buffer.right.data(), usable (buffer, frames), frames);
}

// "n12", "on12", "d3s12": the 1,280 step names of every save, without a formatted print each.
std::string_view stepName (char* buffer, std::string_view prefix, int step) noexcept
{
    auto length = prefix.size();
    std::memcpy (buffer, prefix.data(), length);
    if (step >= 100)
        buffer[length++] = (char) ('0' + step / 100);
    if (step >= 10)
        buffer[length++] = (char) ('0' + step / 10 % 10);
    buffer[length++] = (char) ('0' + step % 10);
    return { buffer, length };
}

void writeSequence (Writer& w, const qob::Engine& engine, bool blank) noexcept
{
    using state_format::numPads;
    using state_format::numSteps;

    constexpr std::string_view drumPrefixes[numPads] = { "d0s", "d1s", "d2s", "d3s", "d4s", "d5s", "d6s", "d7s" };
    w.beginNode ("Sequence", numSteps * (2 + numPads));
    char name[16];
    for (int s = 0; s < numSteps; ++s)
    {
        const auto step = (std::size_t) s;
        w.intProperty (stepName (name, "n", s), blank ? 60 : engine.melodyNote[step]);
        w.boolProperty (stepName (name, "on", s), ! blank && engine.melodyOn[step]);
        for (int d = 0; d < numPads; ++d)
            w.boolProperty (stepName (name, drumPrefixes[d], s), ! blank && engine.drumSteps[(std::size_t) d][step]);
    }
    w.childCount (0);
}

struct Names
{
    juce::String project, sample, kit;
    std::array<juce::String, state_format::numSlots> slots;
};

// The tree in the order the format fixes; the caller holds engineLock.
void writeTree (Writer& w, const TapeProcessor& p, const Names& names, const juce::MemoryBlock& parameterTree, bool sound)
{
    using namespace state_format;
    const auto& e = p.engine;
    const auto rate = e.sampleRate;
    const auto emptyTrack = qob::StereoBuffer {};

    if (sound)
    {
        w.beginNode ("VARIrad", 10);
        w.intProperty ("version", 3);
        w.doubleProperty ("rate", rate);
        w.intProperty ("loopStart", 0);
        w.intProperty ("loopEnd", frameLimit (rate, kitSeconds));
        w.intProperty ("position", 0);
        w.intProperty ("armed", 0);
        w.intProperty ("bars", 8);
        w.textProperty ("name", "QOB Sound");
        w.textProperty ("sampleName", utf8 (names.sample));
        w.boolProperty ("light", p.light);

        w.childCount (7);
        w.raw (parameterTree.getData(), parameterTree.getSize());
        for (auto type : trackNames)
            writeAudio (w, type, emptyTrack, 0);
        writeAudio (w, "Sample", e.sample, std::min (e.sample.size(), (std::size_t) frameLimit (rate, sampleSeconds)));
        writeSequence (w, e, true);
        return;
    }

    const auto prepared = e.capacity >= 1;
    w.beginNode ("VARIrad", 12);
    w.intProperty ("version", 3);
    w.intProperty ("activeSlot", p.activeSlot);
    w.doubleProperty ("rate", rate);
    w.intProperty ("loopStart", prepared ? e.loopStart : 0);
    w.intProperty ("loopEnd", prepared ? e.loopEnd : frameLimit (rate, kitSeconds));
    w.doubleProperty ("position", e.position);
    w.intProperty ("armed", e.armedTrack);
    w.intProperty ("bars", p.loopBars);
    w.boolProperty ("light", p.light);
    w.textProperty ("name", utf8 (names.project));
    w.textProperty ("sampleName", utf8 (names.sample));
    w.textProperty ("kitName", utf8 (names.kit));

    int usedSlots = 0;
    for (const auto& slot : p.slots)
        usedSlots += slot.data.isEmpty() ? 0 : 1;

    w.childCount (9);
    w.raw (parameterTree.getData(), parameterTree.getSize());

    const auto trackLimit = prepared ? std::min (e.capacity, frameLimit (rate, trackSeconds)) : 0;
    for (int t = 0; t < numTracks; ++t)
    {
        const auto used = std::clamp (e.trackLength[(std::size_t) t], 0, trackLimit);
        writeAudio (w, trackNames[t], e.tracks[(std::size_t) t], (std::size_t) used);
    }
    writeAudio (w, "Sample", e.sample, std::min (e.sample.size(), (std::size_t) frameLimit (rate, sampleSeconds)));
    writeAudio (w, "DrumKit", e.kit, std::min (e.kit.size(), (std::size_t) frameLimit (rate, kitSeconds)));
    writeSequence (w, e, false);

    w.beginNode ("Slots", 0);
    w.childCount (usedSlots);
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& slot = p.slots[(std::size_t) i];
        if (slot.data.isEmpty())
            continue;
        w.beginNode ("Slot", 3);
        w.intProperty ("index", i);
        w.textProperty ("name", utf8 (names.slots[(std::size_t) i]));
        w.binaryProperty ("data", slot.data.getData(), slot.data.getSize());
        w.childCount (0);
    }
}

int scaled (double ratio, double frames) noexcept
{
    const auto x = ratio * frames;
    if (! (x > 0.0))
        return 0;
    return x >= 2147483647.0 ? 2147483647 : static_cast<int> (x);
}

const state_format::ParameterTable& tableOf (const TapeProcessor& processor)
{
    // Every instance has the same layout.
    static const auto table = state_format::makeParameterTable (processor);
    return table;
}

// Where each stored buffer goes. A live buffer that is large enough is written in place under
// the lock: no fresh memory to fault in, nothing to free, and the audio thread waits no longer
// than the copy. Otherwise, and whenever the audio must be resampled, a fresh buffer is filled
// before the lock and only swapped in.
struct Plan
{
    double rate = 0.0;
    int capacity = 0;
    std::array<int, state_format::numTracks> trackFrames {};
    std::array<std::size_t, state_format::numTracks> trackSizes {}; // a restore never shortens a track buffer
    std::array<bool, state_format::numTracks> trackInPlace {};
    std::size_t sampleFrames = 0, kitFrames = 0;
    bool sampleInPlace = false, kitInPlace = false;
    std::array<bool, state_format::numSlots> slotInPlace {};

    bool operator== (const Plan& other) const noexcept
    {
        return rate == other.rate && capacity == other.capacity && trackFrames == other.trackFrames
            && trackSizes == other.trackSizes && trackInPlace == other.trackInPlace && sampleFrames == other.sampleFrames && kitFrames == other.kitFrames
            && sampleInPlace == other.sampleInPlace && kitInPlace == other.kitInPlace && slotInPlace == other.slotInPlace;
    }
    bool operator!= (const Plan& other) const noexcept { return ! (*this == other); }
};

bool holds (const qob::StereoBuffer& buffer, std::size_t frames) noexcept
{
    return buffer.left.size() >= frames && buffer.right.size() >= frames;
}

// The sample and the kit take exactly the stored length, so only a buffer of that very length
// is reused; an empty one is released rather than kept at its old capacity.
bool sameLength (const qob::StereoBuffer& buffer, std::size_t frames) noexcept
{
    return frames > 0 && buffer.left.size() == frames && buffer.right.size() == frames;
}

// The plan for the live state as it is now; the caller holds engineLock.
Plan planFor (const TapeProcessor& p, const state_format::Contents& c,
              const std::array<const state_format::SlotView*, state_format::numSlots>& storedSlots)
{
    using namespace state_format;
    const auto& e = p.engine;
    Plan plan;
    plan.rate = e.sampleRate;
    plan.capacity = e.capacity;
    const auto ratio = plan.rate / c.rate;
    const auto copies = ratio == 1.0; // resampling is slower than a copy: never under the lock

    for (std::size_t t = 0; t < (std::size_t) numTracks; ++t)
    {
        const auto frames = std::min (scaled (ratio, c.tracks[t].frames), plan.capacity);
        plan.trackFrames[t] = frames;
        plan.trackSizes[t] = std::max ((std::size_t) frames, std::min (e.tracks[t].left.size(), e.tracks[t].right.size()));
        plan.trackInPlace[t] = copies && holds (e.tracks[t], (std::size_t) frames);
    }

    plan.sampleFrames = (std::size_t) std::min (scaled (ratio, c.sample.frames), frameLimit (plan.rate, sampleSeconds));
    plan.sampleInPlace = copies && sameLength (e.sample, plan.sampleFrames);
    plan.kitFrames = c.hasKit ? (std::size_t) std::min (scaled (ratio, c.kit.frames), frameLimit (plan.rate, kitSeconds)) : 0;
    plan.kitInPlace = copies && sameLength (e.kit, plan.kitFrames);

    for (std::size_t i = 0; i < (std::size_t) numSlots; ++i)
    {
        const auto size = storedSlots[i] != nullptr ? storedSlots[i]->size : 0;
        plan.slotInPlace[i] = p.slots[i].data.getSize() == size;
    }
    return plan;
}

// The buffers the plan could not write in place, filled before the lock.
struct Fresh
{
    std::array<qob::StereoBuffer, state_format::numTracks> tracks;
    qob::StereoBuffer sample, kit;
    std::array<juce::MemoryBlock, state_format::numSlots> slots;
};

void fill (Fresh& fresh, const Plan& plan, const state_format::Contents& c,
           const std::array<const state_format::SlotView*, state_format::numSlots>& storedSlots)
{
    using state_format::decodeAudio;
    const auto ratio = plan.rate / c.rate;
    for (std::size_t t = 0; t < fresh.tracks.size(); ++t)
        if (! plan.trackInPlace[t])
            fresh.tracks[t] = decodeAudio (c.tracks[t], ratio, (std::size_t) plan.trackFrames[t], plan.trackSizes[t]);
    if (! plan.sampleInPlace)
        fresh.sample = decodeAudio (c.sample, ratio, plan.sampleFrames);
    if (! plan.kitInPlace)
        fresh.kit = decodeAudio (c.kit, ratio, plan.kitFrames);
    for (std::size_t i = 0; i < fresh.slots.size(); ++i)
        if (! plan.slotInPlace[i] && storedSlots[i] != nullptr)
            fresh.slots[i].replaceAll (storedSlots[i]->data, storedSlots[i]->size);
}

// The writes into live buffers that the lock is held for, shared out over a few threads: the
// audio thread goes without the lock meanwhile, so they take no longer than memory needs.
class LiveWrites
{
public:
    // Room for every piece the plan writes in place, so that nothing is allocated under the lock.
    LiveWrites (const Plan& plan, const std::array<const state_format::SlotView*, state_format::numSlots>& storedSlots)
    {
        auto pieces = [] (std::size_t count, std::size_t size) { return (count + size - 1) / size; };
        std::size_t needed = 0;
        for (std::size_t t = 0; t < plan.trackInPlace.size(); ++t)
            if (plan.trackInPlace[t])
                needed += 2 * (pieces ((std::size_t) plan.trackFrames[t], piece)
                               + pieces (plan.trackSizes[t] - (std::size_t) plan.trackFrames[t], piece));
        needed += plan.sampleInPlace ? 2 * pieces (plan.sampleFrames, piece) : 0;
        needed += plan.kitInPlace ? 2 * pieces (plan.kitFrames, piece) : 0;
        for (std::size_t i = 0; i < storedSlots.size(); ++i)
            if (plan.slotInPlace[i] && storedSlots[i] != nullptr)
                needed += pieces (storedSlots[i]->size, 4 * piece);
        jobs.reserve (needed);
    }

    // The first `frames` stored frames of a channel over the start of a live one that holds
    // them, and the rest of it silenced.
    void channel (const std::uint8_t* stored, std::vector<float>& live, std::size_t frames)
    {
        for (std::size_t done = 0; done < frames; done += piece)
            add ({ stored + 4 * done, live.data() + done, std::min (piece, frames - done), Job::floats });
        for (auto done = frames; done < live.size(); done += piece)
            add ({ nullptr, live.data() + done, std::min (piece, live.size() - done), Job::silence });
    }

    void audio (const state_format::AudioView& stored, qob::StereoBuffer& live, std::size_t frames)
    {
        channel (stored.left, live.left, frames);
        channel (stored.right, live.right, frames);
    }

    void bytes (void* destination, const void* source, std::size_t size)
    {
        for (std::size_t done = 0; done < size; done += 4 * piece)
            add ({ static_cast<const std::uint8_t*> (source) + done, static_cast<std::uint8_t*> (destination) + done,
                   std::min (4 * piece, size - done), Job::bytes });
    }

    void run() noexcept
    {
        std::atomic<std::size_t> next { 0 };
        auto work = [this, &next] {
            for (auto i = next++; i < jobs.size(); i = next++)
                jobs[i].run();
        };

        // Small restores are done before a thread would have started.
        std::array<std::thread, 3> helpers;
        if (total >= (16u << 20))
        {
            const auto cores = std::max (std::thread::hardware_concurrency(), 1u);
            for (std::size_t h = 0; h < helpers.size() && h + 1 < cores; ++h)
            {
                try
                {
                    helpers[h] = std::thread (work);
                }
                catch (...)
                {
                    break; // the threads there are (at least this one) share the work
                }
            }
        }
        work();
        for (auto& helper : helpers)
            if (helper.joinable())
                helper.join();
        jobs.clear();
        total = 0;
    }

private:
    static constexpr std::size_t piece = 1u << 19; // frames (2 MB of floats)

    struct Job
    {
        const std::uint8_t* source;
        void* destination;
        std::size_t count; // frames, or bytes for `bytes`
        enum Kind { floats, silence, bytes } kind;

        void run() const noexcept
        {
            auto* samples = static_cast<float*> (destination);
            switch (kind)
            {
                case floats: state_format::decodeChannel (source, (int) count, 1.0, samples, count); break;
                case silence: std::fill (samples, samples + count, 0.0f); break;
                case bytes: std::memcpy (destination, source, count); break;
            }
        }
    };

    std::vector<Job> jobs;
    std::size_t total = 0;

    void add (const Job& job)
    {
        jobs.push_back (job);
        total += job.kind == Job::bytes ? job.count : 4 * job.count;
    }
};

// The current parameter tree with every value at its default, then the stored values on top.
juce::ValueTree restoredParameters (juce::AudioProcessorValueTreeState& parameters, const state_format::ParameterTable& table,
                               const state_format::Contents& c)
{
    auto tree = parameters.copyState();
    for (auto entry : tree)
    {
        if (! entry.hasType ("PARAM"))
            continue;
        const auto index = table.find (entry.getProperty ("id").toString().toStdString());
        if (index < 0)
            continue;
        const auto i = (std::size_t) index;
        entry.setProperty ("value", c.parameterStored[i] ? c.parameterValues[i] : table.entries[i].defaultValue, nullptr);
    }
    return tree;
}

juce::Result filesNeedAudio()
{
    return juce::Result::fail ("Start audio in the host before using files.");
}
} // namespace

//==============================================================================
void TapeProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        // Before audio starts the instrument has no tape of its own: a state the host handed over
        // meanwhile is still the whole of it and goes back unchanged, not replaced by defaults.
        if (! engine.isPrepared() && ! pendingState.isEmpty())
        {
            destData = pendingState;
            return;
        }
    }
    writeState (destData, false);
}

void TapeProcessor::writeState (juce::MemoryBlock& out, bool soundOnly)
{
    out.reset();

    // The parameter tree takes the parameter state's own lock; it is serialised before ours.
    juce::MemoryBlock parameterBytes;
    {
        juce::MemoryOutputStream stream (parameterBytes, false);
        parameters.copyState().writeToStream (stream);
    }

    auto namesNow = [this] {
        Names names { fitted (projectName), sampleName, fitted (kitName), {} };
        for (std::size_t i = 0; i < slots.size(); ++i)
            names.slots[i] = fitted (slots[i].name);
        return names;
    };

    // The block is sized and its pages touched before the lock: faulting in fresh memory costs
    // more than the copy itself, and the audio thread is silent for as long as the lock is held.
    // Should the state change size in between, it is measured again under the lock.
    std::size_t expected = 0;
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        Writer counter;
        writeTree (counter, *this, namesNow(), parameterBytes, soundOnly);
        expected = counter.size();
    }
    out.setSize (state_format::headerSize + expected, false);
    out.fillWith (0); // a calloc'ed block would still fault its pages in under the lock

    Writer writer;
    std::uint8_t* blob = nullptr;
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        const auto names = namesNow();
        Writer counter;
        writeTree (counter, *this, names, parameterBytes, soundOnly);
        if (counter.size() != expected)
            out.setSize (state_format::headerSize + counter.size(), false);

        blob = static_cast<std::uint8_t*> (out.getData());
        writer = Writer (blob + state_format::headerSize);
        writeTree (writer, *this, names, parameterBytes, soundOnly);
        jassert (writer.size() == counter.size());
    }

    state_format::sanitise (blob + state_format::headerSize, writer);
    state_format::writeHeader (blob, writer.size());
}

bool TapeProcessor::restore (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 0)
        return false;

    // Everything is checked before anything changes. The pass over a large blob (its digest and
    // every stored float) runs alongside the slots' own digests and the filling of fresh
    // buffers, which touch nothing live; the contents point into the blob.
    const auto size = (std::size_t) sizeInBytes;
    const auto& table = tableOf (*this);
    state_format::Contents contents;
    state_format::Deferred deferred;
    if (! state_format::readPayload (data, size, table, contents, deferred))
        return false;
    state_format::PayloadCheck pass (data, size, std::move (deferred.floats));
    if (! state_format::nestedDigestsMatch (deferred))
        return false;

    std::array<const state_format::SlotView*, state_format::numSlots> storedSlots {};
    for (const auto& slot : contents.slots)
        storedSlots[(std::size_t) slot.index] = &slot;

    bool parametersReplaced = false;
    for (;;)
    {
        Plan plan;
        {
            const std::lock_guard<std::mutex> lock (engineLock);
            if (! engine.isPrepared())
                return false;
            plan = planFor (*this, contents, storedSlots);
        }

        Fresh fresh;
        fill (fresh, plan, contents, storedSlots);

        if (! pass.passed())
            return false;

        // Parameter listeners (host, editor attachments) are called back from here, so this is
        // done before taking the lock rather than inside it.
        if (! parametersReplaced)
        {
            parameters.replaceState (restoredParameters (parameters, table, contents));
            parametersReplaced = true;
        }

        // Replaced buffers land in these (and in `fresh`) and are freed after the lock.
        qob::StereoBuffer oldClipboard, oldUndo;
        LiveWrites writes (plan, storedSlots);
        {
            const std::lock_guard<std::mutex> lock (engineLock);
            if (! engine.isPrepared() || planFor (*this, contents, storedSlots) != plan)
                continue; // re-prepared or resized meanwhile: plan again

            const auto ratio = plan.rate / contents.rate;
            for (std::size_t t = 0; t < engine.tracks.size(); ++t)
            {
                if (plan.trackInPlace[t])
                    writes.audio (contents.tracks[t], engine.tracks[t], (std::size_t) plan.trackFrames[t]);
                else
                    std::swap (engine.tracks[t], fresh.tracks[t]);
                engine.trackLength[t] = plan.trackFrames[t];
            }

            auto place = [&writes] (const state_format::AudioView& stored, qob::StereoBuffer& live,
                                    qob::StereoBuffer& replacement, bool inPlace, std::size_t frames) {
                if (inPlace)
                    writes.audio (stored, live, frames);
                else
                    std::swap (live, replacement);
            };
            place (contents.sample, engine.sample, fresh.sample, plan.sampleInPlace, plan.sampleFrames);
            place (contents.kit, engine.kit, fresh.kit, plan.kitInPlace, plan.kitFrames);
            kitName = contents.kitName;

            for (std::size_t i = 0; i < slots.size(); ++i)
            {
                auto& slot = slots[i];
                const auto* stored = storedSlots[i];
                slot.name = stored != nullptr ? stored->name : juce::String();
                if (! plan.slotInPlace[i])
                    slot.data.swapWith (fresh.slots[i]);
                else if (stored != nullptr && stored->size > 0)
                    writes.bytes (slot.data.getData(), stored->data, stored->size);
            }
            activeSlot = contents.activeSlot;
            writes.run();

            engine.loopStart = std::clamp (scaled (ratio, contents.loopStart), 0, plan.capacity - 1);
            const auto end = scaled (ratio, contents.loopEnd);
            engine.loopEnd = end <= engine.loopStart ? engine.loopStart + 1 : std::min (end, plan.capacity);
            const auto position = ratio * contents.position;
            engine.position = std::isfinite (position)
                                  ? std::clamp (position, (double) engine.loopStart, (double) (engine.loopEnd - 1))
                                  : (double) engine.loopStart;

            engine.armedTrack = contents.armed;
            loopBars = contents.bars;
            light = contents.light;
            projectName = contents.name;
            sampleName = contents.sampleName;

            engine.melodyNote = contents.melodyNote;
            engine.melodyOn = contents.melodyOn;
            engine.drumSteps = contents.drumSteps;

            engine.playing = false;
            engine.recording = false;
            engine.panic();
            engine.undoTarget = -1;
            engine.undoLength = 0;
            std::swap (engine.undoBuffer, oldUndo);
            std::swap (engine.clipboard, oldClipboard);
            engine.selectionStart = 0;
            engine.selectionEnd = 0;

            applyParameters();
            ++workstationGeneration;
            statusText = "Project restored. Press Play.";
            publishDisplay (true);
        }
        return true;
    }
}

juce::Result TapeProcessor::saveProject (const juce::File& file)
{
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        if (! engine.isPrepared())
            return filesNeedAudio();
    }

    juce::MemoryBlock blob;
    getStateInformation (blob);
    if ((std::uint64_t) blob.getSize() > state_format::maxProjectBytes)
        return juce::Result::fail ("Project exceeds 1.5 GB limit; export stems first");

    if (! state_format::writeFileReplacing (file, blob.getData(), blob.getSize()))
        return juce::Result::fail ("Could not save project");

    const std::lock_guard<std::mutex> lock (engineLock);
    projectName = file.getFileNameWithoutExtension();
    statusText = "Saved " + file.getFileName();
    return juce::Result::ok();
}

juce::Result TapeProcessor::loadProject (const juce::File& file)
{
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        if (! engine.isPrepared())
            return filesNeedAudio();
    }

    const auto damaged = juce::Result::fail ("Invalid or damaged VAR Irad project. Current tape preserved.");
    const auto size = file.getSize();
    if (! file.existsAsFile() || size < 0 || (std::uint64_t) size > state_format::maxProjectBytes)
        return damaged;

    juce::MemoryBlock blob;
    {
        juce::FileInputStream in (file);
        if (in.failedToOpen())
            return damaged;
        const auto length = in.getTotalLength();
        if (length < 0 || (std::uint64_t) length > state_format::maxProjectBytes)
            return damaged;
        blob.setSize ((std::size_t) length, false);
        if (length > 0 && in.read (blob.getData(), (int) length) != (int) length)
            return damaged;
    }

    if (! restore (blob.getData(), (int) blob.getSize()))
        return damaged;

    const std::lock_guard<std::mutex> lock (engineLock);
    projectName = file.getFileNameWithoutExtension();
    return juce::Result::ok();
}
