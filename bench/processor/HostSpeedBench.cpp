// Speed as a host sees it: whole processBlock calls, through TapeProcessor directly and
// through the built VST3 bundle loaded with JUCE's VST3 hosting, every figure a multiple of
// the reference synth timed in the same run (x_reference). Run it pinned to one core, e.g.
//   taskset -c 3 build/bench/varirad_bench --benchmark_filter=host
//
// Cases: each engine with eight held notes and the default master chain; the full load
// (tape playing four tracks, both sequencers, drums, the effect device, modulation, eight
// notes); an idle instance (no notes, transport stopped, silent input); and the 64-frame
// block in which eight notes start on an idle instance.
#include "processor/TapeProcessor.h"
#include "support/AgainstReference.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int hostBlock = 512;
constexpr int rounds = 40;

// A play head that reports a running transport, so "hostSync" keeps the tape playing.
class RunningPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        return info;
    }
};

// The instrument behind one of the two doors: TapeProcessor itself, or the VST3 bundle.
class Instrument
{
public:
    Instrument (bool throughVst3, int blockSize)
    {
        if (throughVst3)
        {
            juce::VST3PluginFormat format;
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, vst3Bundle().getFullPathName());
            juce::String error;
            if (! found.isEmpty())
                hosted = format.createInstanceFromDescription (*found.getFirst(), rate, blockSize, error);
            if (hosted == nullptr)
            {
                std::fprintf (stderr, "the VST3 bundle did not load: %s\n", error.toRawUTF8());
                std::abort();
            }
            processor = hosted.get();
        }
        else
        {
            direct = std::make_unique<TapeProcessor>();
            processor = direct.get();
        }
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
        buffer.setSize (2, blockSize);
    }

    ~Instrument()
    {
        processor->releaseResources();
    }

    // The plug-in's own state blob; JUCE's VST3 hosting wants it as the component state
    // inside its XML.
    void setState (const juce::MemoryBlock& blob)
    {
        if (hosted == nullptr)
        {
            processor->setStateInformation (blob.getData(), (int) blob.getSize());
            return;
        }
        juce::XmlElement xml ("VST3PluginState");
        xml.createNewChildElement ("IComponent")->addTextElement (blob.toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (xml, hostState);
        processor->setStateInformation (hostState.getData(), (int) hostState.getSize());
    }

    // Parameters are found by their place in the layout, which the bundle shares.
    void set (const char* id, float plainValue)
    {
        const auto& all = names.getParameters();
        for (int i = 0; i < all.size(); ++i)
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[i]); ranged != nullptr && ranged->paramID == id)
            {
                processor->getParameters()[i]->setValueNotifyingHost (ranged->convertTo0to1 (plainValue));
                return;
            }
        std::fprintf (stderr, "no parameter %s\n", id);
        std::abort();
    }

    void setPlayHead (juce::AudioPlayHead* head) { processor->setPlayHead (head); }

    // One block of silent input; the MIDI is consumed.
    void process (juce::MidiBuffer& midi)
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }

    void process()
    {
        midi.clear();
        process (midi);
    }

    const juce::AudioBuffer<float>& output() const { return buffer; }
    TapeProcessor* directProcessor() const { return direct.get(); }

private:
    static juce::File vst3Bundle()
    {
        // The binary lives at <bundle>/Contents/x86_64-linux/<name>.so
        return juce::File (VARIRAD_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    }

    std::unique_ptr<TapeProcessor> direct;
    std::unique_ptr<juce::AudioPluginInstance> hosted;
    juce::AudioProcessor* processor = nullptr;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    TapeProcessor names; // the layout, for ids and ranges
};

// A workstation with something on it, handed over as host state: four tracks of 16 seconds,
// a four-second sample, every melody and drum step switched on.
const juce::MemoryBlock& busyState()
{
    static const juce::MemoryBlock state = []
    {
        TapeProcessor source;
        source.setRateAndBufferSizeDetails (rate, hostBlock);
        source.prepareToPlay (rate, hostBlock);
        {
            const std::lock_guard<std::mutex> lock (source.engineLock);
            auto& e = source.engine;
            for (std::size_t t = 0; t < qob::Engine::numTracks; ++t)
            {
                auto& track = e.tracks[t];
                for (std::size_t i = 0; i < track.left.size(); ++i)
                {
                    track.left[i] = 0.05f * std::sin (0.002f * (float) (i % 50000) * (float) (t + 1));
                    track.right[i] = 0.05f * std::cos (0.003f * (float) (i % 40000) * (float) (t + 1));
                }
                e.trackLength[t] = (int) track.left.size();
            }
            const auto sampleFrames = (std::size_t) (rate * 4);
            e.sample.resize (sampleFrames);
            for (std::size_t i = 0; i < sampleFrames; ++i)
            {
                const double t = (double) i / rate;
                e.sample.left[i] = (float) (0.5 * std::sin (2.0 * M_PI * 220.0 * t) * std::exp (-t));
                e.sample.right[i] = (float) (0.4 * std::sin (2.0 * M_PI * 331.0 * t) * std::exp (-t));
            }
            e.melodyOn.fill (true);
            for (auto& pad : e.drumSteps)
                pad.fill (true);
        }
        juce::MemoryBlock blob;
        source.getStateInformation (blob);
        return blob;
    }();
    return state;
}

void holdEightNotes (Instrument& instrument)
{
    juce::MidiBuffer midi;
    for (int v = 0; v < 8; ++v)
        midi.addEvent (juce::MidiMessage::noteOn (1, 48 + 5 * v, 0.8f), 0);
    instrument.process (midi);
}

// Figures kept for the summary printed after the run.
std::map<std::string, double>& results()
{
    static std::map<std::string, double> table;
    return table;
}

void measure (benchmark::State& state, Instrument& instrument, const std::string& key)
{
    for (int i = 0; i < 20; ++i)
        instrument.process();

    bench_support::AgainstReference timing;
    for (auto _ : state)
        timing.round ([&instrument] { instrument.process(); }, hostBlock);
    timing.report (state);
    results()[key] = timing.bestRatio();

    // What the instrument was doing, so a case that fell silent shows itself.
    double energy = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < instrument.output().getNumSamples(); ++i)
            energy += std::pow (instrument.output().getSample (c, i), 2.0);
    state.counters["output_rms"] = std::sqrt (energy / (2.0 * instrument.output().getNumSamples()));
    if (auto* direct = instrument.directProcessor())
    {
        int voices = 0;
        for (const auto& v : direct->engine.voices)
            voices += v.active ? 1 : 0;
        state.counters["voices"] = voices;
        state.counters["playing"] = direct->engine.playing ? 1 : 0;
    }
}

const char* doorName (bool vst3) { return vst3 ? "vst3" : "direct"; }

// Eight held notes of one engine, default master chain.
void hostEngine (benchmark::State& state)
{
    const bool vst3 = state.range (0) != 0;
    const auto sound = (int) state.range (1);
    Instrument instrument (vst3, hostBlock);
    instrument.setState (busyState());
    instrument.set ("sound", (float) sound);
    instrument.set ("sampleLoop", 1.0f);
    holdEightNotes (instrument);
    measure (state, instrument, std::string (doorName (vst3)) + " engine " + std::to_string (sound));
}

// Tape playing four tracks (the host's transport runs), both sequencers on every step with
// every drum pad, the COIL REVERB device on the source, a triangle on the tone, eight notes.
void hostFullLoad (benchmark::State& state)
{
    const bool vst3 = state.range (0) != 0;
    const auto sound = (int) state.range (1);
    Instrument instrument (vst3, hostBlock);
    instrument.setState (busyState());
    RunningPlayHead head;
    instrument.setPlayHead (&head);
    instrument.set ("sound", (float) sound);
    instrument.set ("sampleLoop", 1.0f);
    instrument.set ("hostSync", 1.0f);
    instrument.set ("sequence", 1.0f);
    instrument.set ("drumSequence", 1.0f);
    instrument.set ("seqType", 4.0f); // every step plays its note
    instrument.set ("fxType", 6.0f);
    instrument.set ("modType", 2.0f);
    instrument.set ("modDepth", 0.4f);
    instrument.set ("seqGate", 0.95f);
    instrument.set ("release", 5.0f); // sequenced notes ring on, so all eight slots stay busy
    holdEightNotes (instrument);
    measure (state, instrument, std::string (doorName (vst3)) + " full load " + std::to_string (sound));
}

// Nothing to play: defaults, no notes, transport stopped, silent input.
void hostIdle (benchmark::State& state)
{
    const bool vst3 = state.range (0) != 0;
    Instrument instrument (vst3, hostBlock);
    measure (state, instrument, std::string (doorName (vst3)) + " idle");
}

// The 64-frame block in which eight notes start on an idle instance, and the block after it.
// Between tries an all-notes-off clears the voices and every tail, so each try starts idle.
void hostNoteOnAfterIdle (benchmark::State& state)
{
    constexpr int block = 64;
    const bool vst3 = state.range (0) != 0;
    const auto sound = (int) state.range (1);
    Instrument instrument (vst3, block);
    instrument.set ("sound", (float) sound);

    juce::MidiBuffer notes, panic;
    for (int v = 0; v < 8; ++v)
        notes.addEvent (juce::MidiMessage::noteOn (1, 48 + 5 * v, 0.8f), 0);
    panic.addEvent (juce::MidiMessage::allNotesOff (1), 0);

    // Each try also times the reference over one 64-frame block; the best of each is kept.
    using Clock = std::chrono::steady_clock;
    const auto seconds = [] (Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double> (to - from).count(); };
    bench_support::ReferenceSynth reference;
    std::array<float, block> l {}, r {};
    double bestStart = 1.0e9, bestNext = 1.0e9, referenceBlock = 1.0e9;
    for (auto _ : state)
    {
        for (int i = 0; i < 64; ++i)
        {
            juce::MidiBuffer m = panic;
            instrument.process (m);
            for (int k = 0; k < 8; ++k)
                instrument.process();

            m = notes;
            const auto t0 = Clock::now();
            instrument.process (m);
            const auto t1 = Clock::now();
            instrument.process();
            const auto t2 = Clock::now();
            reference.render (l.data(), r.data(), block);
            const auto t3 = Clock::now();
            bestStart = std::min (bestStart, seconds (t0, t1));
            bestNext = std::min (bestNext, seconds (t1, t2));
            referenceBlock = std::min (referenceBlock, seconds (t2, t3));
        }
    }
    state.counters["x_reference_start_block"] = referenceBlock / bestStart;
    state.counters["x_reference_next_block"] = referenceBlock / bestNext;
    state.counters["start_block_us"] = bestStart * 1.0e6;
    state.counters["next_block_us"] = bestNext * 1.0e6;
    results()[std::string (doorName (vst3)) + " note-on block " + std::to_string (sound)] = referenceBlock / std::max (bestStart, bestNext);
}

void engines (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "vst3", "sound" });
    for (int door : { 0, 1 })
        for (int sound = 0; sound <= 12; ++sound)
            b->Args ({ door, sound });
}
} // namespace

BENCHMARK (hostEngine)->Apply (engines)->Iterations (rounds)->Unit (benchmark::kMillisecond);
BENCHMARK (hostFullLoad)->Apply (engines)->Iterations (rounds)->Unit (benchmark::kMillisecond);
BENCHMARK (hostIdle)->ArgName ("vst3")->Arg (0)->Arg (1)->Iterations (rounds)->Unit (benchmark::kMillisecond);
BENCHMARK (hostNoteOnAfterIdle)->ArgNames ({ "vst3", "sound" })->ArgsProduct ({ { 0, 1 }, { 0, 3, 9 } })
    ->Iterations (10)->Unit (benchmark::kMillisecond);

// Printed after the run: the figures the targets are stated in.
void printHostSummary()
{
    const auto& table = results();
    if (table.empty())
        return;
    std::printf ("\nSpeed as multiples of the reference synth (best rounds):\n");
    for (const char* door : { "direct", "vst3" })
    {
        std::vector<double> engineRatios;
        for (int sound = 0; sound <= 12; ++sound)
            if (auto it = table.find (std::string (door) + " engine " + std::to_string (sound)); it != table.end())
                engineRatios.push_back (it->second);
        if (! engineRatios.empty())
        {
            std::printf ("  %-6s engines:", door);
            for (auto r : engineRatios)
                std::printf (" %.2f", r);
            std::sort (engineRatios.begin(), engineRatios.end());
            std::printf ("  | min %.2f median %.2f\n", engineRatios.front(), engineRatios[engineRatios.size() / 2]);
        }
        std::vector<double> loads;
        for (int sound = 0; sound <= 12; ++sound)
            if (auto it = table.find (std::string (door) + " full load " + std::to_string (sound)); it != table.end())
                loads.push_back (it->second);
        if (! loads.empty())
        {
            std::printf ("  %-6s full load:", door);
            for (auto r : loads)
                std::printf (" %.2f", r);
            std::sort (loads.begin(), loads.end());
            std::printf ("  | min %.2f median %.2f\n", loads.front(), loads[loads.size() / 2]);
        }
        if (auto it = table.find (std::string (door) + " idle"); it != table.end())
            std::printf ("  %-6s idle: %.1f\n", door, it->second);
        for (int sound : { 0, 3, 9 })
            if (auto it = table.find (std::string (door) + " note-on block " + std::to_string (sound)); it != table.end())
                std::printf ("  %-6s worst of note-on block and the next, sound %d: %.2f\n", door, sound, it->second);
    }
}
