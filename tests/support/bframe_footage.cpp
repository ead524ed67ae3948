#include "tests/support/bframe_footage.h"

#include "core/checksum.h"
#include "core/date_time_ms.h"
#include "footage/readers/footage_records.h"
#include "tests/support/footage_record_writers.h"

namespace reelo::test {

BFrameFootage MakeBFrameMlhfFootage(const std::string& path, const BFrameFootageOptions& options)
{
    BFrameFootage footage;
    footage.path = path;
    footage.pictures = EncodeTestSequence(options.codec, options.width, options.height, options.frameCount,
                                          options.encoding);
    if (static_cast<int>(footage.pictures.size()) != options.frameCount) {
        return footage;
    }
    footage.display = DecodeDisplayOrderWithLibavcodec(options.codec, footage.pictures);

    const std::string letters = CodecTagLetters(options.codec);
    const CDateTimeMs start(2024, 3, 5, 10, 20, 30, 0);
    Bytes bytes;
    AppendMlhfFileHeader(bytes, FALSE, options.frameCount, "B-frame Site", "B-frame Camera", 4);
    for (int i = 0; i < options.frameCount; ++i) {
        const EncodedPicture& picture = footage.pictures[static_cast<size_t>(i)];
        const std::vector<uint8_t> stored =
            MakeStoredFrame(letters + (picture.key ? "K" : "P"), options.width, options.height, picture.data);
        MlhfFrameRecord record;
        record.frameRate = EncodeFrameRate10000(25.0);
        record.eventType = 1;
        record.time = start.AddMs64(static_cast<LONGLONG>(i) * 40);
        record.frameKind = static_cast<BYTE>(picture.key ? 5 : 2);
        record.sequence = i + 1;
        const bool bad = i == options.badChecksumFrame;
        if (bad) {
            record.checksum = static_cast<DWORD>(ByteSum(stored.data(), stored.size())) + 1;
        }
        AppendMlhfFrame(bytes, record, Bytes(stored.begin(), stored.end()), bad);
    }
    footage.ok = WriteBytesToFile(path, bytes);
    return footage;
}

} // namespace reelo::test
