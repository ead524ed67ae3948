#include "codecs/mpeg2/mpeg2_decoder_context.h"

#include "codecs/mpeg2/mpeg2_headers.h"

#include <algorithm>
#include <new>

namespace {

// Room in front of the chunk for a picture start code that closed the chunk before.
constexpr int kCarryRoom = 4;

bool IsStartCodeAt(const BYTE* bytes, int left)
{
    return left >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1;
}

// The end of the unit of video that begins at position: a picture (its start code, header,
// extensions and slices) or the headers before a picture, each cut before the next picture start
// code or sequence header code, so that a unit holds at most one picture or one sequence header.
int UnitEnd(const BYTE* bytes, int position, int end, bool* picture)
{
    const bool leadingCode = IsStartCodeAt(bytes + position, end - position);
    *picture = leadingCode && bytes[position + 3] == kMpeg2PictureCode;
    int code = 0;
    int at = Mpeg2FindStartCode(bytes, end, position + (leadingCode ? 4 : 0), &code);
    while (at < end && code != kMpeg2PictureCode && code != kMpeg2SequenceHeaderCode) {
        at = Mpeg2FindStartCode(bytes, end, at + 4, &code);
    }
    return at;
}

void SetRecordPlanes(Mpeg2FrameRecord* record, const Mpeg2FrameStore& store, int chromaBlockCount)
{
    record->luma = store.y.data();
    record->lumaWidth = store.lumaWidth;
    record->lumaHeight = store.lumaHeight;
    record->lumaStep = store.lumaWidth;
    record->cb = store.cb.data();
    record->cbWidth = store.chromaWidth;
    record->cbHeight = store.chromaHeight;
    record->cbStep = store.chromaWidth;
    record->cr = store.cr.data();
    record->crWidth = store.chromaWidth;
    record->crHeight = store.chromaHeight;
    record->crStep = store.chromaWidth;
    record->chromaBlockCount = chromaBlockCount;
}

// The store indexes and the frame records after the engine moved on.
void UpdateStores(Mpeg2DecoderContext* context)
{
    const CMpeg2Decoder& engine = *context->engine;
    context->backwardAnchor = engine.GetOlderAnchor();
    context->forwardAnchor = engine.GetNewerAnchor();
    int current = engine.GetFieldStore();
    if (current < 0) {
        current = 0;
        while (current == context->backwardAnchor || current == context->forwardAnchor) {
            ++current;
        }
    }
    context->currentStore = current;
    for (int i = 0; i < 3; ++i) {
        SetRecordPlanes(&context->frames[i], engine.GetStore(i), engine.GetSequence().chromaBlockCount);
    }
}

CMpeg2Decoder::Output CaptureOutput(Mpeg2DecoderContext* context)
{
    return [context](const Mpeg2FrameStore& store, const Mpeg2SequenceParameters&) {
        if (context->outputStore < 0) {
            context->outputStore = static_cast<int>(&store - &context->engine->GetStore(0));
        }
    };
}

// Whether the unit is a sequence header for pictures of another size or chroma format than the
// engine's stores hold.
bool ChangesGeometry(const Mpeg2DecoderContext* context, const BYTE* bytes, int position, int end)
{
    const CMpeg2Decoder& engine = *context->engine;
    if (!engine.HasSequence() || !IsStartCodeAt(bytes + position, end - position) ||
        bytes[position + 3] != kMpeg2SequenceHeaderCode) {
        return false;
    }
    Mpeg2SequenceParameters sequence;
    Mpeg2QuantiserMatrices matrices{};
    int headerPosition = position + 4;
    if (Mpeg2ReadSequenceHeader(bytes, end, &headerPosition, &sequence, &matrices) != Mpeg2HeaderResult::Ok) {
        return false; // the engine refuses it in its turn
    }
    const Mpeg2SequenceParameters& current = engine.GetSequence();
    return sequence.mbWidth != current.mbWidth || sequence.mbHeight != current.mbHeight ||
           sequence.chromaFormat != current.chromaFormat;
}

// The bit buffer's first room for chunks; it grows to what the demultiplexer holds (up to
// kMpeg2BitBufferSize) when a chunk may need more.
constexpr int kFirstChunkRoom = 65536;

// Gives the bit buffer room for chunks of `room` bytes (its content is not kept).
bool SizeBitBuffer(Mpeg2DecoderContext* context, int room)
{
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kCarryRoom + room]);
    if (buffer == nullptr) {
        return false;
    }
    context->bitBuffer = std::move(buffer);
    context->chunkRoom = room;
    return true;
}

// Fetches the next chunk into the bit buffer; false when there is none (the status says why).
bool FetchChunk(Mpeg2DecoderContext* context, bool carry)
{
    // No chunk is longer than the bytes the demultiplexer holds, nor than kMpeg2BitBufferSize.
    const int needed = std::min(MpegDemuxPendingBytes(context->demux), kMpeg2BitBufferSize);
    if (needed > context->chunkRoom &&
        !SizeBitBuffer(context, std::min(std::max(needed, 2 * context->chunkRoom), kMpeg2BitBufferSize))) {
        context->status = Mpeg2DecodeStatus::BadStream;
        return false;
    }
    BYTE* buffer = context->bitBuffer.get();
    const int length = MpegDemuxGetPictureChunk(buffer + kCarryRoom, context->demux);
    if (length < 0 || context->demux->error != MpegDemuxError::None) {
        context->status = Mpeg2DecodeStatus::BadStream;
        return false;
    }
    if (length == 0) {
        context->chunkLength = 0;
        context->feedPosition = 0;
        context->status = Mpeg2DecodeStatus::EndOfData;
        return false;
    }
    context->chunkLength = kCarryRoom + length;
    context->feedPosition = kCarryRoom;
    if (carry) {
        buffer[0] = 0x00;
        buffer[1] = 0x00;
        buffer[2] = 0x01;
        buffer[3] = kMpeg2PictureCode;
        context->feedPosition = 0;
    }
    return true;
}

// Decodes the next picture (or field pair), or gives out a held picture ahead of a sequence of
// another size. 1 when either happened; else 0 with the status set.
int DecodeStep(Mpeg2DecoderContext* context)
{
    context->outputStore = -1;
    if (context->engine == nullptr || context->bitBuffer == nullptr || context->demux == nullptr) {
        context->status = Mpeg2DecodeStatus::Closed;
        return 0;
    }
    if (context->demux->error != MpegDemuxError::None) {
        context->status = Mpeg2DecodeStatus::BadStream;
        return 0;
    }
    CMpeg2Decoder& engine = *context->engine;
    const CMpeg2Decoder::Output capture = CaptureOutput(context);
    const int damagedBefore = engine.GetDamagedPictures();
    bool decoded = false;
    bool carry = false;
    for (;;) {
        if (context->feedPosition >= context->chunkLength && !FetchChunk(context, carry)) {
            if (context->status != Mpeg2DecodeStatus::EndOfData || !decoded) {
                return 0;
            }
            break; // a first field whose second field is not in this frame
        }
        carry = false;
        BYTE* bytes = context->bitBuffer.get();
        const int position = context->feedPosition;
        bool picture = false;
        const int end = UnitEnd(bytes, position, context->chunkLength, &picture);
        if (picture && end == context->chunkLength && end - position == 4) {
            // The picture start code that closed the chunk: its picture is in the next one.
            carry = true;
            context->feedPosition = end;
            continue;
        }
        if (!picture && engine.HoldsPictures() && ChangesGeometry(context, bytes, position, end)) {
            // The stores are sized anew for the new sequence: what they hold comes out first.
            if (engine.FlushOne(capture)) {
                break;
            }
        }
        const int decodedBefore = engine.GetDecodedPictures();
        const bool accepted = engine.Decode(bytes + position, end - position, capture);
        context->feedPosition = end;
        if (!accepted) {
            context->status = Mpeg2DecodeStatus::Refused;
            return 0;
        }
        if (engine.GetDecodedPictures() != decodedBefore) {
            decoded = true;
            ++context->pictureCount;
            UpdateStores(context);
            const int codingType = end - position > 5 ? (bytes[position + 5] >> 3) & 7 : 0;
            const int store = codingType == 3 && engine.GetFieldStore() < 0 ? context->outputStore
                              : engine.GetFieldStore() >= 0                 ? engine.GetFieldStore()
                                                                            : engine.GetNewerAnchor();
            if (store >= 0) {
                context->frames[store].pictureCodingType = codingType;
            }
            if (engine.GetFieldStore() < 0) {
                break; // a frame picture, or the second field of a frame
            }
        }
        if (engine.GetDamagedPictures() != damagedBefore) {
            break;
        }
    }
    UpdateStores(context);
    if (engine.GetDamagedPictures() != damagedBefore) {
        context->status = Mpeg2DecodeStatus::Damaged;
        return 0;
    }
    context->status = Mpeg2DecodeStatus::Ok;
    return 1;
}

} // namespace

int Mpeg2DecoderCreate(Mpeg2DecoderContext** context)
{
    if (context == nullptr) {
        return 0;
    }
    *context = new (std::nothrow) Mpeg2DecoderContext();
    if (*context == nullptr) {
        return 0;
    }
    (*context)->backwardAnchor = -1;
    (*context)->forwardAnchor = -1;
    (*context)->outputStore = -1;
    (*context)->status = Mpeg2DecodeStatus::Closed;
    return 1;
}

int Mpeg2DecoderOpen(Mpeg2DecoderContext* context, MpegDemuxContext* demux)
{
    if (context == nullptr || demux == nullptr) {
        return 0;
    }
    context->demux = demux;
    if (!SizeBitBuffer(context, kFirstChunkRoom)) {
        return 0;
    }
    context->engine = std::make_unique<CMpeg2Decoder>();
    context->chunkLength = 0;
    context->feedPosition = 0;
    Mpeg2DecoderRestart(context);
    if (Mpeg2DecoderStart(context) == 0) {
        Mpeg2DecoderRelease(context);
        return 0;
    }
    return 1;
}

int Mpeg2DecoderStart(Mpeg2DecoderContext* context)
{
    if (context == nullptr) {
        return 0;
    }
    const int decoded = DecodeStep(context);
    if (context->engine == nullptr) {
        return 0;
    }
    if (decoded == 0 && context->status != Mpeg2DecodeStatus::EndOfData) {
        return 0;
    }
    if (!context->engine->HasSequence()) {
        context->status = Mpeg2DecodeStatus::NoSequence;
        return 0;
    }
    return 1;
}

int Mpeg2DecodeNextFrame(Mpeg2DecoderContext* context)
{
    return context != nullptr ? DecodeStep(context) : 0;
}

const Mpeg2FrameRecord* Mpeg2DecodeLastFrame(Mpeg2DecoderContext* context)
{
    if (context == nullptr) {
        return nullptr;
    }
    while (DecodeStep(context) != 0) {
        if (context->outputStore >= 0) {
            return &context->frames[context->outputStore];
        }
    }
    if (context->status != Mpeg2DecodeStatus::EndOfData) {
        return nullptr;
    }
    context->outputStore = -1;
    if (!context->engine->FlushOne(CaptureOutput(context))) {
        UpdateStores(context);
        return nullptr;
    }
    UpdateStores(context);
    context->status = Mpeg2DecodeStatus::Ok;
    return context->outputStore >= 0 ? &context->frames[context->outputStore] : nullptr;
}

const Mpeg2FrameRecord* Mpeg2GetOutputFrame(const Mpeg2DecoderContext* context)
{
    return context != nullptr && context->outputStore >= 0 ? &context->frames[context->outputStore] : nullptr;
}

void Mpeg2DecoderRestart(Mpeg2DecoderContext* context)
{
    if (context == nullptr) {
        return;
    }
    if (context->engine != nullptr) {
        context->engine->Reset();
    }
    context->backwardAnchor = -1;
    context->currentStore = 0;
    context->forwardAnchor = -1;
    context->outputStore = -1;
    context->pictureCount = 0;
}

int Mpeg2GetWidth(const Mpeg2DecoderContext* context)
{
    return context != nullptr && context->engine != nullptr ? context->engine->GetSequence().horizontalSize
                                                            : 0;
}

int Mpeg2GetHeight(const Mpeg2DecoderContext* context)
{
    return context != nullptr && context->engine != nullptr ? context->engine->GetSequence().verticalSize : 0;
}

Mpeg2DecodeStatus Mpeg2GetDecodeStatus(const Mpeg2DecoderContext* context)
{
    return context != nullptr ? context->status : Mpeg2DecodeStatus::Closed;
}

void Mpeg2DecoderRelease(Mpeg2DecoderContext* context)
{
    if (context == nullptr) {
        return;
    }
    context->bitBuffer.reset();
    context->chunkRoom = 0;
    context->chunkLength = 0;
    context->feedPosition = 0;
}

void Mpeg2DecoderClose(Mpeg2DecoderContext* context)
{
    if (context == nullptr) {
        return;
    }
    context->engine.reset();
    context->frames[0] = context->frames[1] = context->frames[2] = Mpeg2FrameRecord{};
    context->outputStore = -1;
    Mpeg2DecoderRelease(context);
}

void Mpeg2DecoderFree(Mpeg2DecoderContext** context)
{
    if (context != nullptr && *context != nullptr) {
        delete *context;
        *context = nullptr;
    }
}
