// "Neon Transit": every sample is a closed-form function of its frame index and the rate,
// so the song sounds the same at every rate up to sampling.
//
// Evaluated literally the song needs some forty sines and exponentials per frame. Each of them
// has an argument that grows by a fixed step per frame between note starts, so the render
// evaluates them exactly at every note start and every 256 frames and advances them in between
// by rotation (sines) or by a constant factor (decays). The drift over 256 steps stays below
// 1e-13, far below the float resolution the tape stores.
#include "engine/Demo.h"

#include "engine/Engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace qob
{

namespace
{
    constexpr double twoPi = 6.283185307179586476925;
    constexpr double secondsPerBeat = 60.0 / 112.0;
    constexpr double beatsInSong = 64.0;

    constexpr int chordRoots[4] = { 33, 29, 36, 31 }; // A, F, C, G
    constexpr int chordIntervals[4][4] = { { 0, 3, 7, 14 }, { 0, 4, 7, 11 }, { 0, 4, 7, 14 }, { 0, 4, 7, 9 } };
    constexpr int leadIntervals[8] = { 7, 14, 12, 15, 7, 9, 3, 0 };

    constexpr double kickHits[5] = { 0.0, 1.5, 2.0, 3.5, 3.75 }; // the last only in bars 7 and 15
    constexpr double bassStarts[4] = { 0.0, 1.5, 2.5, 3.5 };

    constexpr int exactEvery = 256;

    // The first four steps of the lowbias32 hash, folded to 16 bits and mapped onto -1..1.
    float hashNoise (std::uint32_t k) noexcept
    {
        auto y = k ^ (k >> 16);
        y *= 0x7feb352du;
        y ^= y >> 15;
        y *= 0x846ca68bu;
        return static_cast<float> ((y & 0xffffu) ^ (y >> 16)) / 32767.5f - 1.0f;
    }

    // x mod m for x >= 0 and m a power of two: exact, like fmod, and much cheaper.
    double wrap (double x, double m) noexcept { return x - m * std::floor (x / m); }

    int blockOfBar (int bar) noexcept { return (bar / 2) % 4; }

    // Sine and cosine of an angle that grows by `step` per frame while `key` stays the same.
    class Rotor
    {
    public:
        void at (int frame, double angle, double step, std::int64_t key) noexcept
        {
            if (key != lastKey)
            {
                stepSin = std::sin (step);
                stepCos = std::cos (step);
            }

            if (key != lastKey || frame != lastFrame + 1 || age >= exactEvery)
            {
                s = std::sin (angle);
                c = std::cos (angle);
                age = 0;
            }
            else
            {
                const auto next = s * stepCos + c * stepSin;
                c = c * stepCos - s * stepSin;
                s = next;
                ++age;
            }
            lastKey = key;
            lastFrame = frame;
        }

        double sine() const noexcept { return s; }
        double cosine() const noexcept { return c; }
        double sineOfDouble() const noexcept { return 2.0 * s * c; }
        double sineOfTriple() const noexcept { return s * (3.0 - 4.0 * s * s); }

    private:
        double s = 0.0, c = 1.0, stepSin = 0.0, stepCos = 1.0;
        std::int64_t lastKey = -1;
        int lastFrame = -2;
        int age = 0;
    };

    // e^(-rate x) for an x that grows by one frame's duration per frame while `key` stays the same.
    class Decay
    {
    public:
        Decay (double decayRate, double sampleRate) noexcept
            : rate (decayRate), factor (std::exp (-decayRate / sampleRate)) {}

        double at (int frame, double x, std::int64_t key) noexcept
        {
            if (key != lastKey || frame != lastFrame + 1 || age >= exactEvery)
            {
                value = std::exp (-rate * x);
                age = 0;
            }
            else
            {
                value *= factor;
                ++age;
            }
            lastKey = key;
            lastFrame = frame;
            return value;
        }

    private:
        double rate, factor, value = 1.0;
        std::int64_t lastKey = -1;
        int lastFrame = -2;
        int age = 0;
    };

    struct StereoValue
    {
        double left = 0.0, right = 0.0;
    };

    struct Renderer
    {
        explicit Renderer (double rate) noexcept
            : sampleRate (rate),
              kickPitch (35.0, rate), kickBody (16.0, rate), duck (20.0, rate),
              snareBody (24.0, rate), hatBody (85.0, rate), openBody (15.0, rate),
              bassAttack (220.0, rate), bassBody (8.0, rate), chordFall (0.16, rate), chordRise (4.0, rate),
              leads { Lead (rate), Lead (rate), Lead (rate) }
        {
            for (int n = 0; n < 128; ++n)
                omega[(std::size_t) n] = twoPi * 440.0 * std::pow (2.0, (n - 69) / 12.0);
        }

        struct Lead
        {
            explicit Lead (double rate) noexcept : attack (600.0, rate), body (12.0, rate) {}
            Rotor fundamental, partial;
            Decay attack, body;
        };

        double sampleRate;
        std::array<double, 128> omega {};
        Decay kickPitch, kickBody, duck, snareBody, hatBody, openBody, bassAttack, bassBody, chordFall, chordRise;
        Rotor snareTone, bass;
        std::array<std::array<Rotor, 3>, 4> chordVoices; // per voice: w, 1.0015 w, 1.998 w
        std::array<Lead, 3> leads;                     // the note, its first and second echo

        double w (int note) const noexcept { return omega[(std::size_t) note]; }

        // One lead note heard at beat position b (the note or one of its echoes).
        StereoValue lead (int frame, Lead& voice, double b, double amplitude, bool oppositePan) noexcept
        {
            if (b < 16.0)
                return {};

            const auto u = static_cast<int> (2.0 * b);
            const auto slot = u % 8;
            const auto offset = slot >= 6 ? 6 : slot >= 4 ? 4 : slot >= 3 ? 3 : 0;
            const auto s = u - slot + offset;
            const auto block = blockOfBar (static_cast<int> (s / 2.0 / 4.0));
            const auto raisedThird = block != 0 && (offset == 3 || offset == 6) ? 1 : 0; // major third over F, C, G
            const auto omegaNote = w (chordRoots[block] + 36 + leadIntervals[offset] + raisedThird);

            const auto lt = (b - s / 2.0) * secondsPerBeat;
            const auto step = omegaNote / sampleRate;
            voice.fundamental.at (frame, omegaNote * lt, step, s);
            voice.partial.at (frame, 2.003 * omegaNote * lt, 2.003 * step, s);
            const auto value = (1.0 - voice.attack.at (frame, lt, s)) * voice.body.at (frame, lt, s)
                             * (voice.fundamental.sine() + 0.32 * voice.partial.sine());

            auto pan = s % 2 == 0 ? 0.35 : -0.35;
            if (oppositePan)
                pan = -pan;
            return { (1.0 - pan) * amplitude * value, (1.0 + pan) * amplitude * value };
        }

        // All eight channels of frame i, before the fades: drums, bass (mono), chords, lead.
        std::array<double, 7> frame (int i) noexcept
        {
            const auto spb = secondsPerBeat;
            const auto t = i / sampleRate;
            const auto b = t / spb;
            const auto bar = static_cast<int> (b / 4.0);
            const auto beat = wrap (b, 4.0);
            const auto block = blockOfBar (bar);
            const auto root = chordRoots[block];
            const auto fill = bar % 8 == 7;
            const auto breakdown = bar == 8 || bar == 9;

            const auto noise1 = (double) hashNoise ((std::uint32_t) i + 0x13579u);
            const auto noise2 = (double) hashNoise (0x97531u + 3u * (std::uint32_t) i);

            // Kick: its pitch falls from 142.5 Hz towards 48 Hz, so its sine is evaluated directly.
            auto kickIndex = beat >= 3.5 ? 3 : beat >= 2.0 ? 2 : beat >= 1.5 ? 1 : 0;
            if (fill && beat >= 3.75)
                kickIndex = 4;
            const std::int64_t kickKey = 5 * bar + kickIndex;
            const auto kickHit = kickHits[kickIndex];
            const auto kt = (beat - kickHit) * spb;
            auto kick = std::sin (twoPi * (2.7 * (1.0 - kickPitch.at (i, kt, kickKey)) + 48.0 * kt))
                      * kickBody.at (i, kt, kickKey) * 0.42;

            // Snare on two and four, with a roll over the last beat of bars 7 and 15.
            const auto st = wrap (b + 1.0, 2.0) * spb;
            const auto snareKey = static_cast<std::int64_t> ((b + 1.0) / 2.0);
            snareTone.at (i, twoPi * 184.0 * st, twoPi * 184.0 / sampleRate, snareKey);
            auto snare = snareBody.at (i, st, snareKey) * (0.25 * snareTone.sine() + 0.75 * noise1) * 0.22;
            if (fill && beat > 3.0)
                snare += std::exp (-45.0 * wrap (b, 0.25) * spb) * noise1 * 0.1;
            if (bar == 0)
                snare = 0.0;

            const auto eighth = static_cast<int> (2.0 * b);
            const auto ht = wrap (b, 0.5) * spb;
            const auto accent = eighth % 2 == 1 ? 0.68 : 1.0;
            auto hat = accent * hatBody.at (i, ht, eighth) * noise2 * 0.064;

            const auto ot = wrap (b + 0.5, 4.0) * spb;
            const auto open = openBody.at (i, ot, static_cast<std::int64_t> ((b + 0.5) / 4.0)) * noise2 * 0.04;

            auto bassValue = 0.0;
            if (bar >= 2)
            {
                const auto start = beat >= 3.5 ? 3 : beat >= 2.5 ? 2 : beat >= 1.5 ? 1 : 0;
                const auto bassStart = bassStarts[start];
                const auto bt = (beat - bassStart) * spb;
                const auto note = root + (start == 3 && bar % 2 == 1 ? 12 : 0);
                const auto key = 4 * bar + start;
                // The phase runs on absolute time, so only a change of note restarts the rotation.
                bass.at (i, w (note) * t, w (note) / sampleRate, note);
                bassValue = (1.0 - bassAttack.at (i, bt, key)) * bassBody.at (i, bt, key)
                          * (bass.sine() + 0.22 * bass.sineOfDouble() + 0.1 * bass.sineOfTriple()) * 0.18;
            }

            // Chords swell over each two-bar block, fade over its last quarter second and duck under the kick.
            const auto inBlock = wrap (b, 8.0);
            const auto cs = inBlock * spb;
            const auto blockKey = static_cast<std::int64_t> (b / 8.0);
            const auto tail = std::min ((8.0 - inBlock) * spb * 4.0, 1.0);
            const auto ducking = 1.0 - 0.25 * duck.at (i, kt, kickKey);
            const auto env = chordFall.at (i, cs, blockKey) * (1.0 - chordRise.at (i, cs, blockKey)) * tail * ducking;
            auto chordsLeft = 0.0, chordsRight = 0.0;
            for (std::size_t k = 0; k < 4; ++k)
            {
                const auto omegaNote = w (root + 24 + chordIntervals[block][k]);
                const auto step = omegaNote / sampleRate;
                auto& voice = chordVoices[k];
                voice[0].at (i, omegaNote * t, step, blockKey);
                voice[1].at (i, 1.0015 * omegaNote * t, 1.0015 * step, blockKey);
                voice[2].at (i, 1.998 * omegaNote * t, 1.998 * step, blockKey);
                chordsLeft += 0.034 * (voice[0].sine() + 0.16 * voice[0].sineOfDouble());
                chordsRight += 0.034 * (voice[1].sine() + 0.16 * voice[2].sine());
            }

            const auto note = lead (i, leads[0], b, 0.105, false);
            const auto echo1 = lead (i, leads[1], b - 0.75, 0.039, true);
            const auto echo2 = lead (i, leads[2], b - 1.5, 0.017, false);

            if (breakdown)
            {
                kick = 0.0;
                snare *= 0.1;
                hat *= 0.4;
                bassValue *= 0.6;
            }

            return { hat + kick + snare + 0.55 * open,
                     open + kick + 0.94 * snare + 0.72 * hat,
                     bassValue,
                     env * chordsLeft,
                     env * chordsRight,
                     note.left + echo1.left + echo2.left,
                     note.right + echo1.right + echo2.right };
        }
    };
}

bool loadDemo (Engine& engine)
{
    if (! engine.isPrepared())
        return false;
    for (const auto used : engine.trackLength)
        if (used > 0)
            return false;

    const auto rate = engine.sampleRate;
    const auto frames = std::min (static_cast<int> (rate * secondsPerBeat * beatsInSong), engine.capacity);

    for (int track = 0; track < Engine::numTracks; ++track)
    {
        engine.reserveTrack (track, frames);
        engine.touchTrack (track);
    }

    auto& drums = engine.tracks[0];
    auto& bass = engine.tracks[1];
    auto& chords = engine.tracks[2];
    auto& lead = engine.tracks[3];

    const auto fadeIn = rate * 0.006;
    const auto fadeOut = rate * 0.025;
    Renderer renderer (rate);

    for (int i = 0; i < frames; ++i)
    {
        const auto f = renderer.frame (i);
        const auto g = std::min (i / fadeIn, 1.0) * std::min ((frames - 1 - i) / fadeOut, 1.0);
        const auto n = (std::size_t) i;

        drums.left[n] = static_cast<float> (g * f[0]);
        drums.right[n] = static_cast<float> (g * f[1]);
        bass.left[n] = static_cast<float> (g * f[2]);
        bass.right[n] = static_cast<float> (g * f[2] * 0.96);
        chords.left[n] = static_cast<float> (g * f[3]);
        chords.right[n] = static_cast<float> (g * f[4]);
        lead.left[n] = static_cast<float> (g * f[5]);
        lead.right[n] = static_cast<float> (g * f[6]);
    }

    engine.tempo = 112.0;
    engine.loopStart = 0;
    engine.loopEnd = frames;
    engine.trackLength.fill (frames);
    engine.position = 0.0;
    engine.resetSequencerClock();
    return true;
}

} // namespace qob
