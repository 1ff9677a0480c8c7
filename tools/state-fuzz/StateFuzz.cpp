// libFuzzer entry for the state reader: the checks of state_fuzz::Harness on every input, and an
// allocation limit on refused blobs (one must not make the reader allocate more than a few times
// its own size, whatever it claims).
#include "storage/StateFuzzHarness.h"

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

juce::ScopedJuceInitialiser_GUI* juceRuntime = nullptr;
state_fuzz::Harness* harness = nullptr;

void writeSeeds (const char* folder)
{
    const juce::File dir (folder);
    if (! dir.isDirectory() || dir.getNumberOfChildFiles (juce::File::findFiles) > 0)
        return;

    int n = 0;
    for (const auto& seed : state_fuzz::seedInputs())
        dir.getChildFile ("seed-" + juce::String (n++)).replaceWithData (seed.input.getData(), seed.input.getSize());
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Kept for the life of the process and never destroyed: JUCE's shutdown would otherwise run
    // after its own statics are gone.
    juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    harness = new state_fuzz::Harness();
    harness->watch = [] (bool on) {
        if (on)
            liveBytes = peakBytes = 0;
        tracking = on;
    };

    if (const char* seeds = std::getenv ("VARIRAD_FUZZ_SEEDS"))
        writeSeeds (seeds);

    __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const auto fault = harness->run (data, size);
    if (! fault.empty())
    {
        std::fprintf (stderr, "%s\n", fault.c_str());
        std::abort();
    }

    const auto allowance = 4 * (long long) size + (1 << 20);
    if (! harness->lastAccepted && peakBytes > allowance)
    {
        std::fprintf (stderr, "a refused input of %zu bytes allocated %lld bytes\n", size, peakBytes);
        std::abort();
    }
    return 0;
}
