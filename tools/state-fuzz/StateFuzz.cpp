// libFuzzer entry for the state reader. The first byte picks the mode: even, the rest is a raw
// blob; odd, the rest is a payload that gets a correct header, so mutations reach the tree
// reader behind the digest. A rejected blob must leave the instrument exactly as it was and
// must not allocate more than a few times its own size.
#include "storage/StateFormat.h"
#include "storage/StateTrees.h"

#include <sanitizer/allocator_interface.h>

#include <cstdio>
#include <cstdlib>

namespace
{
thread_local bool tracking = false;
thread_local long long liveBytes = 0;
thread_local long long peakBytes = 0;

void onMalloc (const volatile void*, size_t size)
{
    if (! tracking)
        return;
    liveBytes += (long long) size;
    peakBytes = std::max (peakBytes, liveBytes);
}

void onFree (const volatile void* pointer)
{
    if (tracking && pointer != nullptr)
        liveBytes -= (long long) __sanitizer_get_allocated_size (const_cast<const void*> (pointer));
}

TapeProcessor* processor = nullptr;
juce::ScopedJuceInitialiser_GUI* juceRuntime = nullptr;

void writeSeeds (const char* folder)
{
    const juce::File dir (folder);
    if (! dir.isDirectory() || dir.getNumberOfChildFiles (juce::File::findFiles) > 0)
        return;

    int n = 0;
    for (const auto& seed : state_trees::seedBlobs())
    {
        juce::MemoryBlock raw;
        raw.append ("\0", 1);
        raw.append (seed.blob.getData(), seed.blob.getSize());
        dir.getChildFile ("seed-" + juce::String (n) + "-raw").replaceWithData (raw.getData(), raw.getSize());

        if (seed.blob.getSize() > state_format::headerSize)
        {
            juce::MemoryBlock payload;
            payload.append ("\1", 1);
            payload.append (static_cast<const char*> (seed.blob.getData()) + state_format::headerSize,
                            seed.blob.getSize() - state_format::headerSize);
            dir.getChildFile ("seed-" + juce::String (n) + "-payload").replaceWithData (payload.getData(), payload.getSize());
        }
        ++n;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Kept for the life of the process and never destroyed: JUCE's shutdown would otherwise run
    // after its own statics are gone.
    juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    processor = state_trees::makeSmallProcessor (1000.0, 1.0).release();
    state_trees::fillWorkstation (*processor, 500, 200, 80);

    if (const char* seeds = std::getenv ("VARIRAD_FUZZ_SEEDS"))
        writeSeeds (seeds);

    __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const auto blob = (data[0] & 1) != 0 ? state_format::frame (data + 1, size - 1)
                                         : juce::MemoryBlock (data + 1, size - 1);

    juce::MemoryBlock before;
    processor->writeState (before, false);

    liveBytes = 0;
    peakBytes = 0;
    tracking = true;
    const auto restored = processor->restore (blob.getData(), (int) blob.getSize());
    TapeProcessor::validSlot (blob);
    tracking = false;

    if (! restored)
    {
        juce::MemoryBlock after;
        processor->writeState (after, false);
        if (after != before)
        {
            std::fprintf (stderr, "a rejected blob changed the instrument\n");
            std::abort();
        }

        const auto allowance = 4 * (long long) blob.getSize() + (1 << 20);
        if (peakBytes > allowance)
        {
            std::fprintf (stderr, "a rejected blob of %zu bytes allocated %lld bytes\n", blob.getSize(), peakBytes);
            std::abort();
        }
    }
    return 0;
}
