// The DEMO button: "Neon Transit" onto an empty tape, with its tempo and sixteen-bar loop.
#include "processor/TapeProcessor.h"

#include "engine/Demo.h"

#include <algorithm>

void TapeProcessor::startDemo()
{
    if (! tapeReady())
        return;

    auto loaded = false;
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        const auto empty = std::all_of (engine.trackLength.begin(), engine.trackLength.end(),
                                        [] (int used) { return used < 1; });

        if (empty && qob::loadDemo (engine))
        {
            loopBars = 16;
            projectName = "Neon Transit";
            statusText = "Neon Transit / 16 bars. Press Play.";
            publishDisplay (true);
            loaded = true;
        }
        else
        {
            statusText = "Demo only loads onto an empty tape. Save your work, then New.";
        }
    }

    // Outside the lock, as every host-notified change: the engine already runs at 112 BPM.
    if (loaded)
        setParameter ("tempo", 112.0f);
}
