// factory-sounds: writes the factory sample library (sixteen WAVs and the bridge's manifest).
#include "FactorySynth.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace
{
const char* const usage =
    "Usage: factory-sounds OUTPUT_FOLDER\n"
    "\n"
    "Synthesises the sixteen factory sounds into OUTPUT_FOLDER as 44.1 kHz 24-bit WAVs named\n"
    "after their catalogue ids, and writes manifest.json, which gives the Vorn bridge each\n"
    "file's asset id. The same program always writes the same bytes.\n";

namespace fs = std::filesystem;

// Rounded here rather than by libsndfile, so the bytes do not depend on its conversion code.
int toInt24 (double x)
{
    // The sample is clamped to [-1, 1], scaled to the largest 24-bit value and rounded. The result
    // is shifted into the top three bytes of a 32-bit int, which is where sf_writef_int reads
    // 24-bit PCM from. For example, 0.5 becomes 4194304, and then 1073741824; an input of 1.5
    // clamps to full scale, 8388607.
    const auto scaled = std::lround (std::fmax (-1.0, std::fmin (1.0, x)) * 8388607.0);
    return static_cast<int> (scaled) * 256;
}

bool writeWav (const fs::path& path, const std::vector<std::vector<double>>& channels)
{
    const auto frames = channels.front().size();
    SF_INFO info {};
    info.samplerate = factory_sounds::sampleRate;
    info.channels = static_cast<int> (channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;

    // Samples go to a ".part" file beside the target, and only a complete, closed file is renamed
    // over it. An interrupted run therefore never leaves a short WAV under the final name.
    const auto temporary = fs::path (path).concat (".part");
    SNDFILE* file = sf_open (temporary.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;

    std::vector<int> interleaved (frames * channels.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = toInt24 (channels[c][i]);

    const auto written = sf_writef_int (file, interleaved.data(), static_cast<sf_count_t> (frames));
    const auto closed = sf_close (file) == 0;
    if (written != static_cast<sf_count_t> (frames) || ! closed)
        return false;

    std::error_code error;
    fs::rename (temporary, path, error);
    return ! error;
}

bool writeManifest (const fs::path& folder)
{
    const auto path = folder / "manifest.json";
    const auto temporary = fs::path (path).concat (".part");
    {
        // The inner scope closes the stream before the rename, so the manifest is renamed only
        // after all its text is written out.
        std::ofstream out (temporary);
        out << "{\n  \"display_name\": \"VAR Irad Factory\",\n  \"assets\": [\n";
        const auto& list = factory_sounds::sounds();
        for (size_t i = 0; i < list.size(); ++i)
            out << "    { \"asset_id\": " << list[i].assetId << ", \"file\": \"" << list[i].id << ".wav\" }"
                << (i + 1 < list.size() ? ",\n" : "\n");
        out << "  ]\n}\n";
        if (! out.flush())
            return false;
    }
    std::error_code error;
    fs::rename (temporary, path, error);
    return ! error;
}
} // namespace

int main (int argc, char** argv)
{
    // Any argument beginning with "-", such as --help, prints the usage and exits with 2. All
    // other failures exit with 1.
    if (argc != 2 || std::string (argv[1]).rfind ("-", 0) == 0)
    {
        std::cerr << usage;
        return 2;
    }

    const fs::path folder (argv[1]);
    std::error_code error;
    fs::create_directories (folder, error);
    if (error)
    {
        std::cerr << "Cannot create " << folder << ": " << error.message() << "\n";
        return 1;
    }

    for (const auto& sound : factory_sounds::sounds())
    {
        const auto path = folder / (std::string (sound.id) + ".wav");
        if (! writeWav (path, factory_sounds::render (sound)))
        {
            std::cerr << "Cannot write " << path << "\n";
            return 1;
        }
        std::cout << path.string() << "\n";
    }

    // The manifest is written only after every WAV has succeeded, because any failure returns
    // first.
    if (! writeManifest (folder))
    {
        std::cerr << "Cannot write the manifest in " << folder << "\n";
        return 1;
    }
    return 0;
}
