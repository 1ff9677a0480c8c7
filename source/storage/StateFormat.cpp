/*
 * Reads, checks and writes the framed state blob. The header holds magic bytes, the payload length
 * as a little-endian 64-bit number at offset 8, and the payload's SHA-256 at offset 16; the
 * payload follows in JUCE's ValueTree binary layout. Reading never copies: Cursor walks the bytes
 * with bounds checks, parseTree proves the whole tree's shape once, and Node, Value, AudioView and
 * SlotView then point into the caller's buffer, which must outlive them. treeValid and soundValid
 * check the contents and push float ranges and nested slot blobs into Deferred; PayloadCheck then
 * hashes the payload and checks those floats in one pass. Writer emits the same layout, and with
 * no output buffer it only counts bytes.
 */
#include "storage/StateFormat.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace state_format
{

namespace
{
// The var type markers of JUCE's binary stream layout.
enum Marker : std::uint8_t
{
    // These numbers are read from and written to stored blobs, so each must keep its value.
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8,
};

// Real trees are three levels deep; the bound keeps a hostile nesting from exhausting the stack.
constexpr int maxDepth = 8;

// Byte 0 is least significant: 2c 01 00 00 00 00 00 00 reads as 300.
std::uint64_t readLE64 (const std::uint8_t* p) noexcept
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::uint32_t readLE32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

float readFloat (const std::uint8_t* p) noexcept
{
    const auto bits = readLE32 (p);
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

// NaN gives 0, values beyond int saturate, and the rest truncate toward zero: 3e9 gives INT_MAX
// and -2.7 gives -2.
int saturatingInt (double x) noexcept
{
    if (std::isnan (x))
        return 0;
    if (x >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (x <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int> (x);
}

// A bounded reader over the payload; every read checks the remaining bytes.
struct Cursor
{
    // Next unread byte; it only moves forward and never past end.
    const std::uint8_t* at;
    const std::uint8_t* end;

    std::size_t left() const noexcept { return (std::size_t) (end - at); }

    bool byte (std::uint8_t& b) noexcept
    {
        if (at >= end)
            return false;
        b = *at++;
        return true;
    }

    // OutputStream::writeCompressedInt: a length byte (top bit = negative), then up to 4 bytes.
    bool compressedInt (int& value) noexcept
    {
        std::uint8_t sizeByte = 0;
        if (! byte (sizeByte))
            return false;
        // The low seven bits give the byte count, 0 to 4; a count of 0 means the value 0 and
        // consumes nothing more.
        const auto count = sizeByte & 0x7f;
        if (count > 4 || left() < (std::size_t) count)
            return false;
        std::uint32_t magnitude = 0;
        for (int i = 0; i < count; ++i)
            magnitude |= (std::uint32_t) at[i] << (8 * i);
        at += count;
        // The magnitude is read as a signed 32-bit number before the sign flag is applied: 02 2c
        // 01 gives 300 and 82 2c 01 gives -300. A result outside int, such as a flagged
        // 0x80000000, is refused.
        const auto signedValue = (std::int64_t) (std::int32_t) magnitude;
        const auto result = (sizeByte & 0x80) != 0 ? -signedValue : signedValue;
        if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min())
            return false;
        value = (int) result;
        return true;
    }

    // A zero-terminated UTF-8 string (OutputStream::writeString).
    bool text (std::string_view& out) noexcept
    {
        // The search stops at end, so an unterminated string fails instead of reading past the
        // buffer.
        const auto* zero = static_cast<const std::uint8_t*> (std::memchr (at, 0, left()));
        if (zero == nullptr)
            return false;
        out = std::string_view (reinterpret_cast<const char*> (at), (std::size_t) (zero - at));
        at = zero + 1;
        return true;
    }

    // JUCE's reader takes a fixed width for the scalar kinds whatever the length says; a length
    // that disagrees would desynchronise it, so such data is refused.
    static bool widthFits (std::uint8_t marker, std::size_t rest) noexcept
    {
        switch (marker)
        {
            case markerInt: return rest == 4;
            case markerInt64:
            case markerDouble: return rest == 8;
            case markerBoolTrue:
            case markerBoolFalse: return rest == 0;
            default: return true;
        }
    }

    // What `value` accepts, without decoding it: the walk over a whole tree needs only its shape.
    bool skipValue() noexcept
    {
        int numBytes = 0;
        if (! compressedInt (numBytes))
            return false;
        // A length of zero or below is a void value with no marker byte.
        if (numBytes <= 0)
            return true;

        std::uint8_t marker = 0;
        if (! byte (marker))
            return false;
        // rest counts the bytes after the marker; all of them must lie inside the buffer.
        const auto rest = (std::size_t) numBytes - 1;
        if (left() < rest || ! widthFits (marker, rest))
            return false;
        at += rest;
        return true;
    }

    bool value (Value& v) noexcept
    {
        // Reset first, so a void value reads as Kind::none.
        v = Value {};
        int numBytes = 0;
        if (! compressedInt (numBytes))
            return false;
        if (numBytes <= 0)
            return true; // JUCE reads a void var and nothing else

        std::uint8_t marker = 0;
        if (! byte (marker))
            return false;
        const auto rest = (std::size_t) numBytes - 1;
        if (left() < rest || ! widthFits (marker, rest))
            return false;

        switch (marker)
        {
            case markerInt:
                v.kind = Value::Kind::intValue;
                // Stored as a 32-bit two's-complement word and sign-extended into `integer`.
                v.integer = (std::int32_t) readLE32 (at);
                break;
            case markerInt64:
                v.kind = Value::Kind::int64Value;
                v.integer = (std::int64_t) readLE64 (at);
                break;
            case markerDouble:
            {
                v.kind = Value::Kind::doubleValue;
                const auto bits = readLE64 (at);
                std::memcpy (&v.real, &bits, sizeof v.real);
                break;
            }
            case markerBoolTrue:
            case markerBoolFalse:
                v.kind = Value::Kind::boolValue;
                v.flag = marker == markerBoolTrue;
                break;
            case markerString:
            {
                v.kind = Value::Kind::text;
                v.bytes = at;
                // The text ends at the first zero inside its length, or at the length if there is
                // none; either way the cursor moves past all rest bytes.
                const auto* zero = static_cast<const std::uint8_t*> (std::memchr (at, 0, rest));
                v.size = zero != nullptr ? (std::size_t) (zero - at) : rest;
                break;
            }
            case markerBinary:
                v.kind = Value::Kind::binary;
                v.bytes = at;
                v.size = rest;
                break;
            default: // arrays, undefined and unknown kinds are skipped by their length
                v.kind = Value::Kind::other;
                break;
        }
        at += rest;
        return true;
    }

    bool skipNode (int depth) noexcept
    {
        // Children are walked depth-first, and skipHead refuses anything deeper than maxDepth,
        // which bounds the recursion. Each child takes at least four bytes, so a huge child count
        // fails once the bytes run out.
        int numChildren = 0;
        if (! skipHead (depth, numChildren))
            return false;

        for (int i = 0; i < numChildren; ++i)
            if (! skipNode (depth + 1))
                return false;

        return true;
    }

    // A node's type and properties, up to its children.
    bool skipHead (int depth, int& numChildren) noexcept
    {
        if (depth > maxDepth)
            return false;

        std::string_view type;
        // Empty types are refused, as are empty property names below.
        if (! text (type) || type.empty())
            return false;

        int numProperties = 0;
        // Negative counts are refused, since compressedInt can yield them.
        if (! compressedInt (numProperties) || numProperties < 0)
            return false;

        for (int i = 0; i < numProperties; ++i)
        {
            std::string_view name;
            if (! text (name) || name.empty() || ! skipValue())
                return false;
        }

        return compressedInt (numChildren) && numChildren >= 0;
    }
};

bool textIsValid (const Value& v) noexcept
{
    // Callers must keep v.size within int; readText checks this first.
    return juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (v.bytes), (int) v.size);
}

// A property read as text: missing gives `fallback`; numbers print as juce::var prints them;
// binary data, arrays and invalid UTF-8 are not text and refuse the blob.
bool readText (const Node& node, std::string_view name, const juce::String& fallback, juce::String& out)
{
    Value v;
    if (! node.property (name, v))
    {
        out = fallback;
        return true;
    }

    switch (v.kind)
    {
        // A present but void property reads as empty text, not as the fallback.
        case Value::Kind::none: out = {}; return true;
        case Value::Kind::text:
            if (v.size > (std::size_t) std::numeric_limits<int>::max() || ! textIsValid (v))
                return false;
            out = v.toText();
            return true;
        case Value::Kind::intValue:
        case Value::Kind::int64Value:
        case Value::Kind::boolValue:
        case Value::Kind::doubleValue:
            out = v.toText();
            return true;
        case Value::Kind::binary:
        case Value::Kind::other:
            break;
    }
    return false;
}

int readInt (const Node& node, std::string_view name, int fallback)
{
    Value v;
    // A missing property gives the fallback; a present one of any kind goes through toInt, so text
    // is parsed and binary reads as 0.
    return node.property (name, v) ? v.toInt() : fallback;
}

bool allSamplesValid (const std::uint8_t* bytes, std::size_t count) noexcept
{
    // Finite with |x| <= 32 is exactly: the bits without the sign are at most those of 32.0f
    // (infinities and NaNs have larger ones). As a signed compare of whole words it runs at the
    // speed of memory.
    constexpr std::int32_t limit = 0x42000000;
    // Floats are checked 4096 at a time: the inner loop only ORs flags, and a bad value ends the
    // scan at the end of its block.
    constexpr std::size_t block = 4096;
    for (std::size_t start = 0; start < count; start += block)
    {
        const auto n = std::min (block, count - start);
        const auto* p = bytes + 4 * start;
        std::int32_t outside = 0;
        for (std::size_t i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, p + 4 * i, 4);
           #if JUCE_BIG_ENDIAN
            bits = juce::ByteOrder::swap (bits);
           #endif
            // Clearing the sign bit makes -x and x compare alike: 32.0f passes, the next float up
            // does not, and every infinity or NaN has larger bits.
            outside |= (std::int32_t) (bits & 0x7fffffffu) > limit ? 1 : 0;
        }
        if (outside != 0)
            return false;
    }
    return true;
}

// The audio check: 0 <= frames <= limit, "L" and "R" binary of exactly frames x 4 bytes; that
// every float is finite and within +-32 is left to the pass over the payload.
bool audioValid (const Node& child, int limit, AudioView& out, Deferred& deferred)
{
    if (! child.valid())
        return false;

    Value frames, left, right;
    // All three properties must be present; frames may be of any kind that toInt reads.
    if (! child.property ("frames", frames) || ! child.property ("L", left) || ! child.property ("R", right))
        return false;

    const auto f = frames.toInt();
    if (f < 0 || f > limit)
        return false;
    if (left.kind != Value::Kind::binary || right.kind != Value::Kind::binary)
        return false;
    const auto bytes = (std::size_t) f * 4;
    // Both channels must hold exactly four bytes per frame; for example, 1000 frames need 4000
    // bytes each.
    if (left.size != bytes || right.size != bytes)
        return false;
    if (f > 0)
    {
        // The float values themselves are checked later by PayloadCheck, in the same pass as the
        // hash; a zero-frame channel adds no range.
        deferred.floats.push_back ({ left.bytes, (std::size_t) f });
        deferred.floats.push_back ({ right.bytes, (std::size_t) f });
    }

    out = { left.bytes, right.bytes, f };
    return true;
}

bool emptyAudio (const Node& child)
{
    Value frames, left, right;
    // A missing node counts as not empty, so a sound must still carry every track, each with zero
    // frames and empty channels.
    return child.valid() && child.property ("frames", frames) && frames.toInt() == 0
        && child.property ("L", left) && left.kind == Value::Kind::binary && left.size == 0
        && child.property ("R", right) && right.kind == Value::Kind::binary && right.size == 0;
}

bool rateValid (double rate) noexcept
{
    // A NaN or infinite rate is refused, as is any rate outside minRate..maxRate.
    return std::isfinite (rate) && rate >= minRate && rate <= maxRate;
}

// "n12" -> 12 when the digits are the canonical decimal of a step (no sign, no leading zero).
int stepNumber (std::string_view digits) noexcept
{
    // At most three digits and no leading zero: "0" and "12" pass, while "012" and "00" give -1,
    // as does any step at or past numSteps.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
        return -1;
    int n = 0;
    for (auto c : digits)
    {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n < numSteps ? n : -1;
}

bool readSequence (const Node& sequence, Contents& out)
{
    // Steps the blob doesn't mention keep these defaults: note 60, melody off, drums off.
    out.melodyNote.fill (60);
    out.melodyOn.fill (false);
    for (auto& row : out.drumSteps)
        row.fill (false);

    PropertyReader reader (sequence);
    std::string_view name;
    Value v;
    while (reader.next (name, v))
    {
        // Names are matched by shape: nN sets a note, onN a melody step, and dRsN drum row R at
        // step N. Other names, and steps that stepNumber rejects, are ignored, and a later
        // property with the same name overwrites an earlier one.
        if (name.size() >= 2 && name[0] == 'n')
        {
            const auto s = stepNumber (name.substr (1));
            if (s < 0)
                continue;
            // A note must be a whole number 0..127; text or flags are not notes.
            const auto isNumber = v.kind == Value::Kind::intValue || v.kind == Value::Kind::int64Value
                               || v.kind == Value::Kind::doubleValue;
            const auto x = v.toDouble();
            // Unlike a bad step name, a bad note value refuses the whole blob: 64 or 64.0 pass,
            // while 64.5, -1, 128 or the text "64" do not.
            if (! isNumber || ! std::isfinite (x) || std::floor (x) != x || x < 0.0 || x > 127.0)
                return false;
            out.melodyNote[(std::size_t) s] = (int) x;
        }
        else if (name.size() >= 3 && name[0] == 'o' && name[1] == 'n')
        {
            // toBool reads text too, so "yes" or "1" switches a step on.
            if (const auto s = stepNumber (name.substr (2)); s >= 0)
                out.melodyOn[(std::size_t) s] = v.toBool();
        }
        else if (name.size() >= 4 && name[0] == 'd' && name[2] == 's' && name[1] >= '0' && name[1] <= '7')
        {
            if (const auto s = stepNumber (name.substr (3)); s >= 0)
                out.drumSteps[(std::size_t) (name[1] - '0')][(std::size_t) s] = v.toBool();
        }
    }
    return true;
}

bool readParameters (const Node& tree, const ParameterTable& table, Contents& out)
{
    // Every table entry starts unstored at 0; only entries of type PARAM are filled below.
    out.parameterValues.assign (table.entries.size(), 0.0f);
    out.parameterStored.assign (table.entries.size(), false);

    ChildReader children (tree);
    Node entry;
    while (children.next (entry))
    {
        // One walk over the entry's properties; as in JUCE's reader, the last of a name counts.
        Value id, stored; // a missing value reads as 0, as a void var does
        bool hasId = false;
        PropertyReader properties (entry);
        std::string_view name;
        Value v;
        while (properties.next (name, v))
        {
            if (name == "id")
            {
                id = v;
                hasId = true;
            }
            else if (name == "value")
                stored = v;
        }
        // The id must be present as text and known to the table; a single unknown id refuses the
        // whole blob.
        if (! hasId || id.kind != Value::Kind::text)
            return false;
        const auto index = table.find (id.textView());
        if (index < 0)
            return false;
        // A missing value reads as 0 and must then lie in range like any other.
        const auto x = stored.toDouble();
        // Bounding by FLT_MAX before the cast keeps the conversion to float defined.
        if (! std::isfinite (x) || std::abs (x) > (double) FLT_MAX)
            return false;
        const auto value = (float) x;

        const auto& info = table.entries[(std::size_t) index];
        // Int, choice and bool parameters take only whole values: 2.5 is refused, and 2.0 is
        // accepted if it lies inside start..end.
        if (info.whole && std::floor (value) != value)
            return false;
        if (value < info.start || value > info.end)
            return false;

        // Entries of other types are checked the same way, but their values aren't kept.
        if (entry.type() == "PARAM")
        {
            out.parameterValues[(std::size_t) index] = value;
            out.parameterStored[(std::size_t) index] = true;
        }
    }
    return true;
}

// The root's children the checks look at, found in one walk (the first of each type, as
// ValueTree::getChildWithName finds it) rather than one walk per lookup.
struct RootChildren
{
    Node parameters, sample, kit, sequence, slots;
    std::array<Node, numTracks> tracks;
    // Counts every DrumKit child, not just the first, so treeValid can refuse more than one.
    int kits = 0;
    bool anySlotsFilled = false, anyKitFilled = false; // what a sound must not hold

    // A ChildVisitor for parseTree, which meets the root's children on its way anyway.
    static void take (void* context, const Node& child) noexcept
    {
        // Each root child is seen once, during parseTree; keepFirst keeps the earliest of each
        // type.
        auto& self = *static_cast<RootChildren*> (context);
        const auto type = child.type();
        auto keepFirst = [&child] (Node& found) {
            if (! found.valid())
                found = child;
        };
        if (type == "DOZErorizadov")
            keepFirst (self.parameters);
        else if (type.size() == 6 && type.substr (0, 5) == "Track" && type[5] >= '0' && type[5] < '0' + numTracks)
            keepFirst (self.tracks[(std::size_t) (type[5] - '0')]);
        else if (type == "Sample")
            keepFirst (self.sample);
        else if (type == "DrumKit")
        {
            keepFirst (self.kit);
            ++self.kits;
            // A kit with a nonzero frames property marks the tree as holding a kit, which
            // soundValid refuses.
            self.anyKitFilled |= readInt (child, "frames", 0) != 0;
        }
        else if (type == "Sequence")
            keepFirst (self.sequence);
        else if (type == "Slots")
        {
            keepFirst (self.slots);
            // A Slots node with any child marks filled slots; readSlots checks those slots
            // separately.
            self.anySlotsFilled |= child.numChildren() > 0;
        }
    }
};

bool parseRoot (const std::uint8_t* payload, std::size_t size, Node& root, RootChildren& children) noexcept
{
    // The visitor fills `children` while the shape is checked, and the root must also have the
    // expected type.
    return parseTree (payload, size, root, RootChildren::take, &children) && root.type() == "VARIrad";
}

// Declared ahead because readSlots checks each slot with these, while treeValid calls readSlots.
bool treeValid (const Node& root, const RootChildren& children, const ParameterTable& table, Contents& out, Deferred& deferred);
bool soundValid (const Node& root, const RootChildren& children, Deferred& deferred);

bool readSlots (const Node& slots, const ParameterTable& table, Contents& out, Deferred& deferred)
{
    out.slots.clear();
    // No Slots node means no slots, which is valid.
    if (! slots.valid())
        return true;
    // At most numSlots children, each a Slot with a distinct index in 0..numSlots-1; `used`
    // catches duplicates.
    if (slots.numChildren() > numSlots)
        return false;

    std::array<bool, numSlots> used {};
    ChildReader children (slots);
    Node slot;
    while (children.next (slot))
    {
        if (slot.type() != "Slot")
            return false;

        Value indexValue;
        if (! slot.property ("index", indexValue))
            return false;
        const auto index = indexValue.toInt();
        if (index < 0 || index >= numSlots || used[(std::size_t) index])
            return false;
        used[(std::size_t) index] = true;

        SlotView view;
        view.index = index;
        // A missing name reads as empty.
        if (! readText (slot, "name", {}, view.name) || view.name.length() > maxNameLength)
            return false;

        Value data;
        if (! slot.property ("data", data) || data.kind != Value::Kind::binary)
            return false;

        // The slot must pass the sound check and restore on its own; a sound holds no slots,
        // so this nests one level at most. Its floats lie inside the outer payload and are
        // checked in the same pass; its own digest is checked apart.
        Contents trial;
        Node soundRoot;
        RootChildren soundChildren;
        // headerValid also guarantees data.size >= headerSize before the subtraction. The trial
        // contents are discarded; only the view into the outer blob is kept.
        if (! headerValid (data.bytes, data.size, maxSoundBytes)
            || ! parseRoot (data.bytes + headerSize, data.size - headerSize, soundRoot, soundChildren)
            || ! soundValid (soundRoot, soundChildren, deferred)
            || ! treeValid (soundRoot, soundChildren, table, trial, deferred))
            return false;
        // The nested digest is checked later by nestedDigestsMatch, after the outer structure has
        // passed.
        deferred.nested.push_back ({ data.bytes, data.size });

        view.data = data.bytes;
        view.size = data.size;
        out.slots.push_back (view);
    }
    return true;
}

} // namespace

int frameLimit (double rate, double seconds) noexcept
{
    // Saturates instead of overflowing: 48000 Hz over 10 seconds gives 480000, and a NaN rate
    // gives 0.
    return saturatingInt (rate * seconds);
}

//==============================================================================
Digest sha256 (const void* data, std::size_t size)
{
    return sha256::of (data, size);
}

void writeHeader (std::uint8_t* blob, std::size_t payloadSize)
{
    // The blob must hold headerSize + payloadSize bytes with the payload already in place, since
    // the digest is taken from it.
    std::memcpy (blob, magic, sizeof magic);
    auto length = (std::uint64_t) payloadSize;
    // The length is written little-endian at offset 8, and the digest goes at 16.
    for (int i = 0; i < 8; ++i, length >>= 8)
        blob[8 + i] = (std::uint8_t) (length & 0xff);
    const auto digest = sha256 (blob + headerSize, payloadSize);
    std::memcpy (blob + 16, digest.data(), digest.size());
}

juce::MemoryBlock frame (const void* payload, std::size_t payloadSize)
{
    // Allocated without zeroing; the payload is copied in before writeHeader hashes it.
    juce::MemoryBlock blob (headerSize + payloadSize, false);
    auto* bytes = static_cast<std::uint8_t*> (blob.getData());
    if (payloadSize > 0)
        std::memcpy (bytes + headerSize, payload, payloadSize);
    writeHeader (bytes, payloadSize);
    return blob;
}

bool headerValid (const void* data, std::size_t size, std::uint64_t maxBytes) noexcept
{
    // The size cap is checked before any byte is read; the stored length must equal the actual
    // payload size exactly.
    if (data == nullptr || size < headerSize || (std::uint64_t) size > maxBytes)
        return false;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    // Only the header is checked here; frameValid adds the digest.
    return std::memcmp (bytes, magic, sizeof magic) == 0 && readLE64 (bytes + 8) == (std::uint64_t) (size - headerSize);
}

bool frameValid (const void* data, std::size_t size, std::uint64_t maxBytes)
{
    if (! headerValid (data, size, maxBytes))
        return false;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    // Rehashes the whole payload, so its cost grows with the blob.
    const auto digest = sha256 (bytes + headerSize, size - headerSize);
    return std::memcmp (digest.data(), bytes + 16, digest.size()) == 0;
}

namespace
{
// One pass over a payload in pieces small enough to stay in cache: each piece is hashed, then
// the stored floats that end inside it are checked, so the bytes are read from memory once.
bool passOver (const std::uint8_t* blob, std::size_t size, std::vector<Deferred::Floats>& floats,
               const std::atomic<bool>& cancelled) noexcept
{
    using Floats = Deferred::Floats;
    // Ranges are sorted by address so that one forward index can follow the pieces. The same range
    // can be registered twice, because a slot's sample goes through both soundValid and treeValid,
    // so duplicates are dropped.
    std::sort (floats.begin(), floats.end(), [] (const Floats& a, const Floats& b) {
        return a.bytes < b.bytes || (a.bytes == b.bytes && a.count < b.count);
    });
    floats.erase (std::unique (floats.begin(), floats.end(),
                               [] (const Floats& a, const Floats& b) { return a.bytes == b.bytes && a.count == b.count; }),
                  floats.end());

    sha256::Hasher hasher;
    std::size_t run = 0, checked = 0; // the run being checked, and how many of its floats are done
    // Pieces of 64 KiB.
    constexpr std::size_t piece = 64u << 10;
    const auto* end = blob + size;
    for (const auto* at = blob + headerSize; at < end;)
    {
        // Checked once per piece, so the destructor's cancel takes effect within one piece.
        if (cancelled.load (std::memory_order_relaxed))
            return false;

        const auto* stop = at + std::min (piece, (std::size_t) (end - at));
        hasher.update (at, (std::size_t) (stop - at));

        for (; run < floats.size(); ++run, checked = 0)
        {
            const auto& f = floats[run];
            const auto* first = f.bytes + 4 * checked;
            // Only floats lying wholly before stop are checked now; one that straddles stop waits
            // for the next piece. For example, a run starting 6 bytes before stop has one float
            // ready.
            const auto ready = first < stop ? std::min ((std::size_t) (stop - first) / 4, f.count - checked) : (std::size_t) 0;
            if (! allSamplesValid (first, ready))
                return false;
            checked += ready;
            // An unfinished run stops the loop until the next piece; later runs start at higher
            // addresses.
            if (checked < f.count)
                break;
        }
        at = stop;
    }

    const auto digest = hasher.finish();
    // Every range must have been fully checked, and the digest must match the one stored at offset
    // 16.
    return run == floats.size() && std::memcmp (digest.data(), blob + 16, digest.size()) == 0;
}
} // namespace

PayloadCheck::PayloadCheck (const void* data, std::size_t numBytes, std::vector<Deferred::Floats> floatsToCheck)
    : blob (static_cast<const std::uint8_t*> (data)), size (numBytes), floats (std::move (floatsToCheck))
{
    // Below this the thread costs more than it saves.
    constexpr std::size_t concurrentFrom = 8u << 20;
    // Under 8 MiB the pass waits for passed() and runs on the calling thread.
    if (size < concurrentFrom)
        return;

    try
    {
        // The lambda captures this, so the object must stay in place while the thread runs; the
        // destructor joins it.
        worker = std::thread ([this] { result = passOver (blob, size, floats, cancelled); });
    }
    catch (...)
    {
        // No thread to be had: the pass runs in `passed` instead.
    }
}

PayloadCheck::~PayloadCheck()
{
    // Cancels an unfinished pass, for example when readProject returns early because a nested
    // digest didn't match, then joins before the members are destroyed.
    cancelled = true;
    if (worker.joinable())
        worker.join();
}

bool PayloadCheck::passed()
{
    // The result is computed once; later calls return the cached value.
    if (! known)
    {
        if (worker.joinable())
            worker.join();
        else
            result = passOver (blob, size, floats, cancelled);
        known = true;
    }
    return result;
}

//==============================================================================
bool Value::isNumeric() const noexcept
{
    // Bool counts as numeric here.
    return kind == Kind::intValue || kind == Kind::int64Value || kind == Kind::boolValue || kind == Kind::doubleValue;
}

double Value::toDouble() const
{
    switch (kind)
    {
        case Kind::intValue:
        case Kind::int64Value: return (double) integer;
        case Kind::boolValue: return flag ? 1.0 : 0.0;
        case Kind::doubleValue: return real;
        // Text is parsed by juce::String, so non-numeric text reads as 0.
        case Kind::text: return toText().getDoubleValue();
        case Kind::none:
        case Kind::binary:
        case Kind::other: break;
    }
    return 0.0;
}

int Value::toInt() const
{
    switch (kind)
    {
        case Kind::intValue:
        // 64-bit values saturate through a double: 5000000000 gives INT_MAX.
        case Kind::int64Value: return saturatingInt ((double) integer);
        case Kind::boolValue: return flag ? 1 : 0;
        case Kind::doubleValue: return saturatingInt (real);
        case Kind::text: return toText().getIntValue();
        case Kind::none:
        case Kind::binary:
        case Kind::other: break;
    }
    return 0;
}

bool Value::toBool() const
{
    switch (kind)
    {
        case Kind::intValue:
        case Kind::int64Value: return integer != 0;
        case Kind::boolValue: return flag;
        case Kind::doubleValue: return real != 0.0;
        case Kind::text:
        {
            const auto s = toText();
            // Text is true if it parses as a nonzero integer or, ignoring case and outer spaces,
            // reads "true" or "yes": "2" and " Yes " are true, and "no" is false.
            return s.getIntValue() != 0 || s.trim().equalsIgnoreCase ("true") || s.trim().equalsIgnoreCase ("yes");
        }
        case Kind::none:
        case Kind::binary:
        case Kind::other: break;
    }
    return false;
}

std::string_view Value::textView() const noexcept
{
    // Points into the blob; it is empty for any kind but text.
    return kind == Kind::text ? std::string_view (reinterpret_cast<const char*> (bytes), size) : std::string_view();
}

juce::String Value::toText() const
{
    switch (kind)
    {
        case Kind::text:
            // Invalid UTF-8 reads as no text; JUCE's decoder would step past the end of a cut sequence.
            if (size == 0 || ! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (bytes), (int) size))
                return {};
            return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) size);
        // Numbers are formatted by juce::var, so they print as a var holding them would.
        case Kind::intValue: return juce::var ((int) integer).toString();
        case Kind::int64Value: return juce::var ((juce::int64) integer).toString();
        case Kind::boolValue: return juce::var (flag).toString();
        case Kind::doubleValue: return juce::var (real).toString();
        case Kind::none:
        case Kind::binary:
        case Kind::other: break;
    }
    return {};
}

//==============================================================================
std::string_view Node::type() const noexcept
{
    // The type is the first zero-terminated string at the node's start.
    Cursor c { begin, end };
    std::string_view t;
    return c.text (t) ? t : std::string_view();
}

bool Node::property (std::string_view name, Value& out) const noexcept
{
    // Walks every property, so the last one with a given name wins, as in JUCE's reader.
    PropertyReader reader (*this);
    std::string_view n;
    Value v;
    bool found = false;
    while (reader.next (n, v))
        if (n == name)
        {
            out = v;
            found = true;
        }
    return found;
}

bool Node::hasProperty (std::string_view name) const noexcept
{
    Value unused;
    return property (name, unused);
}

Node Node::child (std::string_view childType) const noexcept
{
    // Returns the first child of the type, or an invalid Node.
    ChildReader reader (*this);
    Node c;
    while (reader.next (c))
        if (c.type() == childType)
            return c;
    return {};
}

int Node::countChildren (std::string_view childType) const noexcept
{
    ChildReader reader (*this);
    Node c;
    int count = 0;
    while (reader.next (c))
        if (c.type() == childType)
            ++count;
    return count;
}

int Node::numChildren() const noexcept
{
    // Each of these counters walks all the children anew; RootChildren avoids repeating that for
    // the root.
    ChildReader reader (*this);
    Node c;
    int count = 0;
    while (reader.next (c))
        ++count;
    return count;
}

PropertyReader::PropertyReader (const Node& node) noexcept
{
    // An invalid node, or a property count of zero or less, leaves the reader empty.
    if (! node.valid())
        return;
    Cursor c { node.begin, node.end };
    std::string_view type;
    int count = 0;
    if (c.text (type) && c.compressedInt (count) && count > 0)
    {
        at = c.at;
        end = c.end;
        remaining = count;
    }
}

bool PropertyReader::next (std::string_view& name, Value& value) noexcept
{
    if (remaining <= 0)
        return false;
    Cursor c { at, end };
    if (! c.text (name) || ! c.value (value))
    {
        // A failed read ends the walk for good, so a truncated node yields only the properties
        // before it.
        remaining = 0;
        return false;
    }
    at = c.at;
    --remaining;
    return true;
}

ChildReader::ChildReader (const Node& node) noexcept
{
    if (! node.valid())
        return;
    Cursor c { node.begin, node.end };
    std::string_view type;
    int numProperties = 0;
    // The properties are skipped by shape to reach the child count.
    if (! c.text (type) || ! c.compressedInt (numProperties))
        return;
    for (int i = 0; i < numProperties; ++i)
    {
        std::string_view name;
        if (! c.text (name) || ! c.skipValue())
            return;
    }
    int count = 0;
    if (c.compressedInt (count) && count > 0)
    {
        at = c.at;
        end = c.end;
        remaining = count;
    }
}

bool ChildReader::next (Node& child) noexcept
{
    if (remaining <= 0)
        return false;
    Cursor c { at, end };
    const auto* start = c.at;
    if (! c.skipNode (1))
    {
        remaining = 0;
        return false;
    }
    child.begin = start;
    // A child Node runs to the end of the parent's range rather than to its own end; readers stop
    // after what they parse.
    child.end = end;
    at = c.at;
    --remaining;
    return true;
}

bool parseTree (const void* payload, std::size_t size, Node& root) noexcept
{
    return parseTree (payload, size, root, nullptr, nullptr);
}

bool parseTree (const void* payload, std::size_t size, Node& root, Node::ChildVisitor visit, void* context) noexcept
{
    // Cleared first, so a failed parse leaves root invalid.
    root = Node {};
    if (payload == nullptr || size == 0)
        return false;
    const auto* bytes = static_cast<const std::uint8_t*> (payload);
    Cursor c { bytes, bytes + size };
    int numChildren = 0;
    // The root is depth 0 and its children depth 1, sharing the maxDepth bound.
    if (! c.skipHead (0, numChildren))
        return false;

    for (int i = 0; i < numChildren; ++i)
    {
        Node child;
        child.begin = c.at;
        child.end = c.end;
        if (! c.skipNode (1))
            return false;
        // Only the root's direct children reach the visitor, each after its whole subtree has been
        // checked.
        if (visit != nullptr)
            visit (context, child);
    }

    root.begin = bytes;
    root.end = bytes + size;
    return true;
}

//==============================================================================
int ParameterTable::find (std::string_view id) const noexcept
{
    // Binary search over byId, which makeParameterTable sorts; -1 when the id is absent.
    const auto it = std::lower_bound (byId.begin(), byId.end(), id,
                                      [] (const std::pair<std::string, int>& entry, std::string_view key) { return entry.first < key; });
    return it != byId.end() && it->first == id ? it->second : -1;
}

ParameterTable makeParameterTable (const juce::AudioProcessor& processor)
{
    ParameterTable table;
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        // Parameters that aren't ranged get no entry, so find doesn't know their ids.
        if (ranged == nullptr)
            continue;

        ParameterInfo info;
        info.id = ranged->paramID;
        const auto& range = ranged->getNormalisableRange();
        info.start = range.start;
        info.end = range.end;
        // The default is stored in the parameter's own range, converted from its 0..1 value.
        info.defaultValue = ranged->convertFrom0to1 (ranged->getDefaultValue());
        info.whole = dynamic_cast<juce::AudioParameterInt*> (ranged) != nullptr
                  || dynamic_cast<juce::AudioParameterChoice*> (ranged) != nullptr
                  || dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr;

        // byId pairs each id with its index in entries and is sorted once both are built.
        table.byId.emplace_back (info.id.toStdString(), (int) table.entries.size());
        table.entries.push_back (info);
    }
    std::sort (table.byId.begin(), table.byId.end());
    return table;
}

//==============================================================================
namespace
{
bool treeValid (const Node& root, const RootChildren& children, const ParameterTable& table, Contents& out, Deferred& deferred)
{
    Value rate;
    out.version = readInt (root, "version", 0);
    out.rate = root.property ("rate", rate) ? rate.toDouble() : 0.0;
    out.loopEnd = readInt (root, "loopEnd", 0);
    out.loopStart = readInt (root, "loopStart", 0);
    // The tree needs version 1..3, a rate inside the allowed range, and a loop with 0 <= loopStart
    // < loopEnd <= rate × trackSeconds; for example, loopStart 0 with loopEnd 0 is refused.
    if (out.version < 1 || out.version > 3 || ! rateValid (out.rate) || out.loopStart < 0
        || out.loopEnd <= out.loopStart || (double) out.loopEnd > out.rate * trackSeconds)
        return false;

    if (! children.parameters.valid() || ! readParameters (children.parameters, table, out))
        return false;

    const auto trackLimit = frameLimit (out.rate, trackSeconds);
    for (std::size_t t = 0; t < (std::size_t) numTracks; ++t)
        if (! audioValid (children.tracks[t], trackLimit, out.tracks[t], deferred))
            return false;

    if (! audioValid (children.sample, frameLimit (out.rate, sampleSeconds), out.sample, deferred))
        return false;

    // More than one kit refuses the tree; none leaves hasKit false with an empty view.
    if (children.kits > 1)
        return false;
    out.hasKit = children.kits == 1;
    out.kit = {};
    if (out.hasKit && ! audioValid (children.kit, frameLimit (out.rate, kitSeconds), out.kit, deferred))
        return false;

    // A missing kitName reads as the default text.
    if (! readText (root, "kitName", "No kit loaded", out.kitName) || out.kitName.length() > maxNameLength)
        return false;

    if (! children.sequence.valid() || ! readSequence (children.sequence, out))
        return false;

    if (! readSlots (children.slots, table, out, deferred))
        return false;

    Value position;
    out.position = root.property ("position", position) ? position.toDouble() : 0.0;
    // These fields are clamped into range rather than refusing the blob: activeSlot 99 becomes
    // numSlots - 1.
    out.activeSlot = std::clamp (readInt (root, "activeSlot", 0), 0, numSlots - 1);
    out.armed = std::clamp (readInt (root, "armed", 0), 0, numTracks - 1);
    out.bars = std::clamp (readInt (root, "bars", 0), 0, 256);
    Value light;
    out.light = root.property ("light", light) && light.toBool();
    // name and sampleName may be absent, in which case they read as empty.
    return readText (root, "name", {}, out.name) && readText (root, "sampleName", {}, out.sampleName);
}

bool soundValid (const Node& root, const RootChildren& children, Deferred& deferred)
{
    Value rateValue;
    const auto rate = root.property ("rate", rateValue) ? rateValue.toDouble() : 0.0;
    // A sound stores only its own rate and sample; filled slots or a kit with frames refuse it.
    if (! rateValid (rate) || children.anySlotsFilled || children.anyKitFilled)
        return false;

    for (const auto& track : children.tracks)
        if (! emptyAudio (track))
            return false;

    AudioView sample;
    // The sample view is discarded, but its floats still go to deferred.
    return audioValid (children.sample, frameLimit (rate, sampleSeconds), sample, deferred);
}
} // namespace

bool readProject (const void* data, std::size_t size, const ParameterTable& table, Contents& out)
{
    Deferred deferred;
    if (! readPayload (data, size, table, out, deferred))
        return false;
    // The structure is fully checked first, and only then is the payload hashed and its floats
    // checked, possibly on a worker thread while the nested digests are rehashed here.
    PayloadCheck pass (data, size, std::move (deferred.floats));
    return nestedDigestsMatch (deferred) && pass.passed();
}

bool readPayload (const void* data, std::size_t size, const ParameterTable& table, Contents& out, Deferred& deferred)
{
    // deferred is reset, so ranges from an earlier call never carry over.
    deferred = {};
    Node root;
    RootChildren children;
    return headerValid (data, size, maxProjectBytes)
        && parseRoot (static_cast<const std::uint8_t*> (data) + headerSize, size - headerSize, root, children)
        && treeValid (root, children, table, out, deferred);
}

bool nestedDigestsMatch (const Deferred& deferred)
{
    for (const auto& nested : deferred.nested)
        if (! frameValid (nested.blob, nested.size, maxSoundBytes))
            return false;
    return true;
}

bool validSlot (const void* data, std::size_t size)
{
    Deferred deferred;
    Node root;
    RootChildren children;
    // Checks only a sound's shape, digest and floats; parameters, sequence and version are left to
    // readProject.
    if (! headerValid (data, size, maxSoundBytes)
        || ! parseRoot (static_cast<const std::uint8_t*> (data) + headerSize, size - headerSize, root, children)
        || ! soundValid (root, children, deferred))
        return false;
    PayloadCheck pass (data, size, std::move (deferred.floats));
    return pass.passed();
}

//==============================================================================
void Writer::raw (const void* data, std::size_t numBytes) noexcept
{
    // With no output buffer only position moves, which lets a first pass measure the size.
    if (out != nullptr && numBytes > 0)
        std::memcpy (out + position, data, numBytes);
    position += numBytes;
}

void Writer::compressedInt (int value) noexcept
{
    // Writes minimal little-endian bytes after a count byte whose top bit marks a negative value:
    // 0 writes 00, 300 writes 02 2c 01, and -1 writes 81 01.
    auto magnitude = value < 0 ? (std::uint32_t) 0 - (std::uint32_t) value : (std::uint32_t) value;
    std::uint8_t data[5] {};
    int count = 0;
    while (magnitude > 0)
    {
        data[++count] = (std::uint8_t) (magnitude & 0xff);
        magnitude >>= 8;
    }
    data[0] = (std::uint8_t) count;
    if (value < 0)
        data[0] |= 0x80;
    raw (data, (std::size_t) count + 1);
}

void Writer::text (std::string_view utf8) noexcept
{
    // The text must contain no zero byte, since readers end it at the first one.
    raw (utf8.data(), utf8.size());
    const std::uint8_t zero = 0;
    raw (&zero, 1);
}

void Writer::beginNode (std::string_view type, int numProperties) noexcept
{
    text (type);
    compressedInt (numProperties);
}

void Writer::intProperty (std::string_view name, int value) noexcept
{
    text (name);
    // Length 5: the marker and four little-endian bytes, the fixed width that widthFits demands.
    compressedInt (5);
    const std::uint8_t bytes[5] = { markerInt, (std::uint8_t) value, (std::uint8_t) ((std::uint32_t) value >> 8),
                                    (std::uint8_t) ((std::uint32_t) value >> 16), (std::uint8_t) ((std::uint32_t) value >> 24) };
    raw (bytes, sizeof bytes);
}

void Writer::doubleProperty (std::string_view name, double value) noexcept
{
    text (name);
    // Length 9: the marker plus the eight bytes of the double's bit pattern, little-endian.
    compressedInt (9);
    std::uint64_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    std::uint8_t bytes[9] { markerDouble };
    for (int i = 0; i < 8; ++i, bits >>= 8)
        bytes[1 + i] = (std::uint8_t) (bits & 0xff);
    raw (bytes, sizeof bytes);
}

void Writer::boolProperty (std::string_view name, bool value) noexcept
{
    text (name);
    // Length 1: the marker alone carries the value.
    compressedInt (1);
    const std::uint8_t marker = value ? markerBoolTrue : markerBoolFalse;
    raw (&marker, 1);
}

void Writer::textProperty (std::string_view name, std::string_view utf8) noexcept
{
    text (name);
    compressedInt ((int) utf8.size() + 2); // marker, text and terminator
    const std::uint8_t marker = markerString;
    raw (&marker, 1);
    text (utf8);
}

void Writer::binaryProperty (std::string_view name, const void* data, std::size_t numBytes) noexcept
{
    text (name);
    compressedInt ((int) numBytes + 1);
    const std::uint8_t marker = markerBinary;
    raw (&marker, 1);
    raw (data, numBytes);
}

void Writer::floatsProperty (std::string_view name, const float* samples, std::size_t available,
                             std::size_t frames) noexcept
{
    text (name);
    // The length counts frames × 4 bytes plus the marker, whatever `available` holds.
    compressedInt ((int) (frames * 4) + 1);
    const std::uint8_t marker = markerBinary;
    raw (&marker, 1);

    // The run's offset is the position just after the marker, where sanitise finds the floats;
    // once maxRuns runs are recorded, later ones aren't.
    if (runCount < maxRuns)
        runs[(std::size_t) runCount++] = { position, frames };

    const auto copied = std::min (available, frames);
    if (out != nullptr)
    {
        auto* dest = out + position;
       #if JUCE_LITTLE_ENDIAN
        if (copied > 0)
            std::memcpy (dest, samples, copied * 4);
       #else
        for (std::size_t i = 0; i < copied; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, samples + i, 4);
            for (int b = 0; b < 4; ++b)
                dest[4 * i + (std::size_t) b] = (std::uint8_t) (bits >> (8 * b));
        }
       #endif
        // Frames beyond `available` are written as zeros: with 3 available out of 5 frames, three
        // samples are followed by two zeros.
        if (frames > copied)
            std::memset (dest + copied * 4, 0, (frames - copied) * 4);
    }
    position += frames * 4;
}

void Writer::audioNode (std::string_view type, const float* left, const float* right, std::size_t available,
                        std::size_t frames) noexcept
{
    // Three properties and no children, the shape that audioValid and emptyAudio read.
    beginNode (type, 3);
    intProperty ("frames", (int) frames);
    floatsProperty ("L", left, available, frames);
    floatsProperty ("R", right, available, frames);
    childCount (0);
}

std::size_t sanitise (std::uint8_t* payload, const Writer& writer) noexcept
{
    std::size_t changed = 0;
    for (int r = 0; r < writer.numRuns(); ++r)
    {
        // Run offsets are relative to the payload start, as Writer recorded them.
        const auto run = writer.run (r);
        auto* bytes = payload + run.offset;
        constexpr std::size_t block = 4096;
        for (std::size_t start = 0; start < run.count; start += block)
        {
            const auto n = std::min (block, run.count - start);
            auto* p = bytes + 4 * start;
            // Blocks that pass the fast check are left untouched.
            if (allSamplesValid (p, n))
                continue;

            for (std::size_t i = 0; i < n; ++i)
            {
                const auto x = readFloat (p + 4 * i);
                if (std::abs (x) <= maxAudioValue)
                    continue;
                // Infinities and NaNs become 0, and finite values past the limit are clamped to
                // ±maxAudioValue; the function returns how many were changed.
                const auto fixed = std::isfinite (x) ? std::clamp (x, -maxAudioValue, maxAudioValue) : 0.0f;
                std::uint32_t bits;
                std::memcpy (&bits, &fixed, 4);
                for (int b = 0; b < 4; ++b)
                    p[4 * i + (std::size_t) b] = (std::uint8_t) (bits >> (8 * b));
                ++changed;
            }
        }
    }
    return changed;
}

void decodeChannel (const std::uint8_t* stored, int storedFrames, double ratio, float* destination,
                    std::size_t frames) noexcept
{
    if (frames == 0)
        return;
    // No stored frames, or an unusable ratio, gives silence.
    if (storedFrames < 1 || ! (ratio > 0.0) || ! std::isfinite (ratio))
    {
        std::fill (destination, destination + frames, 0.0f);
        return;
    }

    // At ratio 1 with enough stored frames, the values are copied unchanged.
    if (ratio == 1.0 && frames <= (std::size_t) storedFrames)
    {
       #if JUCE_LITTLE_ENDIAN
        std::memcpy (destination, stored, frames * 4);
       #else
        for (std::size_t i = 0; i < frames; ++i)
            destination[i] = readFloat (stored + 4 * i);
       #endif
        return;
    }

    const auto last = (std::int64_t) storedFrames - 1;
    for (std::size_t i = 0; i < frames; ++i)
    {
        // Linear interpolation at position i / ratio, clamped to the last stored frame: at ratio
        // 2, i = 3 gives x = 1.5, half of frame 1 plus half of frame 2.
        const auto x = (double) i / ratio;
        const auto i0 = std::min ((std::int64_t) x, last);
        const auto i1 = std::min (i0 + 1, last);
        const auto f = (float) (x - (double) i0);
        destination[i] = readFloat (stored + 4 * i1) * f + (1.0f - f) * readFloat (stored + 4 * i0);
    }
}

namespace
{
// The stored floats of a channel as an iterator, so that a buffer can be built straight from the
// blob: one pass over fresh memory instead of a zero fill and then a copy.
class StoredFloats
{
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = float;
    using difference_type = std::ptrdiff_t;
    using pointer = const float*;
    using reference = float;

    // Walks the stored floats four bytes at a time, decoding each one little-endian through
    // readFloat; as a random-access iterator it lets the vector size itself once.
    explicit StoredFloats (const std::uint8_t* at) noexcept : p (at) {}

    float operator*() const noexcept { return readFloat (p); }
    float operator[] (difference_type i) const noexcept { return readFloat (p + 4 * i); }
    StoredFloats& operator++() noexcept { p += 4; return *this; }
    StoredFloats operator++ (int) noexcept { auto old = *this; p += 4; return old; }
    StoredFloats& operator--() noexcept { p -= 4; return *this; }
    StoredFloats operator-- (int) noexcept { auto old = *this; p -= 4; return old; }
    StoredFloats& operator+= (difference_type n) noexcept { p += 4 * n; return *this; }
    StoredFloats& operator-= (difference_type n) noexcept { p -= 4 * n; return *this; }
    StoredFloats operator+ (difference_type n) const noexcept { return StoredFloats (p + 4 * n); }
    StoredFloats operator- (difference_type n) const noexcept { return StoredFloats (p - 4 * n); }
    difference_type operator- (const StoredFloats& other) const noexcept { return (p - other.p) / 4; }
    bool operator== (const StoredFloats& other) const noexcept { return p == other.p; }
    bool operator!= (const StoredFloats& other) const noexcept { return p != other.p; }
    bool operator< (const StoredFloats& other) const noexcept { return p < other.p; }
    bool operator> (const StoredFloats& other) const noexcept { return p > other.p; }
    bool operator<= (const StoredFloats& other) const noexcept { return p <= other.p; }
    bool operator>= (const StoredFloats& other) const noexcept { return p >= other.p; }

private:
    const std::uint8_t* p;
};

std::vector<float> decodedChannel (const std::uint8_t* stored, int storedFrames, double ratio, std::size_t frames)
{
    // The same fast case as in decodeChannel, building the vector straight from the stored floats.
    if (ratio == 1.0 && storedFrames > 0 && frames <= (std::size_t) storedFrames)
        return std::vector<float> (StoredFloats (stored), StoredFloats (stored + 4 * frames));

    std::vector<float> channel (frames);
    decodeChannel (stored, storedFrames, ratio, channel.data(), frames);
    return channel;
}
} // namespace

qob::StereoBuffer decodeAudio (const AudioView& audio, double ratio, std::size_t frames, std::size_t total)
{
    qob::StereoBuffer buffer;
    // When total doesn't exceed frames, the channels are exactly `frames` long; otherwise they are
    // sized to total and only the first `frames` values are decoded.
    if (total <= frames)
    {
        buffer.left = decodedChannel (audio.left, audio.frames, ratio, frames);
        buffer.right = decodedChannel (audio.right, audio.frames, ratio, frames);
        return buffer;
    }

    buffer.resize (total);
    decodeChannel (audio.left, audio.frames, ratio, buffer.left.data(), frames);
    decodeChannel (audio.right, audio.frames, ratio, buffer.right.data(), frames);
    return buffer;
}

bool writeFileReplacing (const juce::File& target, const void* data, std::size_t size)
{
    // The data goes to a temporary file for the target, and the target is replaced only after the
    // write has fully succeeded.
    juce::TemporaryFile temporary (target);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (out.failedToOpen())
            return false;

        // FileOutputStream accepts a short write from the system as a success, so the data goes
        // out in chunks (a short one makes the next fail) and the file's size is checked after.
        constexpr std::size_t chunk = 1u << 24;
        const auto* bytes = static_cast<const char*> (data);
        for (std::size_t done = 0; done < size; done += chunk)
            if (! out.write (bytes + done, std::min (chunk, size - done)))
                return false;

        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    // The size on disk must match exactly before the target is replaced.
    if (temporary.getFile().getSize() != (juce::int64) size)
        return false;
    return temporary.overwriteTargetFileWithTemporary();
}

} // namespace state_format
