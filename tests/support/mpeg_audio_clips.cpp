/*
 * Produces MPEG-1 Layer II audio in the recorders' 576-byte CRC form and reads it back.
 * EncodeRecorderMp2 feeds a stereo test signal to libavcodec's mp2 encoder and passes each packet
 * to MakeRecorderFrame. That function rewrites the header to 192 kbit/s with protection on, moves
 * the audio data behind the CRC slot and calls WriteLayer2Crc. WriteLayer2Crc walks the table B.2a
 * allocation with BitSource to learn how many bits the CRC covers, then runs Layer2Crc over them.
 * DecodeMp2WithLibavcodec feeds such a stream back one frame at a time, and PackAudioPes cuts a
 * stream into PES packets through MakePesPacket.
 */
#include "tests/support/mpeg_audio_clips.h"

#include "tests/support/av_pointers.h"
#include "tests/support/mpeg_stream_writers.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace reelo::test {
namespace {

// Bits of the allocation field per subband in ISO/IEC 11172-3 table B.2a.
int AllocationBits(int subband)
{
    // Per channel the 27 subbands take 11 x 4 + 12 x 3 + 4 x 2 = 88 bits, so a two-channel frame's
    // allocation section is 176 bits.
    return subband < 11 ? 4 : (subband < 23 ? 3 : 2);
}

constexpr int kTableB2aSubbands = 27;

// Reads bits most significant first.
struct BitSource {
    const BYTE* data;
    size_t length;
    size_t bit = 0;
    unsigned Read(int n)
    {
        unsigned value = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            const size_t byte = bit / 8;
            // Bits past length read as zero, so a short buffer yields zero allocations instead of
            // reads beyond its end.
            const unsigned b = byte < length ? (data[byte] >> (7 - bit % 8)) & 1u : 0u;
            value = (value << 1) | b;
        }
        return value;
    }
};

} // namespace

// Works one input bit at a time: when the register's top bit differs from the data bit, the
// shifted register is XORed with 0x8005 (the polynomial without its x^16 term). data must hold at
// least (bitCount + 7) / 8 bytes, and the returned value can be passed back as crc to continue
// over a later range.
uint16_t Layer2Crc(const BYTE* data, size_t bitCount, uint16_t crc)
{
    for (size_t i = 0; i < bitCount; ++i) {
        const unsigned bit = (data[i / 8] >> (7 - i % 8)) & 1u;
        const unsigned top = (crc >> 15) & 1u;
        crc = static_cast<uint16_t>(crc << 1);
        if ((top ^ bit) != 0) {
            crc ^= 0x8005;
        }
    }
    return crc;
}

// length must be at least 6, since the bit source starts at byte 6, behind the four header bytes
// and the two CRC bytes.
void WriteLayer2Crc(BYTE* frame, size_t length)
{
    // The bits the CRC covers: the allocations of both channels per subband, then two scfsi bits for
    // every allocated subband and channel.
    BitSource source{frame + 6, length - 6};
    int allocation[kTableB2aSubbands][2] = {};
    size_t bits = 0;
    // Allocations are read interleaved, channel 0 then channel 1 for each subband. This is the
    // layout of stereo and dual-channel frames, the only modes MakeRecorderFrame lets through.
    for (int sb = 0; sb < kTableB2aSubbands; ++sb) {
        for (int ch = 0; ch < 2; ++ch) {
            allocation[sb][ch] = static_cast<int>(source.Read(AllocationBits(sb)));
            bits += static_cast<size_t>(AllocationBits(sb));
        }
    }
    // The scfsi bits are only counted, not read, because the CRC takes them straight from the
    // frame. Example: 20 nonzero allocations make the CRC cover 176 + 40 = 216 bits from byte 6.
    for (int sb = 0; sb < kTableB2aSubbands; ++sb) {
        for (int ch = 0; ch < 2; ++ch) {
            if (allocation[sb][ch] != 0) {
                bits += 2;
            }
        }
    }
    // The CRC starts at byte 2, leaving out the sync word, ID, layer and protection bit. It then
    // skips the CRC field itself at bytes 4-5 and continues at byte 6.
    uint16_t crc = Layer2Crc(frame + 2, 16);
    crc = Layer2Crc(frame + 6, bits, crc);
    frame[4] = static_cast<BYTE>(crc >> 8);
    frame[5] = static_cast<BYTE>(crc);
}

// The checks: 0xFD is MPEG-1 Layer II with protection bit 1 (no CRC), and sample rate index 1 is
// 48 kHz. Modes 1 (joint stereo) and 3 (single channel) are refused, and so is any bitrate index
// below 7. length + 2 must fit in 576 bytes because inserting the CRC moves the data two bytes
// back.
std::vector<BYTE> MakeRecorderFrame(const BYTE* frame, size_t length)
{
    // MPEG-1 Layer II without CRC, 48 kHz, stereo or dual channel, 112..384 kbit/s.
    if (length < 8 || length + 2 > kRecorderMp2FrameLength || frame[0] != 0xFF || frame[1] != 0xFD ||
        ((frame[2] >> 2) & 3) != 1 || (frame[3] >> 6) == 1 || (frame[3] >> 6) == 3 || (frame[2] >> 4) < 7) {
        return {};
    }
    std::vector<BYTE> out(kRecorderMp2FrameLength, 0);
    out[0] = 0xFF;
    out[1] = 0xFC;                                        // CRC follows
    // Bitrate index 10 replaces the old one, while the low nibble keeps the sample rate, padding
    // and private bits.
    out[2] = static_cast<BYTE>(0xA0 | (frame[2] & 0x0F)); // 192 kbit/s
    out[3] = frame[3];
    // Everything after the four header bytes lands at byte 6, behind the CRC slot. The zero-filled
    // tail up to 576 bytes is left as ancillary data.
    std::memcpy(out.data() + 6, frame + 4, length - 4);
    WriteLayer2Crc(out.data(), out.size());
    return out;
}

std::vector<BYTE> EncodeRecorderMp2(int frameCount)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("mp2");
    if (codec == nullptr || frameCount <= 0) {
        return {};
    }
    ContextPtr context(avcodec_alloc_context3(codec));
    context->sample_rate = 48000;
    context->bit_rate = 160000;
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&context->ch_layout, 2);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return {};
    }
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    std::vector<BYTE> stream;
    // Falls back to 1152 samples, the Layer II frame length, when the encoder reports no frame
    // size.
    const int samples = context->frame_size > 0 ? context->frame_size : 1152;
    auto drain = [&] {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            const std::vector<BYTE> recorder =
                MakeRecorderFrame(packet->data, static_cast<size_t>(packet->size));
            stream.insert(stream.end(), recorder.begin(), recorder.end());
            av_packet_unref(packet.get());
        }
    };
    // n counts stereo sample pairs across all frames, so the signal runs on without a break from
    // one frame to the next.
    long n = 0;
    for (int f = 0; f < frameCount; ++f) {
        frame->nb_samples = samples;
        frame->format = AV_SAMPLE_FMT_S16;
        frame->sample_rate = 48000;
        av_channel_layout_default(&frame->ch_layout, 2);
        if (av_frame_get_buffer(frame.get(), 0) < 0) {
            return {};
        }
        auto* pcm = reinterpret_cast<int16_t*>(frame->data[0]);
        for (int i = 0; i < samples; ++i, ++n) {
            const double t = static_cast<double>(n) / 48000.0;
            pcm[2 * i] = static_cast<int16_t>(9000.0 * std::sin(2 * M_PI * 440.0 * t));
            pcm[2 * i + 1] = static_cast<int16_t>(7000.0 * std::sin(2 * M_PI * (660.0 + 200.0 * t) * t));
        }
        // n has already advanced by samples, so this is the index of the frame's first sample: 0
        // for the first frame, 1152 for the second.
        frame->pts = n - samples;
        if (avcodec_send_frame(context.get(), frame.get()) < 0) {
            return {};
        }
        // Unreferencing after the send lets av_frame_get_buffer allocate a fresh buffer on the
        // next pass.
        av_frame_unref(frame.get());
        // Packets that MakeRecorderFrame refuses add nothing to the stream.
        drain();
    }
    // A null frame flushes the encoder, and the final drain collects the packets it still held.
    avcodec_send_frame(context.get(), nullptr);
    drain();
    return stream;
}

std::vector<int16_t> DecodeMp2WithLibavcodec(const std::vector<BYTE>& stream)
{
    const AVCodec* codec = avcodec_find_decoder_by_name("mp2");
    if (codec == nullptr) {
        return {};
    }
    ContextPtr context(avcodec_alloc_context3(codec));
    // The drain still checks whether the delivered format is planar and interleaves planar output,
    // so pcm always reads left, right, left, right.
    context->request_sample_fmt = AV_SAMPLE_FMT_S16;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return {};
    }
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    std::vector<int16_t> pcm;
    auto drain = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            const int channels = frame->ch_layout.nb_channels;
            const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format)) != 0;
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int ch = 0; ch < channels; ++ch) {
                    const auto* plane = reinterpret_cast<const int16_t*>(frame->data[planar ? ch : 0]);
                    pcm.push_back(planar ? plane[i] : plane[i * channels + ch]);
                }
            }
            av_frame_unref(frame.get());
        }
    };
    // One frame per packet, as the frames lie in the stream (576 bytes each).
    for (size_t at = 0; at + kRecorderMp2FrameLength <= stream.size(); at += kRecorderMp2FrameLength) {
        // Only whole 576-byte frames are sent, and any bytes after the last whole frame are
        // ignored.
        av_new_packet(packet.get(), static_cast<int>(kRecorderMp2FrameLength));
        std::memcpy(packet->data, stream.data() + at, kRecorderMp2FrameLength);
        avcodec_send_packet(context.get(), packet.get());
        av_packet_unref(packet.get());
        drain();
    }
    // A null packet puts the decoder into draining mode so it returns any frame it still holds.
    avcodec_send_packet(context.get(), nullptr);
    drain();
    return pcm;
}

// payloadSize must be above zero for the loop to advance. When pts is given, every packet carries
// the same value. Example: 1152 bytes at payloadSize 500 give payloads of 500, 500 and 152 bytes.
std::vector<BYTE> PackAudioPes(const std::vector<BYTE>& stream, size_t payloadSize, LONGLONG pts)
{
    std::vector<BYTE> packets;
    for (size_t at = 0; at < stream.size(); at += payloadSize) {
        const size_t n = std::min(payloadSize, stream.size() - at);
        const std::vector<BYTE> payload(stream.begin() + static_cast<long>(at),
                                        stream.begin() + static_cast<long>(at + n));
        // alignPicture is false, so audio payloads are copied as they are, with no alignment zeros
        // added.
        const std::vector<BYTE> packet = MakePesPacket(0xC0, payload, pts < 0 ? kNoTimeStamp : pts, false);
        packets.insert(packets.end(), packet.begin(), packet.end());
    }
    return packets;
}

} // namespace reelo::test
