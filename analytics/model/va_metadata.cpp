/*
 * Finds, strips and builds the analytics block at the end of a frame's last chunk.
 * FindMetadataChunk walks chunk headers from a given start. ForEachMetadataChunk repeats that walk
 * from each found chunk's end, and LocateBlock checks a chunk's footer and bounds.
 * FindMetadataBlock and StripMetadataBlocks use only blocks that LocateBlock has accepted.
 * CVAMetadataReader unpacks a block's payload, inflating it when it is stored shorter than its
 * payload, and CVAMetadataWriter builds blocks, compressing them only when that shrinks them.
 * CVAMetadataXml turns kind-1 data into text and a parsed document, and a document back into data.
 */
#include "analytics/model/va_metadata.h"

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/shared_image.h"
#include "decode/video_frame_header.h"
#include "platform/win32/atomic_file.h"
#include "platform/win32/sync.h"

#include <zlib.h>

#include <cstring>
#include <utility>

namespace {

constexpr DWORD kChunkHeaderSize = 40;
constexpr DWORD kImageSizeOffset = 20;
// A chunk must be longer than this to hold a header and a block.
constexpr DWORD kMinMetadataChunk = 72;

// The end offset of the chunk starting at start (64-bit: the two size words may sum past 4 GiB).
ULONGLONG ChunkEnd(const BYTE* frame, DWORD start)
{
    // Example: a chunk at 0 whose header-size word is 40 and whose image-size word is 1000 ends at
    // 1040.
    return static_cast<ULONGLONG>(start) + LoadUInt32LE(frame + start) +
           LoadUInt32LE(frame + start + kImageSizeOffset);
}

BOOL HasValidHeader(const BYTE* frame, DWORD start)
{
    VideoFrameHeader header;
    // The copy reads the header whatever the alignment of frame + start.
    std::memcpy(&header, frame + start, sizeof(header));
    return IsValidImageSize(&header);
}

struct BlockFooter {
    DWORD payloadLength;
    DWORD storedLength;
    DWORD marker;
    DWORD tag;
};

BlockFooter ReadFooter(const BYTE* chunkEnd)
{
    // The chunk's last 16 bytes: payload length, stored length, marker and tag, in that order.
    const BYTE* footer = chunkEnd - 16;
    return {LoadUInt32LE(footer), LoadUInt32LE(footer + 4), LoadUInt32LE(footer + 8),
            LoadUInt32LE(footer + 12)};
}

// The block of the chunk [start, start + size): its offset in the frame and its length, when the
// footer is whole and the block lies inside the chunk's image bytes.
BOOL LocateBlock(const BYTE* frame, DWORD start, DWORD size, DWORD* blockStart, DWORD* blockSize)
{
    const BlockFooter footer = ReadFooter(frame + start + size);
    if (footer.marker != kMetadataMarker || footer.tag != kMetadataTag) {
        return FALSE;
    }
    // Example: S = 100 gives a 124-byte block (8 header, 100 stored, 16 footer) that ends where
    // the chunk ends; the 64-bit sum cannot wrap for S near 4 GiB.
    const ULONGLONG total = static_cast<ULONGLONG>(footer.storedLength) + kMetadataBlockOverhead;
    const DWORD imageSize = LoadUInt32LE(frame + start + kImageSizeOffset);
    // The block must fit both the image bytes the header claims and the chunk itself, so its start
    // never falls before the chunk's start.
    if (total > imageSize || total > size) {
        return FALSE;
    }
    *blockStart = start + size - static_cast<DWORD>(total);
    *blockSize = static_cast<DWORD>(total);
    return TRUE;
}

} // namespace

DWORD FindMetadataChunk(const BYTE* frame, DWORD length, DWORD* chunkStart)
{
    if (frame == nullptr) {
        return 0;
    }
    DWORD start = 0;
    // The walk stops at the first header that is not valid, or when no more than 40 bytes remain
    // after start.
    while (length - start > kChunkHeaderSize && HasValidHeader(frame, start)) {
        const ULONGLONG end = ChunkEnd(frame, start);
        if (end > length) {
            return 0;
        }
        const DWORD size = static_cast<DWORD>(end - start);
        // The size test puts the read of the last word, at end - 4, inside the chunk; a chunk
        // ending in the tag is taken here, and LocateBlock checks its footer and block later.
        if (size > kMinMetadataChunk && LoadUInt32LE(frame + end - 4) == kMetadataTag) {
            if (chunkStart != nullptr) {
                *chunkStart = start;
            }
            return size;
        }
        // A chunk that does not move the walk forward would hold it in place for ever.
        if (end <= start || end >= length) {
            return 0;
        }
        start = static_cast<DWORD>(end);
    }
    return 0;
}

namespace {

// A metadata chunk of a frame (offsets from the frame's start) and, when located, the analytics
// block inside it.
struct MetadataChunk {
    DWORD start = 0;
    DWORD size = 0;
    bool located = false;
    DWORD block = 0;
    DWORD blockSize = 0;
};

// Calls visit(chunk) for the metadata chunks of the frame in order while it returns true; each
// search starts where the previous chunk ends.
template <typename Visit> void ForEachMetadataChunk(const BYTE* frame, DWORD length, Visit visit)
{
    DWORD offset = 0;
    while (offset < length) {
        DWORD chunkStart = 0;
        MetadataChunk chunk;
        // The rest of the frame starts at a chunk boundary, because offset is 0 or a previous
        // chunk's end; chunkStart comes back relative to offset.
        chunk.size = FindMetadataChunk(frame + offset, length - offset, &chunkStart);
        if (chunk.size == 0) {
            return;
        }
        chunk.start = offset + chunkStart;
        // A chunk that ends in the tag but has a bad footer or an out-of-bounds block is still
        // visited, with located false.
        chunk.located = LocateBlock(frame, chunk.start, chunk.size, &chunk.block, &chunk.blockSize) != FALSE;
        if (!visit(chunk)) {
            return;
        }
        offset = chunk.start + chunk.size;
    }
}

} // namespace

DWORD FindMetadataBlock(const BYTE* frame, DWORD length, DWORD* blockStart)
{
    DWORD result = 0;
    if (frame == nullptr) {
        return result;
    }
    // Every chunk is visited, and each located block overwrites the result, so the frame's last
    // block wins; chunks without one are passed over.
    ForEachMetadataChunk(frame, length, [&](const MetadataChunk& chunk) {
        if (chunk.located) {
            result = chunk.blockSize;
            if (blockStart != nullptr) {
                *blockStart = chunk.block;
            }
        }
        return true;
    });
    return result;
}

int GrowLastChunk(BYTE* frame, DWORD length, DWORD added)
{
    if (frame == nullptr || length == 0) {
        return 1;
    }
    DWORD start = 0;
    // Walks chunk by chunk until one reaches or passes length; that is the last chunk, and its
    // image-size word is raised in place.
    while (static_cast<ULONGLONG>(start) + kChunkHeaderSize < length) {
        const ULONGLONG end = ChunkEnd(frame, start);
        if (end >= length) {
            BYTE* imageSize = frame + start + kImageSizeOffset;
            StoreUInt32LE(imageSize, LoadUInt32LE(imageSize) + added);
            return 1;
        }
        // An end that does not lie past its start would keep the walk from advancing.
        if (end <= start) {
            return 1;
        }
        start = static_cast<DWORD>(end);
    }
    return 1;
}

DWORD StripMetadataBlocks(const BYTE* frame, DWORD length, std::vector<BYTE>* stripped)
{
    stripped->clear();
    if (frame == nullptr || FindMetadataChunk(frame, length, nullptr) == 0) {
        return 0;
    }
    std::vector<BYTE> out;
    out.reserve(length);
    DWORD position = 0;
    bool malformed = false;
    ForEachMetadataChunk(frame, length, [&](const MetadataChunk& chunk) {
        // A chunk whose block cannot be located, or that overlaps bytes already copied, abandons
        // the whole copy, so no partly stripped frame is returned.
        if (!chunk.located || chunk.block < position || chunk.start < position) {
            malformed = true;
            return false;
        }
        // This is where the chunk's header lands in out. It is taken before the insert because
        // out.size() grows with it.
        const size_t headerAt = out.size() + (chunk.start - position);
        // Copies from position to the block's start: the tail after the previous chunk, this
        // chunk's header, and its image bytes before the block.
        out.insert(out.end(), frame + position, frame + chunk.block);
        BYTE* imageSize = out.data() + headerAt + kImageSizeOffset;
        // Example: a chunk at 0 of size 1024 with a 124-byte block at 900 puts 900 bytes in out
        // and lowers the copied image size by 124; the copy resumes at 1024.
        StoreUInt32LE(imageSize, LoadUInt32LE(imageSize) - chunk.blockSize);
        position = chunk.start + chunk.size;
        return true;
    });
    if (malformed) {
        return 0;
    }
    out.insert(out.end(), frame + position, frame + length);
    *stripped = std::move(out);
    return static_cast<DWORD>(stripped->size());
}

CVAMetadataReader::~CVAMetadataReader()
{
    MemFreeAndClear(&m_payload);
    MemFreeAndClear(&m_inflated);
}

BOOL CVAMetadataReader::ReadFrame(const BYTE* frame, DWORD length)
{
    // Cleared first, so any step that fails below leaves no payload for GetPayload.
    m_payloadLength = 0;
    DWORD start = 0;
    const DWORD size = FindMetadataChunk(frame, length, &start);
    if (size <= kMinMetadataChunk) {
        return FALSE;
    }
    const BlockFooter footer = ReadFooter(frame + start + size);
    m_footer[0] = footer.payloadLength;
    m_footer[1] = footer.storedLength;
    m_footer[2] = footer.marker;
    m_footer[3] = footer.tag;
    DWORD block = 0;
    DWORD blockSize = 0;
    if (!LocateBlock(frame, start, size, &block, &blockSize)) {
        return FALSE;
    }
    // The block's first two words must be 0 and the tag, as WriteBlock stores them.
    m_header[0] = LoadUInt32LE(frame + block);
    m_header[1] = LoadUInt32LE(frame + block + 4);
    if (m_header[0] != 0 || m_header[1] != kMetadataTag) {
        return FALSE;
    }
    const DWORD payloadLength = footer.payloadLength;
    const DWORD storedLength = footer.storedLength;
    // P is bounded before anything is allocated, so a damaged footer cannot ask for more than
    // kMaxMetadataPayload bytes.
    if (payloadLength < kMetadataPayloadHeader || payloadLength > kMaxMetadataPayload) {
        return FALSE;
    }
    const BYTE* stored = frame + block + 8;
    DWORD taken = payloadLength;
    // A stored length shorter than the payload marks a zlib stream, since the writer keeps
    // compressed data only when it is smaller; an equal or longer one means raw bytes.
    if (storedLength < payloadLength) {
        MemEnsureSize(&m_inflated, payloadLength, FALSE);
        if (m_inflated == nullptr) {
            return FALSE;
        }
        // uncompress takes the buffer size in and returns the inflated length, which may be less
        // than P.
        uLongf inflatedLength = payloadLength;
        if (uncompress(m_inflated, &inflatedLength, stored, storedLength) != Z_OK) {
            return FALSE;
        }
        taken = static_cast<DWORD>(inflatedLength);
        if (taken < kMetadataPayloadHeader) {
            return FALSE;
        }
        // The inflated block becomes the payload; the old payload block takes the next inflation.
        std::swap(m_payload, m_inflated);
        m_payloadLength = taken;
        return TRUE;
    }
    // The raw path copies P bytes. LocateBlock put S + 24 bytes inside the chunk and P <= S here,
    // so the copy stays within the stored bytes.
    MemEnsureSize(&m_payload, taken, FALSE);
    if (m_payload == nullptr) {
        return FALSE;
    }
    std::memcpy(m_payload, stored, taken);
    m_payloadLength = taken;
    return TRUE;
}

DWORD CVAMetadataReader::GetPayload(const BYTE** data)
{
    *data = nullptr;
    if (m_payloadLength < kMetadataPayloadHeader) {
        return 0;
    }
    // Only format 1 and kind 1 give data; m_dataLength is recorded but not used for the length
    // returned.
    m_format = LoadUInt32LE(m_payload);
    m_kind = LoadUInt32LE(m_payload + 4);
    m_dataLength = LoadUInt32LE(m_payload + 8);
    if (m_format != kMetadataFormat || m_kind != kMetadataKindXml) {
        return 0;
    }
    *data = m_payload + kMetadataPayloadHeader;
    return m_payloadLength - kMetadataPayloadHeader;
}

CVAMetadataXml::~CVAMetadataXml()
{
    MemFreeAndClear(&m_text);
    MemFreeAndClear(&m_data);
}

BOOL CVAMetadataXml::SetBuffer(const BYTE* data, DWORD length)
{
    // length < 4 is tested before length - 4, so the subtraction never wraps.
    if (data == nullptr || length < 4 || LoadUInt32LE(data) != kMetadataMarker ||
        length - 4 > kMaxXmlTextLength) {
        m_textLength = 0;
        m_documentState = DocumentState::Stale;
        return FALSE;
    }
    const DWORD textLength = length - 4;
    // The held text given again keeps the text and the document parsed from it.
    if (textLength > 0 && textLength == m_textLength && std::memcmp(m_text, data + 4, textLength) == 0) {
        return TRUE;
    }
    m_textLength = 0;
    m_documentState = DocumentState::Stale;
    // One byte more than the text, for the NUL the parse needs, since it reads the text as a C
    // string.
    MemEnsureSize(&m_text, static_cast<size_t>(textLength) + 1, FALSE);
    if (m_text == nullptr) {
        return FALSE;
    }
    std::memcpy(m_text, data + 4, textLength);
    m_text[textLength] = 0;
    m_textLength = textLength;
    return textLength > 0;
}

std::unique_ptr<CXmlDocument> CVAMetadataXml::CreateDocument() const
{
    if (m_textLength == 0) {
        return nullptr;
    }
    auto document = std::make_unique<CXmlDocument>();
    // The parse goes into a new document and leaves the held document and its state untouched.
    if (!document->Parse(reinterpret_cast<const char*>(m_text))) {
        return nullptr;
    }
    return document;
}

const CXmlDocument* CVAMetadataXml::GetDocument()
{
    if (m_textLength == 0) {
        return nullptr;
    }
    if (m_documentState == DocumentState::Stale) {
        // A refused parse is remembered too, so a text that does not parse is not parsed again
        // until it changes.
        m_documentState = m_document.Parse(reinterpret_cast<const char*>(m_text)) ? DocumentState::Parsed
                                                                                  : DocumentState::Refused;
    }
    return m_documentState == DocumentState::Parsed ? &m_document : nullptr;
}

BOOL CVAMetadataXml::SaveToFile(CString* savedPath) const
{
    if (m_textLength == 0) {
        return FALSE;
    }
    std::string path;
    if (platform::win32::WriteUserDataFile(kSaveMetadataFileName, m_text, m_textLength, &path) !=
        ERROR_SUCCESS) {
        return FALSE;
    }
    if (savedPath != nullptr) {
        *savedPath = path.c_str();
    }
    return TRUE;
}

const BYTE* CVAMetadataXml::BuildPayload(std::unique_ptr<CXmlElement> root, DWORD* length)
{
    *length = 0;
    if (root == nullptr) {
        return nullptr;
    }
    // The text block is written over: a document parsed from it is no longer its parse.
    m_documentState = DocumentState::Stale;
    // ToString writes the text into m_text and returns its length.
    const int textLength = root->ToString(&m_text);
    if (textLength <= 0 || static_cast<size_t>(textLength) > kMaxXmlTextLength) {
        return nullptr;
    }
    // The data is the 4-byte marker followed by the text, the form SetBuffer takes apart.
    MemEnsureSize(&m_data, static_cast<size_t>(textLength) + 4, FALSE);
    if (m_data == nullptr) {
        return nullptr;
    }
    StoreUInt32LE(m_data, kMetadataMarker);
    std::memcpy(m_data + 4, m_text, static_cast<size_t>(textLength));
    m_textLength = 0; // the text block now holds no NUL-terminated text
    *length = static_cast<DWORD>(textLength) + 4;
    return m_data;
}

CVAMetadataWriter::~CVAMetadataWriter()
{
    MemFreeAndClear(&m_payload);
    MemFreeAndClear(&m_compressed);
}

CSharedImage* CVAMetadataWriter::WriteBlock(DWORD kind, const BYTE* data, DWORD length)
{
    // Capping length at kMaxMetadataPayload - 12 keeps the payload within the reader's limit and
    // keeps the sum from wrapping.
    if (data == nullptr || length == 0 || length > kMaxMetadataPayload - kMetadataPayloadHeader) {
        return nullptr;
    }
    const DWORD payloadLength = length + kMetadataPayloadHeader;
    MemEnsureSize(&m_payload, payloadLength, FALSE);
    // The compression buffer is only as large as the payload, so zlib fails on output that would
    // not be smaller, and then the raw payload is stored.
    MemEnsureSize(&m_compressed, payloadLength, FALSE);
    if (m_payload == nullptr || m_compressed == nullptr) {
        return nullptr;
    }
    m_kind = kind;
    m_dataLength = length;
    StoreUInt32LE(m_payload, kMetadataFormat);
    StoreUInt32LE(m_payload + 4, kind);
    StoreUInt32LE(m_payload + 8, length);
    std::memcpy(m_payload + kMetadataPayloadHeader, data, length);

    const BYTE* stored = m_payload;
    DWORD storedLength = payloadLength;
    // zlib level 1 favours speed. The result is kept only when strictly shorter, which keeps S < P
    // meaning compressed for ReadFrame.
    if (payloadLength >= kMetadataCompressFrom) {
        uLongf compressedLength = payloadLength;
        if (compress2(m_compressed, &compressedLength, m_payload, payloadLength, 1) == Z_OK &&
            compressedLength < payloadLength) {
            stored = m_compressed;
            storedLength = static_cast<DWORD>(compressedLength);
        }
    }
    m_footer[0] = payloadLength;
    m_footer[1] = storedLength;

    const size_t blockSize = static_cast<size_t>(storedLength) + kMetadataBlockOverhead;
    CSharedImage* image = nullptr;
    if (AcquireSharedImage(image, blockSize, nullptr) == nullptr || image->GetBits() == nullptr) {
        ReleaseSharedImage(image);
        return nullptr;
    }
    BYTE* out = image->GetBits();
    // The layout ReadFrame checks: words 0 and tag, the stored bytes, then P, S, marker and tag.
    StoreUInt32LE(out, m_header[0]);
    StoreUInt32LE(out + 4, m_header[1]);
    std::memcpy(out + 8, stored, storedLength);
    for (int i = 0; i < 4; ++i) {
        StoreUInt32LE(out + 8 + storedLength + 4 * i, m_footer[i]);
    }
    return image;
}

CSharedImage* CVAMetadataWriter::WriteBlockFromImage(DWORD kind, CSharedImage*& image)
{
    CSharedImage* block = nullptr;
    // Images over the cap are not copied; WriteBlock then applies its tighter limit.
    if (image != nullptr && image->GetSize() <= kMaxMetadataPayload) {
        block = WriteBlock(kind, image->GetBits(), static_cast<DWORD>(image->GetSize()));
    }
    // The source image is released on every path, whether or not a block was made.
    ReleaseSharedImage(image);
    return block;
}
