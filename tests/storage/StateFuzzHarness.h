// What the state fuzzer checks for one input, shared with the test that replays its corpus.
//
// One small processor (1,000 Hz, one second of tape, a recognisable workstation) lives across
// inputs. Each input goes through restore or through the sound check. A blob restore refuses
// must leave the instrument as it was; one it accepts must pass the pure validator too, leave
// the instrument consistent and save to a blob that restores to exactly itself; it is then undone
// by restoring the starting state.
#pragma once

#include "processor/TapeProcessor.h"
#include "storage/StateFormat.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace state_fuzz
{

class Harness
{
public:
    Harness();

    // The first byte picks the form and the entry. Bit 0 clear: the rest is a raw blob; set: the
    // rest is a payload that gets a correct header, so that mutations reach the tree checks
    // behind the digest. Bit 1 set: the sound check of sound files and slots first, and only
    // what it passes goes on to restore.
    // Returns what went wrong, or an empty string.
    std::string run (const std::uint8_t* data, std::size_t size);

    // Called with true before the sound check or restore of each input and with false after,
    // for the fuzzer's allocation limit.
    std::function<void (bool)> watch;

    // Whether the last input got through the sound check (where asked) and restore.
    bool lastAccepted = false;

    // The costly checks run on every this many inputs (a full comparison of the saved state
    // when the input is refused) and acceptances (the save-restore-save round trip, and the
    // comparison after returning to the start); the quick ones run on every input.
    int fullCompareEvery = 64;
    int roundTripEvery = 8;

private:
    std::unique_ptr<TapeProcessor> processor;
    state_format::ParameterTable table;
    juce::MemoryBlock start;
    std::vector<std::uint8_t> framed;
    std::uint64_t inputs = 0, acceptances = 0;

    void blobOf (const std::uint8_t* data, std::size_t size, const std::uint8_t*& blob, std::size_t& blobSize);
    std::string consistent() const;
};

// The seed blobs in the fuzzer's input form (raw and, where there is a payload, reframed; in
// sound mode too where the seed is a sound), with whether the harness should accept each.
struct SeedInput
{
    juce::String name;
    juce::MemoryBlock input;
    std::optional<bool> accepted; // unknown for a damaged digest behind a recomputed header
};
std::vector<SeedInput> seedInputs();

} // namespace state_fuzz
