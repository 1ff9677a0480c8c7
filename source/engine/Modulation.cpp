// The modulation source, advanced at the start of every sample.
#include "engine/Engine.h"

namespace qob
{

void Engine::advanceModulation() noexcept
{
    settings.modValue = 0.0f;
    modulatedTone = tone;
    modulatedShape = shape;
    pitchFactor = 1.0;
}

} // namespace qob
