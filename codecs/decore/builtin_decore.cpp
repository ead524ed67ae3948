// The built-in MPEG-2 decoder behind the external decoder interface: the entry layer (users,
// channels, output mode, allocation, positions), the picture search over packetised elementary
// streams, the headers, the frame stores with the order pictures are handed out in, and the slices,
// decoded by the MPEG-2 block layer (codecs/mpeg2).
//
// Everything lives in the object: two objects share nothing. No exception leaves an entry: a read
// past the end of the data, a refused header or a failed allocation ends the entry with its
// failure value (see builtin_decore.h).
#include "codecs/decore/builtin_decore.h"

#include "codecs/decore/decore_frame_stores.h"
#include "codecs/decore/decore_interface.h"
#include "codecs/decore/decore_stream.h"
#include "codecs/mpeg2/mpeg2_headers.h"
#include "codecs/mpeg2/mpeg2_picture.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxChannels = 16;
// Error codes of the picture level: below kErrorStopsOutput damage inside one picture, from it on
// no output.
constexpr int kErrorStopsOutput = 50;
constexpr int kErrorEndOfRange = 97;
constexpr int kErrorNoSlice = 10;
constexpr int kErrorAddressIncrement = 4;
// Bounds of what one header or one picture's slices may take from the stream.
constexpr size_t kHeaderBytesLimit = 1 << 20;
constexpr size_t kPictureBytesLimit = 64u << 20;

constexpr int kPictureStartCode = 0x00;
constexpr int kSequenceHeaderCode = 0xB3;
constexpr int kPackStartCode = 0xBA;
constexpr int kFirstVideoStream = 0xE0;
constexpr int kLastVideoStream = 0xEF;

bool IsExtensionOrUserData(int code)
{
    return code == kMpeg2ExtensionCode || code == kMpeg2UserDataCode;
}

bool IsSliceCode(int code)
{
    return code >= kMpeg2FirstSliceCode && code <= kMpeg2LastSliceCode;
}

} // namespace

struct CBuiltinDecore::State {
    int users = 0;
    int channelCount = 0;
    int channel = 0;
    bool planar = true;
    bool initialized = false;

    CDecoreStream stream;
    int64_t startPosition = 0;
    int64_t endPosition = 0;
    int64_t iPictureBlock = 0;
    bool systemStream = false;

    bool sequenceRead = false; // the sequence scan found a header since the stores were freed
    bool haveSequence = false; // a sequence header has been parsed (kept values below)
    Mpeg2SequenceParameters sequence;
    int fullWidth = 0; // the sizes with their extension bits
    int fullHeight = 0;
    Mpeg2QuantiserMatrices matrices{};
    Mpeg2PictureParameters picture;
    bool picturePending = false; // a picture header was read and its picture not decoded yet
    int frameType = 0;

    bool allocated = false;
    int allocatedChannels = 0;
    DecoreGeometry geometry;
    DecoreChannel channels[kMaxChannels];

    bool secondField = false; // the next field picture may be the second field of a pair
    // The first field of the pending pair: picture_structure, picture_coding_type,
    // temporal_reference and the channel it was decoded for.
    int firstFieldStructure = 0;
    int firstFieldType = 0;
    int firstFieldTemporalReference = 0;
    int firstFieldChannel = -1;
    // A restart came while a first field was pending: the next picture may still be its second
    // field (a key frame that holds the second I field of a pair restarts the decoder too).
    bool firstFieldBeforeRestart = false;
    int outputCount = 0;
    int error = 0;

    std::vector<uint8_t> bytes; // a header's or a picture's bytes taken from the stream

    State() { matrices.SetDefaults(); }

    bool ParseSequenceHeader();
    bool ReadPictureHeader();
    bool SearchPicture();
    void SkipPacketHeader();
    int DecodePicture();
    int DecodePendingPicture(DecoreChannel& c, bool firstFieldBeforeRestart);
    bool PairsWithFirstField(bool pending) const;
    bool DecodeSlices(Mpeg2FrameStore* target, const Mpeg2FrameStore* forward,
                      const Mpeg2FrameStore* backward, bool field, bool second);
};

// The sequence header behind a consumed 00 00 01 B3, with its extensions and user data. A header
// the reader refuses leaves the kept values as they were.
bool CBuiltinDecore::State::ParseSequenceHeader()
{
    bytes.clear();
    stream.GatherUntil(bytes, IsExtensionOrUserData, kHeaderBytesLimit);
    Mpeg2SequenceParameters parsed;
    Mpeg2QuantiserMatrices parsedMatrices;
    int position = 0;
    if (Mpeg2ReadSequenceHeader(bytes.data(), static_cast<int>(bytes.size()), &position, &parsed,
                                &parsedMatrices) != Mpeg2HeaderResult::Ok) {
        return false;
    }
    sequence = parsed;
    matrices = parsedMatrices;
    fullWidth = parsed.horizontalSize | (parsed.horizontalSizeExtension << 12);
    fullHeight = parsed.verticalSize | (parsed.verticalSizeExtension << 12);
    haveSequence = true;
    return true;
}

// A video PES header behind its consumed start code: PES_packet_length, the two flag bytes and
// PES_header_data_length, then the header data that length covers.
void CBuiltinDecore::State::SkipPacketHeader()
{
    stream.SkipBytes(4);
    const int headerDataLength = stream.ReadByte();
    stream.SkipBytes(headerDataLength);
}

// The picture header behind a consumed 00 00 01 00, with its extensions and user data; the first
// slice start code is held back. False when the header is refused.
bool CBuiltinDecore::State::ReadPictureHeader()
{
    const int64_t tell = stream.Tell();
    bytes.clear();
    stream.GatherUntil(bytes, IsExtensionOrUserData, kHeaderBytesLimit);
    if (bytes.size() < 2) {
        return false;
    }
    // temporal_reference (10 bits), picture_coding_type (3 bits)
    frameType = (bytes[1] >> 3) & 0x07;
    if (frameType == 1) {
        startPosition = tell;
        iPictureBlock = std::max<int64_t>(tell / kDecoreBlockSize - 2, 0);
        const int64_t limit = stream.IsFileMode() ? endPosition : endPosition + kDecoreStreamPadding;
        if (tell >= limit) {
            error = kErrorEndOfRange;
        }
    }
    Mpeg2PictureParameters parsed;
    Mpeg2QuantiserMatrices parsedMatrices = matrices;
    int position = 0;
    if (Mpeg2ReadPictureHeader(bytes.data(), static_cast<int>(bytes.size()), &position, sequence, &parsed,
                               &parsedMatrices) != Mpeg2HeaderResult::Ok) {
        return false;
    }
    picture = parsed;
    matrices = parsedMatrices;
    picturePending = true;
    return true;
}

// Reads on to the next picture header that follows a PES header of stream 0xE0 within this search;
// sequence headers met on the way are taken, other start codes passed over. True when a picture
// header was read and taken; false when it was refused. Throws DecoreEndOfData at the end.
bool CBuiltinDecore::State::SearchPicture()
{
    picturePending = false;
    bool videoPacketSeen = false;
    for (;;) {
        const int code = stream.NextStartCode();
        if (code >= kFirstVideoStream && code <= kLastVideoStream) {
            videoPacketSeen = videoPacketSeen || code == kFirstVideoStream;
            SkipPacketHeader();
        } else if (code == kSequenceHeaderCode) {
            ParseSequenceHeader();
        } else if (code == kPictureStartCode && videoPacketSeen) {
            return ReadPictureHeader();
        }
    }
}

// Decodes the slices that follow the picture header into target (a field picture into the lines of
// its parity; second: the frame's other field is already there); damage costs the rest of its
// slice. The slices end at the first start code that is no slice start code, after the picture's
// last macroblock, and at a slice whose first macroblock_address_increment is no code word (error
// code 4) or whose first macroblock lies past the picture. False when the picture cannot be
// decoded into the stores, or when the data ended inside the picture: the last slice ran to the
// end of the data damaged.
bool CBuiltinDecore::State::DecodeSlices(Mpeg2FrameStore* target, const Mpeg2FrameStore* forward,
                                         const Mpeg2FrameStore* backward, bool field, bool second)
{
    const int first = stream.HeldCode();
    if (first < 0) {
        return false; // the data ended inside the picture's headers
    }
    if (!IsSliceCode(first)) {
        error = kErrorNoSlice;
        return true;
    }
    stream.HoldBack(-1);
    bytes.assign({0x00, 0x00, 0x01, static_cast<uint8_t>(first)});
    const bool terminated = stream.GatherUntil(bytes, IsSliceCode, kPictureBytesLimit);
    if (error >= kErrorStopsOutput) {
        return true; // the picture is not handed out: its slices are not decoded
    }

    Mpeg2SequenceParameters layout = sequence;
    layout.mbWidth = geometry.mbWidth;
    layout.mbHeight = geometry.mbHeight;
    layout.verticalSize = fullHeight;
    Mpeg2QuantiserMatrices weights = matrices;
    if (geometry.chromaFormat == 1) {
        // 4:2:0 chroma takes the luminance matrices; the chroma matrices serve 4:2:2 and 4:4:4.
        std::memcpy(weights.intraChroma, weights.intraLuma, 64);
        std::memcpy(weights.nonIntraChroma, weights.nonIntraLuma, 64);
    }
    // Zero bytes behind the last slice (the stream's end, the padding) carry nothing; a few stay
    // so that the last slice ends on zero bits inside the data.
    size_t used = bytes.size();
    while (used > 8 && bytes[used - 1] == 0 && bytes[used - 9] == 0) {
        --used;
    }
    const int size = static_cast<int>(used);
    Mpeg2PictureReport report;
    report.endAtPictureEnd = true;
    const Mpeg2PictureResult result =
        field ? Mpeg2DecodeFieldPicture(bytes.data(), size, 0, layout, picture, weights, target, forward,
                                        backward, second, &report)
              : Mpeg2DecodeFramePicture(bytes.data(), size, 0, layout, picture, weights, target, forward,
                                        backward, &report);
    if (result == Mpeg2PictureResult::Unsupported) {
        return false;
    }
    if (report.end == Mpeg2PictureEnd::FirstIncrementInvalid) {
        error = kErrorAddressIncrement;
    }
    if (terminated) {
        if (report.end == Mpeg2PictureEnd::SlicesRanOut) {
            // The slices ended before the picture did, at a start code that is no slice start code.
            error = std::max(error, kErrorNoSlice);
        }
        return true;
    }
    // The data ended behind the picture: it is whole unless its last slice ran into the end of the
    // data damaged.
    return report.end != Mpeg2PictureEnd::SlicesRanOut || !report.lastSliceDamaged;
}

// Whether the field picture just read is the second field of the pending first field: the other
// parity, the same temporal_reference, the same kind (an I or P field with an I or P field, B with
// B) and the same channel.
bool CBuiltinDecore::State::PairsWithFirstField(bool pending) const
{
    return pending && picture.pictureStructure != firstFieldStructure &&
           picture.temporalReference == firstFieldTemporalReference &&
           (picture.pictureCodingType == 3) == (firstFieldType == 3) && channel == firstFieldChannel;
}

// One picture into the channel's stores, and the picture handed out when one is due.
int CBuiltinDecore::State::DecodePendingPicture(DecoreChannel& c, bool firstFieldBeforeRestart)
{
    const bool field = picture.pictureStructure != 3;
    bool second = false;
    if (!field) {
        secondField = false;
    } else {
        second = PairsWithFirstField(secondField || firstFieldBeforeRestart);
        // A field that does not continue the pending pair begins a frame of its own; the lone
        // first field keeps its store (its other lines hold what the store held before).
        secondField = second;
    }
    Mpeg2FrameStore* target = nullptr;
    const bool bidirectional = picture.pictureCodingType == 3;
    if (bidirectional) {
        target = &c.stores[c.bidirectional];
    } else {
        if (!second) {
            std::swap(c.current, c.previous);
        }
        target = &c.stores[c.current];
    }
    if (!DecodeSlices(target, &c.stores[c.previous], &c.stores[c.current], field, second)) {
        if (field) {
            secondField = false;
        }
        return 0;
    }

    if (field && !second) {
        // A first field hands out nothing; the pair is complete with its second field.
        secondField = true;
        firstFieldStructure = picture.pictureStructure;
        firstFieldType = picture.pictureCodingType;
        firstFieldTemporalReference = picture.temporalReference;
        firstFieldChannel = channel;
        return 1;
    }
    const Mpeg2FrameStore* chosen = nullptr;
    if (outputCount > 0) {
        chosen = bidirectional ? &c.stores[c.bidirectional] : &c.stores[c.previous];
    } else {
        chosen = &c.stores[c.current];
    }
    if (error >= kErrorStopsOutput) {
        return 0;
    }
    error = 0;
    if (planar) {
        CopyStoreToPlanar(*chosen, c.output);
    } else {
        ConvertStoreToPacked(*chosen, c.packed);
    }
    c.hasOutput = true;
    secondField = false;
    ++outputCount;
    return 1;
}

int CBuiltinDecore::State::DecodePicture()
{
    if (!picturePending) {
        return 0;
    }
    picturePending = false;
    const bool carried = std::exchange(firstFieldBeforeRestart, false);
    if (!initialized || !allocated || channel < 0 || channel >= allocatedChannels) {
        return 0;
    }
    // The decoder takes MPEG-2 frame and field pictures of the allocated layout.
    if (!sequence.mpeg2 || !picture.codingExtension || picture.pictureStructure < 1 ||
        picture.pictureStructure > 3 || sequence.chromaFormat != geometry.chromaFormat) {
        return 0;
    }
    DecoreChannel& c = channels[channel];
    if (!c.IsAllocated() && !c.Allocate(geometry, !planar)) {
        return 0;
    }
    if (!planar && c.packed == nullptr) {
        // The output mode changed to packed since the stores were made.
        if (!c.Allocate(geometry, true)) {
            return 0;
        }
    }
    int result = DecodePendingPicture(c, carried);
    // A stored frame may hold both fields of a frame: the second field's picture header right
    // behind the first field's slices is read and decoded in the same call, so that the frame is
    // handed out whole.
    if (result == 1 && secondField && picture.pictureStructure != 3 &&
        stream.HeldCode() == kPictureStartCode && stream.NextStartCode() == kPictureStartCode &&
        ReadPictureHeader() && PairsWithFirstField(secondField)) {
        picturePending = false;
        result = DecodePendingPicture(c, false);
    }
    return result;
}

CBuiltinDecore::CBuiltinDecore() : m_state(std::make_unique<State>()) {}
CBuiltinDecore::~CBuiltinDecore() = default;

int CBuiltinDecore::GetPictureWidth()
{
    return m_state->geometry.codedWidth;
}

int CBuiltinDecore::GetPictureHeight()
{
    return m_state->geometry.codedHeight;
}

int CBuiltinDecore::GetFrameType()
{
    return m_state->frameType;
}

int CBuiltinDecore::GetUsedChannel()
{
    return m_state->channel;
}

unsigned char* CBuiltinDecore::GetYUVBuffer()
{
    State& s = *m_state;
    if (!s.initialized || s.channel < 0 || s.channel >= kMaxChannels) {
        return nullptr;
    }
    const DecoreChannel& c = s.channels[s.channel];
    if (!s.planar) {
        return c.packed;
    }
    return c.hasOutput ? c.output : nullptr;
}

void CBuiltinDecore::SetUseChannelCount(int count)
{
    if (count >= 0 && count <= kMaxChannels) {
        m_state->channelCount = count;
    }
}

void CBuiltinDecore::MemAlloc()
{
    State& s = *m_state;
    if (s.users != 1 && s.allocated) {
        return;
    }
    for (DecoreChannel& c : s.channels) {
        c.Release();
    }
    s.allocated = false;
    s.allocatedChannels = 0;
    if (!s.haveSequence || !ComputeDecoreGeometry(s.fullWidth, s.fullHeight, s.sequence.progressiveSequence,
                                                  s.sequence.chromaFormat, &s.geometry)) {
        s.geometry = DecoreGeometry{};
        return;
    }
    // A channel's stores are made when it first decodes a picture.
    s.allocated = true;
    s.allocatedChannels = s.channelCount;
}

void CBuiltinDecore::MemFree()
{
    State& s = *m_state;
    if (s.users != 1) {
        return;
    }
    if (s.sequenceRead) {
        for (DecoreChannel& c : s.channels) {
            c.Release();
        }
        s.allocated = false;
        s.allocatedChannels = 0;
        s.sequenceRead = false;
    }
    s.stream.Close();
}

int CBuiltinDecore::Initialize(int planar)
{
    State& s = *m_state;
    if (s.users != 1) {
        return 1;
    }
    s.planar = planar != 0;
    s.initialized = true;
    for (DecoreChannel& c : s.channels) {
        c.hasOutput = false;
    }
    s.stream.Close();
    return 0;
}

void CBuiltinDecore::Deinitialize()
{
    if (m_state->users == 1) {
        m_state->initialized = false;
    }
}

int CBuiltinDecore::StartStream(const char* path, int channel)
{
    State& s = *m_state;
    if (channel < 0 || channel >= kMaxChannels) {
        return -1;
    }
    s.channel = channel;
    s.systemStream = false;
    const int handle = s.stream.OpenFile(path);
    s.startPosition = 0;
    s.endPosition = s.stream.Length();
    return handle;
}

int CBuiltinDecore::StartMemoryStream(unsigned char* buffer, int length, int channel)
{
    State& s = *m_state;
    if (channel < 0 || channel >= kMaxChannels || length < 0 || (buffer == nullptr && length > 0)) {
        return 0;
    }
    s.channel = channel;
    s.systemStream = false;
    s.stream.OpenMemory(buffer, length);
    s.startPosition = 0;
    s.endPosition = s.stream.Length();
    return 1;
}

int CBuiltinDecore::EndStream()
{
    return m_state->stream.Close();
}

void CBuiltinDecore::SetRandomAccess(int numerator, int denominator)
{
    State& s = *m_state;
    if (denominator <= 0) {
        return;
    }
    const __int128 position = static_cast<__int128>(numerator) * s.endPosition / denominator;
    s.startPosition = static_cast<int64_t>(position);
}

void CBuiltinDecore::SetRandomAccessbyOffset(uint32_t low, int32_t high)
{
    m_state->startPosition = high < 0 ? 0 : static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

int CBuiltinDecore::PreDecoding1(int restart, int /*back*/)
{
    State& s = *m_state;
    if (restart != 0) {
        s.error = 0;
        s.firstFieldBeforeRestart = s.secondField;
        s.secondField = false;
        s.outputCount = 0;
    }
    if (s.sequenceRead) {
        return 0;
    }
    try {
        s.stream.Reposition(0);
        for (;;) {
            const int code = s.stream.NextStartCode();
            if (code == kSequenceHeaderCode) {
                if (s.ParseSequenceHeader()) {
                    s.sequenceRead = true;
                    return 1;
                }
            } else if (code == kPackStartCode) {
                s.systemStream = true;
            }
        }
    } catch (const DecoreEndOfData&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CBuiltinDecore::PreDecoding2()
{
    State& s = *m_state;
    try {
        s.stream.Reposition(s.startPosition / kDecoreBlockSize * kDecoreBlockSize);
        while (!s.SearchPicture() || s.picture.pictureCodingType != 1) {
        }
        return static_cast<int>(static_cast<uint32_t>(s.iPictureBlock));
    } catch (const DecoreEndOfData&) {
        return -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int CBuiltinDecore::GetHeader()
{
    try {
        return m_state->SearchPicture() ? 1 : 0;
    } catch (const DecoreEndOfData&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CBuiltinDecore::DecodePicture()
{
    try {
        return m_state->DecodePicture();
    } catch (const DecoreEndOfData&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int64_t CBuiltinDecore::GetStartLoc()
{
    return m_state->startPosition;
}

int64_t CBuiltinDecore::GetEndLoc()
{
    return m_state->endPosition;
}

void CBuiltinDecore::AddRef()
{
    ++m_state->users;
}

void CBuiltinDecore::RemoveRef()
{
    --m_state->users;
}
