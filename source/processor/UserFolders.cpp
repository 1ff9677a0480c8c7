/*
 * Builds the instrument's folder under the user's application data directory, using an absolute
 * XDG_CONFIG_HOME instead on Linux and BSD.
 */
#include "processor/UserFolders.h"

namespace user_folders
{

juce::File productFolder()
{
    auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

   #if JUCE_LINUX || JUCE_BSD
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    // An unset, empty or relative value leaves JUCE's location in place.
    if (juce::File::isAbsolutePath (xdg))
        base = juce::File (xdg);
   #endif

    return base.getChildFile ("Cobbleway").getChildFile ("VAR Irad");
}

} // namespace user_folders
