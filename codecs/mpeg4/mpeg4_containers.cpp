// The first video sample of an AVI (RIFF) or MP4 (ISO/IEC 14496-12) file handed to the MPEG-4
// decoder as its first frame. Every size read from the file is checked against the file: a box or
// chunk never moves the reader backwards or keeps it in place, and table counts never exceed what
// the file can hold.
#include "codecs/mpeg/decoder_messages.h"
#include "codecs/mpeg4/mpeg4_decoder.h"

#include <algorithm>
#include <cstring>

namespace {

// RIFF fields are little-endian; MP4 box fields are read with Be32 below.
DWORD Le32(const BYTE* p)
{
    return DWORD{p[0]} | (DWORD{p[1]} << 8) | (DWORD{p[2]} << 16) | (DWORD{p[3]} << 24);
}

DWORD Be32(const BYTE* p)
{
    return (DWORD{p[0]} << 24) | (DWORD{p[1]} << 16) | (DWORD{p[2]} << 8) | DWORD{p[3]};
}

// Returns true only when all n bytes arrive; a short read at the end of the stream gives false.
bool ReadExact(Mpeg4DecoderContext* c, BYTE* destination, SIZE_T n)
{
    return MemStreamRead(destination, 1, n, &c->memStream) == n;
}

SIZE_T Tell(const Mpeg4DecoderContext* c)
{
    return MemStreamTell(&c->memStream);
}

void SeekTo(Mpeg4DecoderContext* c, ULONGLONG position)
{
    // Positions above 0x7FFFFFFF are capped there before the cast.
    MemStreamSeek(&c->memStream, static_cast<long long>(std::min<ULONGLONG>(position, 0x7FFFFFFF)), 0);
}

// RIFF chunks are padded to an even length: 7 becomes 8, and 8 stays 8.
ULONGLONG Even(ULONGLONG value)
{
    return (value + 1) & ~ULONGLONG{1};
}

// The -2 returned here is the failure value used throughout this file.
int MovieBoxFailure()
{
    ReportDecoderMessage("Error parsing MP4 file\n");
    return -2;
}

// A box of `type` within [from, end): its payload start and size (header included). 0 found, -2 not.
int FindBox(Mpeg4DecoderContext* c, const char* type, ULONGLONG from, ULONGLONG end, ULONGLONG* start,
            ULONGLONG* size)
{
    // Walks sibling box headers starting at `from`. Each step moves by a size of at least 8, so
    // the walk always ends.
    ULONGLONG position = from;
    while (position + 8 <= end) {
        SeekTo(c, position);
        BYTE header[8];
        if (!ReadExact(c, header, 8)) {
            return -2;
        }
        const ULONGLONG boxSize = Be32(header);
        // Size 0 (to the end of the file) and 1 (a 64-bit size) are not followed; sizes below the
        // header's own would never move on.
        if (boxSize < 8) {
            return -2;
        }
        if (std::memcmp(header + 4, type, 4) == 0) {
            *start = position + 8;
            *size = boxSize;
            // *start is the payload start and *size includes the header, so callers find a box's
            // end as start - 8 + size.
            return 0;
        }
        position += boxSize;
    }
    return -2;
}

} // namespace

// Searches limit bytes from the stream's current position; on success it leaves the stream at the
// box's payload.
int Mpeg4ReadBox(Mpeg4DecoderContext* context, const char* type, ULONGLONG limit, ULONGLONG* size)
{
    const ULONGLONG from = Tell(context);
    ULONGLONG start = 0;
    if (FindBox(context, type, from, from + limit, &start, size) < 0) {
        return MovieBoxFailure();
    }
    SeekTo(context, start);
    return 0;
}

int Mpeg4OpenAvi(Mpeg4DecoderContext* context)
{
    Mpeg4DecoderContext* c = context;
    // head is zeroed and the read result is ignored, so a short file leaves zeros, not stale
    // bytes, in the unread part of head.
    BYTE head[128] = {};
    SeekTo(c, 0);
    ReadExact(c, head, sizeof head);
    if (std::memcmp(head, "RIFF", 4) != 0) {
        ReportDecoderMessage("Error: Can't find 'RIFF' four-character code in AVI file\n");
        return -2;
    }
    if (std::memcmp(head + 8, "AVI ", 4) != 0) {
        ReportDecoderMessage("Error: Can't find 'AVI ' four-character code in AVI file\n");
        return -2;
    }
    // The main header chunk is expected directly inside the first list, at byte 24, with its
    // fields starting at byte 32.
    if (std::memcmp(head + 24, "avih", 4) != 0) {
        ReportDecoderMessage("Error: Can't find 'avih' four-character code in AVI file\n");
        return -2;
    }
    // Offset 32 holds the main header's microseconds per frame and offset 48 its total frames;
    // timeScale is set to 1000000 later to match.
    c->frameDuration = static_cast<int>(Le32(head + 32));
    c->sampleCount = static_cast<int>(Le32(head + 48));
    // Byte 112 is the handler code of the first stream header when the stream list follows the
    // main header directly.
    const BYTE* handler = head + 112;
    static const char* const kHandlers[] = {"DX50", "XVID", "DIVX", "xvid", "divx"};
    if (std::none_of(std::begin(kHandlers), std::end(kHandlers),
                     [&](const char* h) { return std::memcmp(handler, h, 4) == 0; })) {
        char name[5] = {};
        std::memcpy(name, handler, 4);
        ReportDecoderMessage("Error: Unsupported video codec in AVI file: %s\n", name);
        return -2;
    }
    // The first list's size sits at 16 and its data at 20, so this is the offset just past that
    // list: a size of 4096 gives 4116.
    ULONGLONG position = Even(Le32(head + 16)) + 20;
    // Top-level chunks are walked until LIST movi. Each step moves at least 8 bytes, and a failed
    // read reports the missing movi list.
    for (;;) {
        SeekTo(c, position);
        BYTE chunk[12];
        if (!ReadExact(c, chunk, 12)) {
            ReportDecoderMessage(
                "Error: Can't find video chunk data ('movi' four-character code) in AVI file\n");
            return -2;
        }
        if (std::memcmp(chunk, "LIST", 4) == 0 && std::memcmp(chunk + 8, "movi", 4) == 0) {
            // Skips LIST, its size and the movi type, leaving the position at the first chunk
            // inside.
            position += 12;
            break;
        }
        position += 8 + Even(Le32(chunk + 4));
    }
    for (;;) {
        SeekTo(c, position);
        BYTE chunk[8];
        if (!ReadExact(c, chunk, 8)) {
            ReportDecoderMessage(
                "Error: Can't find video chunk data ('00db' or '00dc' four-character code) in AVI file\n");
            return -2;
        }
        const ULONGLONG size = Le32(chunk + 4);
        // The first chunk with one of these two ids is taken as the first video sample; any other
        // chunk is skipped together with its pad byte.
        if (std::memcmp(chunk, "00db", 4) == 0 || std::memcmp(chunk, "00dc", 4) == 0) {
            // After the 8-byte header read, the stream stands at the chunk's payload. The read is
            // capped at kMpeg4StreamBufferSize, and the payload must open with 00 00 01.
            const SIZE_T wanted =
                static_cast<SIZE_T>(std::min<ULONGLONG>(Even(size), kMpeg4StreamBufferSize));
            const SIZE_T got = Mpeg4ReadToBuffer(c, wanted);
            if (got < wanted || got < 3 || c->streamBuffer[0] != 0 || c->streamBuffer[1] != 0 ||
                c->streamBuffer[2] != 1) {
                ReportDecoderMessage("Error parsing AVI file\n");
                return -2;
            }
            c->timeScale = 1000000;
            return 0;
        }
        position += 8 + Even(size);
    }
}

// Starting from moov, each trak is searched down through mdia, mdhd and minf, stbl and stsd; a
// track that lacks one of them, or whose first entry is not mp4v, is passed over. The first mp4v
// track must then hold an esds box, which fills the stream buffer. Running out of tracks ends in
// the MP4 parse error.
int Mpeg4OpenMp4(Mpeg4DecoderContext* context, ULONGLONG* tableStart, ULONGLONG* tableEnd)
{
    Mpeg4DecoderContext* c = context;
    const ULONGLONG fileEnd = c->memStream.size;
    ULONGLONG moov = 0;
    ULONGLONG moovSize = 0;
    if (FindBox(c, "moov", 0, fileEnd, &moov, &moovSize) < 0) {
        return MovieBoxFailure();
    }
    // moov - 8 is the box's own start; the end is clamped to the file so that nested searches stay
    // inside it.
    const ULONGLONG moovEnd = std::min(fileEnd, moov - 8 + moovSize);
    ULONGLONG trakFrom = moov;
    for (;;) {
        ULONGLONG trak = 0;
        ULONGLONG trakSize = 0;
        if (FindBox(c, "trak", trakFrom, moovEnd, &trak, &trakSize) < 0) {
            return MovieBoxFailure();
        }
        const ULONGLONG trakEnd = std::min(moovEnd, trak - 8 + trakSize);
        // The next search starts at this track's end, so each trak is visited once, even when it
        // is passed over.
        trakFrom = trakEnd;
        ULONGLONG mdia, mdiaSize, mdhd, mdhdSize, minf, minfSize, stbl, stblSize, stsd, stsdSize;
        if (FindBox(c, "mdia", trak, trakEnd, &mdia, &mdiaSize) < 0) {
            continue;
        }
        const ULONGLONG mdiaEnd = std::min(trakEnd, mdia - 8 + mdiaSize);
        if (FindBox(c, "mdhd", mdia, mdiaEnd, &mdhd, &mdhdSize) < 0 ||
            FindBox(c, "minf", mdia, mdiaEnd, &minf, &minfSize) < 0) {
            continue;
        }
        BYTE mdhdPayload[16];
        SeekTo(c, mdhd);
        // The timescale is the fourth word of a version-0 mdhd payload (offset 12); if 16 bytes
        // cannot be read, the previous timeScale stays.
        if (ReadExact(c, mdhdPayload, 16)) {
            c->timeScale = static_cast<int>(Be32(mdhdPayload + 12));
        }
        const ULONGLONG minfEnd = std::min(mdiaEnd, minf - 8 + minfSize);
        if (FindBox(c, "stbl", minf, minfEnd, &stbl, &stblSize) < 0) {
            continue;
        }
        const ULONGLONG stblEnd = std::min(minfEnd, stbl - 8 + stblSize);
        if (FindBox(c, "stsd", stbl, stblEnd, &stsd, &stsdSize) < 0) {
            continue;
        }
        BYTE entry[16];
        SeekTo(c, stsd);
        // The stsd payload holds version and flags, then the entry count, then the first entry's
        // size at 8 and its type at 12. Only the first entry is looked at.
        if (!ReadExact(c, entry, 16) || std::memcmp(entry + 12, "mp4v", 4) != 0) {
            continue;
        }
        // The visual sample entry's fixed fields, then its boxes.
        const ULONGLONG entryEnd = std::min(stblEnd, stsd + 8 + Be32(entry + 8));
        ULONGLONG esds = 0;
        ULONGLONG esdsSize = 0;
        // The search for esds starts behind the entry's 8-byte header (stsd + 16) and 78 bytes of
        // fixed visual fields. esds must hold at least its header and the 26 bytes skipped next.
        if (FindBox(c, "esds", stsd + 16 + 78, entryEnd, &esds, &esdsSize) < 0 || esdsSize < 8 + 26) {
            return MovieBoxFailure();
        }
        SeekTo(c, esds + 26);
        // Everything in esds after those 26 payload bytes goes to the stream buffer; the count of
        // bytes read is not checked.
        Mpeg4ReadToBuffer(c, static_cast<SIZE_T>(esdsSize - 8 - 26));
        *tableStart = stbl;
        *tableEnd = stblEnd;
        return 0;
    }
}

// Builds sampleSizes and sampleOffsets from the stsz, stco and stsc boxes inside the stbl payload
// range found by Mpeg4OpenMp4. It then loads the first sample into the stream buffer.
int Mpeg4ReadMp4Samples(Mpeg4DecoderContext* context, ULONGLONG tableStart, ULONGLONG tableEnd)
{
    Mpeg4DecoderContext* c = context;
    ULONGLONG box = 0;
    ULONGLONG boxSize = 0;
    BYTE word[12];
    auto readWords = [&](ULONGLONG at, BYTE* out, SIZE_T n) {
        SeekTo(c, at);
        return ReadExact(c, out, n);
    };
    // frameDuration changes only when stts holds exactly one entry; otherwise the earlier value
    // stays.
    if (FindBox(c, "stts", tableStart, tableEnd, &box, &boxSize) == 0 && readWords(box, word, 12) &&
        Be32(word + 4) == 1 && readWords(box + 12, word, 8)) {
        c->frameDuration = static_cast<int>(Be32(word + 4));
    }
    // Sample sizes: one per sample (a common size is not taken).
    if (FindBox(c, "stsz", tableStart, tableEnd, &box, &boxSize) < 0 || !readWords(box, word, 12)) {
        return MovieBoxFailure();
    }
    // A single common size for all samples is refused with -2 and no message.
    if (Be32(word + 4) != 0) {
        return -2;
    }
    // The count is capped by what the box can hold after its 8-byte header and 12 bytes of fields:
    // a 420-byte box holds at most 100 sizes.
    const ULONGLONG sampleCount = std::min<ULONGLONG>(Be32(word + 8), (boxSize - 8 - 12) / 4);
    std::vector<DWORD> sizes;
    for (ULONGLONG i = 0; i < sampleCount && readWords(box + 12 + 4 * i, word, 4); ++i) {
        sizes.push_back(Be32(word));
    }
    // Chunk offsets and the sample-to-chunk runs.
    ULONGLONG stco = 0;
    ULONGLONG stcoSize = 0;
    ULONGLONG stsc = 0;
    ULONGLONG stscSize = 0;
    if (FindBox(c, "stco", tableStart, tableEnd, &stco, &stcoSize) < 0 ||
        FindBox(c, "stsc", tableStart, tableEnd, &stsc, &stscSize) < 0 || !readWords(stco, word, 8)) {
        return MovieBoxFailure();
    }
    // stco is capped the same way: the header plus version, flags and count take 16 bytes, then
    // each chunk offset takes 4.
    const ULONGLONG chunkCount = std::min<ULONGLONG>(Be32(word + 4), (stcoSize - 8 - 8) / 4);
    std::vector<DWORD> chunkOffsets;
    for (ULONGLONG i = 0; i < chunkCount && readWords(stco + 8 + 4 * i, word, 4); ++i) {
        chunkOffsets.push_back(Be32(word));
    }
    if (!readWords(stsc, word, 8)) {
        return MovieBoxFailure();
    }
    // stsc entries are 12 bytes each: first chunk, samples per chunk and a description index.
    const ULONGLONG runCount = std::min<ULONGLONG>(Be32(word + 4), (stscSize - 8 - 8) / 12);
    std::vector<ULONGLONG> offsets;
    for (ULONGLONG run = 0; run < runCount && offsets.size() < sizes.size(); ++run) {
        BYTE entry[12];
        BYTE next[12];
        if (!readWords(stsc + 8 + 12 * run, entry, 12)) {
            break;
        }
        const ULONGLONG firstChunk = Be32(entry);
        const ULONGLONG perChunk = Be32(entry + 4);
        // A run reaches up to the chunk before the next run's first chunk. For the last run it
        // reaches the last chunk offset read.
        ULONGLONG lastChunk = chunkOffsets.size();
        if (run + 1 < runCount && readWords(stsc + 8 + 12 * (run + 1), next, 12)) {
            lastChunk = std::min<ULONGLONG>(lastChunk, Be32(next) - 1);
        }
        // Chunk numbers start at 1, so a first chunk of 0 gives no chunks; the upper bound keeps
        // chunk - 1 within chunkOffsets.
        for (ULONGLONG chunk = firstChunk; chunk >= 1 && chunk <= lastChunk && offsets.size() < sizes.size();
             ++chunk) {
            ULONGLONG offset = chunkOffsets[static_cast<size_t>(chunk - 1)];
            for (ULONGLONG k = 0; k < perChunk && offsets.size() < sizes.size(); ++k) {
                // The samples of a chunk lie end to end: a chunk at 1000 holding samples of 300
                // and 200 bytes gives offsets 1000 and 1300.
                offsets.push_back(offset);
                offset += sizes[offsets.size() - 1];
            }
        }
    }
    if (offsets.empty()) {
        return MovieBoxFailure();
    }
    c->sampleCount = static_cast<int>(offsets.size());
    // Sizes are cut to the samples that got an offset, so sampleCount, sampleSizes and
    // sampleOffsets agree.
    c->sampleSizes.assign(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(offsets.size()));
    c->sampleOffsets = offsets;
    SeekTo(c, offsets[0]);
    // The first sample is read capped at kMpeg4StreamBufferSize; a short read fails.
    const SIZE_T wanted = static_cast<SIZE_T>(std::min<ULONGLONG>(sizes[0], kMpeg4StreamBufferSize));
    if (Mpeg4ReadToBuffer(c, wanted) < wanted) {
        ReportDecoderMessage("Error reading MP4 file\n");
        return -2;
    }
    return 0;
}
