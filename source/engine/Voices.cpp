// Per-sample work of the eight voice slots: envelope, phase, the thirteen engines, filter, mix.
#include "engine/Engine.h"

namespace qob
{

double Engine::samplerTriggerPosition() const noexcept
{
    return 0.0;
}

Frame Engine::renderVoices() noexcept
{
    return {};
}

} // namespace qob
