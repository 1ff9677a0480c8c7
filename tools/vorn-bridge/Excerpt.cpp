/*
 * Produces WAV excerpts of audio files through libsndfile and SHA-256 digests through OpenSSL's
 * EVP interface. planExcerpt clamps the requested range, picks the output format and estimates the
 * byte size without decoding. writeExcerpt then reopens the source, checks the plan against it
 * again and copies the frames block by block. Only the first two channels are kept. Integer PCM is
 * copied through the int path and anything else through float.
 */
#include "Excerpt.h"

#include <openssl/evp.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace vorn
{
namespace fs = std::filesystem;

namespace
{
constexpr std::int64_t blockFrames = 8192;

struct SndCloser
{
    void operator() (SNDFILE* f) const noexcept { sf_close (f); }
};
using SndFile = std::unique_ptr<SNDFILE, SndCloser>;

// Integer PCM passes through libsndfile's int path bit for bit; everything else becomes float.
int wavFormatFor (int sourceFormat)
{
    switch (sourceFormat & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case SF_FORMAT_PCM_24: return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        case SF_FORMAT_PCM_32: return SF_FORMAT_WAV | SF_FORMAT_PCM_32;
        default:               return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    }
}

int bytesPerSample (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        // Four bytes covers both PCM_32 and FLOAT, the only other formats wavFormatFor returns.
        default:               return 4;
    }
}

// Keeps the first outChannels of each interleaved frame: a 6-channel source copied to 2 keeps
// channels 0 and 1. A short read or write returns false, which the caller reports as undecodable.
template <typename Sample>
bool copyFrames (SNDFILE* in, SNDFILE* out, int inChannels, int outChannels, std::int64_t frames,
                 sf_count_t (*readFrames) (SNDFILE*, Sample*, sf_count_t),
                 sf_count_t (*writeFrames) (SNDFILE*, const Sample*, sf_count_t))
{
    std::vector<Sample> source ((size_t) (blockFrames * inChannels));
    std::vector<Sample> kept ((size_t) (blockFrames * outChannels));

    for (std::int64_t done = 0; done < frames;)
    {
        const auto want = std::min (blockFrames, frames - done);
        if (readFrames (in, source.data(), want) != want)
            return false;
        for (std::int64_t i = 0; i < want; ++i)
            for (int c = 0; c < outChannels; ++c)
                kept[(size_t) (i * outChannels + c)] = source[(size_t) (i * inChannels + c)];
        if (writeFrames (out, kept.data(), want) != want)
            return false;
        done += want;
    }
    return true;
}
} // namespace

ExcerptPlan planExcerpt (const fs::path& source, std::int64_t sourceFrames, int sourceChannels,
                         std::int64_t startFrame, std::int64_t frames)
{
    ExcerptPlan plan;
    plan.startFrame = std::clamp<std::int64_t> (startFrame, 0, sourceFrames);
    // Clamping keeps the range inside the file: with 1000 frames, start 900 and 500 requested, the
    // plan holds 100 frames.
    plan.frames = std::clamp<std::int64_t> (frames, 0, sourceFrames - plan.startFrame);
    plan.channels = std::min (sourceChannels, 2);

    SF_INFO info {};
    if (SndFile file { sf_open (source.c_str(), SFM_READ, &info) })
        plan.format = wavFormatFor (info.format);
    else
        plan.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

    // A 44-byte WAV header plus the data: 100 stereo 16-bit frames give 44 + 400 = 444 bytes.
    plan.bytes = 44 + plan.frames * plan.channels * bytesPerSample (plan.format);
    return plan;
}

std::string writeExcerpt (const fs::path& source, const ExcerptPlan& plan, const fs::path& target)
{
    SF_INFO inInfo {};
    SndFile in { sf_open (source.c_str(), SFM_READ, &inInfo) };
    if (in == nullptr)
        return "The asset can no longer be read";
    // The plan was computed from index data, so it is checked against the file as it is now before
    // anything is written.
    if (plan.frames < 1 || plan.startFrame + plan.frames > inInfo.frames || plan.channels > inInfo.channels)
        return "The asset changed since the bridge started; restart the bridge";
    if (sf_seek (in.get(), plan.startFrame, SEEK_SET) != plan.startFrame)
        return "The asset can no longer be read";

    SF_INFO outInfo {};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = plan.channels;
    outInfo.format = plan.format;

    bool copied = false;
    {
        SndFile out { sf_open (target.c_str(), SFM_WRITE, &outInfo) };
        if (out == nullptr)
            return "The bridge cannot write its audio cache";

        // Float sources are written as float without clipping; the instrument bounds them itself.
        if ((plan.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT)
        {
            // Without this, libsndfile could clip float samples outside -1..1 on write.
            sf_command (out.get(), SFC_SET_CLIPPING, nullptr, SF_FALSE);
            copied = copyFrames<float> (in.get(), out.get(), inInfo.channels, plan.channels, plan.frames, &sf_readf_float, &sf_writef_float);
        }
        else
        {
            copied = copyFrames<int> (in.get(), out.get(), inInfo.channels, plan.channels, plan.frames, &sf_readf_int, &sf_writef_int);
        }
        // Closing explicitly catches errors from the final flush and header update; release stops
        // the deleter from closing the handle a second time.
        copied = sf_close (out.release()) == 0 && copied;
    }

    if (! copied)
    {
        std::error_code ignored;
        // A failed copy leaves no partial file behind in the work folder.
        fs::remove (target, ignored);
        return "The asset could not be decoded";
    }
    return {};
}

std::optional<std::string> sha256OfFile (const fs::path& file)
{
    std::ifstream in (file, std::ios::binary);
    if (! in)
        return std::nullopt;

    std::unique_ptr<EVP_MD_CTX, void (*) (EVP_MD_CTX*)> context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;

    std::vector<char> buffer (1 << 16);
    while (in)
    {
        in.read (buffer.data(), (std::streamsize) buffer.size());
        // gcount counts the bytes of the last, possibly short, read that ended the loop at end of
        // file.
        if (in.gcount() > 0 && EVP_DigestUpdate (context.get(), buffer.data(), (size_t) in.gcount()) != 1)
            return std::nullopt;
    }
    // bad() is set only by an I/O error; end of file leaves fail set, which is how the loop
    // normally ends.
    if (in.bad())
        return std::nullopt;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex (context.get(), digest, &length) != 1)
        return std::nullopt;

    static const char* hex = "0123456789abcdef";
    std::string text;
    // Each byte becomes two lower-case hex digits, so a SHA-256 digest gives 64 characters.
    for (unsigned int i = 0; i < length; ++i)
    {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

} // namespace vorn
