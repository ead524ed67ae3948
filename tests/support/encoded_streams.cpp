/*
 * Produces coded test sequences and reference decodes with libavcodec. EncodeTestSequence opens
 * the encoder that FindEncoder picks and sets codec-specific private options. It paints each
 * picture with FillPattern or the caller's painter, and gathers packets through CollectPackets
 * after every send and after a final flush. The decode helpers send EncodedPicture data through a
 * libavcodec decoder and convert each output frame with ReferenceToYv12 into the 8-bit YV12 layout
 * that tests compare against. MakeStoredFrame builds the 40-byte header followed by the payload.
 * Several functions set libavcodec's process-wide log level to quiet.
 */
#include "tests/support/encoded_streams.h"

#include "tests/support/av_pointers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// Defined under AddressSanitizer, detected through GCC's __SANITIZE_ADDRESS__ or Clang's
// __has_feature. It enables the LeakSanitizer interface used around avcodec_open2.
#define REELO_LSAN_AVAILABLE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REELO_LSAN_AVAILABLE 1
#endif
#endif
#if defined(REELO_LSAN_AVAILABLE)
#include <sanitizer/lsan_interface.h>
#endif

namespace reelo::test {
namespace {

// Maps to the decoder id. A value outside the enum gives AV_CODEC_ID_NONE, and
// DecodeEachWithLibavcodec then finds no decoder and emits nothing.
AVCodecID CodecId(TestCodec codec)
{
    switch (codec) {
    case TestCodec::H264:
        return AV_CODEC_ID_H264;
    case TestCodec::Hevc:
        return AV_CODEC_ID_HEVC;
    case TestCodec::H263:
        return AV_CODEC_ID_H263;
    }
    return AV_CODEC_ID_NONE;
}

// Looks encoders up by name, so H.264 and HEVC need a libavcodec built with libx264 or libx265. A
// null result makes EncodeTestSequence return empty.
const AVCodec* FindEncoder(TestCodec codec)
{
    switch (codec) {
    case TestCodec::H264:
        return avcodec_find_encoder_by_name("libx264");
    case TestCodec::Hevc:
        return avcodec_find_encoder_by_name("libx265");
    case TestCodec::H263:
        return avcodec_find_encoder_by_name("h263");
    }
    return nullptr;
}

// A pattern that moves with the picture number, so that every picture differs from the last. For
// samples of more than 8 bits the 8-bit pattern fills the top bits and the bits below vary too.
void FillPattern(AVFrame* frame, int index)
{
    // The descriptor is used without a null check, so frame->format must be a known pixel format.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const int depth = descriptor->comp[0].depth;
    // For depth 10, value8 = 300 keeps 300 & 0xFF = 44, shifted to 176, and low = 7 adds 7 & 3 =
    // 3, giving 179. For 8 bits the value is truncated to its low byte.
    auto put = [depth](uint8_t* row, int x, int value8, int low) {
        if (depth <= 8) {
            row[x] = static_cast<uint8_t>(value8);
        } else {
            reinterpret_cast<uint16_t*>(row)[x] =
                static_cast<uint16_t>(((value8 & 0xFF) << (depth - 8)) | (low & ((1 << (depth - 8)) - 1)));
        }
    };
    for (int y = 0; y < frame->height; ++y) {
        uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < frame->width; ++x) {
            // For x = 0, y = 0 and index 1: (3 ^ 1) * 2 = 4, and the 16x16 checker term is 0, so
            // the sample is 4.
            put(row, x, ((x + 3 * index) ^ (y + index)) * 2 + ((x / 16 + y / 16) & 1) * 40, x + y + index);
        }
    }
    // The 8-bit 4:2:0 planes as they always were: width / 2 x height / 2.
    const bool plain = frame->format == AV_PIX_FMT_YUV420P;
    const int chromaWidth =
        plain ? frame->width / 2 : AV_CEIL_RSHIFT(frame->width, descriptor->log2_chroma_w);
    const int chromaHeight =
        plain ? frame->height / 2 : AV_CEIL_RSHIFT(frame->height, descriptor->log2_chroma_h);
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < chromaHeight; ++y) {
            uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
            for (int x = 0; x < chromaWidth; ++x) {
                // % can be negative here: for U with x = 0 and index 5, the value is 128 + (-5) =
                // 123.
                put(row, x, 128 + (plane == 1 ? x - index : y + index) % 64, x * 3 + y);
            }
        }
    }
}

void CollectPackets(AVCodecContext* context, AVPacket* packet, std::vector<EncodedPicture>& out)
{
    // Reads until the encoder has nothing more (EAGAIN or end of stream). The packet is
    // unreferenced after each copy so that it can be reused.
    while (avcodec_receive_packet(context, packet) == 0) {
        EncodedPicture picture;
        picture.data.assign(packet->data, packet->data + packet->size);
        picture.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        // The encoder carries the frame pts (the picture number) over to the packet, which gives
        // the display index even when B pictures reorder the output.
        picture.displayIndex = packet->pts != AV_NOPTS_VALUE ? static_cast<int>(packet->pts) : -1;
        out.push_back(std::move(picture));
        av_packet_unref(packet);
    }
}

} // namespace

std::string CodecTagLetters(TestCodec codec)
{
    switch (codec) {
    case TestCodec::H264:
        return "264";
    case TestCodec::Hevc:
        return "265";
    case TestCodec::H263:
        return "263";
    }
    // Returned only for a value outside the enum.
    return "???";
}

std::vector<EncodedPicture> EncodeTestSequence(TestCodec codec, int width, int height, int count,
                                               int keyInterval, const char* preset)
{
    // The other TestEncoding fields keep their defaults: no B pictures, no profile, 8-bit 4:2:0,
    // no painter.
    TestEncoding encoding;
    encoding.keyInterval = keyInterval;
    encoding.preset = preset;
    return EncodeTestSequence(codec, width, height, count, encoding);
}

std::vector<EncodedPicture> EncodeTestSequence(TestCodec codec, int width, int height, int count,
                                               const TestEncoding& encoding)
{
    av_log_set_level(AV_LOG_QUIET);
    std::vector<EncodedPicture> out;
    const AVCodec* encoder = FindEncoder(codec);
    if (encoder == nullptr) {
        return out;
    }
    ContextPtr context(avcodec_alloc_context3(encoder));
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!context || !frame || !packet) {
        return out;
    }
    const int keyInterval = encoding.keyInterval;
    const bool bPictures = encoding.bFrames > 0;
    context->width = width;
    context->height = height;
    context->pix_fmt = encoding.pixelFormat;
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    context->gop_size = keyInterval;
    context->max_b_frames = encoding.bFrames;
    context->thread_count = 1;
    // Scales with the picture area; 176x144 gives 101376.
    context->bit_rate = static_cast<int64_t>(width) * height * 4;
    // H.263 gets no private options, only the generic context settings above.
    if (codec == TestCodec::H264) {
        av_opt_set(context->priv_data, "preset", encoding.preset, 0);
        if (encoding.profile != nullptr) {
            av_opt_set(context->priv_data, "profile", encoding.profile, 0);
        }
        if (!bPictures) {
            av_opt_set(context->priv_data, "tune", "zerolatency", 0);
        } else {
            // A fixed pattern of B pictures, key pictures exactly every keyInterval, closed groups.
            const std::string params =
                "bframes=" + std::to_string(encoding.bFrames) +
                ":b-pyramid=" + (encoding.bPyramid ? "normal" : "none") +
                ":b-adapt=0:scenecut=0:open-gop=0:keyint=" + std::to_string(keyInterval) +
                ":min-keyint=" + std::to_string(keyInterval);
            av_opt_set(context->priv_data, "x264-params", params.c_str(), 0);
        }
    } else if (codec == TestCodec::Hevc) {
        av_opt_set(context->priv_data, "preset", encoding.preset, 0);
        // repeat-headers=1 puts the parameter sets in front of each key picture, so key pictures
        // decode on their own.
        std::string params = "log-level=none:pools=none:frame-threads=1:repeat-headers=1:keyint=" +
                             std::to_string(keyInterval) + ":min-keyint=" + std::to_string(keyInterval) +
                             ":scenecut=0:open-gop=0";
        if (!bPictures) {
            av_opt_set(context->priv_data, "tune", "zerolatency", 0);
            params += ":bframes=0";
        } else {
            params += ":bframes=" + std::to_string(encoding.bFrames) +
                      ":b-pyramid=" + (encoding.bPyramid ? "1" : "0") + ":b-adapt=0";
        }
        av_opt_set(context->priv_data, "x265-params", params.c_str(), 0);
    }
    {
#if defined(REELO_LSAN_AVAILABLE)
        // libx265 keeps a few blocks of its encoder set-up after the encoder is closed; they are
        // its own, so the leak checker of the sanitizer build is told to ignore them.
        __lsan::ScopedDisabler ignoreEncoderSetUp;
#endif
        if (avcodec_open2(context.get(), encoder, nullptr) < 0) {
            return out;
        }
    }
    frame->format = encoding.pixelFormat;
    frame->width = width;
    frame->height = height;
    // Allocates buffers in the encoder's layout; alignment 0 lets libavutil choose it.
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return out;
    }
    for (int index = 0; index < count; ++index) {
        // The encoder may still hold a reference to the buffer sent last. av_frame_make_writable
        // gives a private buffer before painting over it.
        if (av_frame_make_writable(frame.get()) < 0) {
            return {};
        }
        // The painter is used only for 8-bit 4:2:0; for other layouts FillPattern runs even when a
        // painter is set. One stride is passed for both U and V.
        if (encoding.painter && encoding.pixelFormat == AV_PIX_FMT_YUV420P) {
            encoding.painter(index, frame->data[0], frame->linesize[0], frame->data[1], frame->data[2],
                             frame->linesize[1]);
        } else {
            FillPattern(frame.get(), index);
        }
        frame->pts = index;
        // With keyInterval 10, pictures 0, 10 and 20 are forced to I; AV_PICTURE_TYPE_NONE leaves
        // the choice to the encoder.
        frame->pict_type = index % keyInterval == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(context.get(), frame.get()) < 0) {
            // A failure here returns empty and drops any packets collected so far.
            return {};
        }
        CollectPackets(context.get(), packet.get(), out);
    }
    // The flush lets the encoder emit pictures it delayed, such as those held for B-picture
    // reordering.
    avcodec_send_frame(context.get(), nullptr);
    CollectPackets(context.get(), packet.get(), out);
    return out;
}

Yv12Picture ReferenceToYv12(const AVFrame* frame)
{
    Yv12Picture picture;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    // Rejects RGB, palette and packed multi-component layouts, so only planar YUV and
    // single-component gray get through.
    if (descriptor == nullptr || (descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0 ||
        ((descriptor->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 && descriptor->nb_components > 1)) {
        return picture;
    }
    const int depth = descriptor->comp[0].depth;
    const bool gray = descriptor->nb_components == 1;
    auto sample = [&](int plane, int x, int y) -> int {
        const uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
        const int value = depth <= 8 ? row[x] : reinterpret_cast<const uint16_t*>(row)[x];
        // Keeps the top 8 bits, so a 10-bit sample of 1023 becomes 255; for 8-bit samples the
        // shift is 0.
        return value >> (depth - 8);
    };
    picture.width = frame->width;
    picture.height = frame->height;
    const int chromaWidth = frame->width / 2;
    const int chromaHeight = frame->height / 2;
    // Reserves for even sizes. With odd sizes, chroma uses width / 2 and height / 2 rounded down.
    picture.pixels.reserve(static_cast<size_t>(frame->width) * frame->height * 3 / 2);
    for (int y = 0; y < frame->height; ++y) {
        for (int x = 0; x < frame->width; ++x) {
            picture.pixels.push_back(static_cast<uint8_t>(sample(0, x, y)));
        }
    }
    const int shiftX = descriptor->log2_chroma_w;
    const int shiftY = descriptor->log2_chroma_h;
    // V is written before U, as the YV12 order requires.
    for (int plane : {2, 1}) {
        for (int y = 0; y < chromaHeight; ++y) {
            for (int x = 0; x < chromaWidth; ++x) {
                if (gray) {
                    picture.pixels.push_back(128);
                    continue;
                }
                // The source chroma samples under luma rows 2y, 2y + 1 and columns 2x, 2x + 1.
                int sum = 0;
                int n = 0;
                // The step is 2 along a subsampled axis and 1 along a full one. 4:2:0 reads one
                // sample, 4:2:2 reads rows 2y and 2y + 1 in chroma column x, and 4:4:4 reads four.
                for (int ly = 2 * y; ly < 2 * y + 2; ly += 1 << std::min(shiftY, 1)) {
                    for (int lx = 2 * x; lx < 2 * x + 2; lx += 1 << std::min(shiftX, 1)) {
                        sum += sample(plane, lx >> shiftX, ly >> shiftY);
                        ++n;
                    }
                }
                // Rounded mean: 4:2:2 samples 100 and 103 give (203 + 1) / 2 = 102.
                picture.pixels.push_back(static_cast<uint8_t>((sum + n / 2) / n));
            }
        }
    }
    return picture;
}

namespace {

// Decodes the pictures (one packet each) with libavcodec's decoder of codec, one thread; every frame
// that comes out goes to take with the index of the picture whose packet brought it, and with drain
// the frames held back come out at the end with index pictures.size(). Nothing when the decoder
// cannot be had.
void DecodeEachWithLibavcodec(TestCodec codec, const std::vector<EncodedPicture>& pictures, bool drain,
                              const std::function<void(size_t, const AVFrame*)>& take)
{
    const AVCodec* decoder = avcodec_find_decoder(CodecId(codec));
    // A missing decoder leaves the context null, and the check below returns without calling take.
    ContextPtr context(decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr);
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!context || !frame || !packet) {
        return;
    }
    context->thread_count = 1;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) {
        return;
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
        // The packet borrows the caller's bytes without copying or padding them.
        packet->data = const_cast<uint8_t*>(pictures[i].data.data());
        packet->size = static_cast<int>(pictures[i].data.size());
        // A refused packet is skipped, so no frame is reported with that picture's index.
        if (avcodec_send_packet(context.get(), packet.get()) < 0) {
            continue;
        }
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            take(i, frame.get());
        }
    }
    packet->data = nullptr;
    packet->size = 0;
    if (drain) {
        avcodec_send_packet(context.get(), nullptr);
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            take(pictures.size(), frame.get());
        }
    }
}

} // namespace

std::vector<std::optional<Yv12Picture>> DecodeWithLibavcodec(TestCodec codec,
                                                             const std::vector<EncodedPicture>& pictures)
{
    std::vector<std::optional<Yv12Picture>> out(pictures.size());
    DecodeEachWithLibavcodec(codec, pictures, false,
                             [&out](size_t i, const AVFrame* frame) { out[i] = ReferenceToYv12(frame); });
    return out;
}

std::vector<Yv12Picture> DecodeDisplayOrderWithLibavcodec(TestCodec codec,
                                                          const std::vector<EncodedPicture>& pictures)
{
    std::vector<Yv12Picture> out;
    DecodeEachWithLibavcodec(codec, pictures, true,
                             [&out](size_t, const AVFrame* frame) { out.push_back(ReferenceToYv12(frame)); });
    return out;
}

std::vector<Yv12Picture> DecodeBitExactWithLibavcodec(int codecId,
                                                      const std::vector<EncodedPicture>& pictures)
{
    av_log_set_level(AV_LOG_QUIET);
    std::vector<Yv12Picture> out;
    const AVCodec* decoder = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    if (decoder == nullptr) {
        return out;
    }
    ContextPtr context(avcodec_alloc_context3(decoder));
    context->thread_count = 1;
    context->flags |= AV_CODEC_FLAG_BITEXACT;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) {
        return out;
    }
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    auto drain = [&]() {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            out.push_back(ReferenceToYv12(frame.get()));
            av_frame_unref(frame.get());
        }
    };
    // Same feeding as DecodeMpeg2ByCodingOrder: each picture is padded, a refused packet is
    // skipped, and its frames are drained after each send. Output is appended in decoder order
    // without any pts mapping.
    for (const EncodedPicture& picture : pictures) {
        std::vector<uint8_t> padded(picture.data);
        padded.resize(picture.data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = static_cast<int>(picture.data.size());
        if (avcodec_send_packet(context.get(), packet.get()) == 0) {
            drain();
        }
    }
    avcodec_send_packet(context.get(), nullptr);
    drain();
    return out;
}

std::vector<uint8_t> MakeStoredFrame(const std::string& tag, int width, int height,
                                     const std::vector<uint8_t>& payload)
{
    // The whole buffer starts zeroed, so any header field that is not written stays 0.
    std::vector<uint8_t> frame(40 + payload.size(), 0);
    // Writes value little-endian, least significant byte first: 40 becomes 28 00 00 00.
    auto put32 = [&frame](size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            frame[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    put32(0, 40);
    put32(4, static_cast<uint32_t>(width));
    put32(8, static_cast<uint32_t>(height));
    // In the BITMAPINFOHEADER layout these are biPlanes = 1 and biBitCount = 12, each the low byte
    // of a 16-bit field.
    frame[12] = 1;
    frame[14] = 12;
    // Takes at most four letters; "264" leaves byte 19 zero.
    for (size_t i = 0; i < 4 && i < tag.size(); ++i) {
        frame[16 + i] = static_cast<uint8_t>(tag[i]);
    }
    put32(20, static_cast<uint32_t>(payload.size()));
    if (!payload.empty()) {
        std::memcpy(frame.data() + 40, payload.data(), payload.size());
    }
    return frame;
}

} // namespace reelo::test
