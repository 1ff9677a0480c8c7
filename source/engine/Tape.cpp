// Per-sample tape work: playback through the track mix, overdub recording, head movement.
#include "engine/Engine.h"

namespace qob
{

void Engine::runTape (Frame&, Frame) noexcept
{
}

} // namespace qob
