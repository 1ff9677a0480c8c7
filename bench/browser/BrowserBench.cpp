// How the library browser treats the message thread, with the real vorn-bridge program over
// loopback: the longest single message-thread task during a search, a preview and a 48 MiB tape
// load (the tape load's own import reported apart), and the time from pressing PREVIEW to the
// first audible block of a five-second excerpt.
//
// A probe thread keeps one timestamped message in the queue at a time; the delay until it runs is
// how long the message thread was busy with something else. Its resolution is about 1 ms (the
// idle loop sleeps that long). Run under xvfb-run (or on a desktop) so the window also paints.
#include "bridge/BridgeProcess.h"
#include "browser/VornBrowser.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
using vorn_test::BridgeProcess;

constexpr double rate = 48000.0;
constexpr juce::int64 tapeFileBytes = 48ll * 1024 * 1024;

double msSince (Clock::time_point t)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - t).count();
}

juce::File benchFolder (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("varirad-bench-" + name);
}

bool writeWav (const juce::File& file, int channels, int bits, juce::int64 frames)
{
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();

    juce::AudioBuffer<float> block (channels, 65536);
    for (juce::int64 done = 0; done < frames;)
    {
        const auto n = (int) std::min<juce::int64> (65536, frames - done);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, 0.4f * std::sin (0.031f * (float) (done + i) + (float) c));
        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return false;
        done += n;
    }
    return true;
}

// Five hundred short files to search, a twenty-second file to preview five seconds of, and a
// 24-bit stereo file of 48 MiB for the tape; made afresh and removed when the benchmark is done.
struct BenchLibrary
{
    BenchLibrary() : root (benchFolder ("browser-library"))
    {
        root.deleteRecursively();
        for (int i = 0; i < 500; ++i)
            writeWav (root.getChildFile ("Pack " + juce::String (i / 100)).getChildFile ("shot " + juce::String (i).paddedLeft ('0', 3) + ".wav"),
                      1, 16, 4800 + 97 * i);
        writeWav (root.getChildFile ("Long/preview source.wav"), 2, 16, (juce::int64) (20 * rate));
        writeWav (root.getChildFile ("Long/tape source.wav"), 2, 24, (tapeFileBytes - 44) / 6);
    }

    ~BenchLibrary() { root.deleteRecursively(); }

    juce::File root;
};

// The bridge's home (its bridge file and work folder), removed after the bridge has stopped.
struct BridgeHome
{
    BridgeHome() : folder (benchFolder ("browser-bridge"))
    {
        folder.deleteRecursively();
        folder.createDirectory();
    }

    ~BridgeHome() { folder.deleteRecursively(); }

    juce::File folder;
};

int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

// The message thread's busy spells, seen by one probe message at a time.
class MessageLag
{
public:
    struct Sample
    {
        double ms;
        bool marked;
    };

    explicit MessageLag (std::function<bool()> markerToRead) : state (std::make_shared<State>())
    {
        state->marker = std::move (markerToRead);
        probe = std::thread ([s = state]
        {
            while (! s->stop)
            {
                s->answered = false;
                const auto posted = Clock::now();
                juce::MessageManager::callAsync ([s, posted]
                {
                    s->samples.push_back ({ msSince (posted), s->marker() });
                    s->answered = true;
                });
                while (! s->answered && ! s->stop)
                    std::this_thread::sleep_for (std::chrono::microseconds (100));
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    }

    ~MessageLag()
    {
        state->stop = true;
        probe.join();
        // A probe still queued runs later, when what the marker reads may be gone.
        state->marker = [] { return false; };
    }

    // Message thread only.
    std::vector<Sample>& samples() { return state->samples; }

private:
    struct State
    {
        std::function<bool()> marker;
        std::vector<Sample> samples;
        std::atomic<bool> stop { false }, answered { false };
    };
    std::shared_ptr<State> state;
    std::thread probe;
};

// Stands in for the host's audio thread: one 512-frame block per 512 frames of time, noting
// when the output first turns audible after arm().
class AudioClock
{
public:
    explicit AudioClock (TapeProcessor& p) : processor (p)
    {
        thread = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            auto next = Clock::now();
            while (! stop)
            {
                next += std::chrono::microseconds (10667);
                std::this_thread::sleep_until (next);
                buffer.clear();
                midi.clear();
                processor.processBlock (buffer, midi);
                if (armed && buffer.getMagnitude (0, 0, 512) > 1.0e-4f)
                {
                    heardAt = Clock::now().time_since_epoch().count();
                    armed = false;
                }
            }
        });
    }

    ~AudioClock()
    {
        stop = true;
        thread.join();
    }

    void arm()
    {
        heardAt = 0;
        armed = true;
    }

    bool heard() const { return heardAt.load() != 0; }
    Clock::time_point heardTime() const { return Clock::time_point (Clock::duration (heardAt.load())); }

private:
    TapeProcessor& processor;
    std::atomic<bool> stop { false }, armed { false };
    std::atomic<Clock::rep> heardAt { 0 };
    std::thread thread;
};

// The bridge, a prepared processor with its audio running, and the browser in its window.
struct Rig
{
    Rig() : bridge (home.folder, { { library.root }, {} })
    {
        juce::File::getSpecialLocation (juce::File::tempDirectory).createDirectory();
        processor.setRateAndBufferSizeDetails (rate, 512);
        processor.prepareToPlay (rate, 512);
        audio = std::make_unique<AudioClock> (processor);

        // With a display the browser's window is on it, so its painting counts too.
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        {
            XSetErrorHandler (ignoreXError);
            window.reset (VornBrowser::openWindow (processor, anchor));
            browser = dynamic_cast<VornBrowser*> (window->getContentComponent());
        }
        else
        {
            ownBrowser = std::make_unique<VornBrowser> (processor);
            browser = ownBrowser.get();
        }
        pumpUntil ([this] { return ! browser->busy; });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    }

    ~Rig()
    {
        window.reset();
        ownBrowser.reset();
        audio.reset();
    }

    bool pumpUntil (const std::function<bool()>& done)
    {
        const auto deadline = Clock::now() + std::chrono::seconds (120);
        while (! done())
        {
            if (Clock::now() > deadline)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        return true;
    }

    // Runs everything posted so far, the click included.
    void flush()
    {
        auto reached = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([reached] { *reached = true; });
        pumpUntil ([reached] { return reached->load(); });
    }

    bool search (const juce::String& query)
    {
        browser->searchField.setText (query, false);
        browser->searchButton.triggerClick();
        flush();
        return pumpUntil ([this] { return ! browser->busy; });
    }

    bool choose (const juce::String& query, const juce::String& filename, const juce::String& length)
    {
        if (! search (query))
            return false;
        for (int i = 0; i < browser->rows.size(); ++i)
            if (browser->rows[i]["filename"].toString() == filename)
            {
                browser->results.selectRow (i);
                browser->lengthField.setText (length, true);
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
                return browser->selectedRow == i;
            }
        return false;
    }

    // Presses `button` and runs the loop until the browser is idle again; the longest message
    // task meanwhile, leaving out the one during which the status first read `finalStatus`
    // (given back in finalTaskMs).
    double press (juce::Button& button, const juce::String& finalStatusStart, double& finalTaskMs)
    {
        // The last press may have left the same text; the marker must see this press's.
        browser->statusLine.setText ({}, juce::dontSendNotification);
        MessageLag lag ([this, finalStatusStart] { return browser->statusLine.getText().startsWith (finalStatusStart); });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        button.triggerClick();
        flush();
        pumpUntil ([this] { return ! browser->busy; });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        double longest = 0.0;
        finalTaskMs = 0.0;
        bool finalSeen = false;
        for (const auto& s : lag.samples())
        {
            if (s.marked && ! finalSeen && finalStatusStart.isNotEmpty())
            {
                finalSeen = true;
                finalTaskMs = s.ms;
                continue;
            }
            longest = std::max (longest, s.ms);
        }
        return longest;
    }

    BenchLibrary library;
    BridgeHome home;
    BridgeProcess bridge;
    TapeProcessor processor;
    std::unique_ptr<AudioClock> audio;
    juce::Component anchor;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<VornBrowser> ownBrowser;
    VornBrowser* browser = nullptr;
};

// The browser finds the bridge where the bridge publishes it; the rig's bridge uses its own
// configuration folder, so the configuration folder is pointed there for the run.
struct ConfigHome
{
    ConfigHome() { setenv ("XDG_CONFIG_HOME", benchFolder ("browser-bridge").getChildFile ("config").getFullPathName().toRawUTF8(), 1); }
};

std::unique_ptr<Rig> makeRig (benchmark::State& state)
{
    static ConfigHome home;
    auto rig = std::make_unique<Rig>();
    if (! rig->bridge.running())
        state.SkipWithError ("the bridge did not start");
    return rig;
}
} // namespace

static void browserSearch (benchmark::State& state)
{
    auto rig = makeRig (state);
    double longest = 0.0;
    const char* const queries[] = { "", "shot 4", "pack 2", "preview" };
    int q = 0;
    for (auto _ : state)
    {
        rig->browser->searchField.setText (queries[q++ % 4], false);
        const auto started = Clock::now();
        double unused = 0.0;
        longest = std::max (longest, rig->press (rig->browser->searchButton, {}, unused));
        state.SetIterationTime (msSince (started) / 1000.0);
        if (! rig->browser->statusLine.getText().contains (" OF "))
            state.SkipWithError (rig->browser->statusLine.getText().toRawUTF8());
    }
    state.counters["longest_task_ms"] = longest;
    state.counters["target_ms"] = 20.0;
}
BENCHMARK (browserSearch)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (20);

// The whole window with a page of results and a selection, as the software renderer paints it.
static void browserPaintWindow (benchmark::State& state)
{
    auto rig = makeRig (state);
    rig->search ("");
    rig->browser->results.selectRow (2);
    for (auto _ : state)
    {
        auto picture = rig->browser->createComponentSnapshot (rig->browser->getLocalBounds());
        benchmark::DoNotOptimize (picture.getPixelAt (3, 3));
    }
}
BENCHMARK (browserPaintWindow)->Unit (benchmark::kMillisecond);

// SAMPLES as the editor runs it: the window made and shown, its opening search, and its first
// paints. Fonts and glyphs are loaded by the first window of the process only.
static void browserOpenWindow (benchmark::State& state)
{
    auto rig = makeRig (state);
    rig->window.reset();
    rig->ownBrowser.reset();
    const bool onScreen = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();

    double longest = 0.0, openingTask = 0.0;
    for (auto _ : state)
    {
        const auto started = Clock::now();
        std::unique_ptr<juce::Component> opened;
        VornBrowser* browser = nullptr;
        {
            MessageLag lag ([] { return false; });
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            juce::MessageManager::callAsync ([&]
            {
                const auto openedAt = Clock::now();
                if (onScreen)
                {
                    opened.reset (VornBrowser::openWindow (rig->processor, rig->anchor));
                    browser = dynamic_cast<VornBrowser*> (static_cast<juce::DocumentWindow*> (opened.get())->getContentComponent());
                }
                else
                {
                    opened = std::make_unique<VornBrowser> (rig->processor);
                    browser = static_cast<VornBrowser*> (opened.get());
                }
                openingTask = std::max (openingTask, msSince (openedAt));
            });
            rig->pumpUntil ([&] { return browser != nullptr; });
            rig->flush();
            rig->pumpUntil ([&] { return ! browser->busy; });
            state.SetIterationTime (msSince (started) / 1000.0);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            for (const auto& s : lag.samples())
                longest = std::max (longest, s.ms);
        }
        if (! browser->statusLine.getText().contains (" OF "))
            return state.SkipWithError (browser->statusLine.getText().toRawUTF8());
        opened.reset();
    }
    state.counters["opening_task_ms"] = openingTask;
    state.counters["longest_task_ms"] = longest;
}
BENCHMARK (browserOpenWindow)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (10);

static void browserPreviewFiveSeconds (benchmark::State& state)
{
    auto rig = makeRig (state);
    if (! rig->choose ("preview source", "preview source.wav", "5"))
        return state.SkipWithError ("the preview row was not found");
    rig->browser->startField.setText ("2", true);

    double longest = 0.0, toAudioTotal = 0.0, toAudioMax = 0.0;
    for (auto _ : state)
    {
        rig->processor.stopAudition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
        rig->audio->arm();
        const auto pressed = Clock::now();
        double unused = 0.0;
        longest = std::max (longest, rig->press (rig->browser->previewButton, {}, unused));
        if (! rig->pumpUntil ([&] { return rig->audio->heard(); }))
            return state.SkipWithError (rig->browser->statusLine.getText().toRawUTF8());
        const auto toAudio = std::chrono::duration<double, std::milli> (rig->audio->heardTime() - pressed).count();
        toAudioTotal += toAudio;
        toAudioMax = std::max (toAudioMax, toAudio);
        state.SetIterationTime (toAudio / 1000.0);
    }
    state.counters["longest_task_ms"] = longest;
    state.counters["to_audio_ms"] = toAudioTotal / (double) state.iterations();
    state.counters["to_audio_max_ms"] = toAudioMax;
    state.counters["target_ms"] = 150.0;
}
BENCHMARK (browserPreviewFiveSeconds)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (20);

static void browserTapeLoad48MiB (benchmark::State& state)
{
    auto rig = makeRig (state);
    if (! rig->choose ("tape source", "tape source.wav", "300"))
        return state.SkipWithError ("the tape row was not found");

    double longest = 0.0, finalTask = 0.0, importOnly = 0.0;
    for (auto _ : state)
    {
        const auto started = Clock::now();
        double completion = 0.0;
        longest = std::max (longest, rig->press (rig->browser->loadTapeButton, "Loaded ", completion));
        state.SetIterationTime (msSince (started) / 1000.0);
        finalTask = std::max (finalTask, completion);
        if (! rig->browser->statusLine.getText().startsWith ("Loaded "))
            return state.SkipWithError (rig->browser->statusLine.getText().toRawUTF8());

        // The import alone, on the file the browser downloaded, for comparison with the final task.
        state.PauseTiming();
        const auto importStarted = Clock::now();
        rig->processor.importTape (rig->browser->tempFiles.getLast(), 1);
        importOnly = std::max (importOnly, msSince (importStarted));
        state.ResumeTiming();
    }
    state.counters["longest_task_ms"] = longest;
    state.counters["final_task_ms"] = finalTask;
    state.counters["import_alone_ms"] = importOnly;
    state.counters["downloaded_MiB"] = (double) rig->browser->tempFiles.getLast().getSize() / (1024.0 * 1024.0);
    state.counters["target_ms"] = 20.0;
}
BENCHMARK (browserTapeLoad48MiB)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (5);
