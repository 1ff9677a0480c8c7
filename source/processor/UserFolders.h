// Where the instrument keeps its own files: album takes and the bridge file.
#pragma once

#include <juce_core/juce_core.h>

namespace user_folders
{

// "<application data>/Cobbleway/VAR Irad". On Linux the application data folder honours
// XDG_CONFIG_HOME (JUCE itself only reads ~/.config/user-dirs.dirs), elsewhere it is JUCE's.
juce::File productFolder();

} // namespace user_folders
