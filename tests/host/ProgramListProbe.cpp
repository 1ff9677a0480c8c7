// Reads the plug-in's program list straight from its VST3 edit controller. JUCE's host only
// reports programs when a plug-in has a program-change parameter, which a single program lacks.
#include "host/HostedPlugin.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wconversion"
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#pragma GCC diagnostic pop

#include <dlfcn.h>

namespace testing_support
{

namespace
{
// Loads the built VST3 binary with dlopen, finds its factory, and creates the first
// audio-component class and the first edit-controller class it lists. Both are initialised without
// a host context and connected to each other through their connection points. The controller's
// unit-info interface is then asked for every program list and every program name in each list.
// Teardown runs in reverse: disconnect, release the connection points, terminate controller then
// component, release both and the factory, call ModuleExit and close the library. A failure along
// the way yields whatever names were gathered so far, and an empty array if loading fails.
juce::String fromString128 (const Steinberg::Vst::String128 text)
{
    // Copies one 16-bit code unit at a time, stopping at the first zero or after all 128 units
    // when there is no terminator.
    juce::String result;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        result += juce::String::charToString ((juce::juce_wchar) text[i]);
    return result;
}
} // namespace

juce::StringArray readProgramNames()
{
    using namespace Steinberg;
    // Returned unchanged on every early exit, so callers get an empty array when the binary cannot
    // be opened or lacks its entry points.
    juce::StringArray names;

    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than
    // partway through the probe; RTLD_LOCAL keeps the plug-in's symbols out of the global
    // namespace.
    auto* module = dlopen (VARIRAD_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return names;

    using EntryFn = bool (*) (void*);
    using FactoryFn = IPluginFactory* (*)();
    // ModuleEntry receives the library handle; ModuleExit may be absent and is only called after
    // ModuleEntry has succeeded.
    auto entry = reinterpret_cast<EntryFn> (dlsym (module, "ModuleEntry"));
    auto exitFn = reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn> (dlsym (module, "GetPluginFactory"));

    if (entry != nullptr && getFactory != nullptr && entry (module))
    {
        if (auto* factory = getFactory())
        {
            // The controller only knows the processor once it is connected to its component.
            Vst::IComponent* component = nullptr;
            Vst::IEditController* controller = nullptr;

            // Only the first class of each category is created, because the null checks skip later
            // matches. If createInstance does not fill a pointer it stays null, and the check
            // below skips the probe.
            for (int32 i = 0; i < factory->countClasses(); ++i)
            {
                PClassInfo info;
                if (factory->getClassInfo (i, &info) != kResultOk)
                    continue;

                const juce::String category (info.category);
                if (category == kVstAudioEffectClass && component == nullptr)
                    factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
                else if (category == kVstComponentControllerClass && controller == nullptr)
                    factory->createInstance (info.cid, Vst::IEditController::iid, reinterpret_cast<void**> (&controller));
            }

            // If only one of the two was created, it is released below without being initialised
            // or terminated.
            if (component != nullptr && controller != nullptr)
            {
                component->initialize (nullptr);
                controller->initialize (nullptr);

                Vst::IConnectionPoint* componentPoint = nullptr;
                Vst::IConnectionPoint* controllerPoint = nullptr;
                component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint));
                controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint));
                // Connection runs both ways, so each side is told about the other before the
                // controller is queried.
                if (componentPoint != nullptr && controllerPoint != nullptr)
                {
                    componentPoint->connect (controllerPoint);
                    controllerPoint->connect (componentPoint);
                }

                Vst::IUnitInfo* units = nullptr;
                if (controller->queryInterface (Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)) == kResultOk && units != nullptr)
                {
                    // Programs are addressed by the list's own id, not by its index in this loop.
                    for (int32 list = 0; list < units->getProgramListCount(); ++list)
                    {
                        Vst::ProgramListInfo listInfo {};
                        if (units->getProgramListInfo (list, listInfo) != kResultOk)
                            continue;
                        for (int32 p = 0; p < listInfo.programCount; ++p)
                        {
                            Vst::String128 name {};
                            if (units->getProgramName (listInfo.id, p, name) == kResultOk)
                                names.add (fromString128 (name));
                        }
                    }
                    // Balances the reference that the successful queryInterface added.
                    units->release();
                }

                // Mirrors the connect above and has to happen before the connection points are
                // released.
                if (componentPoint != nullptr && controllerPoint != nullptr)
                {
                    componentPoint->disconnect (controllerPoint);
                    controllerPoint->disconnect (componentPoint);
                }
                if (componentPoint != nullptr)
                    componentPoint->release();
                if (controllerPoint != nullptr)
                    controllerPoint->release();

                // Termination runs opposite to initialisation: controller first, then component.
                controller->terminate();
                component->terminate();
            }

            if (controller != nullptr)
                controller->release();
            if (component != nullptr)
                component->release();
            // The factory is released before ModuleExit tears the module down.
            factory->release();
        }
        if (exitFn != nullptr)
            exitFn();
    }

    // Runs on every path once the library is open, including when the entry points were missing or
    // ModuleEntry refused.
    dlclose (module);
    return names;
}

} // namespace testing_support
