// libFuzzer entry for what the bridge sends back: status lines, headers, framing and JSON
// bodies. Each input is decoded as it would arrive in other pieces and read in other sizes,
// which must make no difference, and then read as an api answer; any broken property aborts.
#include "bridge/VornAnswerChecks.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto broken = vorn_answer_checks::check (data, size);

    if (! broken.empty())
    {
        std::fprintf (stderr, "bridge answer check failed: %s\n", broken.c_str());
        std::abort();
    }

    return 0;
}
