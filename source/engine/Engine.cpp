#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qob
{

namespace
{
    constexpr int bankZeroNotes[Engine::stepsPerBank] = { 60, 62, 64, 67, 60, 62, 64, 69,
                                                          60, 62, 64, 67, 60, 62, 59, 55 };

    // Comb lengths in seconds; the right channel's comb is 1.7 ms longer so the tails decorrelate.
    constexpr double combBaseSeconds[4] = { 0.0297, 0.0371, 0.0411, 0.0437 };

    float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

    std::uint32_t bitsOf (float x) noexcept
    {
        std::uint32_t b;
        std::memcpy (&b, &x, sizeof b);
        return b;
    }

    float fromBits (std::uint32_t b) noexcept
    {
        float x;
        std::memcpy (&x, &b, sizeof x);
        return x;
    }

    // Every value of x[0 .. frames) has the bits of x[0].
    bool uniform (const float* x, int frames) noexcept
    {
        const auto first = bitsOf (x[0]);
        std::uint32_t differs = 0;
        for (int i = 1; i < frames; ++i)
            differs |= bitsOf (x[i]) ^ first;
        return differs == 0;
    }
}

Engine::Engine()
{
    for (int s = 0; s < stepsPerBank; ++s)
        melodyNote[(std::size_t) s] = bankZeroNotes[s];
    for (int s = stepsPerBank; s < numSteps; ++s)
        melodyNote[(std::size_t) s] = 60;
}

void Engine::prepare (double newSampleRate, double tapeSeconds)
{
    sampleRate = std::isnan (newSampleRate) ? 1000.0 : std::clamp (newSampleRate, 1000.0, 192000.0);
    const auto seconds = std::isnan (tapeSeconds) ? 1.0 : std::clamp (tapeSeconds, 1.0, 360.0);
    capacity = std::max (static_cast<int> (sampleRate * seconds), 2);

    const auto initialFrames = (std::size_t) std::min (static_cast<int> (sampleRate * 16.0), capacity);
    for (int t = 0; t < numTracks; ++t)
    {
        auto& track = tracks[(std::size_t) t];
        track.left.assign (initialFrames, 0.0f);
        track.right.assign (initialFrames, 0.0f);
        touchTrack (t);
    }

    undoBuffer.release();
    undoTarget = -1;
    undoLength = 0;

    const auto echoFrames = (std::size_t) static_cast<int> (sampleRate * 2.0 + 2.0);
    for (auto& line : echoLines)
        line.assign (echoFrames, 0.0f);

    for (int b = 0; b < 4; ++b)
        for (int c = 0; c < 2; ++c)
        {
            const auto frames = std::max (static_cast<int> (sampleRate * (combBaseSeconds[b] + 0.0017 * c)), 2);
            combs[(std::size_t) (2 * b + c)].assign ((std::size_t) frames, 0.0f);
        }

    loopStart = 0;
    loopEnd = static_cast<int> (initialFrames);
    position = 0.0;
    trackLength = {};

    sourceEffect.prepare (sampleRate);
    masterEffect.prepare (sampleRate);

    for (int s = stepsPerBank; s < numSteps; ++s)
        melodyNote[(std::size_t) s] = 60;

    panic();
}

void Engine::normaliseLoop() noexcept
{
    loopStart = std::clamp (loopStart, 0, capacity - 1);
    if (loopStart < loopEnd)
        loopEnd = std::min (loopEnd, capacity);
    else
        loopEnd = loopStart + 1;

    if (! std::isfinite (position) || position < loopStart || position >= loopEnd)
        position = loopStart;
}

Frame Engine::tick (float inLeft, float inRight) noexcept
{
    if (capacity < 2)
        return {};

    const auto live = renderLive (inLeft, inRight);
    float left = live.left, right = live.right;
    finishRun (&left, &right, 1);
    return { left, right };
}

void Engine::finishRun (float* left, float* right, int frames) noexcept
{
    if (frames <= 0)
        return;
    if (capacity < 2)
    {
        std::fill (left, left + frames, 0.0f);
        std::fill (right, right + frames, 0.0f);
        runLength = 0;
        return;
    }

    const auto recorded = std::min (runLength, frames);
    if (tailDeferred && recorded > 0)
    {
        // The source device over the run when its settings hold still; with the FX target
        // they move every frame, so it goes frame by frame.
        refreshRouting();
        const bool wholeRun = masterCoefficients.deviceOnSource && ! masterCoefficients.deviceModulated;
        if (wholeRun)
            sourceEffect.processRun (left, right, recorded, settings);

        if (! playing && (wholeRun || ! masterCoefficients.deviceOnSource))
        {
            // With the transport stopped nothing moves the head, so the loop needs checking
            // once, and all that is left of each frame is the monitor.
            normaliseLoop();
            follow = std::max (std::abs (left[recorded - 1]), std::abs (right[recorded - 1]));
            if (! monitor)
            {
                std::fill (left, left + recorded, 0.0f);
                std::fill (right, right + recorded, 0.0f);
            }
        }
        else
        {
            for (int i = 0; i < recorded; ++i)
            {
                const auto output = liveTail ({ left[i], right[i] }, runModValues[(std::size_t) i], ! wholeRun);
                left[i] = output.left;
                right[i] = output.right;
            }
        }
    }

    // Frames past what renderLive recorded (a caller that skipped it) use the current value.
    for (int i = recorded; i < std::min (frames, chainBlock); ++i)
        runModValues[(std::size_t) i] = settings.modValue;
    effectsRun (left, right, frames, frames <= chainBlock ? runModValues.data() : nullptr);
    runLength = 0;
    runMeters (left, right, frames, chainRunUniform && frames <= chainBlock);
}

void Engine::runMeters (const float* left, const float* right, int frames, bool uniformRun) noexcept
{
    // A run of one value the meters already show changes nothing but the scope's counter.
    if (skipQuiet && (uniformRun || (uniform (left, frames) && uniform (right, frames))))
    {
        const bool scopeHolds = scopeRepeats >= scopeSize && scopeRepeatBits == bitsOf (left[0]);
        const bool peaksHold = bitsOf (peak[0]) == bitsOf (std::abs (left[0])) && bitsOf (peak[1]) == bitsOf (std::abs (right[0]));
        if (scopeHolds && peaksHold)
        {
            scopeCounter += (std::uint64_t) frames;
            return;
        }
    }

    for (int i = 0; i < frames; ++i)
    {
        scope[(std::size_t) (scopeCounter % scopeSize)] = left[i];
        ++scopeCounter;
        peak[0] = std::max (std::abs (left[i]), peak[0] * 0.9995f);
        peak[1] = std::max (std::abs (right[i]), peak[1] * 0.9995f);
    }

    const auto last = bitsOf (left[frames - 1]);
    int same = 1;
    while (same < frames && bitsOf (left[frames - 1 - same]) == last)
        ++same;
    scopeRepeats = std::min (same == frames && scopeRepeatBits == last ? scopeRepeats + frames : same, (int) scopeSize);
    scopeRepeatBits = last;
}

bool Engine::anythingLive() const noexcept
{
    if (playing && (sequenceOn || drumSequenceOn))
        return true;
    for (const auto& v : voices)
        if (v.active)
            return true;
    for (const auto& p : pads)
        if (p.active)
            return true;
    return false;
}

void Engine::renderLiveRun (const float* inLeft, const float* inRight, float* left, float* right, int frames) noexcept
{
    if (frames <= 0)
        return;

    if (capacity >= 2 && skipQuiet && runLength + frames <= chainBlock && ! anythingLive())
    {
        if (runLength == 0)
            tailDeferred = effect_math::roundedSetting (settings.modType) != modTypeFollow;
        if (tailDeferred)
        {
            advanceModulationRun (frames, runModValues.data() + runLength);
            // What renderLive adds up, with silent voices and drums: the input, where a -0 or
            // anything that is not a number becomes +0.
            const auto input = [frames] (const float* in, float* out) noexcept
            {
                if (in == nullptr)
                {
                    std::fill (out, out + frames, 0.0f);
                    return;
                }
                // Chosen on the bits, so the loop runs several frames per instruction.
                constexpr float silent = 0.0f + 0.0f;
                for (int i = 0; i < frames; ++i)
                {
                    const auto bits = bitsOf (in[i]);
                    const std::uint32_t keep = (bits & 0x7fffffffu) < 0x7f800000u ? 0xffffffffu : 0u;
                    out[i] = silent + fromBits (bits & keep);
                }
            };
            input (inLeft, left);
            input (inRight, right);
            runLength += frames;
            quietLiveFrames += (std::uint64_t) frames;
            return;
        }

        // FOLLOW reads the live level of the frame before, so the tail of each frame comes
        // right after it. With silence coming in, the transport stopped and no device working
        // on the source, that tail leaves nothing but a level of 0 from the first frame on, and
        // the frames come out as +0 (monitored or not).
        refreshRouting();
        const bool deviceWorks = masterCoefficients.deviceOnSource && effect_math::roundedSetting (settings.fxType) > 0;
        const auto silentIn = [frames] (const float* in) noexcept
        {
            std::uint32_t bits = 0;
            for (int i = 0; in != nullptr && i < frames; ++i)
                bits |= bitsOf (in[i]) & 0x7fffffffu;
            return bits == 0;
        };
        if (! playing && ! deviceWorks && silentIn (inLeft) && silentIn (inRight))
        {
            normaliseLoop();
            advanceModulationRun (1, runModValues.data() + runLength);
            follow = 0.0f;
            advanceModulationRun (frames - 1, runModValues.data() + runLength + 1);
            std::fill (left, left + frames, 0.0f);
            std::fill (right, right + frames, 0.0f);
            runLength += frames;
            quietLiveFrames += (std::uint64_t) frames;
            return;
        }
    }

    if (capacity >= 2 && runLength + frames <= chainBlock)
    {
        if (runLength == 0)
            tailDeferred = effect_math::roundedSetting (settings.modType) != modTypeFollow;
        if (tailDeferred)
        {
            // Frame by frame only where the sequencer acts; the frames between go together.
            for (int i = 0; i < frames;)
            {
                const auto idle = std::min (sequencerIdleFrames(), frames - i);
                const auto n = std::max (idle, 1);
                const auto at = [i] (const float* in) { return in != nullptr ? in + i : nullptr; };
                if (idle > 0)
                {
                    renderLiveStretch (at (inLeft), at (inRight), left + i, right + i, n);
                }
                else
                {
                    const auto live = renderLive (inLeft != nullptr ? inLeft[i] : 0.0f, inRight != nullptr ? inRight[i] : 0.0f);
                    left[i] = live.left;
                    right[i] = live.right;
                }
                i += n;
            }
            return;
        }
    }

    for (int i = 0; i < frames; ++i)
    {
        const auto live = renderLive (inLeft != nullptr ? inLeft[i] : 0.0f, inRight != nullptr ? inRight[i] : 0.0f);
        left[i] = live.left;
        right[i] = live.right;
    }
}

// renderLive over frames on which the sequencer only counts down, with the tail deferred. The
// modulation and the drums go frame by frame (both may draw on the shared noise generator, in
// frame order); the voices, which draw nothing from it and read only the modulation's values,
// then go over the whole stretch at once.
void Engine::renderLiveStretch (const float* inLeft, const float* inRight, float* left, float* right, int frames) noexcept
{
    std::array<float, chainBlock> tones, shapes, drumLeft, drumRight;
    std::array<double, chainBlock> pitches;

    // Unless it can move tone, shape or pitch from frame to frame, the voices only need the
    // modulation's last values; with no pad sounding it can then take the stretch in one go.
    const auto type = effect_math::roundedSetting (settings.modType);
    const auto target = effect_math::roundedSetting (settings.modTarget);
    const bool steadySource = type <= 0 || type == 4 || type == 5 || type > 6;
    const bool voicesFollow = ! steadySource && target >= modTargetTone && target <= modTargetPitch;
    bool padsSounding = false;
    for (const auto& p : pads)
        padsSounding = padsSounding || p.active;

    if (! voicesFollow && ! padsSounding)
    {
        advanceModulationRun (frames, runModValues.data() + runLength);
        std::fill (drumLeft.begin(), drumLeft.begin() + frames, 0.0f);
        std::fill (drumRight.begin(), drumRight.begin() + frames, 0.0f);
    }
    else
    {
        for (int i = 0; i < frames; ++i)
        {
            advanceModulation();
            tones[(std::size_t) i] = modulatedTone;
            shapes[(std::size_t) i] = modulatedShape;
            pitches[(std::size_t) i] = pitchFactor;
            runModValues[(std::size_t) (runLength + i)] = settings.modValue;
            const auto drums = renderDrums();
            drumLeft[(std::size_t) i] = drums.left;
            drumRight[(std::size_t) i] = drums.right;
        }
    }

    idleSequencer (frames);
    renderVoiceRun (frames, voicesFollow ? tones.data() : nullptr, voicesFollow ? shapes.data() : nullptr,
                    voicesFollow ? pitches.data() : nullptr, left, right);

    for (int i = 0; i < frames; ++i)
    {
        left[i] = left[i] + drumLeft[(std::size_t) i] + finiteOrZero (inLeft != nullptr ? inLeft[i] : 0.0f);
        right[i] = right[i] + drumRight[(std::size_t) i] + finiteOrZero (inRight != nullptr ? inRight[i] : 0.0f);
    }
    runLength += frames;
}

Frame Engine::renderLive (float inLeft, float inRight) noexcept
{
    if (capacity < 2)
        return {};

    // Unless the modulation follows the live signal, nothing up to the source device needs
    // what the device, the monitor and the tape make of a frame: those then wait for
    // finishRun and work through the run together.
    if (runLength == 0)
        tailDeferred = effect_math::roundedSetting (settings.modType) != modTypeFollow;

    advanceModulation();

    if (playing && (sequenceOn || drumSequenceOn))
        advanceSequence();

    const auto voiceSum = renderVoices();
    const auto drumSum = renderDrums();

    const Frame live { voiceSum.left + drumSum.left + finiteOrZero (inLeft),
                       voiceSum.right + drumSum.right + finiteOrZero (inRight) };

    // The master chain (and a deferred tail) needs this frame's modulation.
    runModValues[(std::size_t) std::min (runLength, chainBlock - 1)] = settings.modValue;
    runLength = std::min (runLength + 1, chainBlock);

    return tailDeferred ? live : liveTail (live, settings.modValue, true);
}

// The source device (unless it has already run), the level FOLLOW reads, the monitor and the
// tape, for one frame.
Frame Engine::liveTail (Frame live, float modValue, bool runDevice) noexcept
{
    normaliseLoop();

    refreshRouting();
    if (runDevice && masterCoefficients.deviceOnSource)
    {
        const auto input = effect_math::pair (live.left, live.right);
        const auto out = masterCoefficients.deviceModulated ? sourceEffect.processLanes (input, effectDeviceSettings (modValue))
                                                            : sourceEffect.processLanes (input, settings);
        live = { out[0], out[1] };
    }

    follow = std::max (std::abs (live.left), std::abs (live.right));

    auto output = monitor ? live : Frame {};

    if (playing)
        runTape (output, live);
    return output;
}

void Engine::resetVoice (Voice& voice, int note, float velocity) noexcept
{
    voice.device.reset (note);
    voice.pluckIndex = 0;
    voice.phase = 0.0;
    voice.envelope = 0.0f;
    voice.filterLeft = voice.filterRight = 0.0f;
    voice.pluckBuffer.fill (0.0f);
    voice.active = true;
    voice.releasing = false;
    voice.gate = true;
    voice.attackDone = false;
    voice.note = note;
    voice.velocity = velocity;
}

void Engine::triggerVoice (int note, float velocity) noexcept
{
    auto slot = numVoices;
    for (int i = 0; i < numVoices; ++i)
        if (! voices[(std::size_t) i].active)
        {
            slot = i;
            break;
        }

    if (slot == numVoices)
        slot = static_cast<int> (stealCounter++ % numVoices);

    auto& voice = voices[(std::size_t) slot];
    note = std::clamp (note, 0, 127);
    velocity = std::isfinite (velocity) ? std::clamp (velocity, 0.0f, 1.0f) : 0.0f;
    resetVoice (voice, note, velocity);

    voice.samplePosition = samplerTriggerPosition();
    voice.frequency = 440.0 * std::pow (2.0, (note - 69) / 12.0);
    voice.period = std::clamp (static_cast<int> (sampleRate / voice.frequency), 2, 8192);

    for (int i = 0; i < voice.period; ++i)
        voice.pluckBuffer[(std::size_t) i] = (static_cast<float> (nextNoise() / 2147483648.0) - 1.0f) * 0.7f;
}

void Engine::releaseVoice (int note) noexcept
{
    for (auto& voice : voices)
        if (voice.active && voice.note == note)
        {
            voice.gate = false;
            if (! sustainPedal)
                voice.releasing = true;
        }
}

void Engine::allNotesOff() noexcept
{
    held.fill (false);
    for (auto& voice : voices)
    {
        voice.releasing = true;
        voice.gate = false;
    }
}

void Engine::strikePad (int pad, float velocity) noexcept
{
    pad = std::clamp (pad, 0, numPads - 1);
    if (pad == 2 && settings.drumMode > 1.5f)
        pads[6].active = false;

    auto& p = pads[(std::size_t) pad];
    p.active = true;
    p.time = 0;
    p.phase = 0.0;
    p.slicePosition = 0.0;
    p.velocity = std::isfinite (velocity) ? std::clamp (velocity, 0.0f, 1.0f) : 0.0f;
}

void Engine::clearEffectMemory() noexcept
{
    for (auto& line : echoLines)
        std::fill (line.begin(), line.end(), 0.0f);
    echoIndex = 0;
    echoSilentFrames = echoLines[0].size();

    for (std::size_t c = 0; c < combs.size(); ++c)
    {
        std::fill (combs[c].begin(), combs[c].end(), 0.0f);
        combSilentFrames[c] = combs[c].size();
    }
    combCounters = {};

    sourceEffect.clear();
    masterEffect.clear();

    eqState = {};
    compressorEnvelope = 0.0f;
}

void Engine::panic() noexcept
{
    for (auto& voice : voices)
        voice.active = false;
    for (auto& pad : pads)
        pad.active = false;

    clearEffectMemory();
    resetSequencerClock();

    held.fill (false);
    sustainPedal = false;
    lfoPhase = 0.0;
    randomValue = 0.0f;
}

} // namespace qob
