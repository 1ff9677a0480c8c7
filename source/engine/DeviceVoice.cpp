#include "engine/DeviceVoice.h"

namespace qob
{

float DeviceVoice::render (int, double, double, double, float, float, float, float) noexcept
{
    return 0.0f;
}

} // namespace qob
