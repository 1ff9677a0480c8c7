// Destructive tape edits: selection range, clipboard, one-level undo, bounce, sampler copy, erase.
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace qob
{

namespace
{
    bool validTrack (int track) noexcept { return track >= 0 && track < Engine::numTracks; }

    // The frame count both channels can supply, so any loop that walks left and right together
    // stops at the shorter vector.
    int framesIn (const StereoBuffer& buffer) noexcept
    {
        return static_cast<int> (std::min (buffer.left.size(), buffer.right.size()));
    }

    // Copies frames [start, start + count) of the source into dest, reading silence past its end.
    void copyFrames (const std::vector<float>& source, int start, int count, float* dest) noexcept
    {
        // Only the part of the range the source actually holds is copied. For example, a 100-frame
        // source with start 90 and count 20 copies 10 frames and zero-fills 10. A start at or past
        // the end copies nothing and fills all 20 with silence.
        const auto available = std::clamp (static_cast<int> (source.size()) - start, 0, count);
        if (available > 0)
            std::copy_n (source.data() + start, available, dest);
        std::fill (dest + available, dest + count, 0.0f);
    }

    // The length every track starts with; a restored prefix never leaves a track shorter.
    int initialTrackFrames (double sampleRate, int capacity) noexcept
    {
        // Sixteen seconds at the current rate, limited by capacity and never negative: at 48000 Hz
        // that is 768000 frames, or 500000 if capacity is 500000.
        return std::max (std::min (static_cast<int> (sampleRate * 16.0), capacity), 0);
    }

    struct Balance
    {
        float left = 1.0f, right = 1.0f;
    };

    // Uses the same balance law as playback, so a bounce matches what is heard: gain 0.8 with pan
    // 0.5 gives left 0.4 and right 0.8.
    Balance balanceGains (float gain, float pan) noexcept
    {
        pan = std::clamp (pan, -1.0f, 1.0f);
        return { gain * (pan > 0.0f ? 1.0f - pan : 1.0f), gain * (pan < 0.0f ? 1.0f + pan : 1.0f) };
    }
}

// Clamps the loop into the tape. A loop whose end does not lie past its start becomes one frame
// long. With capacity 1000, a loop of 1200 to 1300 becomes [999, 1000).
Engine::FrameRange Engine::loopRange() const noexcept
{
    if (capacity < 1)
        return {};

    const auto start = std::clamp (loopStart, 0, capacity - 1);
    const auto end = start < loopEnd ? std::min (loopEnd, capacity) : start + 1;
    return { start, end };
}

// The selection is clamped into the loop, and an empty or inverted result falls back to the whole
// loop. With loop [0, 1000) and a selection of 1200 to 1500, both ends clamp to 1000, so the whole
// loop is edited.
Engine::FrameRange Engine::editRange() const noexcept
{
    const auto loop = loopRange();
    const auto a = std::clamp (selectionStart, loop.start, loop.end);
    const auto b = std::clamp (selectionEnd, loop.start, loop.end);
    return b > a ? FrameRange { a, b } : loop;
}

// Only grows a track, never shrinks it, and never beyond capacity; touchTrack runs before the
// resize, and only when a channel is about to grow.
void Engine::reserveTrack (int track, int frames)
{
    if (! validTrack (track))
        return;

    const auto wanted = (std::size_t) std::clamp (frames, 0, std::max (capacity, 0));
    auto& buffer = tracks[(std::size_t) track];
    if (buffer.left.size() < wanted || buffer.right.size() < wanted)
        touchTrack (track);
    if (buffer.left.size() < wanted)
        buffer.left.resize (wanted, 0.0f);
    if (buffer.right.size() < wanted)
        buffer.right.resize (wanted, 0.0f);
}

// Keeps a single level of undo: each call replaces the previous snapshot, copying only the used
// prefix rather than the whole buffer.
void Engine::saveUndo (int track)
{
    if (! validTrack (track))
        return;

    const auto& source = tracks[(std::size_t) track];
    const auto used = trackLength[(std::size_t) track];
    const auto frames = (std::size_t) std::clamp (used, 0, framesIn (source));

    // Room for the sixteen-second floor now, so undo itself only swaps and zero-fills.
    const auto room = std::max (frames, (std::size_t) initialTrackFrames (sampleRate, capacity));
    undoBuffer.left.reserve (room);
    undoBuffer.right.reserve (room);
    undoBuffer.left.assign (source.left.begin(), source.left.begin() + (std::ptrdiff_t) frames);
    undoBuffer.right.assign (source.right.begin(), source.right.begin() + (std::ptrdiff_t) frames);

    undoTarget = track;
    // The unclamped used length is stored, and undo swaps it back.
    undoLength = used;
}

void Engine::copy (int track)
{
    if (! validTrack (track) || ! isPrepared())
        return;

    // The clipboard takes the full length of the edit range, with silence wherever the track is
    // shorter than the range.
    const auto range = editRange();
    const auto& source = tracks[(std::size_t) track];
    clipboard.resize ((std::size_t) range.length());
    copyFrames (source.left, range.start, range.length(), clipboard.left.data());
    copyFrames (source.right, range.start, range.length(), clipboard.right.data());
}

void Engine::paste (int track)
{
    if (! validTrack (track) || ! isPrepared() || clipboard.empty())
        return;

    // The snapshot is taken before any write, so undo returns the track as it was before the
    // paste.
    saveUndo (track);

    const auto loop = loopRange();
    // A non-finite head falls back to the loop start, and the paste point never lies past the last
    // loop frame.
    const auto head = std::isfinite (position) ? std::clamp (position, (double) loop.start, (double) (loop.end - 1))
                                               : (double) loop.start;
    const auto at = static_cast<int> (head);
    // A paste stops at the loop end: with the loop ending at 1000, the head at 900 and a 300-frame
    // clipboard, only 100 frames are written.
    const auto frames = std::min (loop.end - at, framesIn (clipboard));

    // The track is grown first, so copy_n writes inside both channels.
    reserveTrack (track, at + frames);
    auto& dest = tracks[(std::size_t) track];
    std::copy_n (clipboard.left.begin(), frames, dest.left.begin() + at);
    std::copy_n (clipboard.right.begin(), frames, dest.right.begin() + at);
    touchTrack (track);

    auto& used = trackLength[(std::size_t) track];
    used = std::max (used, at + frames);
}

void Engine::reverseSelection (int track)
{
    if (! validTrack (track) || ! isPrepared())
        return;

    saveUndo (track);

    const auto range = editRange();
    // The track is grown to the range end, so the zeros of a short track move to the front. A
    // 6-frame track reversed over [0, 10) starts with four zeros.
    reserveTrack (track, range.end);
    auto& buffer = tracks[(std::size_t) track];
    std::reverse (buffer.left.begin() + range.start, buffer.left.begin() + range.end);
    std::reverse (buffer.right.begin() + range.start, buffer.right.begin() + range.end);
    touchTrack (track);

    auto& used = trackLength[(std::size_t) track];
    used = std::max (used, range.end);
}

void Engine::clear (int track)
{
    if (! validTrack (track) || ! isPrepared())
        return;

    saveUndo (track);

    const auto range = editRange();
    auto& buffer = tracks[(std::size_t) track];
    for (auto* channel : { &buffer.left, &buffer.right })
    {
        // Clearing never grows a track; each channel is filled only as far as it reaches.
        const auto end = std::min (range.end, static_cast<int> (channel->size()));
        if (range.start < end)
            std::fill (channel->begin() + range.start, channel->begin() + end, 0.0f);
    }
    touchTrack (track);

    // Clearing everything from the start over the used part leaves the track empty again.
    auto& used = trackLength[(std::size_t) track];
    if (range.start == 0 && used <= range.end)
        used = 0;
}

// Undo swaps buffers and lengths instead of copying, and undoTarget stays set, so a second call
// restores the edit again.
bool Engine::undo()
{
    if (! validTrack (undoTarget))
        return false;

    auto& track = tracks[(std::size_t) undoTarget];
    touchTrack (undoTarget);
    track.left.swap (undoBuffer.left);
    track.right.swap (undoBuffer.right);

    const auto floor = (std::size_t) initialTrackFrames (sampleRate, capacity);
    // The swapped-in snapshot holds only a prefix, so it is padded back to the starting length
    // with silence.
    if (track.left.size() < floor)
        track.left.resize (floor, 0.0f);
    if (track.right.size() < floor)
        track.right.resize (floor, 0.0f);

    std::swap (trackLength[(std::size_t) undoTarget], undoLength);
    return true;
}

void Engine::bounce()
{
    if (! isPrepared())
        return;

    // The bounce goes into the last track, and that track is also a source when it is audible.
    constexpr int target = numTracks - 1;
    saveUndo (target);

    const auto loop = loopRange();
    reserveTrack (target, loop.end);

    // The audible tracks, in mix order, with their balance gains and how far their buffers reach.
    struct Source
    {
        const float* left;
        const float* right;
        int frames;
        Balance gains;
    };
    // Data pointers are taken after reserveTrack, so growing the target cannot leave them pointing
    // at freed memory.
    std::array<Source, numTracks> sources {};
    int count = 0;

    const auto anySolo = std::any_of (trackSolo.begin(), trackSolo.end(), [] (bool s) { return s; });
    for (std::size_t t = 0; t < numTracks; ++t)
        if (! trackMute[t] && (! anySolo || trackSolo[t]))
            sources[(std::size_t) count++] = { tracks[t].left.data(), tracks[t].right.data(),
                                               framesIn (tracks[t]), balanceGains (trackGain[t], trackPan[t]) };

    auto& dest = tracks[(std::size_t) target];
    touchTrack (target);
    float* destLeft = dest.left.data();
    float* destRight = dest.right.data();

    // Block by block, summing the tracks in mix order: every frame of the block is read from all
    // sources (track 4 included) before the block is written back, and the inner loops vectorise.
    constexpr int blockFrames = 2048;
    std::array<float, blockFrames> sumLeft, sumRight;

    for (int start = loop.start; start < loop.end; start += blockFrames)
    {
        const auto frames = std::min (blockFrames, loop.end - start);
        std::fill_n (sumLeft.begin(), frames, 0.0f);
        std::fill_n (sumRight.begin(), frames, 0.0f);

        for (int k = 0; k < count; ++k)
        {
            const auto& s = sources[(std::size_t) k];
            // A source shorter than the block adds only what it holds. With 3000 frames, a block
            // start of 2048 and 2048 frames, it adds 952 frames, and a source ending before the
            // block adds nothing.
            const auto reach = std::min (s.frames - start, frames);
            if (reach <= 0)
                continue;
            const float* l = s.left + start;
            const float* r = s.right + start;
            for (int j = 0; j < reach; ++j)
            {
                sumLeft[(std::size_t) j] += s.gains.left * l[j];
                sumRight[(std::size_t) j] += s.gains.right * r[j];
            }
        }

        for (int j = 0; j < frames; ++j)
        {
            // The sum is held to ±4, the same limit recording applies.
            destLeft[start + j] = std::clamp (sumLeft[(std::size_t) j], -4.0f, 4.0f);
            destRight[start + j] = std::clamp (sumRight[(std::size_t) j], -4.0f, 4.0f);
        }
    }

    auto& used = trackLength[(std::size_t) target];
    used = std::max (used, loop.end);
}

bool Engine::selectionToSample (int track)
{
    if (! isPrepared())
        return false;

    const auto range = editRange();
    // Longer than thirty seconds (1440000 frames at 48000 Hz) is refused before anything changes,
    // playback included.
    if (range.length() > static_cast<int> (sampleRate * 30.0))
        return false;

    panic();

    sample.resize ((std::size_t) range.length());
    // An invalid track still succeeds and leaves a silent sample as long as the range.
    if (validTrack (track))
    {
        const auto& source = tracks[(std::size_t) track];
        copyFrames (source.left, range.start, range.length(), sample.left.data());
        copyFrames (source.right, range.start, range.length(), sample.right.data());
    }
    else
    {
        std::fill (sample.left.begin(), sample.left.end(), 0.0f);
        std::fill (sample.right.begin(), sample.right.end(), 0.0f);
    }
    return true;
}

void Engine::clearAll() noexcept
{
    // Buffers keep their size and are only zeroed, while lengths, undo, the head and the sequencer
    // clock are all reset.
    for (int t = 0; t < numTracks; ++t)
    {
        auto& track = tracks[(std::size_t) t];
        std::fill (track.left.begin(), track.left.end(), 0.0f);
        std::fill (track.right.begin(), track.right.end(), 0.0f);
        touchTrack (t);
    }

    trackLength = {};
    undoTarget = -1;
    position = loopStart;
    resetSequencerClock();
    panic();
}

} // namespace qob
