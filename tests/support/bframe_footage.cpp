/*
 * Writes type 7 footage of B-frame-coded pictures for player tests, and checks what a source's
 * decoder shows. MakeBFrameMlhfFootage encodes a sequence and decodes it with libavcodec to get
 * reference display pictures. It then maps each display picture to the stored frame carrying it
 * and writes a file header plus one frame record per coded picture in decoding order, optionally
 * damaging one. OptionsForCoding fills options from a named coding, and SourceShowsPicture
 * compares a decoder's current YV12 frame with a reference picture.
 */
#include "tests/support/bframe_footage.h"

#include "core/checksum.h"
#include "core/date_time_ms.h"
#include "decode/frame_decoder.h"
#include "decode/video_frame_header.h"
#include "footage/readers/footage_records.h"
#include "footage/source/video_source.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/va_frames.h"

#include <cstring>

namespace reelo::test {

BFrameFootage MakeBFrameMlhfFootage(const std::string& path, const BFrameFootageOptions& options)
{
    BFrameFootage footage;
    footage.path = path;
    footage.pictures = EncodeTestSequence(options.codec, options.width, options.height, options.frameCount,
                                          options.encoding);
    // When the encoder gives a different number of pictures than asked, the function returns with
    // ok false and no file written.
    if (static_cast<int>(footage.pictures.size()) != options.frameCount) {
        return footage;
    }
    footage.display = DecodeDisplayOrderWithLibavcodec(options.codec, footage.pictures);
    // Entries stay -1 for any display index that no coded picture names.
    footage.carrier.assign(footage.pictures.size(), -1);
    for (size_t i = 0; i < footage.pictures.size(); ++i) {
        const int p = footage.pictures[i].displayIndex;
        if (p >= 0 && p < static_cast<int>(footage.carrier.size())) {
            footage.carrier[static_cast<size_t>(p)] = static_cast<int>(i);
        }
    }

    const std::string letters = CodecTagLetters(options.codec);
    const CDateTimeMs start(2024, 3, 5, 10, 20, 30, 0);
    Bytes bytes;
    AppendMlhfFileHeader(bytes, FALSE, options.frameCount, "B-frame Site", "B-frame Camera", 4);
    for (int i = 0; i < options.frameCount; ++i) {
        const EncodedPicture& picture = footage.pictures[static_cast<size_t>(i)];
        std::vector<uint8_t> stored =
            MakeStoredFrame(letters + (picture.key ? "K" : "P"), options.width, options.height, picture.data);
        if (options.pictureMetadata && picture.displayIndex >= 0) {
            va_frames::AppendBlock(stored, options.pictureMetadata(picture.displayIndex));
        }
        MlhfFrameRecord record;
        record.frameRate = EncodeFrameRate10000(25.0);
        record.eventType = 1;
        // Frames are 40 ms apart, matching the 25 fps rate: frame i is at i*40 ms.
        record.time = start.AddMs64(static_cast<LONGLONG>(i) * 40);
        record.frameKind = static_cast<BYTE>(picture.key ? 5 : 2);
        record.sequence = i + 1;
        const bool bad = i == options.badChecksumFrame;
        if (bad) {
            // The stored sum is one more than the real byte sum.
            record.checksum = static_cast<DWORD>(ByteSum(stored.data(), stored.size())) + 1;
        }
        const bool damaged = i == options.damagedByteFrame;
        if (damaged) {
            // The sum is taken before a byte is flipped. That byte sits halfway into the payload
            // behind the frame header, so the stored checksum no longer matches.
            record.checksum = static_cast<DWORD>(ByteSum(stored.data(), stored.size()));
            const size_t at = kVideoFrameHeaderSize + picture.data.size() / 2;
            stored[at] = static_cast<uint8_t>(stored[at] ^ 0x5A);
        }
        AppendMlhfFrame(bytes, record, Bytes(stored.begin(), stored.end()), bad || damaged);
    }
    footage.ok = WriteBytesToFile(path, bytes);
    return footage;
}

BFrameFootageOptions OptionsForCoding(const BFrameCoding& coding, int frameCount, int keyInterval)
{
    BFrameFootageOptions options;
    options.codec = coding.codec;
    options.encoding.keyInterval = keyInterval;
    options.encoding.bFrames = coding.bFrames;
    options.encoding.bPyramid = coding.pyramid;
    options.encoding.profile = coding.profile;
    options.frameCount = frameCount;
    return options;
}

bool SourceShowsPicture(CVideoSource& source, int channel, const Yv12Picture& picture)
{
    CFrameDecoder* decoder = source.GetChannelDecoder(channel);
    if (decoder == nullptr) {
        return false;
    }
    // The decoder's lock is held while its frame is read and compared, so the frame cannot change
    // mid-comparison.
    CSingleLock hold(&decoder->GetLock(), TRUE);
    const BITMAPINFOHEADER* header = nullptr;
    const BYTE* pixels = decoder->GetFrame(&header, kOutputFormatYV12);
    // The size check comes before memcmp, so a smaller decoder frame is never over-read.
    return pixels != nullptr && header->biSizeImage == picture.pixels.size() &&
           std::memcmp(pixels, picture.pixels.data(), picture.pixels.size()) == 0;
}

} // namespace reelo::test
