// The framed state blob shared by host state, project files, sound files and patch slots:
// "ZIVIZOV1", a 64-bit little-endian payload length, the SHA-256 of the payload, then a value
// tree in JUCE's binary stream layout.
//
// Everything here is pure: the blob is read in place (no copy of its audio, no allocation that
// grows with hostile counts) and written straight into its final block, so the same functions
// serve the processor, the tests and the fuzzer.
#pragma once

#include "engine/StereoBuffer.h"
#include "storage/Sha256.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace state_format
{

constexpr char magic[8] = { 'Z', 'I', 'V', 'I', 'Z', 'O', 'V', '1' };
constexpr std::size_t headerSize = 48;
constexpr std::uint64_t maxProjectBytes = 1610612736ull; // 1.5 x 2^30
constexpr std::uint64_t maxPendingBytes = maxProjectBytes - 1;
constexpr std::uint64_t maxSoundBytes = 67108864ull; // 64 MiB
constexpr int maxNameLength = 80;
constexpr float maxAudioValue = 32.0f;
constexpr double minRate = 1000.0, maxRate = 192000.0;
constexpr double trackSeconds = 360.0, sampleSeconds = 30.0, kitSeconds = 16.0;
constexpr int numTracks = 4, numSteps = 128, numPads = 8, numSlots = 8;

// (int)(rate x seconds) without undefined behaviour for any finite rate.
int frameLimit (double rate, double seconds) noexcept;

//==============================================================================
using Digest = sha256::Digest;
Digest sha256 (const void* data, std::size_t size);

// Fills the 48-byte header in front of a payload of `payloadSize` bytes that already sits at
// blob + headerSize.
void writeHeader (std::uint8_t* blob, std::size_t payloadSize);

// A whole blob around a copy of `payload`.
juce::MemoryBlock frame (const void* payload, std::size_t payloadSize);

// Size, magic, length field and digest (the first four checks of a restore).
bool frameValid (const void* data, std::size_t size, std::uint64_t maxBytes);

// Size, magic and length field only.
bool headerValid (const void* data, std::size_t size, std::uint64_t maxBytes) noexcept;

//==============================================================================
// Reading the tree in place.

struct Value
{
    enum class Kind { none, intValue, int64Value, boolValue, doubleValue, text, binary, other };

    Kind kind = Kind::none;
    std::int64_t integer = 0;
    double real = 0.0;
    bool flag = false;
    const std::uint8_t* bytes = nullptr; // text (without its terminator) or binary contents
    std::size_t size = 0;

    bool isNumeric() const noexcept;
    // The conversions of juce::var, made safe for values outside the target's range.
    double toDouble() const;
    int toInt() const;
    bool toBool() const;
    std::string_view textView() const noexcept;
    juce::String toText() const;
};

// A view of one node of a tree that `parseTree` has already found well formed.
class Node
{
public:
    Node() = default;

    using ChildVisitor = void (*) (void* context, const Node& child);

    bool valid() const noexcept { return begin != nullptr; }
    std::string_view type() const noexcept;

    // The value JUCE's reader keeps for a property: the last one of that name.
    bool property (std::string_view name, Value& out) const noexcept;
    bool hasProperty (std::string_view name) const noexcept;

    Node child (std::string_view childType) const noexcept; // the first of that type
    int countChildren (std::string_view childType) const noexcept;
    int numChildren() const noexcept;

private:
    friend bool parseTree (const void*, std::size_t, Node&, ChildVisitor, void*) noexcept;
    friend class PropertyReader;
    friend class ChildReader;
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr; // end of the payload, for the bounded reads
};

// Walks a node's properties in stored order.
class PropertyReader
{
public:
    explicit PropertyReader (const Node& node) noexcept;
    bool next (std::string_view& name, Value& value) noexcept;

private:
    const std::uint8_t* at = nullptr;
    const std::uint8_t* end = nullptr;
    int remaining = 0;
};

// Walks a node's children in stored order.
class ChildReader
{
public:
    explicit ChildReader (const Node& node) noexcept;
    bool next (Node& child) noexcept;

private:
    const std::uint8_t* at = nullptr;
    const std::uint8_t* end = nullptr;
    int remaining = 0;
};

// Checks the structure of a whole payload: every node, property and value complete and inside
// the payload, no empty names, nesting at most a few levels deep. Trailing bytes are ignored,
// as JUCE's reader ignores them.
bool parseTree (const void* payload, std::size_t size, Node& root) noexcept;

// The same, handing each child of the root to `visit` as the walk passes it.
bool parseTree (const void* payload, std::size_t size, Node& root, Node::ChildVisitor visit, void* context) noexcept;

//==============================================================================
// What a project, sound or slot blob must be, checked completely before anything is touched.

struct ParameterInfo
{
    juce::String id;
    float start = 0.0f, end = 1.0f, defaultValue = 0.0f;
    bool whole = false; // integer, choice and boolean parameters
};

struct ParameterTable
{
    std::vector<ParameterInfo> entries;
    std::vector<std::pair<std::string, int>> byId; // sorted, for lookups without allocating

    int find (std::string_view id) const noexcept;
};

// The ids, ranges and defaults of a processor's parameters, in layout order.
ParameterTable makeParameterTable (const juce::AudioProcessor& processor);

struct AudioView
{
    const std::uint8_t* left = nullptr;
    const std::uint8_t* right = nullptr;
    int frames = 0;
};

struct SlotView
{
    int index = 0;
    juce::String name;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The validated contents of a blob, pointing into the blob's bytes.
struct Contents
{
    int version = 3;
    double rate = 48000.0;
    int loopStart = 0, loopEnd = 1;
    double position = 0.0;
    int armed = 0, bars = 0, activeSlot = 0;
    bool light = false;
    juce::String name, sampleName, kitName;

    std::vector<float> parameterValues;   // per table entry, meaningful where `parameterStored`
    std::vector<bool> parameterStored;

    std::array<AudioView, numTracks> tracks {};
    AudioView sample;
    bool hasKit = false;
    AudioView kit;

    std::array<int, numSteps> melodyNote {};
    std::array<bool, numSteps> melodyOn {};
    std::array<std::array<bool, numSteps>, numPads> drumSteps {};

    std::vector<SlotView> slots;
};

// Every check of a restore. On success `out` describes the blob.
bool readProject (const void* data, std::size_t size, const ParameterTable& table, Contents& out);

// What the walk of the tree leaves for later: the stored floats (each finite and within +-32),
// checked together with the digest in one pass over the payload, and the nested slot blobs,
// whose own digests are checked apart.
struct Deferred
{
    struct Floats
    {
        const std::uint8_t* bytes = nullptr;
        std::size_t count = 0;
    };
    std::vector<Floats> floats;

    struct Nested
    {
        const std::uint8_t* blob = nullptr;
        std::size_t size = 0;
    };
    std::vector<Nested> nested;
};

// The header and every check of the tree, from the root type to the slots, with the float
// values and the digests deferred. readProject is this, nestedDigestsMatch and a PayloadCheck.
bool readPayload (const void* data, std::size_t size, const ParameterTable& table, Contents& out, Deferred& deferred);
bool nestedDigestsMatch (const Deferred& deferred);

// The digest of a blob whose header is valid, and the deferred floats, in one pass. For a large
// blob the pass runs on a thread of its own while the caller goes on; `passed` waits for it.
// The destructor stops a pass nobody asked for; the blob must outlive this object.
class PayloadCheck
{
public:
    PayloadCheck (const void* blob, std::size_t size, std::vector<Deferred::Floats> floats);
    ~PayloadCheck();

    bool passed();

private:
    const std::uint8_t* blob;
    std::size_t size;
    std::vector<Deferred::Floats> floats;
    bool result = false, known = false;
    std::atomic<bool> cancelled { false };
    std::thread worker;

    PayloadCheck (const PayloadCheck&) = delete;
    PayloadCheck& operator= (const PayloadCheck&) = delete;
};

// The sound check that slots and sound files pass before their trial restore.
bool validSlot (const void* data, std::size_t size);

//==============================================================================
// Writing, in exactly the bytes ValueTree::writeToStream produces.

class Writer
{
public:
    // With a null destination the writer only counts.
    explicit Writer (std::uint8_t* destination = nullptr) noexcept : out (destination) {}

    std::size_t size() const noexcept { return position; }

    void raw (const void* data, std::size_t numBytes) noexcept;
    void compressedInt (int value) noexcept;
    void text (std::string_view utf8) noexcept; // with its terminator

    void beginNode (std::string_view type, int numProperties) noexcept;
    void childCount (int numChildren) noexcept { compressedInt (numChildren); }

    void intProperty (std::string_view name, int value) noexcept;
    void doubleProperty (std::string_view name, double value) noexcept;
    void boolProperty (std::string_view name, bool value) noexcept;
    void textProperty (std::string_view name, std::string_view utf8) noexcept;
    void binaryProperty (std::string_view name, const void* data, std::size_t numBytes) noexcept;

    // A binary property of `frames` little-endian floats: the first `available` come from
    // `samples`, the rest are silence. Its floats' position is remembered for `sanitise`.
    void floatsProperty (std::string_view name, const float* samples, std::size_t available, std::size_t frames) noexcept;

    // An audio child: type, "frames", "L", "R", no children.
    void audioNode (std::string_view type, const float* left, const float* right,
                    std::size_t available, std::size_t frames) noexcept;

    struct FloatRun
    {
        std::size_t offset = 0, count = 0;
    };
    static constexpr int maxRuns = 16;
    int numRuns() const noexcept { return runCount; }
    FloatRun run (int i) const noexcept { return runs[(std::size_t) i]; }

private:
    std::uint8_t* out;
    std::size_t position = 0;
    std::array<FloatRun, maxRuns> runs {};
    int runCount = 0;
};

// Replaces every non-finite float of the runs by 0 and holds the rest within +-32, so that a
// saved state always passes the audio check when it is read back. Returns how many changed.
std::size_t sanitise (std::uint8_t* payload, const Writer& writer) noexcept;

// A stored audio child decoded to `frames` frames (see decodeChannel), both channels, in a
// buffer of at least `total` frames whose frames past `frames` are silence.
qob::StereoBuffer decodeAudio (const AudioView& audio, double ratio, std::size_t frames, std::size_t total = 0);

// Writes `size` bytes to a temporary file beside `target` and moves it over the target only
// when every byte reached the disk; on failure the target is left as it was.
bool writeFileReplacing (const juce::File& target, const void* data, std::size_t size);

// Decodes `storedFrames` stored little-endian floats into `frames` output frames read at
// stored position i / ratio, by linear interpolation (ratio 1 is a plain copy).
void decodeChannel (const std::uint8_t* stored, int storedFrames, double ratio,
                    float* destination, std::size_t frames) noexcept;

} // namespace state_format
