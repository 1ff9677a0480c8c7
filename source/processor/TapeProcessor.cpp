/*
 * Acts as the host-facing processor. The constructor caches raw pointers to all 72 parameters in
 * layout order and writes a starter pattern. prepareToPlay prepares the engine under engineLock
 * and then restores, in order of preference, state the host sent before preparation, the state
 * kept from the previous rate, or the standalone demo. processBlock takes the lock only if it is
 * free; it applies parameters, filters and plays MIDI between single frames of live rendering,
 * follows the host transport, and sends finished runs to the album capture, the audition mix and
 * the output. It ends by publishing a partial display snapshot for the editor's timer.
 */
#include "processor/TapeProcessor.h"

#include "editor/TapeEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
// Starter pattern written into bank 0 so a fresh instance plays something when a sequencer is switched on.
void writeStarterPattern (qob::Engine& engine)
{
    // Steps 0, 4, 8 and 12 switch on the melody and pad 0. Pad 1 plays steps 4 and 12, pad 2 every
    // even step from 0 to 14, and pad 3 step 14.
    for (int s : { 0, 4, 8, 12 })
    {
        engine.melodyOn[(std::size_t) s] = true;
        engine.drumSteps[0][(std::size_t) s] = true;
    }
    for (int s : { 4, 12 })
        engine.drumSteps[1][(std::size_t) s] = true;
    for (int s = 0; s <= 14; s += 2)
        engine.drumSteps[2][(std::size_t) s] = true;
    engine.drumSteps[3][14] = true;
}

// processBlock copies at most this many short events per block into midiScratch; any later events
// in that block are dropped.
constexpr int maxEventsPerBlock = 4096;
// Compared with JUCE's 1-based channel number; note-ons on this channel strike pads instead of
// playing voices.
constexpr int drumChannel = 10;
} // namespace

TapeProcessor::TapeProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "DOZErorizadov", layout())
{
    // getParameters returns the parameters in the order layout() added them, so cache slot i
    // matches layout position i, which applyParameters relies on.
    const auto& all = getParameters();
    jassert (all.size() == numParameters);

    for (int i = 0; i < numParameters && i < all.size(); ++i)
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (all[i]))
            parameterCache[(std::size_t) i] = { withId->paramID.toRawUTF8(),
                                                parameters.getRawParameterValue (withId->paramID) };

    writeStarterPattern (engine);
    albumRecorder = std::make_unique<AlbumRecorder> (albumCapture, juce::File());
}

TapeProcessor::~TapeProcessor()
{
    if (albumRecorder != nullptr)
        albumRecorder->stop();
}

// Only stereo output is accepted. Input must be stereo or disabled, so a mono input layout is
// refused.
bool TapeProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    return input.isDisabled() || input == juce::AudioChannelSet::stereo();
}

void TapeProcessor::prepareToPlay (double sampleRate, int)
{
    if (albumRecorder != nullptr)
        albumRecorder->stop();

    // A new rate or block size keeps the tape and every setting: out before, back (resampled) after.
    juce::MemoryBlock kept;
    // On the first prepare the engine is not yet prepared, so nothing is saved and `kept` stays
    // empty.
    if (engine.isPrepared())
        getStateInformation (kept);

    {
        // engine.prepare reallocates the engine, so it runs under the lock; processBlock's
        // try-lock then outputs silence instead of touching the engine mid-change.
        const std::lock_guard<std::mutex> lock (engineLock);
        engine.prepare (sampleRate, tapeSeconds);
        // 64 KiB is reserved up front, enough for maxEventsPerBlock three-byte events, so filling
        // midiScratch on the audio thread does not grow it.
        midiScratch.ensureSize (65536);
        applyParameters();
    }

    // The pending blob is taken under the lock and restored outside it, since restore does its own
    // validation and locking.
    juce::MemoryBlock handedOver;
    {
        const std::lock_guard<std::mutex> lock (engineLock);
        handedOver.swapWith (pendingState);
    }
    // Host state that arrived before preparation wins over the state kept across a rate change.
    // The demo starts only when neither exists and the processor runs standalone.
    if (! handedOver.isEmpty())
        restore (handedOver.getData(), (int) handedOver.getSize());
    else if (! kept.isEmpty())
        restore (kept.getData(), (int) kept.getSize());
    else if (wrapperType == wrapperType_Standalone || juce::JUCEApplicationBase::isStandaloneApp())
        startDemo(); // the standalone app opens on the demo song; inside a host the tape starts empty
}

void TapeProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (engine.isPrepared())
    {
        restore (data, sizeInBytes);
        return;
    }

    // Held back until the first prepareToPlay gives the engine a rate to restore into.
    if (data != nullptr && sizeInBytes >= 1 && (std::uint64_t) sizeInBytes <= 0x5FFFFFFFull)
    {
        // A null, empty or oversized blob is dropped. A later call replaces an earlier one, so
        // only the last blob survives until prepareToPlay.
        const std::lock_guard<std::mutex> lock (engineLock);
        pendingState.replaceAll (data, (size_t) sizeInBytes);
    }
}

juce::AudioProcessorEditor* TapeProcessor::createEditor()
{
    return new TapeEditor (*this);
}

//==============================================================================
void TapeProcessor::releaseUnheldVoices() noexcept
{
    // Releases each active voice whose key is no longer held. It runs when the sustain pedal lifts
    // and when a release is owed from a block that could not take the lock.
    for (auto& voice : engine.voices)
        if (voice.active && ! engine.held[(std::size_t) voice.note])
        {
            voice.releasing = true;
            voice.gate = false;
        }
}

void TapeProcessor::handleMidiEvent (const juce::MidiMessage& message) noexcept
{
    const auto channel = message.getChannel();

    // The CC1 value is scaled to 0..1: 127 gives 1.0 and 64 gives about 0.504.
    if (message.isController() && message.getControllerNumber() == 1)
    {
        engine.settings.cc1 = (float) message.getControllerValue() / 127.0f;
        return;
    }

    // This check comes before the channel test, so an all-notes-off or all-sound-off message
    // panics the engine on any channel, including the drum channel.
    if (message.isAllNotesOff() || message.isAllSoundOff())
    {
        engine.panic();
        return;
    }

    if (channel == drumChannel)
    {
        if (message.isNoteOn())
        {
            // Note numbers map to pads modulo 8 from note 36: 36 gives pad 0, 43 gives pad 7, 44
            // gives pad 0 again, and 35 gives ((-1 % 8) + 8) % 8 = 7.
            const auto pad = ((message.getNoteNumber() - 36) % 8 + 8) % 8;
            engine.strikePad (pad, message.getFloatVelocity());
        }
        return;
    }

    if (message.isNoteOn())
    {
        const auto note = std::clamp (message.getNoteNumber(), 0, 127);
        engine.held[(std::size_t) note] = true;
        engine.lastVelocity = message.getFloatVelocity();

        const auto seqType = (int) engine.settings.seqType;
        // Under sequencer device 2 a note also picks a bank: note 60 selects fingerBank 4.
        if (seqType == 2)
            engine.fingerBank = note % 8;
        // With device 5 and the sequence running, the key is recorded as held but no voice is
        // triggered.
        if (seqType == 5 && engine.sequenceOn)
            return;

        // Play modes 1 and 2 deactivate every voice before the new one is triggered.
        if (value ("playMode") > 0.5f)
            for (auto& voice : engine.voices)
                voice.active = false;

        engine.triggerVoice (note, message.getFloatVelocity());
    }
    else if (message.isNoteOff())
    {
        // The note-off number is not clamped like the note-on one, so the < 128 test guards the
        // held array.
        const auto note = message.getNoteNumber();
        if (note < 128)
            engine.held[(std::size_t) note] = false;
        // Play mode 2 skips releaseVoice, so its notes keep sounding after the key is let go;
        // modes 0 and 1 release them.
        if (value ("playMode") < 1.5f)
            engine.releaseVoice (note);
    }
    else if (message.isSustainPedalOn())
    {
        engine.sustainPedal = true;
    }
    else if (message.isSustainPedalOff())
    {
        engine.sustainPedal = false;
        releaseUnheldVoices();
    }
}

// Runs only when hostSync is on. It runs after applyParameters in each block, so the host tempo
// overrides the tempo parameter.
void TapeProcessor::followHost() noexcept
{
    if (value ("hostSync") <= 0.5f)
        return;

    auto* host = getPlayHead();
    if (host == nullptr)
        return;

    const auto position = host->getPosition();
    if (! position.hasValue())
        return;

    // A missing or non-finite tempo is ignored; otherwise it is clamped to the tempo parameter's
    // 40 to 240 range.
    if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm))
        engine.tempo = std::clamp (*bpm, 40.0, 240.0);

    const auto hostPlaying = position->getIsPlaying();

    // Only transitions act: a host stop ends recording and silences notes, and a host start
    // rewinds to loopStart and restarts the sequencer clock.
    if (! hostPlaying && hostWasPlaying)
    {
        engine.recording = false;
        engine.allNotesOff();
    }
    else if (hostPlaying && ! hostWasPlaying)
    {
        engine.position = engine.loopStart;
        engine.resetSequencerClock();
    }

    engine.playing = hostPlaying;
    hostWasPlaying = hostPlaying;
}

void TapeProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();

    // The audio thread never waits on engineLock; if another thread holds it, this block is
    // rendered as silence.
    std::unique_lock<std::mutex> lock (engineLock, std::try_to_lock);

    if (! lock.owns_lock() || ! engine.isPrepared())
    {
        // MIDI that arrives while the engine is unreachable is lost, so the flag makes the next
        // locked block release every voice instead of leaving notes hanging.
        if (! midi.isEmpty())
            releaseAllPending.store (true);

        buffer.clear();
        // The album capture still gets one silent frame per sample, so its timeline keeps pace
        // with the host's blocks.
        for (int i = 0; i < numSamples; ++i)
            albumCapture.push (0.0f, 0.0f);
        midi.clear();
        return;
    }

    if (releaseAllPending.exchange (false))
    {
        engine.sustainPedal = false;
        releaseUnheldVoices();
        engine.allNotesOff();
    }

    applyParameters();

    midiScratch.clear();
    int kept = 0;
    for (const auto metadata : midi)
    {
        if (kept == maxEventsPerBlock)
            break;
        // Events over 3 bytes, such as SysEx, are skipped and do not count toward the per-block
        // limit.
        if (metadata.numBytes > 3)
            continue;
        midiScratch.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
        ++kept;
    }
    // With injection on, notes played on keyboardState from other threads are merged into
    // midiScratch before playback.
    keyboardState.processNextMidiBuffer (midiScratch, 0, numSamples, true);

    followHost();

    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = buffer.getNumChannels();
    const float* inLeft = numInputs > 0 ? buffer.getReadPointer (0) : nullptr;
    // A single input channel feeds both sides, and with no input the live input is zero.
    const float* inRight = numInputs > 1 ? buffer.getReadPointer (1) : inLeft;
    float* outLeft = numOutputs > 0 ? buffer.getWritePointer (0) : nullptr;
    float* outRight = numOutputs > 1 ? buffer.getWritePointer (1) : nullptr;

    auto event = midiScratch.cbegin();
    const auto end = midiScratch.cend();

    // The engine renders voices and drums frame by frame (MIDI lands between frames) and then
    // works through the rest of the run at once.
    std::array<float, qob::Engine::chainBlock> runLeft, runRight;
    int runStart = 0, runFrames = 0;
    // Sends the pending run through engine.finishRun and writes it at runStart in the output. It
    // then advances runStart, so successive runs tile the block in order.
    const auto finishRun = [&]
    {
        if (runFrames == 0)
            return;
        engine.finishRun (runLeft.data(), runRight.data(), runFrames);

        for (int k = 0; k < runFrames; ++k)
        {
            qob::Frame frame { runLeft[(std::size_t) k], runRight[(std::size_t) k] };
            // The capture takes the engine's output before the audition is added, so album
            // recordings never include the auditioned file.
            albumCapture.push (frame.left, frame.right);

            if (auditionPosition < audition.size())
            {
                // The audition is mixed in at 0.35 gain and each sum is clamped to -1..1 until the
                // audition buffer is used up.
                frame.left = std::clamp (frame.left + audition.left[auditionPosition] * 0.35f, -1.0f, 1.0f);
                frame.right = std::clamp (frame.right + audition.right[auditionPosition] * 0.35f, -1.0f, 1.0f);
                ++auditionPosition;
            }

            if (outLeft != nullptr)
                outLeft[runStart + k] = frame.left;
            if (outRight != nullptr)
                outRight[runStart + k] = frame.right;
        }
        runStart += runFrames;
        runFrames = 0;
    };

    // Every event at or before sample i is handled before frame i is rendered, which places MIDI
    // at sample accuracy between frames.
    for (int i = 0; i < numSamples; ++i)
    {
        for (; event != end && (*event).samplePosition <= i; ++event)
        {
            const auto message = (*event).getMessage();
            // A panic clears the chain's echoes: the frames before it go through first.
            if (message.isAllNotesOff() || message.isAllSoundOff())
                finishRun();
            handleMidiEvent (message);
        }

        const auto inputLeft = inLeft != nullptr ? inLeft[i] : 0.0f;
        const auto inputRight = inRight != nullptr ? inRight[i] : 0.0f;
        const auto live = engine.renderLive (inputLeft, inputRight);
        runLeft[(std::size_t) runFrames] = live.left;
        runRight[(std::size_t) runFrames] = live.right;
        if (++runFrames == qob::Engine::chainBlock)
            finishRun();
    }
    // Flushes the last partial run; a block shorter than chainBlock is finished entirely here.
    finishRun();

    // The processor produces no MIDI, so the input events are cleared from the host's buffer.
    midi.clear();
    // An incremental publish updates only 32 overview cells per block.
    publishDisplay (false);
}

//==============================================================================
float TapeProcessor::overviewCell (int cell) const noexcept
{
    // Cell n is track n / 320 and column n % 320, and each column covers an equal share of the
    // loop. For example, with loopEnd 48000, column 0 spans frames 0 to 150, step is 150 / 24 = 6,
    // and 25 frames are sampled.
    const auto track = (std::size_t) (cell / DisplaySnapshot::overviewColumns);
    const auto column = (std::int64_t) (cell % DisplaySnapshot::overviewColumns);
    const auto loopEnd = (std::int64_t) engine.loopEnd;
    const auto start = column * loopEnd / DisplaySnapshot::overviewColumns;
    const auto stop = (column + 1) * loopEnd / DisplaySnapshot::overviewColumns;
    const auto span = stop - start;

    // A column can span no frames when the loop is shorter than 320 frames: with loopEnd 100,
    // column 0 runs from 0 to 0 and reads as 0.
    if (span <= 0)
        return 0.0f;

    const auto step = std::max<std::int64_t> (span / 24, 1);
    const auto& buffer = engine.tracks[track];
    const auto frames = (std::int64_t) std::min (buffer.left.size(), buffer.right.size());
    float level = 0.0f;

    // Frames beyond the shorter of the two channel buffers are skipped, so a loop longer than the
    // track reads only what exists.
    for (auto frame = start; frame < stop; frame += step)
        if (frame >= 0 && frame < frames)
            level = std::max ({ level, std::abs (buffer.left[(std::size_t) frame]),
                                std::abs (buffer.right[(std::size_t) frame]) });
    return level;
}

// Each store is a release store, so the editor's timer can read the fields without the lock.
void TapeProcessor::publishDisplay (bool full) noexcept
{
    constexpr auto release = std::memory_order_release;

    display.playing.store (engine.playing, release);
    display.recording.store (engine.recording, release);
    display.armedTrack.store (engine.armedTrack, release);
    display.sequenceStep.store (engine.sequenceStep, release);
    // loopEnd is published as at least 1, matching the snapshot's default.
    display.loopEnd.store (std::max (engine.loopEnd, 1), release);
    display.selectionStart.store (engine.selectionStart, release);
    display.selectionEnd.store (engine.selectionEnd, release);
    display.position.store (engine.position, release);
    display.sampleRate.store (engine.sampleRate, release);
    display.tempo.store (engine.tempo, release);
    display.peakLeft.store (engine.peak[0], release);
    display.peakRight.store (engine.peak[1], release);

    for (std::size_t i = 0; i < display.scope.size(); ++i)
        display.scope[i].store (engine.scope[(i + engine.scopeCounter) % qob::Engine::scopeSize], release);

    for (std::size_t s = 0; s < qob::Engine::numSteps; ++s)
    {
        display.melodyNote[s].store (engine.melodyNote[s], release);
        display.melodyOn[s].store (engine.melodyOn[s], release);
        for (std::size_t p = 0; p < qob::Engine::numPads; ++p)
            display.drumSteps[p][s].store (engine.drumSteps[p][s], release);
    }

    // The tape overview reads the track buffers, which exist only after prepare; the fields above
    // are published either way.
    if (! engine.isPrepared())
        return;

    constexpr int numCells = 4 * DisplaySnapshot::overviewColumns;
    // A full publish refreshes all 1280 cells. Otherwise 32 cells are refreshed from
    // overviewCursor and the cursor wraps, so a complete sweep takes 1280 / 32 = 40 blocks.
    const auto cells = full ? numCells : 32;
    for (int n = 0; n < cells; ++n)
    {
        const auto cell = full ? n : overviewCursor;
        display.overview[(std::size_t) (cell / DisplaySnapshot::overviewColumns)]
                        [(std::size_t) (cell % DisplaySnapshot::overviewColumns)]
            .store (overviewCell (cell), release);
        if (! full)
            overviewCursor = (overviewCursor + 1) % numCells;
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's plugin entry point; each call gives the wrapper a new processor, which the wrapper
    // then owns.
    return new TapeProcessor();
}
