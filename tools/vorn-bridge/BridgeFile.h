// The bridge file the instrument reads to find the bridge, and the secrets that go in it.
#pragma once

#include <filesystem>
#include <string>

namespace vorn
{

// "<config>/Cobbleway/VAR Irad/RizaVovezo.json", where <config> is configDir when given, else
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config: the folder the instrument reads.
std::filesystem::path bridgeFilePath (const std::filesystem::path& configDir = {});

// 48 characters from A-Z a-z 0-9 - _, from the kernel's random source (288 bits).
std::string makeToken();

// 32 lower-case hex digits (128 random bits).
std::string makeHandleId();

// Writes { "base", "token", "pid" } to a private temporary file beside the target and renames
// it over the target, so a reader sees the old file or the new one, never half of one. The
// file is readable by its owner only; the folders above it are created owner-only too.
// Returns an empty text, or why it failed.
std::string writeBridgeFile (const std::filesystem::path& file, const std::string& base, const std::string& token);

// Removes the file if it still carries this token: a bridge started later owns it otherwise.
void removeBridgeFile (const std::filesystem::path& file, const std::string& token);

// Equal texts, compared in time that depends only on the length of the expected one.
bool constantTimeEquals (const std::string& given, const std::string& expected);

} // namespace vorn
