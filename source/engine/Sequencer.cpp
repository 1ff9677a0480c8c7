// Step scheduling for the melody and drum sequencers.
#include "engine/Engine.h"

namespace qob
{

void Engine::resetSequencerClock() noexcept
{
    stepCountdown = 0.0;
    gateCountdown = 0.0;
    sequenceNote = -1;
    stepCounter = 0;
    lastSequencerType = -1;
    tombola = {};
    sequenceStep = -1;
}

void Engine::advanceSequence() noexcept
{
}

} // namespace qob
