#include "codecs/mpeg2/mpeg_demux.h"

#include "codecs/mpeg2/mpeg_ps_demux.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr DWORD kSequenceHeaderCode = 0x000001B3u;
constexpr DWORD kPackCode = 0x000001BAu;
constexpr DWORD kSystemHeaderCode = 0x000001BBu;
constexpr DWORD kProgramEndCode = 0x000001B9u;

bool IsStartCode(DWORD word)
{
    return (word & 0xFFFFFF00u) == 0x00000100u;
}

// A slot buffer's first size; it doubles from there as frames need, so that small frames never
// hold a buffer of the full capacity.
constexpr int kMpegStreamSlotFirstCapacity = 65536;

// Makes room in the slot for count more bytes (fill + count <= kMpegStreamSlotCapacity), keeping
// what it holds; makes the buffer when there is none. False when it cannot be made (the slot is
// as it was).
bool ReserveSlot(MpegStreamSlot* slot, int count)
{
    const int needed = slot->fill + count;
    if (slot->buffer != nullptr && needed <= slot->capacity) {
        return true;
    }
    const int size = std::min(std::max({needed, slot->capacity * 2, kMpegStreamSlotFirstCapacity}),
                              kMpegStreamSlotCapacity);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
    if (buffer == nullptr) {
        return false;
    }
    if (slot->fill > 0) {
        std::memcpy(buffer.get(), slot->buffer.get(), static_cast<size_t>(slot->fill));
    }
    slot->buffer = std::move(buffer);
    slot->capacity = size;
    return true;
}

int SourceRemaining(const MpegSource* source)
{
    return std::max(source->size - source->position, 0);
}

// Copies the frame's remaining bytes into the slot as they stand, as far as the slot has room.
int CopyRaw(MpegDemuxContext* context, MpegStreamSlot* slot)
{
    context->raw = true;
    context->firstFill = false;
    if (!ReserveSlot(slot,
                     std::min(kMpegStreamSlotCapacity - slot->fill, SourceRemaining(context->source)))) {
        context->error = MpegDemuxError::SlotOverflow;
        return 0;
    }
    const int copied = MpegSourceReadBlock(context->source, slot->buffer.get() + slot->fill,
                                           kMpegStreamSlotCapacity - slot->fill);
    slot->fill += copied;
    return copied > 0 ? 1 : 0;
}

// A slot's first fill empties it; a later one moves its unread bytes to the front.
void PrepareSlot(MpegDemuxContext* context, MpegStreamSlot* slot)
{
    if (context->firstFill) {
        slot->fill = 0;
        slot->readPosition = 0;
        return;
    }
    const int unread = slot->fill - slot->readPosition;
    if (unread > 0 && slot->readPosition > 0) {
        std::memmove(slot->buffer.get(), slot->buffer.get() + slot->readPosition,
                     static_cast<size_t>(unread));
    }
    slot->fill = std::max(unread, 0);
    slot->readPosition = 0;
}

// The packet reader of elementary data: the bytes as they stand.
int ReadElementaryStream(MpegDemuxContext* context, MpegStreamSlot* slot)
{
    PrepareSlot(context, slot);
    return CopyRaw(context, slot);
}

// One PES packet behind its 4-byte code (ISO/IEC 13818-1 2.4.3.6, ISO/IEC 11172-1 2.4.3.3): the
// payload of a video packet goes to the slot. The number of bytes added; -1 on a malformed packet
// (the context's error says why).
int ReadPesPacket(MpegDemuxContext* context, MpegStreamSlot* slot, DWORD code)
{
    MpegSource* source = context->source;
    const int length = static_cast<int>(MpegSourceReadBE16(source) & 0xFFFF);
    if (length == 0) {
        return 0;
    }
    if (code < 0x000001E0u || code > 0x000001EFu) {
        MpegSourceSkip(source, length); // audio, private and padding streams are not kept
        return 0;
    }
    const BYTE* packet = source->data + source->position;
    const int present = std::min(length, source->size - source->position);
    int header = -1;
    if (context->systemVersion == kMpegSystemMpeg1) {
        header = Mpeg1PesHeaderLength(packet, present);
    } else if (present >= 3 && 3 + packet[2] <= present) {
        header = 3 + packet[2]; // flags, PES_header_data_length and the optional fields
    }
    if (header < 0) {
        context->error = MpegDemuxError::BadPesHeader;
        return -1;
    }
    MpegSourceSkip(source, header);
    const int payload = length - header;
    if (payload > kMpegStreamSlotCapacity - slot->fill) {
        context->error = MpegDemuxError::SlotOverflow;
        return -1;
    }
    if (!ReserveSlot(slot, std::min(payload, SourceRemaining(source)))) {
        context->error = MpegDemuxError::SlotOverflow;
        return -1;
    }
    // A packet cut by the end of the frame gives the bytes that are there.
    const int copied = MpegSourceReadBlock(source, slot->buffer.get() + slot->fill, payload);
    slot->fill += copied;
    return copied;
}

// The first offset at which a sequence header code stands in the slot (0 when there is none).
int FindSequenceHeader(const MpegStreamSlot& slot)
{
    const BYTE* bytes = slot.buffer.get();
    for (int i = 0; i + 4 <= slot.fill; ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB3) {
            return i;
        }
    }
    return 0;
}

// The packet reader of program streams: packs, system headers and PES packets until the data or
// the program ends, or the slot is nearly full.
int ReadProgramStream(MpegDemuxContext* context, MpegStreamSlot* slot)
{
    MpegSource* source = context->source;
    const bool first = context->firstFill;
    PrepareSlot(context, slot);
    if (!first && context->raw) {
        return CopyRaw(context, slot);
    }
    const int before = source->position;
    DWORD code = MpegSourceReadBE32(source);
    if (first && code != kPackCode) {
        // No system layer: the video from its sequence header on, as it stands.
        if (code != kSequenceHeaderCode) {
            source->position = before;
            MpegSourceFindStartCode(source, kSequenceHeaderCode);
        }
        MpegSourceSkip(source, -4);
        return CopyRaw(context, slot);
    }
    for (;;) {
        if (code == kPackCode) {
            const DWORD marker = MpegSourceReadBE32(source);
            if ((marker & 0x40000000u) != 0) { // '01': an MPEG-2 pack header with its stuffing
                context->systemVersion = kMpegSystemMpeg2;
                MpegSourceSkip(source, 5);
                MpegSourceSkip(source, MpegSourceReadByte(source) & 7);
            } else if ((marker & 0x20000000u) != 0) { // '0010': an MPEG-1 pack header
                context->systemVersion = kMpegSystemMpeg1;
                MpegSourceSkip(source, 4);
            }
        } else if (code == kSystemHeaderCode) {
            MpegSourceSkip(source, static_cast<int>(MpegSourceReadBE16(source) & 0xFFFF));
        } else if (code == kProgramEndCode || code == 0 || !IsStartCode(code)) {
            return 0;
        } else {
            const int added = ReadPesPacket(context, slot, code);
            if (added < 0) {
                return 0;
            }
            if (added > 0 && slot->fill > kMpegStreamSlotStopFill) {
                if (context->firstFill) {
                    context->firstFill = false;
                    slot->readPosition = FindSequenceHeader(*slot);
                }
                return 1;
            }
        }
        code = MpegSourceReadBE32(source);
    }
}

int FillSlot(MpegDemuxContext* context)
{
    if (context->endOfData || context->error != MpegDemuxError::None) {
        return 0;
    }
    if (context->packetReader(context, &context->streamSlots[context->fillSlot]) != 0) {
        return 1;
    }
    if (context->error != MpegDemuxError::None || context->source->position < context->source->size) {
        return 0;
    }
    context->endOfData = true;
    return 1;
}

int ScanChunk(MpegStartCodeIndex* index, const BYTE* bytes, int count, int shift, BYTE closingCode)
{
    for (int i = 0; i < count - 3; ++i) {
        if (bytes[i + 2] > 1) {
            i += 2; // no start code can begin at i, i + 1 or i + 2
            continue;
        }
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) {
            continue;
        }
        const int offset = shift + i;
        if (index->count < kMpegStartCodeIndexSize) {
            index->entries[index->count++] = {0x00000100u | bytes[i + 3], offset & ~3, 31 - 8 * (offset & 3)};
        }
        if (bytes[i + 3] == closingCode) {
            return i + 4;
        }
    }
    return 0;
}

// The probe shared by create and reset: the kind of the data from its first two words; the source
// stays where it was.
MpegStreamKind Probe(MpegSource* source)
{
    const int start = source->position;
    const DWORD first = MpegSourceReadBE32(source);
    const DWORD second = MpegSourceReadBE32(source);
    source->position = start;
    return MpegClassifyStream(first, second);
}

// Installs the operations of an accepted stream kind and binds the source.
void Install(MpegDemuxContext* context, MpegSource* source, MpegStreamKind kind)
{
    if (kind == MpegStreamKind::Elementary) {
        // No fill step is installed: a new context gets no data; after a reset the fill step of an
        // earlier program-stream frame runs the raw copy.
        context->raw = true;
        context->systemVersion = kMpegSystemElementary;
        context->packetReader = ReadElementaryStream;
        context->chunkScanner = MpegDemuxScanVopChunk;
    } else {
        context->raw = false;
        context->packetReader = ReadProgramStream;
        context->fillStep = FillSlot;
        context->chunkScanner = MpegDemuxScanPictureChunk;
    }
    context->videoSlot = 0;
    context->fillSlot = 0;
    context->source = source;
    context->firstFill = true;
    context->endOfData = false;
    context->error = MpegDemuxError::None;
    context->index.count = 0;
    context->index.cursor = 0;
}

const MpegStartCodeEntry* CursorEntry(const MpegDemuxContext* context)
{
    const MpegStartCodeIndex& index = context->index;
    return index.cursor >= 0 && index.cursor < index.count ? &index.entries[index.cursor] : nullptr;
}

} // namespace

MpegDemuxContext* MpegDemuxCreate(MpegSource* source)
{
    if (source == nullptr) {
        return nullptr;
    }
    const MpegStreamKind kind = Probe(source);
    if (kind == MpegStreamKind::Refused) {
        return nullptr;
    }
    MpegDemuxContext* context = new (std::nothrow) MpegDemuxContext();
    if (context != nullptr) {
        Install(context, source, kind);
    }
    return context;
}

int MpegDemuxReset(MpegDemuxContext* context, MpegSource* source)
{
    if (context == nullptr || source == nullptr) {
        return 0;
    }
    const MpegStreamKind kind = Probe(source);
    if (kind == MpegStreamKind::Refused) {
        return 0;
    }
    for (MpegStreamSlot& slot : context->streamSlots) {
        slot.fill = 0;
        slot.readPosition = 0;
    }
    Install(context, source, kind);
    return 1;
}

int MpegDemuxDestroy(MpegDemuxContext* context)
{
    delete context;
    return 1;
}

int MpegDemuxRefillStreams(MpegDemuxContext* context)
{
    if (context == nullptr || context->fillStep == nullptr) {
        return 0;
    }
    int served = 0;
    for (int i = 0; i < kMpegStreamSlotCount; ++i) {
        MpegStreamSlot& slot = context->streamSlots[i];
        if (slot.fill != 0) {
            continue;
        }
        // A slot's buffer is made when it is first to take bytes: as a rule only slot 0 ever does.
        if (slot.buffer == nullptr && !context->endOfData && context->error == MpegDemuxError::None &&
            !ReserveSlot(&slot, 0)) {
            context->error = MpegDemuxError::SlotOverflow;
        }
        context->fillSlot = i;
        context->fillStep(context);
        ++served;
    }
    return served;
}

int MpegDemuxScanPictureChunk(MpegStartCodeIndex* index, const BYTE* bytes, int count, int shift)
{
    return ScanChunk(index, bytes, count, shift, 0x00);
}

int MpegDemuxScanVopChunk(MpegStartCodeIndex* index, const BYTE* bytes, int count, int shift)
{
    return ScanChunk(index, bytes, count, shift, 0xB6);
}

int MpegDemuxPendingBytes(const MpegDemuxContext* context)
{
    if (context == nullptr) {
        return 0;
    }
    int pending = 0;
    for (const MpegStreamSlot& slot : context->streamSlots) {
        pending += std::max(slot.fill - slot.readPosition, 0);
    }
    return pending;
}

int MpegDemuxGetPictureChunk(BYTE* destination, MpegDemuxContext* context)
{
    MpegStartCodeIndex& index = context->index;
    index.count = 0;
    index.cursor = 0;
    if (context->chunkScanner == nullptr) {
        return 0;
    }
    // The chunk runs from the video slot on through the slots after it that hold bytes, up to the
    // code that closes it; with the source exhausted, what is left closes it.
    int parts[kMpegStreamSlotCount];
    int partCount = 0;
    int length = 0;
    bool closed = false;
    int slotIndex = context->videoSlot;
    for (int k = 0; k < kMpegStreamSlotCount; ++k) {
        const MpegStreamSlot& slot = context->streamSlots[slotIndex];
        const int count = slot.fill - slot.readPosition;
        const int end = context->chunkScanner(&index, slot.buffer.get() + slot.readPosition, count, length);
        parts[partCount++] = end > 0 ? end : count;
        length += parts[partCount - 1];
        if (end > 0) {
            closed = true;
            break;
        }
        const int next = (slotIndex + 1) % kMpegStreamSlotCount;
        if (next == context->videoSlot ||
            context->streamSlots[next].fill - context->streamSlots[next].readPosition <= 0) {
            break;
        }
        slotIndex = next;
    }
    if (length == 0 || (!closed && !context->endOfData)) {
        return 0;
    }
    if (length > kMpegPictureChunkCapacity) {
        context->error = MpegDemuxError::ChunkTooLarge;
        return -1;
    }
    int written = 0;
    slotIndex = context->videoSlot;
    for (int p = 0; p < partCount; ++p) {
        MpegStreamSlot& slot = context->streamSlots[slotIndex];
        if (parts[p] > 0) {
            std::memcpy(destination + written, slot.buffer.get() + slot.readPosition,
                        static_cast<size_t>(parts[p]));
        }
        written += parts[p];
        if (p + 1 < partCount) {
            slot.fill = 0; // an earlier slot is used up
            slot.readPosition = 0;
            slotIndex = (slotIndex + 1) % kMpegStreamSlotCount;
        } else {
            slot.readPosition += parts[p];
        }
    }
    context->videoSlot = slotIndex;
    return length;
}

DWORD MpegDemuxPeekStartCode(const DWORD* chunkBase, const DWORD** wordPointer, int* bitIndex,
                             MpegDemuxContext* context)
{
    const MpegStartCodeEntry* entry = CursorEntry(context);
    if (entry == nullptr) {
        return 0;
    }
    *wordPointer = chunkBase + entry->wordOffset / 4;
    *bitIndex = entry->bitIndex;
    return entry->code;
}

DWORD MpegDemuxNextStartCode(const DWORD* chunkBase, const DWORD** wordPointer, int* bitIndex,
                             MpegDemuxContext* context)
{
    const MpegStartCodeEntry* entry = CursorEntry(context);
    if (entry == nullptr) {
        return 0;
    }
    *wordPointer = chunkBase + entry->wordOffset / 4 + 1;
    *bitIndex = entry->bitIndex;
    ++context->index.cursor;
    return entry->code;
}

DWORD MpegDemuxBackStartCode(const DWORD* chunkBase, const DWORD** wordPointer, int* bitIndex,
                             MpegDemuxContext* context)
{
    if (context->index.cursor <= 0) {
        return 0;
    }
    --context->index.cursor;
    const MpegStartCodeEntry* entry = CursorEntry(context);
    if (entry == nullptr) {
        ++context->index.cursor;
        return 0;
    }
    *wordPointer = chunkBase + entry->wordOffset / 4 + 1;
    *bitIndex = entry->bitIndex;
    return entry->code;
}

DWORD MpegDemuxSkipStartCode(const DWORD** wordPointer, MpegDemuxContext* context)
{
    const MpegStartCodeEntry* entry = CursorEntry(context);
    if (entry == nullptr) {
        return 0;
    }
    ++*wordPointer;
    ++context->index.cursor;
    return entry->code;
}

DWORD MpegDemuxUnskipStartCode(const DWORD** wordPointer, MpegDemuxContext* context)
{
    if (context->index.cursor <= 0) {
        return 0;
    }
    --context->index.cursor;
    --*wordPointer;
    return context->index.entries[context->index.cursor].code;
}
