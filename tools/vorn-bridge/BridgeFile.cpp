/*
 * Creates the random secrets the bridge hands out and keeps the small JSON file that tells other
 * processes where to reach it. makeToken and makeHandleId both draw on randomBytes. bridgeFilePath
 * picks the location, and writeBridgeFile stores the base, token and process id there through a
 * private temporary file that is renamed into place. removeBridgeFile deletes that file only if it
 * still holds the caller's token, which it checks with constantTimeEquals.
 */
#include "BridgeFile.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vorn
{
namespace fs = std::filesystem;

namespace
{
// getrandom may return fewer bytes than asked for, so the loop keeps asking for the rest. A call
// interrupted by a signal is retried, and any other failure throws rather than returning bytes
// that were never filled.
std::vector<unsigned char> randomBytes (size_t count)
{
    std::vector<unsigned char> bytes (count);
    size_t done = 0;
    while (done < count)
    {
        const auto got = getrandom (bytes.data() + done, count - done, 0);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            throw std::runtime_error ("No random source: " + std::string (std::strerror (errno)));
        }
        done += (size_t) got;
    }
    return bytes;
}

// HOME is used only when it is an absolute path. Otherwise the password entry for the current user
// is tried, and "/" is the last resort so a path can always be built.
fs::path homeFolder()
{
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return home;
    if (const auto* entry = getpwuid (getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

// A write may take only part of the text, so the loop continues from where it stopped. A write of
// zero bytes counts as failure, so the loop cannot spin forever.
bool writeAll (int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const auto wrote = ::write (fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += (size_t) wrote;
    }
    return true;
}
} // namespace

// An empty configDir means the default location: XDG_CONFIG_HOME when it is absolute, otherwise
// ~/.config.
fs::path bridgeFilePath (const fs::path& configDir)
{
    fs::path config = configDir;
    if (config.empty())
    {
        const char* xdg = std::getenv ("XDG_CONFIG_HOME");
        config = xdg != nullptr && xdg[0] == '/' ? fs::path (xdg) : homeFolder() / ".config";
    }
    return config / "Cobbleway" / "VAR Irad" / "RizaVovezo.json";
}

std::string makeToken()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    // 36 bytes give twelve groups of three, and so a 48-character token.
    const auto bytes = randomBytes (36);
    std::string token;

    // Four characters from every three bytes: six bits each, so every character is equally likely.
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        // For example, the bytes 0x00 0x00 0x3F give bits = 63. Shifts 18, 12, 6 and 0 then pick
        // alphabet indices 0, 0, 0 and 63, which is "aaa_".
        const unsigned bits = (unsigned) bytes[i] << 16 | (unsigned) bytes[i + 1] << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            token += alphabet[(bits >> shift) & 63];
    }
    return token;
}

std::string makeHandleId()
{
    static const char hex[] = "0123456789abcdef";
    std::string id;
    // Each byte becomes two lowercase hex digits (0xA7 gives "a7"), so the id is always 32
    // characters.
    for (auto b : randomBytes (16))
    {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

std::string writeBridgeFile (const fs::path& file, const std::string& base, const std::string& token)
{
    const auto folder = file.parent_path();
    std::error_code error;
    fs::create_directories (folder, error);
    if (error)
        return "Cannot create " + folder.string() + ": " + error.message();

    nlohmann::json content = { { "base", base }, { "token", token }, { "pid", (long long) getpid() } };
    const auto text = content.dump (2) + "\n";

    // The temporary file sits in the target's own folder and starts with a dot. The final rename
    // therefore stays on one file system and replaces the old file in one step.
    auto pattern = (folder / ".RizaVovezo.json.XXXXXX").string();
    std::vector<char> name (pattern.begin(), pattern.end());
    name.push_back ('\0');

    // mkstemp creates the file 0600 and exclusively; the mode is set again in case a umask or
    // a file system thinks otherwise.
    const int fd = mkstemp (name.data());
    if (fd < 0)
        return "Cannot write in " + folder.string() + ": " + std::strerror (errno);

    const bool written = fchmod (fd, S_IRUSR | S_IWUSR) == 0 && writeAll (fd, text) && fsync (fd) == 0;
    const bool closed = ::close (fd) == 0;

    if (! written || ! closed || std::rename (name.data(), file.c_str()) != 0)
    {
        // errno is copied before unlink, which could overwrite it and hide the real reason.
        const auto reason = std::string (std::strerror (errno));
        ::unlink (name.data());
        return "Cannot write " + file.string() + ": " + reason;
    }
    return {};
}

void removeBridgeFile (const fs::path& file, const std::string& token)
{
    std::ifstream in (file);
    if (! in)
        return;
    // Parsing without exceptions turns a damaged file into a value that is not an object, so such
    // a file is left alone.
    const auto content = nlohmann::json::parse (in, nullptr, false);
    // A file whose token differs belongs to another bridge instance and is kept.
    if (content.is_object() && content.contains ("token") && content["token"].is_string()
        && constantTimeEquals (content["token"].get<std::string>(), token))
        ::unlink (file.c_str());
}

bool constantTimeEquals (const std::string& given, const std::string& expected)
{
    // Every byte of the expected text is visited whatever the given one holds.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto g = i < given.size() ? (unsigned char) given[i] : 0u;
        difference |= g ^ (unsigned char) expected[i];
    }
    return difference == 0;
}

} // namespace vorn
