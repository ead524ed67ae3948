// Analytics metadata blocks: the analytics state of a frame, carried at the very end of the
// frame's last chunk.
//
// A stored frame is a run of chunks, each a 40-byte frame header (word 0: header size, word 5 at
// byte 20: image size) followed by header size + image size - 40 more bytes. A frame with
// metadata ends its last chunk with the block, and that chunk's image size covers the block.
//
// Block (all words little-endian; S = stored length, P = payload length):
//   0       4  0
//   4       4  "META"
//   8       S  payload, one zlib stream when S < P, else the P bytes as they are
//   8 + S   4  P
//   12 + S  4  S
//   16 + S  4  0xFFFFFFFF
//   20 + S  4  "META"
// Payload: format (1), kind (1 = analytics XML), data length n = P - 12, n data bytes. Kind-1
// data: 0xFFFFFFFF, then the compact XML text without a terminating NUL.
//
// Frames are untrusted: every offset is checked against the chunk and the frame, payloads above
// kMaxMetadataPayload are refused before anything is allocated or inflated.
#pragma once

#include "analytics/model/xml_element.h"
#include "platform/win32/win_types.h"

#include <memory>
#include <vector>

class CSharedImage;

inline constexpr DWORD kMetadataTag = 0x4154454Du; // "META" read as a little-endian word
inline constexpr DWORD kMetadataMarker = 0xFFFFFFFFu;
inline constexpr DWORD kMetadataFormat = 1;
inline constexpr DWORD kMetadataKindXml = 1;
inline constexpr DWORD kMetadataBlockOverhead = 24;
inline constexpr DWORD kMetadataPayloadHeader = 12;
// Payloads from this size on are offered to zlib; smaller ones are always stored raw.
inline constexpr DWORD kMetadataCompressFrom = 1024;
inline constexpr DWORD kMaxMetadataPayload = 16u * 1024u * 1024u;
// The file in the user's own data folder where the operator's "Save Meta Information" puts the
// analytics XML of the current frame.
inline constexpr const char* kSaveMetadataFileName = "va.xml";

// The chunk that carries a block: the first chunk (walking from the frame's start over chunks with
// valid frame headers) that ends in "META" and is longer than 72 bytes. Returns its size and start
// offset, or 0 when there is none, a chunk runs past the frame or a header is not valid.
DWORD FindMetadataChunk(const BYTE* frame, DWORD length, DWORD* chunkStart);

// The last valid block of the frame: its size (S + 24) and start offset, or 0.
DWORD FindMetadataBlock(const BYTE* frame, DWORD length, DWORD* blockStart);

// Adds added bytes to the image size of the frame's last chunk (the one reaching the frame's end),
// after a block has been appended behind the frame: length is the frame's length before the block. Nothing
// changes for an empty frame or when the walk reaches a chunk that starts 40 bytes or fewer before the end.
// Returns 1.
int GrowLastChunk(BYTE* frame, DWORD length, DWORD added);

// The frame without its blocks, each carrying chunk's image size reduced by its block's length.
// Returns the new length with the copy in *stripped, or 0 (and *stripped empty) when the frame has
// no metadata chunk or a metadata chunk's block is damaged. The source frame is not changed.
DWORD StripMetadataBlocks(const BYTE* frame, DWORD length, std::vector<BYTE>* stripped);

class CVAMetadataReader {
public:
    CVAMetadataReader() = default;
    ~CVAMetadataReader();

    CVAMetadataReader(const CVAMetadataReader&) = delete;
    CVAMetadataReader& operator=(const CVAMetadataReader&) = delete;

    // Finds and unpacks the frame's block; TRUE when a payload of at least 12 bytes was taken.
    // Every mismatch leaves the reader with no payload.
    BOOL ReadFrame(const BYTE* frame, DWORD length);
    // The data of a format-1, kind-1 payload and its length; null and 0 otherwise.
    DWORD GetPayload(const BYTE** data);

    DWORD GetPayloadLength() const { return m_payloadLength; }
    DWORD GetKind() const { return m_kind; }

private:
    BYTE* m_payload = nullptr;
    BYTE* m_inflated = nullptr;
    DWORD m_payloadLength = 0;
    DWORD m_format = 0;
    DWORD m_header[2] = {};
    DWORD m_footer[4] = {};
    DWORD m_kind = 0;
    DWORD m_dataLength = 0;
};

class CVAMetadataXml {
public:
    CVAMetadataXml() = default;
    ~CVAMetadataXml();

    CVAMetadataXml(const CVAMetadataXml&) = delete;
    CVAMetadataXml& operator=(const CVAMetadataXml&) = delete;

    // Keeps the text behind a leading 0xFFFFFFFF word (NUL-terminated); otherwise keeps none.
    // TRUE when a nonempty text is kept. Data longer than kMaxXmlTextLength + 4 keeps none.
    BOOL SetBuffer(const BYTE* data, DWORD length);
    // A document parsed from the text; null without a text or when it does not parse.
    std::unique_ptr<CXmlDocument> CreateDocument() const;
    // The document of the text, parsed at the first call and held while the text stays the same
    // (a text given again byte for byte is not parsed again); null as for CreateDocument. The
    // document lives until the text changes or the holder goes; readers must not change it.
    const CXmlDocument* GetDocument();
    // Writes a nonempty text byte for byte to kSaveMetadataFileName in the user's data folder,
    // replacing the file atomically and never through a link. TRUE with the file's path in
    // *savedPath (when given) once written; FALSE without a text or when it cannot be written.
    BOOL SaveToFile(CString* savedPath = nullptr) const;
    // Serialises the root element (consuming it) into kind-1 data; returns the data and its length
    // (text length + 4), or null and 0.
    const BYTE* BuildPayload(std::unique_ptr<CXmlElement> root, DWORD* length);

    const char* GetText() const { return m_textLength > 0 ? reinterpret_cast<const char*>(m_text) : nullptr; }
    DWORD GetTextLength() const { return m_textLength; }

private:
    // Whether m_document is the parse of the held text.
    enum class DocumentState { Stale, Parsed, Refused };

    BYTE* m_text = nullptr;
    BYTE* m_data = nullptr;
    DWORD m_textLength = 0;
    CXmlDocument m_document;
    DocumentState m_documentState = DocumentState::Stale;
};

class CVAMetadataWriter {
public:
    CVAMetadataWriter() = default;
    ~CVAMetadataWriter();

    CVAMetadataWriter(const CVAMetadataWriter&) = delete;
    CVAMetadataWriter& operator=(const CVAMetadataWriter&) = delete;

    // A new shared image holding the block for the data; null for empty data, data over
    // kMaxMetadataPayload or when memory runs out. The caller releases the image.
    CSharedImage* WriteBlock(DWORD kind, const BYTE* data, DWORD length);
    // The same with the image's bits as data; releases that image.
    CSharedImage* WriteBlockFromImage(DWORD kind, CSharedImage*& image);

private:
    BYTE* m_payload = nullptr;
    BYTE* m_compressed = nullptr;
    DWORD m_header[2] = {0, kMetadataTag};
    DWORD m_footer[4] = {0, 0, kMetadataMarker, kMetadataTag};
    DWORD m_kind = 0;
    DWORD m_dataLength = 0;
};
