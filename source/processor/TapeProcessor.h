// The audio processor the host talks to: owns the engine, the parameters, the workstation's
// text state, the patch slots, the album capture and the display snapshot.
#pragma once

#include "album/AlbumCapture.h"
#include "album/AlbumRecorder.h"
#include "engine/Engine.h"
#include "processor/DisplaySnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

class TapeProcessor : public juce::AudioProcessor
{
public:
    struct PatchSlot
    {
        juce::String name;
        juce::MemoryBlock data;
    };

    static constexpr int numParameters = 72;
    static constexpr double tapeSeconds = 360.0;

    TapeProcessor();
    ~TapeProcessor() override;

    //==========================================================================
    // Host-facing
    const juce::String getName() const override { return "VAR Irad"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 5.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Session"; }
    void changeProgramName (int, const juce::String&) override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==========================================================================
    // Parameter set
    static juce::AudioProcessorValueTreeState::ParameterLayout layout();
    float value (const char* id) const noexcept;
    void setParameter (const juce::String& id, float plainValue);
    void applyParameters() noexcept;

    // Refreshes `display` from the engine; the caller holds engineLock.
    void publishDisplay (bool full) noexcept;

    //==========================================================================
    // Transport and tape recording
    // (declared by the transport work)
    void togglePlay();
    void toggleRecord();
    void rewind();
    // Sets the loop to `bars` bars from the tape start at the current tempo; 0 means the whole tape.
    void setLoopBars (int bars);
    // Arms track 0-3 for recording and edits; refused while recording.
    void armTrack (int track);
    // True once audio has started; otherwise the status line asks for it. Takes engineLock briefly.
    bool tapeReady();

    //==========================================================================
    // Tape edits
    // (declared by the edit work)
    // Ops 0-8: copy, cut, paste, reverse, clear, undo/redo, bounce, panic, selection to sampler.
    void edit (int op);
    void newProject();

    //==========================================================================
    // State format and project files
    // (declared by the state work)
    // Validates the whole blob without the lock, then applies it; false (and nothing changed)
    // when any check fails or the engine is not prepared.
    bool restore (const void* data, int sizeInBytes);
    juce::Result saveProject (const juce::File& file);
    juce::Result loadProject (const juce::File& file);
    // The framed blob of the whole instrument, or with `soundOnly` of the sample and parameters.
    void writeState (juce::MemoryBlock& out, bool soundOnly);

    //==========================================================================
    // Sounds and slots
    // (declared by the sound work)
    void captureSound (juce::MemoryBlock& out);
    static bool validSlot (const juce::MemoryBlock& bytes);
    // True for the 30 parameters a sound carries; the others keep the workstation's values.
    static bool isSoundParameter (const juce::String& id);
    juce::Result loadSoundData (const juce::MemoryBlock& bytes);
    juce::Result saveSound (const juce::File& file);
    juce::Result loadSound (const juce::File& file);
    juce::Result storeSlot (int index, const juce::String& name);
    juce::Result recallSlot (int index);
    juce::Result installDrumKit (qob::StereoBuffer kit, const juce::String& name);

    //==========================================================================
    // Audio import, audition and export
    // (declared by the audio-file work)
    // Decodes a WAV or AIFF file at the engine rate: finite, within -4..4, left and right equal in length.
    juce::Result readAudio (const juce::File& file, qob::StereoBuffer& out, double maxSeconds);
    juce::Result importSample (const juce::File& file);
    juce::Result importTape (const juce::File& file, int track);
    juce::Result startAudition (const juce::File& file);
    void stopAudition();
    // A 24-bit stereo WAV, written to a temporary file that replaces the target only when complete.
    static juce::Result writeWav (const juce::File& file, const qob::StereoBuffer& buffer, int frames, double sampleRate);
    juce::Result exportMix (const juce::File& file);
    juce::Result exportStems (const juce::File& folder);

    //==========================================================================
    // Demo tape
    // (declared by the demo work)
    void startDemo();

    //==========================================================================
    // Album
    // (declared by the album work)
    juce::Result startAlbum (int side);
    void stopAlbum();
    juce::Result exportAlbum (int side, const juce::File& dest);

    //==========================================================================
    // Members. Everything below engineLock is guarded by it unless it says otherwise.
    qob::Engine engine;
    std::mutex engineLock;

    juce::AudioProcessorValueTreeState parameters;

    struct CachedParameter
    {
        const char* id = nullptr;
        std::atomic<float>* raw = nullptr;
    };
    std::array<CachedParameter, numParameters> parameterCache {};

    juce::MidiKeyboardState keyboardState;
    juce::MidiBuffer midiScratch;

    juce::String projectName { "Untitled" };
    juce::String sampleName { "Drop WAV / AIFF to sample" };
    juce::String kitName { "No kit loaded" };
    juce::String statusText { "Ready. Arm a track, then Record." };

    int loopBars = 8;
    std::atomic<std::uint64_t> workstationGeneration { 0 };
    std::array<PatchSlot, 8> slots;
    int activeSlot = 0;
    bool light = false;
    std::atomic<bool> releaseAllPending { false };

    // Audio thread and applyParameters only.
    bool hostWasPlaying = false;
    bool lastSequenceOn = false;
    bool lastDrumSequenceOn = false;

    qob::AlbumCapture albumCapture;
    std::unique_ptr<AlbumRecorder> albumRecorder;

    qob::StereoBuffer audition;
    std::uint64_t auditionPosition = 0;

    juce::MemoryBlock pendingState;

    DisplaySnapshot display;
    int overviewCursor = 0;

private:
    // What publishDisplay last stored, so that parts of the snapshot that have not changed are
    // not stored again; and for each tape overview cell what it was read from (its track's
    // revision, the loop end, the track's length): a cell whose sources are unchanged keeps its
    // value without the tape being read again. Guarded by engineLock.
    struct PublishedDisplay
    {
        bool stored = false; // the arrays below hold what `display` holds
        std::array<float, qob::Engine::scopeSize> scope {};
        std::array<int, qob::Engine::numSteps> melodyNote {};
        std::array<bool, qob::Engine::numSteps> melodyOn {};
        std::array<std::array<bool, qob::Engine::numSteps>, qob::Engine::numPads> drumSteps {};

        struct CellSource
        {
            std::uint64_t revision = 0;
            std::int64_t loopEnd = std::numeric_limits<std::int64_t>::min(); // never read
            std::size_t frames = 0;
            bool operator== (const CellSource& o) const noexcept
            {
                return revision == o.revision && loopEnd == o.loopEnd && frames == o.frames;
            }
        };
        std::array<CellSource, 4 * DisplaySnapshot::overviewColumns> cells {};
    };
    PublishedDisplay published;

    void handleMidiEvent (const juce::MidiMessage& message) noexcept;
    void followHost() noexcept;
    void releaseUnheldVoices() noexcept;
    float overviewCell (int cell) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapeProcessor)
};
