/*
 * Builds MPEG-4 Part 2 test material with libavcodec. It fills YUV 4:2:0 frames with a moving
 * pattern and encodes them into EncodedPicture packets, optionally cutting out units that start
 * with 00 00 01 B5. It can wrap those packets in a container whose extradata is every byte before
 * the first VOP start code, and it compares two decoded pictures by largest difference, share of
 * equal samples and PSNR. EncodeMpeg4Sequence turns its settings into configure, fill and
 * transform callbacks for EncodeTestPictures. WriteDcOnlyVop builds a VOP by hand as a string of
 * '0' and '1' characters and packs it into bytes at the end.
 */
#include "tests/support/mpeg4_streams.h"

#include "tests/support/av_pointers.h"

#include "codecs/bits/bit_cursor.h"
#include "codecs/mpeg4/vol_header_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace reelo::test {
namespace {

// A smooth pattern with a bright square, both moving, so that motion search finds real vectors.
int PatternLuma(int x, int y, int index, int motion)
{
    // The pattern shifts by motion pixels per frame across and half as much down; for motion 2 and
    // index 3, sx is x + 6 and sy is y + 3.
    const int sx = x + motion * index;
    const int sy = y + (motion * index) / 2;
    // A sinusoid of plus or minus 50 around 128, plus 30 on alternate 24-pixel checker cells, so
    // values run from 78 to 208 before the square is drawn.
    int value = 128 + static_cast<int>(50.0 * std::sin(sx / 7.0) * std::cos(sy / 9.0)) +
                ((sx / 24 + sy / 24) & 1) * 30;
    // The square is 24 pixels wide, moves 3 right and 2 down per frame whatever motion is, and
    // carries a left-to-right ramp from 230 down to 184.
    const int squareX = 20 + 3 * index;
    const int squareY = 30 + 2 * index;
    if (x >= squareX && x < squareX + 24 && y >= squareY && y < squareY + 24) {
        value = 230 - (x - squareX) * 2;
    }
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

// Writes straight into the three planes through linesize, so the frame needs 4:2:0 buffers already
// allocated; chroma gets a horizontal Cb ramp moving with motion and a vertical Cr ramp moving one
// row per frame.
void FillFrame(AVFrame* frame, int index, int motion)
{
    for (int y = 0; y < frame->height; ++y) {
        for (int x = 0; x < frame->width; ++x) {
            frame->data[0][y * frame->linesize[0] + x] =
                static_cast<uint8_t>(PatternLuma(x, y, index, motion));
        }
    }
    for (int y = 0; y < frame->height / 2; ++y) {
        for (int x = 0; x < frame->width / 2; ++x) {
            frame->data[1][y * frame->linesize[1] + x] =
                static_cast<uint8_t>(128 + ((x + motion * index) % 40) - 20);
            frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(120 + ((y + index) % 30));
        }
    }
}

// Copies data but drops each unit that starts with 00 00 01 B5, up to the next 00 00 01 prefix,
// which is kept; with no later prefix, everything from the B5 code onward is dropped.
std::vector<uint8_t> StripVisualObject(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < data.size()) {
        if (i + 4 <= data.size() && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
            data[i + 3] == 0xB5) {
            size_t j = i + 4;
            while (j + 3 <= data.size() && !(data[j] == 0 && data[j + 1] == 0 && data[j + 2] == 1)) {
                ++j;
            }
            // The inner scan stops either on a start code, which the copy resumes from, or at the
            // end of the data.
            i = j + 3 <= data.size() ? j : data.size();
            continue;
        }
        out.push_back(data[i]);
        ++i;
    }
    return out;
}

} // namespace

// Builds the same content FillFrame gives the encoder, so a decoded picture can be set against its
// source.
Yv12Picture Mpeg4SourcePicture(int width, int height, int index, int motion)
{
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame.get(), 0);
    FillFrame(frame.get(), index, motion);
    return ReferenceToYv12(frame.get());
}

// Encodes count frames and returns their packets in output order. It returns an empty result if
// the encoder is missing, fails to open, has no frame buffer, or refuses a frame; in that last
// case packets already collected are thrown away. configure runs after the defaults and before
// avcodec_open2, so it can override any of them.
std::vector<EncodedPicture>
EncodeTestPictures(const TestEncoderSettings& settings, int width, int height, int count,
                   const std::function<void(AVCodecContext*)>& configure,
                   const std::function<void(AVFrame*, int)>& fill,
                   const std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>& transform)
{
    av_log_set_level(AV_LOG_QUIET);
    std::vector<EncodedPicture> out;
    const AVCodec* encoder = avcodec_find_encoder_by_name(settings.encoder);
    if (encoder == nullptr) {
        return out;
    }
    ContextPtr context(avcodec_alloc_context3(encoder));
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    context->width = width;
    context->height = height;
    context->pix_fmt = settings.pixelFormat;
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    context->gop_size = settings.keyInterval;
    context->max_b_frames = settings.bFrames;
    context->thread_count = 1;
    // With QSCALE the quantiser comes from global_quality in lambda units; each frame's quality is
    // set to the same value below.
    context->flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * settings.quantiser;
    // Scene-change detection is pushed out of reach so that with B frames the key frames come only
    // from gop_size.
    if (settings.bFrames > 0 && settings.closedGroups) {
        context->flags |= AV_CODEC_FLAG_CLOSED_GOP;
        av_opt_set_int(context->priv_data, "sc_threshold", 1000000000, 0);
    }
    configure(context.get());
    if (avcodec_open2(context.get(), encoder, nullptr) < 0) {
        return out;
    }
    frame->format = settings.pixelFormat;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return out;
    }
    // Drains every packet the encoder has ready; it runs after each send and again after the
    // flush, and transform sees each packet before key is recorded.
    auto collect = [&]() {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            EncodedPicture picture;
            picture.data.assign(packet->data, packet->data + packet->size);
            if (transform) {
                picture.data = transform(picture.data);
            }
            picture.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            out.push_back(std::move(picture));
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < count; ++i) {
        // The encoder may still reference the previous frame's buffer, so it is made writable
        // before fill overwrites it.
        av_frame_make_writable(frame.get());
        fill(frame.get(), i);
        frame->pts = i;
        frame->quality = context->global_quality;
        // Lets the encoder pick each picture type itself.
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(context.get(), frame.get()) < 0) {
            return {};
        }
        collect();
    }
    // A null frame flushes the encoder so delayed pictures, such as those held for B frames, come
    // out in the final collect.
    avcodec_send_frame(context.get(), nullptr);
    collect();
    return out;
}

std::vector<EncodedPicture> EncodeMpeg4Sequence(int width, int height, int count,
                                                const Mpeg4TestEncoding& encoding)
{
    // The mpeg4-encoder private options and closed groups are applied only when the encoder is not
    // libxvid.
    const bool xvid = std::strcmp(encoding.encoder, "libxvid") == 0;
    const TestEncoderSettings settings = {encoding.encoder, AV_PIX_FMT_YUV420P, encoding.keyInterval,
                                          encoding.bFrames, encoding.quantiser, !xvid};
    auto configure = [&encoding, xvid](AVCodecContext* context) {
        if (encoding.fourMotionVectors) {
            context->flags |= AV_CODEC_FLAG_4MV;
        }
        if (encoding.acPrediction) {
            context->flags |= AV_CODEC_FLAG_AC_PRED;
        }
        if (!xvid) {
            if (encoding.mpegQuantisation) {
                av_opt_set_int(context->priv_data, "mpeg_quant", 1, 0);
            }
            if (encoding.dataPartitioning) {
                av_opt_set_int(context->priv_data, "data_partitioning", 1, 0);
            }
            if (encoding.packetSize > 0) {
                av_opt_set_int(context->priv_data, "ps", encoding.packetSize, 0);
            }
        }
    };
    auto fill = [&encoding](AVFrame* frame, int index) { FillFrame(frame, index, encoding.motion); };
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> transform;
    if (encoding.stripVisualObject) {
        transform = StripVisualObject;
    }
    return EncodeTestPictures(settings, width, height, count, configure, fill, transform);
}

std::vector<Yv12Picture> DecodeMpeg4WithLibavcodec(const std::vector<EncodedPicture>& pictures,
                                                   bool shortHeader)
{
    // Short-header streams go to the H.263 decoder, all others to the MPEG-4 decoder.
    return DecodeBitExactWithLibavcodec(shortHeader ? AV_CODEC_ID_H263 : AV_CODEC_ID_MPEG4, pictures);
}

// Muxes the packets into format in memory and returns the container bytes, or nothing when there
// are no pictures or the muxer cannot be set up or start its header.
std::vector<uint8_t> MuxMpeg4Stream(const std::vector<EncodedPicture>& pictures, int width, int height,
                                    const char* format)
{
    av_log_set_level(AV_LOG_QUIET);
    std::vector<uint8_t> out;
    if (pictures.empty()) {
        return out;
    }
    AVFormatContext* muxer = nullptr;
    if (avformat_alloc_output_context2(&muxer, nullptr, format, nullptr) < 0 || muxer == nullptr) {
        return out;
    }
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    stream->time_base = AVRational{1, 25};
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_MPEG4;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    if (std::strcmp(format, "avi") == 0) {
        stream->codecpar->codec_tag = MKTAG('X', 'V', 'I', 'D');
    }
    // The configuration headers: everything before the first VOP.
    const std::vector<uint8_t>& first = pictures[0].data;
    size_t headers = 0;
    // Finds the first 00 00 01 B6; the bytes in front of it become extradata, while the first
    // packet is still written whole.
    while (headers + 4 <= first.size() && !(first[headers] == 0 && first[headers + 1] == 0 &&
                                            first[headers + 2] == 1 && first[headers + 3] == 0xB6)) {
        ++headers;
    }
    // The padding is zero-filled so that a reader of the extradata sees zeros past its end;
    // codecpar then owns the buffer and frees it with the context.
    stream->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(headers + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(stream->codecpar->extradata, first.data(), headers);
    stream->codecpar->extradata_size = static_cast<int>(headers);
    muxer->flags |= AVFMT_FLAG_BITEXACT;
    if (avio_open_dyn_buf(&muxer->pb) < 0 || avformat_write_header(muxer, nullptr) < 0) {
        // The dynamic buffer may have opened before the header failed, so its memory is fetched
        // and freed here.
        if (muxer->pb != nullptr) {
            uint8_t* buffer = nullptr;
            avio_close_dyn_buf(muxer->pb, &buffer);
            av_free(buffer);
        }
        avformat_free_context(muxer);
        return out;
    }
    PacketPtr packet(av_packet_alloc());
    for (size_t i = 0; i < pictures.size(); ++i) {
        // The packet points into copy, which stays alive until av_write_frame returns.
        std::vector<uint8_t> copy = pictures[i].data;
        packet->data = copy.data();
        packet->size = static_cast<int>(copy.size());
        packet->stream_index = 0;
        // Timestamps are frame numbers at 1/25 s, rescaled because writing the header may have
        // changed the stream time base.
        packet->pts = packet->dts =
            av_rescale_q(static_cast<int64_t>(i), AVRational{1, 25}, stream->time_base);
        packet->flags = pictures[i].key ? AV_PKT_FLAG_KEY : 0;
        av_write_frame(muxer, packet.get());
    }
    av_write_trailer(muxer);
    uint8_t* buffer = nullptr;
    // Closing the dynamic buffer hands back the written bytes; pb is cleared so freeing the
    // context does not touch it.
    const int size = avio_close_dyn_buf(muxer->pb, &buffer);
    muxer->pb = nullptr;
    out.assign(buffer, buffer + size);
    av_free(buffer);
    avformat_free_context(muxer);
    return out;
}

// Differing sizes or empty pixels give maxDifference 255 and leave the other fields as
// default-constructed. Otherwise PSNR uses the mean squared error, for example 10 log10(65025 / 1)
// ≈ 48.1 for an MSE of 1, and identical pictures get 99.
PictureDifference ComparePictures(const Yv12Picture& a, const Yv12Picture& b)
{
    PictureDifference result;
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) {
        result.maxDifference = 255;
        return result;
    }
    double squares = 0;
    size_t equal = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const int d = std::abs(static_cast<int>(a.pixels[i]) - static_cast<int>(b.pixels[i]));
        result.maxDifference = std::max(result.maxDifference, d);
        squares += static_cast<double>(d) * d;
        equal += d == 0 ? 1 : 0;
    }
    result.equalFraction = static_cast<double>(equal) / static_cast<double>(a.pixels.size());
    const double mse = squares / static_cast<double>(a.pixels.size());
    result.psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    return result;
}

namespace {

// Appends the low n bits of value, most significant first, as characters; value 5 with n 4 gives
// "0101".
void PutBits(std::string& bits, unsigned value, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        bits.push_back(((value >> i) & 1) ? '1' : '0');
    }
}

// dct_dc_size code words (ISO/IEC 14496-2 Tables B-13 and B-14).
const char* const kLumaDcSize[13] = {"011",       "11",         "10",         "010",     "001",
                                     "0001",      "00001",      "000001",     "0000001", "00000001",
                                     "000000001", "0000000001", "00000000001"};
const char* const kChromaDcSize[13] = {"11",         "10",          "01",          "001",      "0001",
                                       "00001",      "000001",      "0000001",     "00000001", "000000001",
                                       "0000000001", "00000000001", "000000000001"};

// size is the bit count of |difference|, and a negative difference is sent as difference + 2^size
// - 1. For -5, size is 3 and the bits are "010"; for +5 they are "101". A zero difference sends
// only the size code, and sizes above 8 are followed by a marker bit.
void PutDcDifference(std::string& bits, bool luma, int difference)
{
    int size = 0;
    while ((1 << size) <= std::abs(difference)) {
        ++size;
    }
    bits += luma ? kLumaDcSize[size] : kChromaDcSize[size];
    if (size > 0) {
        const int value = difference > 0 ? difference : difference + (1 << size) - 1;
        PutBits(bits, static_cast<unsigned>(value), size);
        if (size > 8) {
            bits.push_back('1');
        }
    }
}

} // namespace

// Writes one VOP in which every coded macroblock is intra and carries only DC values for its four
// luma blocks, Cb and Cr. The VOL header is put in front when withHeaders is set. In mapMode,
// eight zero bits follow the header, and each macroblock starts with a 2-bit entry; a non-zero
// entry means nothing else is written for it.
std::vector<uint8_t> WriteDcOnlyVop(int width, int height, bool predicted,
                                    const std::vector<DcOnlyMacroblock>& macroblocks, int timeIncrement,
                                    bool withHeaders, bool mapMode)
{
    // Sizes round up to whole macroblocks; 176x128 gives 11 columns and 8 rows.
    const int columns = (width + 15) / 16;
    const int rows = (height + 15) / 16;
    std::vector<uint8_t> out;
    if (withHeaders) {
        BYTE header[kMpeg4VolHeaderMaxSize] = {};
        const int length = WriteMpeg4VolHeader(header, sizeof header, width, height, 0);
        out.assign(header, header + length);
    }
    std::string bits;
    PutBits(bits, 0x000001B6, 32);
    PutBits(bits, predicted ? 1 : 0, 2); // vop_coding_type
    bits += "0";                         // modulo_time_base
    bits += "1";
    PutBits(bits, static_cast<unsigned>(timeIncrement), 5); // resolution 30
    bits += "1";
    bits += "1"; // vop_coded
    if (predicted) {
        bits += "0"; // vop_rounding_type
    }
    bits += "000";       // intra_dc_vlc_thr: DC always by its own VLC
    PutBits(bits, 4, 5); // vop_quant: DC scaler 8
    if (predicted) {
        bits += "001"; // vop_fcode_forward
    }
    if (mapMode) {
        PutBits(bits, 0, 8);
    }
    // DC predictors (QF values) and which blocks offer them.
    std::vector<int> lumaDc(static_cast<size_t>(4 * columns * rows), 128);
    std::vector<int> cbDc(static_cast<size_t>(columns * rows), 128);
    std::vector<int> crDc(static_cast<size_t>(columns * rows), 128);
    std::vector<bool> intra(static_cast<size_t>(columns * rows), false);
    // Gets a block's DC predictor from its left (a), above-left (b) and above (c) neighbours,
    // scaled by 8. A neighbour outside the picture or in a macroblock not yet coded intra counts
    // as 1024. If |a-b| < |b-c| the above value is chosen, otherwise the left one, then the sum is
    // divided by 8 with rounding. With all three missing, it gives (1024 + 4) / 8 = 128. With only
    // c = 800 present, it gives 100.
    auto predict = [&](const std::vector<int>& dc, int blocksPerRow, int bx, int by, int blockScale) {
        auto at = [&](int x, int y) {
            if (x < 0 || y < 0) {
                return 1024;
            }
            // blockScale turns block coordinates into a macroblock index: 2 for luma's two-by-two
            // blocks, 1 for chroma.
            if (!intra[static_cast<size_t>((y / blockScale) * columns + x / blockScale)]) {
                return 1024;
            }
            return dc[static_cast<size_t>(y * blocksPerRow + x)] * 8;
        };
        const int a = at(bx - 1, by);
        const int b = at(bx - 1, by - 1);
        const int c = at(bx, by - 1);
        return ((std::abs(a - b) < std::abs(b - c) ? c : a) + 4) / 8;
    };
    for (int mb = 0; mb < columns * rows; ++mb) {
        // Macroblocks past the end of the list take DcOnlyMacroblock's default values.
        const DcOnlyMacroblock m = mb < static_cast<int>(macroblocks.size())
                                       ? macroblocks[static_cast<size_t>(mb)]
                                       : DcOnlyMacroblock{};
        const int mbx = mb % columns;
        const int mby = mb / columns;
        if (mapMode) {
            PutBits(bits, static_cast<unsigned>(m.mapEntry), 2);
            if (m.mapEntry != 0) {
                continue;
            }
        }
        if (predicted) {
            if (!m.coded) {
                bits += "1"; // not_coded
                continue;
            }
            // A stuffing MCBPC counts as a macroblock of its own: not_coded comes again after it.
            for (int k = 0; k < m.stuffing; ++k) {
                bits += "0000000001";
            }
            // not_coded 0: this macroblock is coded.
            bits += "0";
            bits += "00011"; // MCBPC: intra, no chroma coefficients
        } else {
            for (int k = 0; k < m.stuffing; ++k) {
                bits += "000000001";
            }
            bits += "1"; // MCBPC: intra, no chroma coefficients
        }
        bits += "0";    // ac_pred_flag
        bits += "0011"; // CBPY: no luma coefficients
        // Marking the macroblock intra before its blocks are coded lets blocks 1 to 3 predict from
        // earlier blocks of the same macroblock, whose values are already stored.
        intra[static_cast<size_t>(mb)] = true;
        for (int block = 0; block < 4; ++block) {
            const int bx = 2 * mbx + (block & 1);
            const int by = 2 * mby + (block >> 1);
            const int prediction = predict(lumaDc, 2 * columns, bx, by, 2);
            PutDcDifference(bits, true, m.y - prediction);
            // The stored value is the unscaled DC, so later predictions scale it by 8 again.
            lumaDc[static_cast<size_t>(by * 2 * columns + bx)] = m.y;
        }
        const int cbPrediction = predict(cbDc, columns, mbx, mby, 1);
        PutDcDifference(bits, false, m.cb - cbPrediction);
        cbDc[static_cast<size_t>(mb)] = m.cb;
        const int crPrediction = predict(crDc, columns, mbx, mby, 1);
        PutDcDifference(bits, false, m.cr - crPrediction);
        crDc[static_cast<size_t>(mb)] = m.cr;
    }
    // next_start_code stuffing: a zero, then ones to the byte boundary.
    bits += "0";
    while (bits.size() % 8 != 0) {
        bits += "1";
    }
    // Each group of eight characters is parsed in base 2 into one output byte; the stuffing above
    // makes the length a multiple of 8.
    for (size_t i = 0; i < bits.size(); i += 8) {
        out.push_back(static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
    }
    return out;
}

} // namespace reelo::test
