/*
 * Walks an MPEG-1/2 stream's start codes from the beginning. It reads each sequence and group
 * header and stops at the first picture header seen after a sequence header.
 */
#include "tests/support/codec_mpeg2_headers.h"

namespace reelo::test {

bool ReadMpeg2HeadersToPicture(const std::vector<uint8_t>& data, Mpeg2StreamHeaders* headers,
                               const std::function<void(bool first)>& onSequence,
                               Mpeg2PictureParameters* picture, int* position)
{
    const int size = static_cast<int>(data.size());
    int code = 0;
    int at = Mpeg2FindStartCode(data.data(), size, 0, &code);
    // A negative code means no start code remains, so no qualifying picture was found.
    while (code >= 0) {
        // The search resumes just past the 4-byte start code. When a header reader succeeds, it
        // advances next past the header.
        int next = at + 4;
        if (code == kMpeg2SequenceHeaderCode) {
            if (Mpeg2ReadSequenceHeader(data.data(), size, &next, &headers->sequence, &headers->matrices) !=
                Mpeg2HeaderResult::Ok) {
                return false;
            }
            const bool first = !headers->haveSequence;
            headers->haveSequence = true;
            onSequence(first);
        } else if (code == kMpeg2GroupCode) {
            if (Mpeg2ReadGopHeader(data.data(), size, &next) != Mpeg2HeaderResult::Ok) {
                return false;
            }
        } else if (code == kMpeg2PictureCode && headers->haveSequence) {
            if (Mpeg2ReadPictureHeader(data.data(), size, &next, headers->sequence, picture,
                                       &headers->matrices) != Mpeg2HeaderResult::Ok) {
                return false;
            }
            *position = next;
            return true;
        }
        at = Mpeg2FindStartCode(data.data(), size, next, &code);
    }
    return false;
}

} // namespace reelo::test
