#include "tests/support/audio_index_writers.h"

#include "core/byte_order.h"
#include "core/checksum.h"
#include "footage/audio/audio_index_loader.h"
#include "footage/readers/footage_records.h"

#include <algorithm>
#include <cstring>

namespace reelo::test {

// Clip i spans [start + i*lengthMs, start + (i+1)*lengthMs). pcmLength is set to twice the stored
// byte count.
std::vector<AudioClipSpec> MakeAudioClips(const CDateTimeMs& start, int n, size_t size, int lengthMs,
                                          DWORD codec)
{
    std::vector<AudioClipSpec> clips;
    for (int i = 0; i < n; ++i) {
        AudioClipSpec clip;
        clip.start = start.AddMs(i * lengthMs);
        clip.end = start.AddMs((i + 1) * lengthMs);
        clip.codec = codec;
        clip.pcmLength = DWORD(size * 2);
        clip.bytes.resize(size);
        for (size_t k = 0; k < size; ++k) {
            // Each clip gets a different byte pattern. Clip 0 starts 1, 8, 15, and clip 1 starts
            // 14, 21, 28.
            clip.bytes[k] = BYTE((k * 7 + size_t(i) * 13 + 1) & 0xFF);
        }
        clips.push_back(std::move(clip));
    }
    return clips;
}

std::vector<BYTE> BuildAudioClipRecord(const AudioClipSpec& clip)
{
    std::vector<BYTE> bytes;
    CRecordBuilder builder(bytes);
    builder.PutMarker(kMarkerAudioClip);
    builder.PutTime(clip.start);
    builder.PutTime(clip.end);
    builder.PutUInt32(clip.sampleRate);
    builder.PutUInt32(clip.codec);
    builder.PutInt32(clip.bitsPerSample);
    builder.PutUInt32(clip.channels);
    builder.PutUInt32(DWORD(clip.bytes.size()));
    builder.PutUInt32(clip.pcmLength);
    // The checksum is the byte sum of the clip bytes, written just before those bytes.
    builder.PutUInt32(DWORD(ByteSum(clip.bytes.data(), clip.bytes.size())));
    builder.PutBytes(clip.bytes.data(), clip.bytes.size());
    return bytes;
}

std::vector<BYTE> BuildAudioInfoHeader(const std::string& name, LONG clipCount)
{
    std::vector<BYTE> bytes;
    CRecordBuilder builder(bytes);
    builder.PutMarker(kMarkerAudioInfo);
    BYTE field[kNameFieldSize] = {};
    // Names longer than the field are truncated; shorter ones are zero-padded.
    std::memcpy(field, name.data(), std::min(name.size(), sizeof field));
    builder.PutBytes(field, sizeof field);
    builder.PutInt32(clipCount);
    return bytes;
}

LONGLONG AppendAudioSection(std::vector<BYTE>& file, const std::string& name,
                            const std::vector<AudioClipSpec>& clips, LONGLONG minimumOffset, LONG clipCount,
                            BYTE filler)
{
    // The offset is at least the file's end, minimumOffset and one alignment unit, then rounded
    // up. A 70,000-byte file with alignment 65,536 gives 131,072. Since the offset is never below
    // file.size(), the resize only pads.
    LONGLONG offset = std::max<LONGLONG>({LONGLONG(file.size()), minimumOffset, kAudioInfoAlignment});
    offset = (offset + kAudioInfoAlignment - 1) / kAudioInfoAlignment * kAudioInfoAlignment;
    file.resize(size_t(offset), filler);
    const std::vector<BYTE> header =
        BuildAudioInfoHeader(name, clipCount == kCountTheClips ? LONG(clips.size()) : clipCount);
    file.insert(file.end(), header.begin(), header.end());
    for (const AudioClipSpec& clip : clips) {
        const std::vector<BYTE> record = BuildAudioClipRecord(clip);
        file.insert(file.end(), record.begin(), record.end());
    }
    return offset;
}

LONGLONG AudioClipRecordOffset(LONGLONG headerOffset, const std::vector<AudioClipSpec>& clips, size_t i)
{
    // The offset is the header size plus, for each earlier clip, the fixed record size and its
    // bytes. Any i past the last clip gives the section's end.
    LONGLONG offset = headerOffset + LONGLONG(kAudioSectionHeaderSize);
    for (size_t k = 0; k < i && k < clips.size(); ++k) {
        offset += LONGLONG(AudioClipRecordSize + clips[k].bytes.size());
    }
    return offset;
}

std::vector<BYTE> BuildMemFileImage(const MemFileContents& contents, LONG version)
{
    // Version -1 writes only the first kAudioClipEntrySizeV1 bytes of each stored entry; any other
    // version writes full entries.
    const size_t entrySize = version == -1 ? kAudioClipEntrySizeV1 : kAudioClipEntrySize;
    std::vector<BYTE> payload;
    CRecordBuilder builder(payload);
    builder.PutInt32(LONG(contents.entries.size()));
    builder.PutInt32(contents.totalA);
    builder.PutInt32(contents.totalB);
    builder.PutTime(contents.first);
    builder.PutTime(contents.last);
    for (const CAudioClipEntry& entry : contents.entries) {
        BYTE stored[kAudioClipEntrySize] = {};
        entry.WriteStored(stored);
        builder.PutBytes(stored, entrySize);
    }
    // The payload ends with 40 zero bytes and a checksum word over everything before it.
    builder.PutZeros(40);
    builder.PutUInt32(DWORD(ByteSum(payload.data(), payload.size())));

    std::vector<BYTE> image;
    CRecordBuilder header(image);
    // The 12-byte image header holds the version, the payload length and a zero.
    header.PutInt32(version);
    header.PutInt32(LONG(payload.size()));
    header.PutInt32(0);
    image.insert(image.end(), payload.begin(), payload.end());
    // Reserves 16 bytes after the payload for the digest.
    image.resize(image.size() + 16);
    FixMemFileChecks(image);
    return image;
}

void FixMemFileChecks(std::vector<BYTE>& image)
{
    // An image that is too short, or whose length field is below 4 or runs past the digest space,
    // is left unchanged.
    if (image.size() < kMemFilePayloadOffset + 16) {
        return;
    }
    const LONG length = LoadInt32LE(&image[4]);
    if (length < 4 || size_t(length) + kMemFilePayloadOffset + 16 > image.size()) {
        return;
    }
    BYTE* payload = &image[kMemFilePayloadOffset];
    // The checksum word is written first because the digest covers the whole payload, including
    // that word. The digest lands right after the payload.
    StoreUInt32LE(payload + length - 4, DWORD(ByteSum(payload, size_t(length) - 4)));
    ComputeMD5(payload, size_t(length), payload + length);
}

} // namespace reelo::test
