// Shared pieces of the factory tests: completions that record what arrives, and the message loop.
#pragma once

#include "bridge/FactoryCatalogue.h"
#include "bridge/FactoryLoader.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <memory>

namespace factory_test
{

// Runs the message loop (this test's thread is the message thread) until done() or a generous
// guard against a hang; false when the guard ran out.
inline bool runMessagesUntil (const std::function<bool()>& done, int maxMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (maxMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

template <typename Data>
struct Outcome
{
    int calls = 0;
    juce::Result result = juce::Result::fail ("never called");
    Data data;
};

using SoundOutcome = Outcome<juce::MemoryBlock>;
using KitOutcome = Outcome<qob::StereoBuffer>;

inline FactoryLoader::Completion recordInto (std::shared_ptr<SoundOutcome> outcome)
{
    return [outcome] (juce::Result result, juce::MemoryBlock data)
    {
        ++outcome->calls;
        outcome->result = result;
        outcome->data = std::move (data);
    };
}

inline FactoryKitLoader::Completion recordKitInto (std::shared_ptr<KitOutcome> outcome)
{
    return [outcome] (juce::Result result, qob::StereoBuffer data)
    {
        ++outcome->calls;
        outcome->result = result;
        outcome->data = std::move (data);
    };
}

// The catalogue row with this id.
inline juce::var catalogueRow (const juce::String& id)
{
    const auto catalogue = factoryCatalogue();
    for (const auto& row : *catalogue.getArray())
        if (row["id"].toString() == id)
            return row;
    return {};
}

} // namespace factory_test
