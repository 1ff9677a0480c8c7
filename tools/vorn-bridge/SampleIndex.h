// The bridge's libraries: every WAV and AIFF under the served folders, indexed from headers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn
{

struct Library
{
    int id = 0;                       // 1, 2, ... in command-line order; 0 is never used
    std::string displayName;
    std::filesystem::path root;
    size_t assetCount = 0;
};

struct Asset
{
    std::int64_t id = 0;
    int libraryId = 0;
    std::filesystem::path path;       // absolute; never leaves the bridge
    std::string filename;             // UTF-8 as far as the file system allows
    std::string relativePath;         // from the library root, with '/', including the filename
    std::string searchText;           // relativePath in ASCII lower case
    double durationSeconds = 0.0;
    std::int64_t frames = 0;
    int sampleRate = 0;
    int channels = 0;
};

struct SearchRequest
{
    std::vector<std::string> words;   // lower case; every word must occur
    std::optional<int> libraryId;
    std::optional<double> maximumDurationSeconds;
    std::int64_t offset = 0;
    std::int64_t limit = 25;
};

struct SearchResult
{
    std::vector<const Asset*> page;
    std::int64_t total = 0;
};

/*  Built once at start-up and read-only afterwards, so request threads share it without a lock.

    Asset ids stay the same from one start to the next: a library's manifest.json may name the
    id of each of its files (the factory library names the catalogue's), and every other file's
    id is derived from its library folder and relative path.
*/
class SampleIndex
{
public:
    // Problems that do not stop the bridge (an unreadable file, a bad manifest entry) are
    // appended to warnings. Throws std::runtime_error when a folder cannot be served at all.
    void addLibrary (const std::filesystem::path& folder, std::vector<std::string>& warnings);

    // Sorts the assets and fixes their ids; call once after the last addLibrary.
    void finish (std::vector<std::string>& warnings);

    const std::vector<Library>& libraries() const noexcept     { return libraryList; }
    const Asset* find (std::int64_t assetId) const;
    const Library* findLibrary (int libraryId) const;
    size_t size() const noexcept                                { return assets.size(); }

    SearchResult search (const SearchRequest& request) const;

    static std::vector<std::string> splitWords (const std::string& query);
    static std::string lowerAscii (std::string text);
    static bool isAudioFileName (const std::string& filename);

private:
    struct Pending
    {
        Asset asset;
        std::optional<std::int64_t> manifestId;
    };

    std::vector<Library> libraryList;
    std::vector<Pending> pending;
    std::vector<Asset> assets;                                // by library, then relative path
    std::vector<std::pair<std::int64_t, size_t>> byId;        // sorted, for find()

    // Every asset's search text in one block, each ended by a NUL, in asset order: a search
    // scans memory front to back instead of chasing a hundred thousand separate strings.
    std::string searchBlock;
    std::vector<size_t> textStart;                            // textStart[i]: asset i's text; one more at the end
};

} // namespace vorn
