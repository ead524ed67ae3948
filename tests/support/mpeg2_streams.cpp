/*
 * Builds MPEG-1 and MPEG-2 test material around libavcodec. EncodeMpeg2Sequence hands the shared
 * test encoder two callbacks: one sets the codec options that Mpeg2TestEncoding asks for, and one
 * copies the moving YV12 pattern into each frame. DecodeMpeg2WithLibavcodec gives the bit-exact
 * reference pictures to compare against. WrapMpeg2ProgramStream packs an elementary stream into
 * program-stream packets. Mpeg2StoreToYv12 turns a decoder's frame store into the same YV12 form,
 * so the two decodes can be compared directly.
 */
#include "tests/support/mpeg2_streams.h"

#include "tests/support/av_pointers.h"
#include "tests/support/mpeg4_streams.h"

#include "codecs/mpeg2/mpeg2_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace reelo::test {

std::vector<EncodedPicture> EncodeMpeg2Sequence(int width, int height, int count,
                                                const Mpeg2TestEncoding& encoding)
{
    // The settings come straight from the encoding description; only the options with no field in
    // TestEncoderSettings are set in the configure callback below.
    const TestEncoderSettings settings = {encoding.encoder, encoding.pixelFormat, encoding.keyInterval,
                                          encoding.bFrames, encoding.quantiser,   true};
    // Runs on each new codec context before it opens, so the private options (intra_vlc,
    // non_linear_quant, alternate_scan) land on the mpeg1video or mpeg2video encoder's own option
    // set.
    auto configure = [&encoding](AVCodecContext* context) {
        context->intra_dc_precision = encoding.intraDcPrecision;
        if (encoding.interlaced) {
            context->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        }
        av_opt_set_int(context->priv_data, "intra_vlc", encoding.intraVlc ? 1 : 0, 0);
        av_opt_set_int(context->priv_data, "non_linear_quant", encoding.nonLinearQuant ? 1 : 0, 0);
        if (encoding.nonLinearQuant) {
            context->qmax = 28; // the encoder's limit for the non-linear scale
        }
        av_opt_set_int(context->priv_data, "alternate_scan", encoding.alternateScan ? 1 : 0, 0);
    };
    // The pattern's YV12 picture; 4:2:2 chroma repeats each chroma row.
    const int chromaRows = encoding.pixelFormat == AV_PIX_FMT_YUV420P ? 2 : 1;
    // The source is YV12, so V comes before U after the luma plane. For 4:2:0, chromaRows is 2 and
    // each frame chroma row takes source row row. For 4:2:2 it is 1 and row takes source row
    // row/2, so for example rows 4 and 5 both copy source row 2.
    auto fill = [&](AVFrame* frame, int index) {
        const Yv12Picture source = Mpeg4SourcePicture(width, height, index, encoding.motion);
        const uint8_t* y = source.pixels.data();
        const uint8_t* v = y + width * height;
        const uint8_t* u = v + (width / 2) * (height / 2);
        for (int row = 0; row < height; ++row) {
            std::memcpy(frame->data[0] + row * frame->linesize[0], y + row * width, width);
        }
        for (int row = 0; row < height / chromaRows; ++row) {
            std::memcpy(frame->data[1] + row * frame->linesize[1], u + (row * chromaRows / 2) * (width / 2),
                        width / 2);
            std::memcpy(frame->data[2] + row * frame->linesize[2], v + (row * chromaRows / 2) * (width / 2),
                        width / 2);
        }
    };
    return EncodeTestPictures(settings, width, height, count, configure, fill);
}

// Only forwards to the shared bit-exact decoder with the MPEG-2 codec id, which the header says
// also takes MPEG-1 streams.
std::vector<Yv12Picture> DecodeMpeg2WithLibavcodec(const std::vector<EncodedPicture>& pictures)
{
    return DecodeBitExactWithLibavcodec(AV_CODEC_ID_MPEG2VIDEO, pictures);
}

// Cuts the video into packets of at most packetSize bytes; for example, 5000 bytes at 2048 give
// payloads of 2048, 2048 and 904. packetSize must be positive, since at zero the loop never
// advances.
std::vector<uint8_t> WrapMpeg2ProgramStream(const std::vector<uint8_t>& video, int packetSize)
{
    std::vector<uint8_t> out;
    for (size_t at = 0; at < video.size(); at += static_cast<size_t>(packetSize)) {
        const size_t payload = std::min(video.size() - at, static_cast<size_t>(packetSize));
        // The same fixed pack header goes before every packet.
        const uint8_t pack[] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                                0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
        out.insert(out.end(), pack, pack + sizeof(pack));
        // The PES length counts the eight header bytes that follow the length field, plus the
        // payload; a 2048-byte payload gives 2056, written high byte first.
        const size_t length = 3 + 5 + payload;
        const uint8_t header[] = {0x00,
                                  0x00,
                                  0x01,
                                  0xE0,
                                  static_cast<uint8_t>(length >> 8),
                                  static_cast<uint8_t>(length),
                                  0x81,
                                  0x80,
                                  0x05,
                                  0x21,
                                  0x00,
                                  0x01,
                                  0x00,
                                  0x01};
        out.insert(out.end(), header, header + sizeof(header));
        out.insert(out.end(), video.begin() + static_cast<std::ptrdiff_t>(at),
                   video.begin() + static_cast<std::ptrdiff_t>(at + payload));
    }
    return out;
}

// The frame only borrows the store's planes, using the store's luma and chroma widths as strides.
// ReferenceToYv12 then reads them at width x height.
Yv12Picture Mpeg2StoreToYv12(const Mpeg2FrameStore& store, int width, int height, int chromaFormat)
{
    FramePtr frame(av_frame_alloc());
    // Chroma format 1 maps to 4:2:0, 2 to 4:2:2, and any other value to 4:4:4.
    frame->format = chromaFormat == 1 ? AV_PIX_FMT_YUV420P
                                      : (chromaFormat == 2 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV444P);
    frame->width = width;
    frame->height = height;
    frame->data[0] = const_cast<uint8_t*>(store.y.data());
    frame->data[1] = const_cast<uint8_t*>(store.cb.data());
    frame->data[2] = const_cast<uint8_t*>(store.cr.data());
    frame->linesize[0] = store.lumaWidth;
    frame->linesize[1] = store.chromaWidth;
    frame->linesize[2] = store.chromaWidth;
    Yv12Picture picture = ReferenceToYv12(frame.get());
    // The borrowed plane pointers are cleared before the frame is freed at the end of scope.
    for (uint8_t*& plane : frame->data) {
        plane = nullptr;
    }
    return picture;
}

} // namespace reelo::test
