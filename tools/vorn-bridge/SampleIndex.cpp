/*
 * Builds the sample index in two phases: addLibrary resolves one folder, reads its optional
 * manifest.json, walks the tree reading only audio headers, and queues each asset with any
 * manifest id; finish, called once after the last library, sorts the queue, settles ids (manifest
 * ids first, then hashed ones), and packs every search text into one NUL-separated block with
 * start offsets. find and findLibrary are lookups on the finished data. search filters assets by
 * library and duration and matches words as substrings of the packed lower-case relative paths,
 * paging the matches in asset order.
 */
#include "SampleIndex.h"

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

namespace vorn
{
namespace fs = std::filesystem;

namespace
{
// Ids from manifests stay below 2^32; derived ids live above it, so the two never meet. Both
// stay below 2^53, which every JSON reader holds exactly.
constexpr std::int64_t derivedBase = std::int64_t (1) << 32;
// Derived ids fall in [2^32, 2^53), so a manifest id, which must be below 2^32, can never equal
// one.
constexpr std::int64_t idLimit = std::int64_t (1) << 53;

// Folds each byte into the hash with XOR then multiply, so the same text always gives the same
// value from one run to the next.
std::uint64_t fnv1a (const std::string& text)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text)
    {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Scrambles a hash into a new one deterministically, so probing past a taken id picks the same
// next id on every start.
std::uint64_t remix (std::uint64_t h)
{
    h += 0x9e3779b97f4a7c15ull;
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
    return h ^ (h >> 31);
}

std::int64_t derivedId (std::uint64_t h)
{
    // Maps any hash into the derived range: h = 5 gives 2^32 + 5 = 4294967301, and the modulus
    // keeps the result below 2^53.
    return derivedBase + static_cast<std::int64_t> (h % static_cast<std::uint64_t> (idLimit - derivedBase));
}

// Joins the path's parts with '/' whatever the platform separator, e.g. drums/kick.wav, so the
// text matches manifest entries and is stable across runs.
std::string relativeText (const fs::path& relative)
{
    std::string text;
    for (const auto& part : relative)
    {
        if (! text.empty())
            text += '/';
        text += part.string();
    }
    return text;
}

// A manifest names files inside its own library, never outside it.
bool isPlainRelative (const std::string& text)
{
    // Rejects "", absolute paths, and any "." or ".." part, so "a/../b" and "./kick.wav" both fail
    // even though they stay inside the library.
    if (text.empty() || text.front() == '/')
        return false;
    for (const auto& part : fs::path (text))
        if (part == ".." || part == ".")
            return false;
    return true;
}

std::optional<Asset> readHeader (const fs::path& path)
{
    SF_INFO info {};
    // The file is opened only to read its header and is closed at once; no samples are read while
    // indexing.
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return std::nullopt;
    sf_close (file);

    // Files with no frames or a nonsensical rate or channel count are treated like unreadable ones
    // and skipped with a warning.
    if (info.frames <= 0 || info.samplerate <= 0 || info.channels <= 0)
        return std::nullopt;

    Asset asset;
    asset.path = path;
    asset.frames = info.frames;
    asset.sampleRate = info.samplerate;
    asset.channels = info.channels;
    // For example 88200 frames at 44100 Hz give 2.0 seconds, the value maximumDurationSeconds is
    // compared against.
    asset.durationSeconds = static_cast<double> (info.frames) / info.samplerate;
    return asset;
}
} // namespace

std::string SampleIndex::lowerAscii (std::string text)
{
    // Only A to Z change, so bytes of UTF-8 names pass through untouched and offsets stay the same
    // as in the relative path.
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    return text;
}

std::vector<std::string> SampleIndex::splitWords (const std::string& query)
{
    std::vector<std::string> words;
    std::string word;
    // The appended space flushes the last word; "Kick  Snare" gives "kick" and "snare", and runs
    // of blanks never yield an empty word.
    for (char c : query + " ")
    {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        {
            if (! word.empty())
                words.push_back (lowerAscii (word));
            word.clear();
        }
        else
        {
            word += c;
        }
    }
    return words;
}

bool SampleIndex::isAudioFileName (const std::string& filename)
{
    // A name starting with '.' is skipped even with an audio extension, so ".kick.wav" is not
    // indexed.
    if (filename.empty() || filename.front() == '.') // hidden files, and the "._" shadows some systems leave
        return false;
    const auto dot = filename.rfind ('.');
    if (dot == std::string::npos)
        return false;
    // The extension after the last dot is compared case-insensitively: "loop.WAV" is accepted,
    // "loop.wav.bak" and "README" are not.
    const auto extension = lowerAscii (filename.substr (dot + 1));
    return extension == "wav" || extension == "wave" || extension == "aif" || extension == "aiff" || extension == "aifc";
}

void SampleIndex::addLibrary (const fs::path& folder, std::vector<std::string>& warnings)
{
    std::error_code error;
    // canonical resolves links and relative parts, so root is absolute and the same folder always
    // yields the same derived ids.
    const auto root = fs::canonical (folder, error);
    if (error || ! fs::is_directory (root, error))
        throw std::runtime_error ("Not a readable folder: " + folder.string());

    Library library;
    // Library ids follow the order of addLibrary calls, starting at 1, which findLibrary relies on
    // to index libraryList.
    library.id = static_cast<int> (libraryList.size()) + 1;
    library.root = root;
    library.displayName = root.filename().string();

    // The manifest: an optional display name and the ids of some or all files.
    std::vector<std::pair<std::string, std::int64_t>> manifestIds;
    const auto manifestPath = root / "manifest.json";
    if (fs::exists (manifestPath, error))
    {
        std::ifstream in (manifestPath);
        // Parsed without exceptions; any syntax error comes back as a discarded value and stops
        // the whole library with a runtime_error.
        const auto manifest = nlohmann::json::parse (in, nullptr, false);
        if (manifest.is_discarded() || ! manifest.is_object())
            throw std::runtime_error ("Unreadable manifest: " + manifestPath.string());

        if (auto name = manifest.find ("display_name"); name != manifest.end() && name->is_string() && ! name->get<std::string>().empty())
            library.displayName = name->get<std::string>();

        if (auto list = manifest.find ("assets"); list != manifest.end() && list->is_array())
            for (const auto& entry : *list)
            {
                const auto id = entry.find ("asset_id");
                const auto file = entry.find ("file");
                // An entry is kept only if its id is an integer from 1 to 2^32 - 1 and its file is
                // a plain relative path; anything else is warned about and skipped.
                if (! entry.is_object() || id == entry.end() || file == entry.end() || ! id->is_number_integer()
                    || ! file->is_string() || id->get<std::int64_t>() < 1 || id->get<std::int64_t>() >= derivedBase
                    || ! isPlainRelative (file->get<std::string>()))
                {
                    warnings.push_back ("Skipped a malformed entry in " + manifestPath.string());
                    continue;
                }
                manifestIds.emplace_back (file->get<std::string>(), id->get<std::int64_t>());
            }
    }

    // Directories reached through symbolic links are not followed: a link back up the tree
    // would never end.
    std::vector<Pending> found;
    // Directory links are not followed by default; permission-denied folders are skipped rather
    // than ending the walk.
    fs::recursive_directory_iterator it (root, fs::directory_options::skip_permission_denied, error);
    if (error)
        throw std::runtime_error ("Cannot list " + root.string() + ": " + error.message());

    // A listing error ends the walk early but keeps everything found so far.
    for (; it != fs::recursive_directory_iterator(); it.increment (error))
    {
        if (error)
        {
            warnings.push_back ("Stopped listing part of " + root.string() + ": " + error.message());
            break;
        }

        const auto name = it->path().filename().string();
        if (it->is_directory (error))
        {
            // Hidden folders are not entered, which also keeps out any ".git" or similar trees.
            if (! name.empty() && name.front() == '.')
                it.disable_recursion_pending();
            continue;
        }
        if (! isAudioFileName (name) || ! it->is_regular_file (error))
            continue;

        auto asset = readHeader (it->path());
        if (! asset)
        {
            warnings.push_back ("Skipped unreadable audio: " + it->path().string());
            continue;
        }

        asset->libraryId = library.id;
        asset->filename = name;
        // Stored with '/' separators so it can be compared byte for byte with a manifest's file
        // text.
        asset->relativePath = relativeText (it->path().lexically_relative (root));
        asset->searchText = lowerAscii (asset->relativePath);
        found.push_back ({ std::move (*asset), std::nullopt });
    }

    for (const auto& [file, id] : manifestIds)
    {
        // Matching is exact on the text: a manifest naming "Drums/kick.wav" does not match
        // "drums/kick.wav". If two entries name one file, the later id wins.
        auto match = std::find_if (found.begin(), found.end(), [&file] (const Pending& p) { return p.asset.relativePath == file; });
        if (match == found.end())
            warnings.push_back ("The manifest of " + library.displayName + " names a missing file: " + file);
        else
            match->manifestId = id;
    }

    // Assets wait in pending until finish gives them ids; the count here is final, since finish
    // drops none.
    library.assetCount = found.size();
    libraryList.push_back (library);
    for (auto& p : found)
        pending.push_back (std::move (p));
}

void SampleIndex::finish (std::vector<std::string>& warnings)
{
    // Sorting by library then byte order of the relative path gives a fixed order, which decides
    // who keeps a duplicated manifest id and the order of search results.
    std::sort (pending.begin(), pending.end(), [] (const Pending& a, const Pending& b)
    {
        return a.asset.libraryId != b.asset.libraryId ? a.asset.libraryId < b.asset.libraryId
                                                      : a.asset.relativePath < b.asset.relativePath;
    });

    std::set<std::int64_t> used;

    // Manifest ids first, so a derived id can never take one of them.
    for (auto& p : pending)
        if (p.manifestId)
        {
            // The first asset in sorted order keeps a repeated id; later ones fall through to a
            // derived id below.
            if (used.insert (*p.manifestId).second)
                p.asset.id = *p.manifestId;
            else
                warnings.push_back ("Asset id " + std::to_string (*p.manifestId) + " is given twice; "
                                    + p.asset.relativePath + " gets a derived id");
        }

    for (auto& p : pending)
        if (p.asset.id == 0)
        {
            const auto& root = libraryList[(size_t) p.asset.libraryId - 1].root;
            // The NUL separates root from path, so the same folder and file give the same id on
            // every start.
            auto h = fnv1a (root.string() + '\0' + p.asset.relativePath);
            // Probes until an unused id is found; each collision remixes the hash, so ids already
            // taken by manifests or earlier assets are skipped.
            while (! used.insert (derivedId (h)).second)
                h = remix (h);
            p.asset.id = derivedId (h);
        }

    assets.clear();
    assets.reserve (pending.size());
    for (auto& p : pending)
        assets.push_back (std::move (p.asset));
    pending.clear();

    byId.clear();
    searchBlock.clear();
    textStart.clear();
    // textStart[i] is where asset i's text begins, and its span to textStart[i + 1] includes the
    // trailing NUL.
    for (size_t i = 0; i < assets.size(); ++i)
    {
        byId.emplace_back (assets[i].id, i);
        textStart.push_back (searchBlock.size());
        searchBlock += assets[i].searchText;
        searchBlock += '\0';
    }
    // The extra final entry lets textStart[i + 1] be read for the last asset too.
    textStart.push_back (searchBlock.size());
    std::sort (byId.begin(), byId.end());
}

const Asset* SampleIndex::find (std::int64_t assetId) const
{
    // Ids are unique, so the first pair not less than (assetId, 0) is the only one that can match.
    const auto it = std::lower_bound (byId.begin(), byId.end(), std::make_pair (assetId, size_t (0)));
    return it != byId.end() && it->first == assetId ? &assets[it->second] : nullptr;
}

const Library* SampleIndex::findLibrary (int libraryId) const
{
    // Ids 1 to N map to positions 0 to N-1; 0, negative and too-large ids give nullptr.
    return libraryId >= 1 && libraryId <= (int) libraryList.size() ? &libraryList[(size_t) libraryId - 1] : nullptr;
}

SearchResult SampleIndex::search (const SearchRequest& request) const
{
    SearchResult result;

    // A word holding a NUL could match across two texts; no file name holds one.
    for (const auto& w : request.words)
        if (w.find ('\0') != std::string::npos)
            return result;

    const auto accept = [&] (size_t i)
    {
        const auto& asset = assets[i];
        if (request.libraryId && asset.libraryId != *request.libraryId)
            return;
        if (request.maximumDurationSeconds && asset.durationSeconds > *request.maximumDurationSeconds)
            return;
        for (const auto& w : request.words)
            if (::memmem (searchBlock.data() + textStart[i], textStart[i + 1] - textStart[i], w.data(), w.size()) == nullptr)
                return;

        // Only the matches numbered offset to offset + limit - 1 (counting from 0) go on the page,
        // yet total counts every match; offset 25, limit 25 gives matches 25 to 49.
        if (result.total >= request.offset && result.total < request.offset + request.limit)
            result.page.push_back (&asset);
        ++result.total;
    };

    if (request.words.empty())
    {
        for (size_t i = 0; i < assets.size(); ++i)
            accept (i);
        return result;
    }

    // The longest word is the rarest as a rule: find its occurrences in the whole block, then
    // check the rest of each asset it lands in. The relative path ends in the file name, so one
    // text serves both. Hits come in block order, which is the order of the results.
    const auto& first = *std::max_element (request.words.begin(), request.words.end(),
                                           [] (const std::string& a, const std::string& b) { return a.size() < b.size(); });
    const auto* begin = searchBlock.data();
    const auto* end = begin + searchBlock.size();
    size_t asset = 0;
    for (const char* at = begin; at < end;)
    {
        // Each asset's text ends in a NUL and no word holds one, so a hit always lies inside a
        // single text.
        const auto* hit = static_cast<const char*> (::memmem (at, (size_t) (end - at), first.data(), first.size()));
        if (hit == nullptr)
            break;
        const auto offset = (size_t) (hit - begin);
        // Hits only move forward, so the asset cursor advances and never rewinds; the scan is one
        // pass over textStart.
        while (textStart[asset + 1] <= offset)
            ++asset;
        accept (asset);
        at = begin + textStart[asset + 1]; // one result per asset, however often the word occurs
    }
    return result;
}

} // namespace vorn
