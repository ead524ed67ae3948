/*
 * Produces the frame payloads and audio packets that decoder and reader tests use as fixtures, all
 * deterministic for given arguments. MakeStored wraps a payload in the 40-byte stored frame
 * header, with a four-letter tag whose last letter marks key frames. The payload comes from one of
 * several sources: random bytes, the H.264 test encoder, libjpeg, or libavcodec through
 * EncodeVideo and EncoderSession. FillTestPatternYuv420 paints the default picture for the
 * encoders. MPEG-2 pictures are returned bare, with the coding type read from the picture header.
 * EncodeMp2Audio runs the same session with an audio encoder. Encoder failures give an empty
 * result rather than a partial one.
 */
#include "tests/support/frame_payloads.h"

#include "core/byte_order.h"
#include "decode/video_frame_header.h"
#include "tests/support/av_pointers.h"
#include "tests/support/encoded_streams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace reelo::test {
namespace {

// A small deterministic generator (xorshift), so that fixtures are the same on every run.
uint32_t NextRandom(uint32_t& state)
{
    // A state of zero stays zero under these shifts, so callers always start from a nonzero state.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The 40-byte stored frame header in front of payloadSize bytes.
std::vector<BYTE> MakeFrameHeader(int width, int height, const char letters[4], DWORD payloadSize,
                                  DWORD clrImportant = 0)
{
    // The struct only gathers the values; the bytes are written at fixed offsets below. Planes and
    // bit count are set by direct byte stores at offsets 12 and 14.
    VideoFrameHeader header{};
    header.biSize = kVideoFrameHeaderSize;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = static_cast<DWORD>(static_cast<BYTE>(letters[0])) |
                           (static_cast<DWORD>(static_cast<BYTE>(letters[1])) << 8) |
                           (static_cast<DWORD>(static_cast<BYTE>(letters[2])) << 16) |
                           (static_cast<DWORD>(static_cast<BYTE>(letters[3])) << 24);
    header.biSizeImage = payloadSize;
    header.biClrImportant = clrImportant;
    // Stored little-endian, field by field.
    std::vector<BYTE> bytes(kVideoFrameHeaderSize, 0);
    StoreUInt32LE(bytes.data(), header.biSize);
    StoreInt32LE(bytes.data() + 4, header.biWidth);
    StoreInt32LE(bytes.data() + 8, header.biHeight);
    bytes[12] = 1;
    bytes[14] = 24;
    StoreUInt32LE(bytes.data() + 16, header.biCompression);
    StoreUInt32LE(bytes.data() + 20, header.biSizeImage);
    StoreUInt32LE(bytes.data() + 36, header.biClrImportant);
    return bytes;
}

FramePayload MakeStored(int width, int height, const std::string& letters, bool key,
                        const std::vector<BYTE>& payload, DWORD clrImportant = 0)
{
    // Missing letters become '?'. A non-key frame ends in 'P'. A key frame ends in 'G' for "MJP",
    // 'I' for "JPE" and 'K' otherwise, so "264" gives "264K" or "264P" and "MJP" gives "MJPG".
    char tag[4] = {letters.size() > 0 ? letters[0] : '?', letters.size() > 1 ? letters[1] : '?',
                   letters.size() > 2 ? letters[2] : '?', 'P'};
    if (key) {
        tag[3] = letters == "MJP" ? 'G' : (letters == "JPE" ? 'I' : 'K');
    }
    FramePayload frame;
    frame.bytes = MakeFrameHeader(width, height, tag, static_cast<DWORD>(payload.size()), clrImportant);
    frame.bytes.insert(frame.bytes.end(), payload.begin(), payload.end());
    // The kind is read back from the finished bytes with the decoder's own tag reader, so it
    // matches what the decoder reports.
    frame.kind = ReadFrameCodecTag(frame.bytes.data(), nullptr, frame.bytes.size());
    frame.key = key;
    return frame;
}

// One libavcodec encoder with its context, frame and packet, and the packets it has given, in decode
// order.
struct EncoderSession {
    const AVCodec* encoder = nullptr;
    ContextPtr context;
    FramePtr frame;
    PacketPtr packet;
    std::vector<std::vector<BYTE>> packets;

    // Finds the encoder by name and allocates the rest; false when any of it is missing.
    bool Start(const char* name)
    {
        // Silences libavcodec's logging for every later call in the process, not just this
        // session.
        av_log_set_level(AV_LOG_QUIET);
        encoder = avcodec_find_encoder_by_name(name);
        if (encoder == nullptr) {
            return false;
        }
        context.reset(avcodec_alloc_context3(encoder));
        frame.reset(av_frame_alloc());
        packet.reset(av_packet_alloc());
        // With no encoder found, the context stays unallocated and false is returned.
        return context && frame && packet;
    }
    // Sends the frame and collects the packets it completes; false when the encoder refuses it.
    bool Send()
    {
        if (avcodec_send_frame(context.get(), frame.get()) < 0) {
            return false;
        }
        Collect();
        return true;
    }
    // Flushes the encoder and collects its last packets.
    void Drain()
    {
        // A null frame puts the encoder into draining mode, so it hands out any delayed packets.
        // The session cannot encode after this.
        avcodec_send_frame(context.get(), nullptr);
        Collect();
    }
    void Collect()
    {
        // avcodec_receive_packet returns nonzero once it needs more input or has ended, which
        // stops the loop. Each packet is copied, then unreferenced so the packet can be reused.
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            packets.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    }
};

// Encodes count pictures of the test pattern with a libavcodec video encoder; packets in decode
// order.
std::vector<std::vector<BYTE>> EncodeVideo(const char* encoderName, int count, int width, int height,
                                           int keyInterval, int bFrames,
                                           const FixturePicturePainter& painter = {})
{
    EncoderSession session;
    // A zero or negative count gives no packets.
    if (count <= 0 || !session.Start(encoderName)) {
        return {};
    }
    AVCodecContext* context = session.context.get();
    AVFrame* frame = session.frame.get();
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // The time base of 1001/30000 matches a frame rate of 30000/1001 (29.97 fps). pts then counts
    // frames.
    context->time_base = AVRational{1001, 30000};
    context->framerate = AVRational{30000, 1001};
    // With no key interval, the group size defaults to 10 and no picture is forced to be a key
    // frame.
    context->gop_size = keyInterval > 0 ? keyInterval : 10;
    context->max_b_frames = bFrames;
    // Recorders close every group of pictures: no B picture after a key frame refers to the
    // group before it, so that playback can start at any key frame. The encoder closes groups only
    // without scene-change detection.
    AVDictionary* encoderOptions = nullptr;
    if (bFrames > 0) {
        context->flags |= AV_CODEC_FLAG_CLOSED_GOP;
        av_dict_set(&encoderOptions, "sc_threshold", "1000000000", 0);
    }
    context->thread_count = 1;
    // For 320x240 the target is 460800 bit/s, with a one-second rate buffer of the same size and a
    // maximum rate of 921600.
    context->bit_rate = static_cast<int64_t>(width) * height * 6;
    context->rc_buffer_size = static_cast<int>(context->bit_rate);
    context->rc_max_rate = context->bit_rate * 2;
    const int opened = avcodec_open2(context, session.encoder, &encoderOptions);
    av_dict_free(&encoderOptions);
    if (opened < 0) {
        return {};
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, 0) < 0) {
        return {};
    }
    for (int index = 0; index < count; ++index) {
        if (av_frame_make_writable(frame) < 0) {
            return {};
        }
        if (painter) {
            painter(index, frame->data[0], frame->linesize[0], frame->data[1], frame->data[2],
                    frame->linesize[1]);
        } else {
            FillTestPatternYuv420(frame->data[0], frame->linesize[0], frame->data[1], frame->data[2],
                                  frame->linesize[1], width, height, index);
        }
        frame->pts = index;
        frame->pict_type =
            (keyInterval > 0 && index % keyInterval == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (!session.Send()) {
            return {};
        }
    }
    session.Drain();
    // The caller compares the packet count with count, which holds one packet per picture.
    return std::move(session.packets);
}

} // namespace

void FillTestPatternYuv420(BYTE* y, int yStride, BYTE* u, BYTE* v, int uvStride, int width, int height,
                           int index)
{
    // Diagonal bands and a bright square that travels across the picture.
    const int squareSize = std::max(8, height / 6);
    // The square's side is a sixth of the height but at least 8. It moves 4 pixels right and 2
    // down per index, wrapping around. For 320x240 and index 10 it is 40 pixels square at (40,
    // 20).
    const int squareX = (index * 4) % std::max(1, width - squareSize);
    const int squareY = (index * 2) % std::max(1, height - squareSize);
    for (int row = 0; row < height; ++row) {
        BYTE* line = y + static_cast<ptrdiff_t>(row) * yStride;
        for (int x = 0; x < width; ++x) {
            const bool inSquare =
                x >= squareX && x < squareX + squareSize && row >= squareY && row < squareY + squareSize;
            // Luma bands are 8 pixels wide along the diagonal and shift 3 pixels per index. They
            // take values 40 to 180 in steps of 20; the square is 235.
            line[x] = inSquare ? 235 : static_cast<BYTE>(40 + ((x + row + index * 3) / 8 % 8) * 20);
        }
    }
    for (int row = 0; row < height / 2; ++row) {
        BYTE* uLine = u + static_cast<ptrdiff_t>(row) * uvStride;
        BYTE* vLine = v + static_cast<ptrdiff_t>(row) * uvStride;
        for (int x = 0; x < width / 2; ++x) {
            // C++ remainders keep the dividend's sign, so the offset can run from -63 to 63. The
            // chroma values therefore lie between 33 and 223. For x 0 and index 5, U is 91.
            uLine[x] = static_cast<BYTE>(128 + ((x * 2 - index) % 64) - 32);
            vLine[x] = static_cast<BYTE>(128 + ((row * 2 + index) % 64) - 32);
        }
    }
}

bool HasLibavcodecEncoder(const char* name)
{
    return avcodec_find_encoder_by_name(name) != nullptr;
}

std::vector<FramePayload> MakeOpaqueStoredFrames(int count, int width, int height,
                                                 const std::string& codecLetters, size_t payloadSize,
                                                 int keyInterval, uint32_t seed)
{
    std::vector<FramePayload> frames;
    // A zero seed is replaced by a fixed nonzero state. A nonzero seed times an odd multiplier
    // stays nonzero modulo 2^32, so xorshift never starts from zero.
    uint32_t state = seed != 0 ? seed * 2654435761u : 0x9E3779B9u;
    for (int i = 0; i < count; ++i) {
        // Each payload is 0 to 15 bytes longer than payloadSize, so frame sizes differ.
        const size_t size = payloadSize + NextRandom(state) % 16;
        std::vector<BYTE> payload(size);
        for (BYTE& b : payload) {
            b = static_cast<BYTE>(NextRandom(state) >> 11);
        }
        // An interval of 0 or 1 makes every frame a key frame. With 3, frames 0, 3, 6 are key
        // frames.
        const bool key = keyInterval <= 1 || i % keyInterval == 0;
        frames.push_back(MakeStored(width, height, codecLetters, key, payload));
    }
    return frames;
}

std::vector<FramePayload> MakeH264StoredFrames(int count, int width, int height, int keyInterval,
                                               const FixturePicturePainter& painter)
{
    std::vector<FramePayload> frames;
    TestEncoding encoding;
    encoding.keyInterval = keyInterval;
    encoding.painter = painter;
    const std::vector<EncodedPicture> pictures =
        EncodeTestSequence(TestCodec::H264, width, height, count, encoding);
    // Any shortfall from the encoder gives an empty list rather than a partial one.
    if (static_cast<int>(pictures.size()) != count) {
        return frames;
    }
    for (const EncodedPicture& picture : pictures) {
        frames.push_back(MakeStored(width, height, "264", picture.key,
                                    std::vector<BYTE>(picture.data.begin(), picture.data.end())));
    }
    return frames;
}

std::vector<BYTE> EncodeJpegPicture(int width, int height, int index, int quality,
                                    const FixturePicturePainter& painter)
{
    // The test pattern's planes, turned to RGB rows for the compressor.
    std::vector<BYTE> yPlane(static_cast<size_t>(width) * height);
    // The chroma planes use a stride of width/2 + 1 and one extra row. This covers the indexes
    // row/2 and x/2 below when the width or height is odd.
    std::vector<BYTE> uPlane(static_cast<size_t>(width / 2 + 1) * (height / 2 + 1));
    std::vector<BYTE> vPlane(uPlane.size());
    if (painter) {
        painter(index, yPlane.data(), width, uPlane.data(), vPlane.data(), width / 2 + 1);
    } else {
        FillTestPatternYuv420(yPlane.data(), width, uPlane.data(), vPlane.data(), width / 2 + 1, width,
                              height, index);
    }
    std::vector<BYTE> rgb(static_cast<size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            const double luma = yPlane[static_cast<size_t>(row) * width + x];
            const size_t c = static_cast<size_t>(row / 2) * (width / 2 + 1) + x / 2;
            const double cb = uPlane[c] - 128.0;
            const double cr = vPlane[c] - 128.0;
            auto clip = [](double value) { return static_cast<BYTE>(std::clamp(value, 0.0, 255.0)); };
            BYTE* pixel = &rgb[(static_cast<size_t>(row) * width + x) * 3];
            // The usual full-range YCbCr-to-RGB conversion used by JFIF, clamped to 0..255.
            pixel[0] = clip(luma + 1.402 * cr);
            pixel[1] = clip(luma - 0.344 * cb - 0.714 * cr);
            pixel[2] = clip(luma + 1.772 * cb);
        }
    }
    jpeg_compress_struct compressor{};
    jpeg_error_mgr errors{};
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer with malloc. It is copied out before the
    // compressor is destroyed and freed afterwards.
    jpeg_mem_dest(&compressor, &buffer, &size);
    compressor.image_width = static_cast<JDIMENSION>(width);
    compressor.image_height = static_cast<JDIMENSION>(height);
    compressor.input_components = 3;
    compressor.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compressor);
    jpeg_set_quality(&compressor, quality, TRUE);
    jpeg_start_compress(&compressor, TRUE);
    while (compressor.next_scanline < compressor.image_height) {
        JSAMPROW row = &rgb[static_cast<size_t>(compressor.next_scanline) * width * 3];
        jpeg_write_scanlines(&compressor, &row, 1);
    }
    jpeg_finish_compress(&compressor);
    std::vector<BYTE> out(buffer, buffer + size);
    jpeg_destroy_compress(&compressor);
    std::free(buffer);
    return out;
}

std::vector<FramePayload> MakeJpegStoredFrames(int count, int width, int height, int quality,
                                               const FixturePicturePainter& painter)
{
    std::vector<FramePayload> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(
            MakeStored(width, height, "JPE", true, EncodeJpegPicture(width, height, i, quality, painter), 1));
    }
    return frames;
}

std::vector<FramePayload> MakeMpeg4StoredFrames(int count, int width, int height, int keyInterval,
                                                const FixturePicturePainter& painter)
{
    std::vector<FramePayload> frames;
    const std::vector<std::vector<BYTE>> packets =
        EncodeVideo("mpeg4", count, width, height, keyInterval, 0, painter);
    if (static_cast<int>(packets.size()) != count) {
        return frames;
    }
    for (const std::vector<BYTE>& packet : packets) {
        // The key flag comes from the decoder's own MPEG-4 frame-kind reader rather than from the
        // encoder's picture type.
        const bool key = GetMpeg4FrameKind(packet.data(), static_cast<int>(packet.size())) == kFrameKindKey;
        frames.push_back(MakeStored(width, height, "MP4", key, packet));
    }
    return frames;
}

long FindPictureStartCode(const std::vector<BYTE>& bytes)
{
    // Returns the offset of the first 00 00 01 00 sequence, the MPEG picture start code, or -1
    // when there is none.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

int FrameKindOfCodingType(int codingType)
{
    // Only the low two bits count. In MPEG-2, coding types 1, 2 and 3 are I, P and B pictures;
    // every other value maps to 0.
    switch (codingType & 3) {
    case 1:
        return 5;
    case 2:
        return 2;
    case 3:
        return 3;
    default:
        return 0;
    }
}

std::vector<MpegPicture> EncodeMpeg2Pictures(int count, int width, int height, int keyInterval, int bFrames)
{
    std::vector<MpegPicture> pictures;
    const std::vector<std::vector<BYTE>> packets =
        EncodeVideo("mpeg2video", count, width, height, keyInterval, bFrames);
    if (static_cast<int>(packets.size()) != count) {
        return pictures;
    }
    for (const std::vector<BYTE>& packet : packets) {
        MpegPicture picture;
        picture.data = packet;
        const long start = FindPictureStartCode(packet);
        if (start >= 0 && static_cast<size_t>(start) + 5 < packet.size()) {
            // After the four-byte start code come ten bits of temporal reference and then three
            // bits of coding type. These occupy bits 5..3 of the sixth byte. A picture without a
            // start code keeps MpegPicture's default codingType.
            picture.codingType = (packet[static_cast<size_t>(start) + 5] >> 3) & 7;
        }
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

std::vector<BYTE> MakeOpaqueMpegPicture(int codingType, size_t size, uint32_t seed)
{
    // Sizes below 8 are raised to 8, the length of the fixed picture header written here.
    size = std::max<size_t>(size, 8);
    std::vector<BYTE> picture = {
        0x00, 0x00, 0x01, 0x00, 0x00, static_cast<BYTE>((codingType & 7) << 3 | 0x07), 0xFF, 0xF8};
    // As in MakeOpaqueStoredFrames, a zero seed is swapped for a fixed nonzero state so that
    // xorshift does not stay at zero.
    uint32_t state = seed != 0 ? seed * 2246822519u : 0x85EBCA6Bu;
    while (picture.size() < size) {
        // Never zero, so that no start code forms inside the picture.
        picture.push_back(static_cast<BYTE>(1 + NextRandom(state) % 255));
    }
    return picture;
}

std::vector<std::vector<BYTE>> EncodeMp2Audio(int sampleRate, int channels, int frameCount)
{
    EncoderSession session;
    if (frameCount <= 0 || !session.Start("mp2")) {
        return {};
    }
    AVCodecContext* context = session.context.get();
    AVFrame* frame = session.frame.get();
    context->sample_rate = sampleRate;
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&context->ch_layout, channels);
    context->bit_rate = 64000 * channels;
    if (avcodec_open2(context, session.encoder, nullptr) < 0) {
        return {};
    }
    frame->format = AV_SAMPLE_FMT_S16;
    // The encoder sets frame_size when it is opened, so the frame is sized only after
    // avcodec_open2 succeeds.
    frame->nb_samples = context->frame_size;
    frame->sample_rate = sampleRate;
    if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 ||
        av_frame_get_buffer(frame, 0) < 0) {
        return {};
    }
    int64_t sample = 0;
    for (int f = 0; f < frameCount; ++f) {
        if (av_frame_make_writable(frame) < 0) {
            return {};
        }
        int16_t* samples = reinterpret_cast<int16_t*>(frame->data[0]);
        // A 440 Hz sine at amplitude 8000 is written as interleaved signed 16-bit samples, the
        // same on each channel. The phase continues across frames through sample.
        for (int i = 0; i < frame->nb_samples; ++i, ++sample) {
            const double tone =
                std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(sample) / sampleRate);
            for (int c = 0; c < channels; ++c) {
                samples[i * channels + c] = static_cast<int16_t>(tone * 8000.0);
            }
        }
        // By now sample has advanced past this frame, so subtracting nb_samples gives the frame's
        // first sample. With 1152-sample frames, the second frame's pts is 1152.
        frame->pts = sample - frame->nb_samples;
        if (!session.Send()) {
            return {};
        }
    }
    session.Drain();
    return std::move(session.packets);
}

} // namespace reelo::test
