// The whole sound of the workstation in one plain object, fed one stereo frame at a time.
//
// Nothing here knows the plug-in framework. Every field is touched either by the audio
// thread inside a processed block or by a message-thread operation that holds the
// processor's engine lock; the engine itself takes no lock.
#pragma once

#include "engine/DeviceEffect.h"
#include "engine/DeviceSettings.h"
#include "engine/DeviceVoice.h"
#include "engine/StereoBuffer.h"

#include <array>
#include <cstdint>
#include <utility>

namespace qob
{

struct Frame
{
    float left = 0.0f, right = 0.0f;
};

struct Voice
{
    bool active = false;
    bool releasing = false;
    bool gate = false;
    bool attackDone = false;
    DeviceVoice device;
    int note = 60;
    int period = 2;
    int pluckIndex = 0;
    double phase = 0.0;
    double frequency = 440.0;
    double samplePosition = 0.0;
    float envelope = 0.0f;
    float velocity = 1.0f;
    float filterLeft = 0.0f, filterRight = 0.0f;
    std::array<float, 8192> pluckBuffer {};
};

struct DrumPad
{
    bool active = false;
    std::int64_t time = 0;      // frames since the hit
    double phase = 0.0;         // oscillator phase
    double slicePosition = 0.0; // read position inside the slice, frames
    float velocity = 1.0f;
    float lastNoise = 0.0f;
};

struct TombolaBall
{
    double position = 0.0, velocity = 0.0;
};

class Engine
{
public:
    static constexpr int numTracks = 4;
    static constexpr int numVoices = 8;
    static constexpr int numPads = 8;
    static constexpr int numSteps = 128;
    static constexpr int stepsPerBank = 16;
    static constexpr int scopeSize = 256;
    static constexpr int numCombs = 8;

    Engine();

    void prepare (double newSampleRate, double tapeSeconds);
    bool isPrepared() const noexcept { return capacity >= 2; }

    Frame tick (float inLeft, float inRight) noexcept;

    // tick in two halves, so the effects can work on a run of frames at once (their stages
    // then run stage by stage, several frames per instruction where they keep no memory).
    // renderLive does what has to go frame by frame (modulation, sequencer, voices, drums)
    // and returns a value finishRun needs for that frame; finishRun takes those values of the
    // frames rendered since the last finishRun (at most chainBlock of them) and turns them in
    // place into the output, meters included. Nothing renderLive does depends on what
    // finishRun makes of earlier frames, except the live level FOLLOW reads: with FOLLOW as
    // the modulation source, renderLive also runs the source device and the tape itself. The
    // output is the same, bit for bit, as ticking frame by frame.
    static constexpr int chainBlock = 64;
    Frame renderLive (float inLeft, float inRight) noexcept;
    void finishRun (float* left, float* right, int frames) noexcept;

    // renderLive for `frames` frames in a row (null inputs are silence), the same as calling it
    // frame by frame; with no voice, pad or sequencer to run, only the modulation source moves.
    void renderLiveRun (const float* inLeft, const float* inRight, float* left, float* right, int frames) noexcept;

    // Stages skip their work while it cannot change anything: a delay line that holds nothing
    // but zeros fed zeros, filters and followers whose memory a silent frame leaves as it is,
    // meters that already show what is coming. The output and every memory stay the same, bit
    // for bit; false runs every stage, so tests can compare the two.
    bool skipQuiet = true;
    // Runs the master chain found at rest and frames renderLiveRun found nothing live in: what
    // skipQuiet saved, for tests and benchmarks.
    std::uint64_t quietChainRuns = 0, quietLiveFrames = 0;

    void triggerVoice (int note, float velocity) noexcept;
    void releaseVoice (int note) noexcept;
    void allNotesOff() noexcept;
    void panic() noexcept;

    // Sequencer (step scheduling, drum steps and melody steps).
    void advanceSequence() noexcept;
    void resetSequencerClock() noexcept;
    // How many of the coming frames advanceSequence would do nothing on but count down (a
    // large number while it is not called at all), and those frames' counting done at once.
    int sequencerIdleFrames() const noexcept;
    void idleSequencer (int frames) noexcept;

    // The master chain: drive, echo, reverb, master-route device, EQ, compressor, level, clip.
    Frame effects (float left, float right) noexcept;
    // The same over `frames` frames in place; modValues holds each frame's modulation value
    // (nullptr: the current one for all).
    void effectsRun (float* left, float* right, int frames, const float* modValues) noexcept;

    // Restarts a drum pad; in kit mode the closed hat (2) chokes the open hat (6).
    void strikePad (int pad, float velocity) noexcept;

    //==========================================================================
    // Vuda and sample memory
    std::array<StereoBuffer, numTracks> tracks;
    StereoBuffer sample;
    StereoBuffer clipboard;
    StereoBuffer kit;
    StereoBuffer undoBuffer;
    int undoTarget = -1;
    int undoLength = 0;
    std::array<int, numTracks> trackLength {};
    // Moves on every time the engine writes to a track (recording, edits, prepare), so a
    // reader can tell that a track it has read is unchanged. Writers outside the engine
    // follow their change with a full display refresh instead.
    std::array<std::uint64_t, numTracks> trackRevision {};
    void touchTrack (int track) noexcept
    {
        if (track >= 0 && track < numTracks)
            ++trackRevision[(std::size_t) track];
    }

    // Parameter-fed members, overwritten by the processor's applyParameters.
    DeviceSettings settings;
    int sound = 0;
    float tone = 0.5f, shape = 0.35f, attack = 0.006f, release = 0.4f;
    float instGain = 0.65f, drumGain = 0.7f;
    float drive = 0.0f, delay = 0.12f, feedback = 0.3f, reverb = 0.12f, master = 0.8f;
    double tempo = 120.0, speed = 1.0, swing = 0.0;
    int root = 0, scale = 0;
    bool monitor = true, sequenceOn = false, drumSequenceOn = false;
    std::array<float, numTracks> trackGain { 0.8f, 0.8f, 0.8f, 0.8f };
    std::array<float, numTracks> trackPan {};
    std::array<bool, numTracks> trackMute {};
    std::array<bool, numTracks> trackSolo {};

    // Transport and tape geometry
    bool playing = false;
    bool recording = false;
    int armedTrack = 0;
    int loopStart = 0, loopEnd = 0;
    int selectionStart = 0, selectionEnd = 0;
    int capacity = 0;
    double sampleRate = 48000.0;
    double position = 0.0;
    int sequenceStep = -1;

    // Step memory: 8 banks of 16 steps.
    std::array<bool, numSteps> melodyOn {};
    std::array<int, numSteps> melodyNote {};
    std::array<std::array<bool, numSteps>, numPads> drumSteps {};

    // Performance state
    std::array<bool, 128> held {};
    bool sustainPedal = false;
    float lastVelocity = 0.8f;
    int fingerBank = 0;

    std::array<Voice, numVoices> voices;
    std::array<DrumPad, numPads> pads;

    std::uint32_t noiseState = 0x12345678u;
    std::uint64_t stealCounter = 0;

    // Sequencer clock
    double stepCountdown = 0.0;
    double gateCountdown = 0.0;
    int sequenceNote = -1;
    int stepCounter = 0;
    int lastSequencerType = -1;
    std::array<TombolaBall, 16> tombola {};

    // Modulation, and the per-sample values it produces for the voices.
    double lfoPhase = 0.0;
    float randomValue = 0.0f;
    float follow = 0.0f;
    float modulatedTone = 0.5f;
    float modulatedShape = 0.35f;
    double pitchFactor = 1.0;

    // Meters
    std::array<float, 2> peak {};
    std::array<float, scopeSize> scope {};
    std::uint64_t scopeCounter = 0;

    // Effects
    DeviceEffect sourceEffect;
    DeviceEffect masterEffect;
    std::array<std::vector<float>, 2> echoLines;
    std::size_t echoIndex = 0;
    std::array<std::vector<float>, numCombs> combs; // comb c of channel ch sits at 2 * c + ch
    // Each comb's own position, equal to the shared free-running counter modulo that comb's
    // length (kept per comb so the chain never divides per sample).
    std::array<std::size_t, numCombs> combCounters {};
    std::array<std::array<float, 2>, 2> eqState {}; // [channel][low, high one-pole]
    float compressorEnvelope = 0.0f;

    // Frames in a row written into the echo lines, and into each comb, as nothing but +0 (up
    // to the line's length, from which on the whole line is known to hold zeros).
    std::size_t echoSilentFrames = 0;
    std::array<std::size_t, numCombs> combSilentFrames {};
    // The bits of the last scope entry written and how many entries in a row before it hold
    // the same (up to scopeSize, from which on the whole scope holds them).
    std::uint32_t scopeRepeatBits = 0;
    int scopeRepeats = scopeSize;

    //==========================================================================
    // Voices and drums: further state of the synth engines and the drum device.
    // Terms all voices (and all pads) share in a sample, rebuilt only when a control moves
    // (audio thread only).
    VoiceControls voiceControls;
    DrumControls drumControls;

    // One sample of the voice or drum stage on its own, as tick runs it (voices read the
    // modulated tone, shape and pitch factor as they stand); for benchmarks and stage tests.
    Frame renderVoiceStage() noexcept { return renderVoices(); }
    Frame renderDrumStage() noexcept { return renderDrums(); }

    //==========================================================================
    // Sequencer, modulation, effect devices and master chain: further state.
    static constexpr int modTargetTone = 0, modTargetShape = 1, modTargetPitch = 2, modTargetFx = 3;
    static constexpr int modTypeFollow = 6;

    // The settings an effect device sees: with the FX target, fxA is raised by the modulation.
    DeviceSettings effectDeviceSettings() const noexcept;
    DeviceSettings effectDeviceSettings (float modValue) const noexcept; // for a given modulation value

    // Values of the master chain that only change with the rate, the tempo or an EQ setting,
    // recomputed when one of those changes instead of every sample.
    struct MasterCoefficients
    {
        double tempo = -1.0, rate = -1.0;
        std::size_t echoLength = 0, echoDelay = 1;
        float lowCoefficient = 0.0f, midCoefficient = 0.0f; // 1 - a for the 200 Hz and 3500 Hz poles
        std::array<float, 3> eqDb { -1000.0f, -1000.0f, -1000.0f };
        std::array<float, 3> eqGain { 1.0f, 1.0f, 1.0f };

        // The drive's gain and loudness compensation, for the drive they were made for.
        float driveSetting = -1.0f, driveGain = 1.0f, driveCompensation = 1.0f;

        // The rounded device settings the chain branches on, for the raw values they were
        // rounded from; a value that is not a number never matches and is rounded afresh.
        float fxRouteSetting = -1.0e30f, fxTypeSetting = -1.0e30f, modTargetSetting = -1.0e30f;
        bool deviceOnSource = true, deviceOnMaster = false, deviceModulated = false;
    };
    MasterCoefficients masterCoefficients;
    std::array<float, chainBlock> runModValues {}; // per frame of the pending run
    int runLength = 0;
    bool tailDeferred = false; // the pending run's frames still need the source device and tape
    void updateMasterCoefficients() noexcept;
    // Rounds the route, type and modulation target again when one of them has moved.
    void refreshRouting() noexcept;

    //==========================================================================
    // Tape edits (selection, clipboard, undo, bounce, sampler copy) and the demo song.
    // All run on the message thread under the engine lock; a track index outside 0-3 does nothing.
    struct FrameRange
    {
        int start = 0, end = 0;
        int length() const noexcept { return end - start; }
    };

    // The loop as tick will see it: inside the tape and never empty. Needs a prepared engine.
    FrameRange loopRange() const noexcept;
    // The selection cut to the loop; an empty or reversed selection means the whole loop.
    FrameRange editRange() const noexcept;

    void reserveTrack (int track, int frames);
    // One level of undo: keeps the used prefix of the track and its used length.
    void saveUndo (int track);
    void copy (int track);
    void paste (int track);
    void reverseSelection (int track);
    void clear (int track);
    bool undo();
    void bounce();
    // Copies the edit range into the sampler; false (and no change) beyond 30 seconds.
    bool selectionToSample (int track);
    void clearAll() noexcept;

    // One sample of the tape stage on its own (playback, overdub, head), for benchmarks; like
    // tick, it expects the loop inside the tape and the head inside the loop.
    void runTapeStage (Frame& output, Frame live) noexcept { runTape (output, live); }

    //==========================================================================
    // One step of the engine's shared xorshift generator, as a raw 32-bit value.
    std::uint32_t nextNoise() noexcept
    {
        auto x = noiseState;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        noiseState = x;
        return x;
    }

private:
    void normaliseLoop() noexcept;
    void advanceModulation() noexcept;
    // advanceModulation `frames` times, each frame's modulation value into modValues.
    void advanceModulationRun (int frames, float* modValues) noexcept;
    // The source's value for this frame, and the tone, shape and pitch it moves.
    void applyModulation (float value) noexcept;
    bool anythingLive() const noexcept;
    void renderLiveStretch (const float* inLeft, const float* inRight, float* left, float* right, int frames) noexcept;
    bool quietChainRun (float* left, float* right, int frames) noexcept;
    // `uniform`: every frame is known to be the same (a chain run at rest).
    void runMeters (const float* left, const float* right, int frames, bool uniform) noexcept;
    bool chainRunUniform = false; // the last chain run came out as one value per channel
    Frame renderVoices() noexcept;
    // The voice stage over `frames` frames, each with its own modulated tone, shape and pitch
    // factor (null: the current ones for every frame), summed into left and right.
    void renderVoiceRun (int frames, const float* tone, const float* shape, const double* pitch, float* left,
                         float* right) noexcept;
    void resetVoice (Voice& voice, int note, float velocity) noexcept;
    double samplerTriggerPosition() const noexcept;
    Frame renderDrums() noexcept;
    void runTape (Frame& output, Frame live) noexcept;
    void clearEffectMemory() noexcept;
    void runChain (float* left, float* right, int frames, const float* modValues) noexcept;
    Frame liveTail (Frame live, float modValue, bool runDevice) noexcept;
};

} // namespace qob
