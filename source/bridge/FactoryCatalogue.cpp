/*
 * Turns an embedded JSON catalogue of the factory library into loadable sounds and an eight-pad
 * drum kit. factoryCatalogue parses the text, and factoryKitEntries picks the drum rows out of it
 * in a fixed pad order. makeFactorySound and makeFactoryKit each build a throwaway TapeProcessor
 * through ScratchProcessor and import audio through it. makeFactorySound then applies a row's
 * params and captures the result as a sound; makeFactoryKit lays eight imported samples into equal
 * slices of one buffer. When a call runs off the message thread, the scratch processor is handed
 * to the message thread to be destroyed.
 */
#include "bridge/FactoryCatalogue.h"

#include "processor/TapeProcessor.h"

#include <algorithm>
#include <cmath>
#include <memory>

// "source" and "fingerprint" name the files of the factory library the bridge serves (its file
// name and SHA-256); the loaders only accept audio the bridge reports with exactly these.
const char* const factoryCatalogueJson = R"json(
[
    { "id": "pocket-kalimba", "name": "POCKET KALIMBA", "asset_id": 43236, "source": "pocket-kalimba.wav",
      "fingerprint": "074dc2d75583fb2599c243dd7eacf234bb5b72730909ea437f08f0ac22530898",
      "duration": 0.7187074829931973, "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 2, "instGain": 0.72, "tone": 0.62, "release": 0.35, "reverb": 0.12, "delay": 0.08 } },
    { "id": "glass-relay", "name": "GLASS RELAY", "asset_id": 51872, "source": "glass-relay.wav",
      "fingerprint": "87f189d410ced4aca94cac4ed3d79cf315e9f39ff5931a948d0667b53d28d0ed",
      "duration": 0.9823809523809524, "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 0, "instGain": 0.65, "tone": 0.75, "release": 0.8, "reverb": 0.2, "delay": 0.14, "feedback": 0.25 } },
    { "id": "glass-shard", "name": "GLASS SHARD", "asset_id": 43234, "source": "glass-shard.wav",
      "fingerprint": "9478fcd2d25f3d41692ed64032d1563ec5c667bc338c675c101d3a1c4a3a6311",
      "duration": 0.8010204081632653, "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 2, "instGain": 0.7, "tone": 0.8, "release": 0.2, "reverb": 0.06, "delay": 0 } },
    { "id": "spring-coil", "name": "SPRING COIL", "asset_id": 48437, "source": "spring-coil.wav",
      "fingerprint": "5358dff7058a7599eca10ebd7c6671ef80df0e46088229e7cb984490ee5db04d",
      "duration": 0.96, "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 2, "instGain": 0.7, "tone": 0.65, "release": 0.28, "reverb": 0.06, "delay": 0.16 } },
    { "id": "tin-satellite", "name": "TIN SATELLITE", "asset_id": 44020, "source": "tin-satellite.wav",
      "fingerprint": "c105146c3ff23d9c91ca80eccbf071ffd1d59131331c7841aeb9d73ca2b6fd18",
      "duration": 1.6582766439909298, "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 2, "instGain": 0.7, "tone": 0.4, "shape": 0.6, "release": 0.45, "reverb": 0.16, "delay": 0.08 } },
    { "id": "wire-pluck", "name": "WIRE PLUCK", "asset_id": 48688, "source": "wire-pluck.wav",
      "fingerprint": "452f387e7fec855b7448274ee219cba8ac391f671b50358ccaf1f730c30cc392",
      "duration": 1.7823809523809524, "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 0, "instGain": 0.7, "tone": 0.65, "release": 0.4, "reverb": 0.12, "delay": 0.18 } },
    { "id": "vapor-sub", "name": "VAPOR SUB", "asset_id": 48714, "source": "vapor-sub.wav",
      "fingerprint": "627aefb2f78792dc877390dc92d27430a0c1f11969ea4aa25cdaa968cd8a805b",
      "duration": 0.26503401360544215, "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 2, "instGain": 0.9, "tone": 0.26, "shape": 0.45, "release": 0.12, "reverb": 0, "delay": 0 } },
    { "id": "dust-click", "name": "DUST CLICK", "asset_id": 53058, "source": "dust-click.wav",
      "fingerprint": "9d793993cf3cb9ac47409ad04b50951e820b93c66f2d624fe04eb9dee6ac2574",
      "duration": 0.5294331065759638, "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 2, "instGain": 0.75, "tone": 0.65, "shape": 0.2, "release": 0.08, "reverb": 0.04, "delay": 0.09, "feedback": 0.15 } },
    { "id": "kick-circuit", "name": "KICK / CIRCUIT", "asset_id": 48589, "source": "kick-circuit.wav",
      "fingerprint": "5ac407fd1d17e16d023da777e932d270f4493b26cb958a6438af34850e3cb26f",
      "duration": 0.4527210884353742, "category": "drums", "role": "kick", "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 2, "instGain": 0.72, "tone": 0.72, "release": 0.6, "reverb": 0, "delay": 0 } },
    { "id": "kick-backroom", "name": "KICK / BACKROOM", "asset_id": 48689, "source": "kick-backroom.wav",
      "fingerprint": "420b6a99f0ddde7528be33073c2b239516c1c924e9eb3f62c8d822fbe7e38fec",
      "duration": 0.6256009070294785, "category": "drums", "role": "kick", "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 2, "instGain": 0.72, "tone": 0.72, "release": 0.6, "reverb": 0, "delay": 0 } },
    { "id": "snare-berg", "name": "SNARE / BERG", "asset_id": 48456, "source": "snare-berg.wav",
      "fingerprint": "4538c39b926d9f930ad5e510771ee4700069b4319adc0f374032a80a415bc867",
      "duration": 0.34886621315192745, "category": "drums", "role": "snare", "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 2, "instGain": 0.72, "tone": 0.72, "release": 0.6, "reverb": 0, "delay": 0 } },
    { "id": "clap-copper", "name": "CLAP / COPPER", "asset_id": 48726, "source": "clap-copper.wav",
      "fingerprint": "c282eb36f273d8b2b5467250999bcd66d699b8da7c97242f6a49a01dff4bc73e",
      "duration": 0.39956916099773243, "category": "drums", "role": "clap", "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 2, "instGain": 0.72, "tone": 0.72, "release": 0.6, "reverb": 0, "delay": 0 } },
    { "id": "hat-closed", "name": "HAT / CLOSED", "asset_id": 48565, "source": "hat-closed.wav",
      "fingerprint": "d01e1c78bf6683362345c6999efafae76f65426e7f995cdd102d362d86ac74c5",
      "duration": 0.25, "category": "drums", "role": "closed-hat", "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 2, "instGain": 0.72, "tone": 0.72, "release": 0.6, "reverb": 0, "delay": 0 } },
    { "id": "hat-open-dust", "name": "HAT / OPEN DUST", "asset_id": 48389, "source": "hat-open-dust.wav",
      "fingerprint": "3c013078fade210eff50f69edb6bb18abd8166440211b73fe7aec780d14f1efa",
      "duration": 0.549546485260771, "category": "drums", "role": "open-hat", "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 2, "instGain": 0.72, "tone": 0.72, "release": 0.6, "reverb": 0, "delay": 0 } },
    { "id": "cymbal-cinch", "name": "CYMBAL / CINCH", "asset_id": 54850, "source": "cymbal-cinch.wav",
      "fingerprint": "4e0813185bcdd2b7b1bad476b7e4a2c2f89d31a68c6abdccc02734c2dbf8a969",
      "duration": 0.731609977324263, "category": "drums", "role": "cymbal", "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 2, "instGain": 0.72, "tone": 0.72, "release": 0.6, "reverb": 0, "delay": 0 } },
    { "id": "perc-molecule", "name": "PERC / MOLECULE", "asset_id": 48708, "source": "perc-molecule.wav",
      "fingerprint": "7d9bf6c27a7067a1dc7c8778ee60286e1e022f7c77c6fe8b46e5ce40a53d9a7e",
      "duration": 0.75, "category": "drums", "role": "percussion", "params": { "sound": 4, "attack": 0.001, "sampleLoop": 0, "sampleReverse": 0, "playMode": 2, "instGain": 0.72, "tone": 0.72, "release": 0.6, "reverb": 0, "delay": 0 } }
]
)json";

namespace
{
// Pad order of the kit. factoryKitEntries returns rows in this order, and makeFactoryKit puts the
// k-th file into slice k, so files passed in the same order keep this layout. The eight ids match
// the eight pads makeFactoryKit insists on.
const char* const kitIds[] = { "kick-circuit", "snare-berg", "hat-closed", "clap-copper",
                               "kick-backroom", "perc-molecule", "hat-open-dust", "cymbal-cinch" };

// Arrays are refused explicitly, so a "params" written as a list fails as missing settings instead
// of being read as an object.
juce::DynamicObject* objectOf (const juce::var& value)
{
    return value.isArray() ? nullptr : value.getDynamicObject();
}

// A processor that never reaches a host: prepared with a one-second tape, enough to import into.
std::unique_ptr<TapeProcessor> makeScratchProcessor (double sampleRate)
{
    auto processor = std::make_unique<TapeProcessor>();
    // The engine is only touched under engineLock, here as in the length checks and the name
    // assignment below.
    const std::lock_guard<std::mutex> lock (processor->engineLock);
    processor->engine.prepare (sampleRate, 1.0);
    return processor;
}

// The parameter tree runs a timer on the message thread. Destroying it on a loader thread could
// race a timer callback already running, so it is handed to the message thread to destroy; the
// posted call is its only owner from then on.
void dispose (std::unique_ptr<TapeProcessor> processor)
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    // With no message manager, or when already on the message thread, returning lets the
    // parameter's unique_ptr destroy the processor right here as the function ends.
    if (messages == nullptr || messages->isThisTheMessageThread())
        return;

    // callAsync takes a copyable function, so ownership moves into a shared_ptr. The empty lambda
    // holds the last reference, and the processor dies when the message thread runs the call and
    // discards it.
    std::shared_ptr<TapeProcessor> owner (std::move (processor));
    juce::MessageManager::callAsync ([last = std::move (owner)] {});
}

// Wraps the processor so every return from the make functions, early failures included, sends it
// through dispose.
struct ScratchProcessor
{
    explicit ScratchProcessor (double sampleRate) : processor (makeScratchProcessor (sampleRate)) {}
    ~ScratchProcessor() { dispose (std::move (processor)); }
    TapeProcessor* operator->() const noexcept { return processor.get(); }
    std::unique_ptr<TapeProcessor> processor;
};

// Only numeric vars pass; a string or bool in params is rejected rather than converted.
bool isNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}
} // namespace

juce::var factoryCatalogue()
{
    // Parses afresh on every call, so each caller gets its own var tree. If parsing fails the
    // result holds no array, and factoryKitEntries then yields no rows.
    return juce::JSON::parse (juce::String::fromUTF8 (factoryCatalogueJson));
}

juce::var factoryKitEntries()
{
    const auto catalogue = factoryCatalogue();
    juce::Array<juce::var> rows;

    // kitIds is the outer loop, so rows come out in pad order. An id with no row is skipped, and
    // an id listed twice in the catalogue adds each match, so the result need not hold eight rows.
    if (const auto* all = catalogue.getArray())
        for (const auto* id : kitIds)
            for (const auto& row : *all)
                if (row.getProperty ("id", {}).toString() == id)
                    rows.add (row);

    return rows;
}

juce::Result makeFactorySound (const juce::File& audio, const juce::var& row, double sampleRate, juce::MemoryBlock& out)
{
    ScratchProcessor scratch (sampleRate);

    // The import loads the file into the scratch engine; its failure is returned unchanged.
    if (const auto imported = scratch->importSample (audio); imported.failed())
        return imported;

    size_t frames = 0;
    {
        const std::lock_guard<std::mutex> lock (scratch->engineLock);
        frames = scratch->engine.sample.left.size();
    }
    // 201 / 100 rather than 2.01, whose binary value falls just short: at 44.1 kHz the product
    // would come out a hair under 88641 and the last frame of 2.01 s would be refused.
    if ((double) frames > std::floor (sampleRate * 201.0 / 100.0))
        return juce::Result::fail ("Factory sample exceeds2seconds");

    // Worked numbers: at 48 kHz the limit is floor(96480) = 96480 frames, so a 96481-frame sample
    // fails. At 44.1 kHz it is 88641.
    auto* params = objectOf (row.getProperty ("params", {}));
    if (params == nullptr)
        return juce::Result::fail ("Missing factory settings");

    // Each key must name a ranged parameter of the processor and hold a number inside that
    // parameter's plain range. The first bad key fails the whole sound, and out is left untouched.
    // Any settings already applied stay on the scratch processor, which is discarded.
    for (const auto& property : params->getProperties())
    {
        const auto id = property.name.toString();
        const auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (scratch->parameters.getParameter (id));
        if (parameter == nullptr || ! isNumber (property.value))
            return juce::Result::fail ("Invalid factory setting");

        // The range check is made on the float that is actually applied, so a double that only
        // rounds past an edge is still caught.
        const auto value = static_cast<float> (static_cast<double> (property.value));
        const auto& range = parameter->getNormalisableRange();
        if (! std::isfinite (value) || value < range.start || value > range.end)
            return juce::Result::fail ("Invalid factory setting");

        scratch->setParameter (id, value);
    }

    {
        const std::lock_guard<std::mutex> lock (scratch->engineLock);
        // The captured sound carries the catalogue's source name, the name the loaders match
        // against the bridge's files.
        scratch->sampleName = row.getProperty ("source", {}).toString();
    }

    // out is written only on this path; every failure above returns before it is touched.
    scratch->captureSound (out);
    return juce::Result::ok();
}

juce::Result makeFactoryKit (const std::vector<juce::File>& pads, double sampleRate, qob::StereoBuffer& out)
{
    // Exactly eight files, one per slice; any other count fails before anything is imported.
    if (pads.size() != 8)
        return juce::Result::fail ("Factory drum catalogue incomplete");

    ScratchProcessor scratch (sampleRate);
    std::vector<qob::StereoBuffer> sounds (pads.size());
    // Pads may not exceed two seconds, for example 96000 frames at 48 kHz, with no extra allowance
    // as makeFactorySound gives single sounds.
    const auto longest = (size_t) std::floor (2.0 * sampleRate);

    for (size_t k = 0; k < pads.size(); ++k)
    {
        if (const auto imported = scratch->importSample (pads[k]); imported.failed())
            return imported;

        const std::lock_guard<std::mutex> lock (scratch->engineLock);
        const auto length = scratch->engine.sample.left.size();
        // Fewer than two frames, an empty or one-frame import, is refused along with anything over
        // the limit.
        if (length < 2 || length > longest)
            return juce::Result::fail ("Invalid factory drum length");
        // The swap takes the imported buffer without copying it and leaves an empty buffer in the
        // engine in its place.
        std::swap (sounds[k], scratch->engine.sample);
    }

    // The slice is the longest pad plus two frames, and at least 2. For pads of 20000 and 30000
    // frames the slice is 30002, the kit is 240016 frames, and pad 1 starts at frame 30002.
    size_t slice = 2;
    for (const auto& s : sounds)
        slice = std::max (slice, s.left.size() + 2);

    // Equal slices are what the drum device expects of a kit; the two frames of silence at the
    // end of each keep one pad from running into the next.
    qob::StereoBuffer kit;
    // Zero-filled, so each shorter pad is followed by silence up to the next slice.
    kit.left.assign (8 * slice, 0.0f);
    kit.right.assign (8 * slice, 0.0f);
    for (size_t k = 0; k < sounds.size(); ++k)
    {
        std::copy (sounds[k].left.begin(), sounds[k].left.end(), kit.left.begin() + (std::ptrdiff_t) (k * slice));
        std::copy (sounds[k].right.begin(), sounds[k].right.end(), kit.right.begin() + (std::ptrdiff_t) (k * slice));
    }

    // out is replaced only after all eight pads are in place; any failure leaves the caller's
    // buffer as it was.
    out = std::move (kit);
    return juce::Result::ok();
}
