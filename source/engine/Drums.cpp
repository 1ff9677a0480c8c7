// The eight-pad drum device: synth models, slices of the sample, and the kit.
#include "engine/Engine.h"

namespace qob
{

Frame Engine::renderDrums() noexcept
{
    return {};
}

} // namespace qob
