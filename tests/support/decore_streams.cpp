/*
 * Builds MPEG-2 test streams in the stored form the decore path reads. Coded pictures from
 * EncodeMpeg2Sequence or WriteMpeg2TestStream are each wrapped by WrapDecoreFrame into a PES
 * packet with a PTS, and each is tagged with its picture_coding_type. DecodeMpeg2ByCodingOrder
 * feeds the raw pictures, not the PES packets, to libavcodec with each packet's pts set to its
 * coding index, so reordered output can be put back into coding order. Both stream builders decode
 * first and return no frames when that fails, so a stream with frames has a reference element for
 * every coded picture.
 */
#include "tests/support/decore_streams.h"

#include "tests/support/av_pointers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cstddef>

namespace reelo::test {

// Traced for pts 3600 (0xE10) and a 100-byte picture: length 3 + 5 + 100 = 108 goes into
// PES_packet_length as 00 6C. The PTS bytes are 21 00 01 1C 21, since bits 32..15 are zero, bits
// 14..7 give 0x1C, and bits 6..0 (0x10) shifted past the marker give 0x21.
std::vector<uint8_t> WrapDecoreFrame(const std::vector<uint8_t>& picture, int64_t pts)
{
    // PTS field: '0010', PTS[32..30], marker, PTS[29..15], marker, PTS[14..0], marker.
    const uint64_t p = static_cast<uint64_t>(pts) & 0x1FFFFFFFFull;
    const uint8_t ptsField[5] = {
        static_cast<uint8_t>(0x21 | ((p >> 29) & 0x0E)), static_cast<uint8_t>(p >> 22),
        static_cast<uint8_t>(0x01 | ((p >> 14) & 0xFE)), static_cast<uint8_t>(p >> 7),
        static_cast<uint8_t>(0x01 | ((p << 1) & 0xFE))};
    // PES_packet_length counts the bytes after itself: the three header bytes (two flag bytes and
    // the header length), the five PTS bytes and the payload.
    const size_t length = 3 + sizeof(ptsField) + picture.size();
    const size_t packetLength = length <= 0xFFFF ? length : 0;
    std::vector<uint8_t> out = {0x00,
                                0x00,
                                0x01,
                                0xE0,
                                static_cast<uint8_t>(packetLength >> 8),
                                static_cast<uint8_t>(packetLength),
                                0x81, // '10', not scrambled, original
                                0x80, // PTS only
                                static_cast<uint8_t>(sizeof(ptsField))};
    out.insert(out.end(), ptsField, ptsField + sizeof(ptsField));
    out.insert(out.end(), picture.begin(), picture.end());
    return out;
}

int Mpeg2PictureCodingType(const std::vector<uint8_t>& bytes)
{
    // i + 5 < size keeps bytes[i + 5] readable, so a start code with fewer than two bytes behind
    // it is not counted.
    for (size_t i = 0; i + 5 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0x00) {
            // temporal_reference (10 bits), picture_coding_type (3 bits)
            return (bytes[i + 5] >> 3) & 0x07;
        }
    }
    // Also reached when the bytes are too short to hold a picture header.
    return 0;
}

std::vector<Yv12Picture> DecodeMpeg2ByCodingOrder(const std::vector<EncodedPicture>& pictures)
{
    // Sets the process-wide libavcodec log level, not just that of this decoder.
    av_log_set_level(AV_LOG_QUIET);
    // Pre-sized so that each decoded frame can be placed by its index. Slots that no frame reaches
    // stay default and are caught by the count check at the end.
    std::vector<Yv12Picture> out(pictures.size());
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    if (decoder == nullptr) {
        return {};
    }
    ContextPtr context(avcodec_alloc_context3(decoder));
    context->thread_count = 1;
    // One thread and bit-exact decoding keep the reference the same from run to run.
    context->flags |= AV_CODEC_FLAG_BITEXACT;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) {
        return {};
    }
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    size_t received = 0;
    auto drain = [&]() {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            // The packet's pts (its coding index) travels with the picture it holds.
            const int64_t index = frame->pts;
            // Frames with a missing or out-of-range pts are dropped and not counted.
            if (index >= 0 && static_cast<size_t>(index) < out.size()) {
                out[static_cast<size_t>(index)] = ReferenceToYv12(frame.get());
                ++received;
            }
            av_frame_unref(frame.get());
        }
    };
    for (size_t i = 0; i < pictures.size(); ++i) {
        // libavcodec may read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the data, so the copy
        // gets zeroed padding while size stays the picture's own length.
        std::vector<uint8_t> padded(pictures[i].data);
        padded.resize(pictures[i].data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = static_cast<int>(pictures[i].data.size());
        packet->pts = static_cast<int64_t>(i);
        packet->dts = static_cast<int64_t>(i);
        // A refused packet is skipped; its picture then never arrives, and the count check below
        // returns empty.
        if (avcodec_send_packet(context.get(), packet.get()) == 0) {
            drain();
        }
    }
    packet->data = nullptr;
    packet->size = 0;
    // A null packet starts draining, so pictures the decoder held back for reordering come out.
    avcodec_send_packet(context.get(), nullptr);
    drain();
    // A single missing picture makes the whole reference empty rather than partly filled.
    if (received != pictures.size()) {
        return {};
    }
    return out;
}

// On any failure this returns width and height with empty frames, types and reference. codedFrame
// always stays empty here, because each coded picture becomes exactly one stored frame.
DecoreTestStream MakeDecoreTestStream(int width, int height, int count, const Mpeg2TestEncoding& encoding)
{
    DecoreTestStream stream;
    stream.width = width;
    stream.height = height;
    const std::vector<EncodedPicture> pictures = EncodeMpeg2Sequence(width, height, count, encoding);
    if (pictures.empty()) {
        return stream;
    }
    stream.reference = DecodeMpeg2ByCodingOrder(pictures);
    if (stream.reference.empty()) {
        return stream;
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
        EncodedPicture frame;
        // The PTS advances 3600 per coded picture in coding order, so picture 2 gets 7200.
        frame.data = WrapDecoreFrame(pictures[i].data, static_cast<int64_t>(i) * 3600);
        const int type = Mpeg2PictureCodingType(pictures[i].data);
        frame.key = type == 1;
        stream.frames.push_back(std::move(frame));
        stream.types.push_back(type);
    }
    return stream;
}

// Expects frames[i] to describe pictures[i]. The reference decode comes first, and a size
// mismatch, which includes a failed decode, clears it and returns no frames.
DecoreTestStream MakeDecoreWriterStream(const Mpeg2WriterStream& writer,
                                        const std::vector<Mpeg2WriterFrame>& frames, bool splitFields)
{
    DecoreTestStream stream;
    stream.width = writer.width;
    stream.height = writer.height;
    const std::vector<EncodedPicture> pictures = WriteMpeg2TestStream(writer, frames);
    stream.reference = DecodeMpeg2ByCodingOrder(pictures);
    if (stream.reference.size() != pictures.size()) {
        stream.reference.clear();
        return stream;
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
        const std::vector<uint8_t>& data = pictures[i].data;
        // cuts holds the byte offsets of the parts. It starts as {0}, may gain the offset of the
        // second picture start code, then gets the end, so a coded frame yields one or two parts.
        std::vector<size_t> cuts = {0};
        if (splitFields && frames[i].fieldPictures) {
            // In front of the second picture start code.
            int seen = 0;
            for (size_t at = 0; at + 3 < data.size(); ++at) {
                // ++seen runs only when a start code matched, because && short-circuits. With
                // fewer than two picture headers no cut is added and the coded frame stays whole.
                if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1 && data[at + 3] == 0x00 &&
                    ++seen == 2) {
                    cuts.push_back(at);
                    break;
                }
            }
        }
        cuts.push_back(data.size());
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            const std::vector<uint8_t> part(data.begin() + static_cast<std::ptrdiff_t>(cuts[c]),
                                            data.begin() + static_cast<std::ptrdiff_t>(cuts[c + 1]));
            EncodedPicture frame;
            // The PTS steps 1800 per stored frame, not per coded frame. A split field-coded frame
            // followed by a frame-coded one gives PTS 0, 1800 and 3600, with codedFrame 0, 0 and
            // 1.
            frame.data = WrapDecoreFrame(part, static_cast<int64_t>(stream.frames.size()) * 1800);
            // The second field's part starts at its own picture header, so its type is read from
            // that header and not from the first field's.
            const int type = Mpeg2PictureCodingType(part);
            frame.key = type == 1;
            stream.frames.push_back(std::move(frame));
            stream.types.push_back(type);
            stream.codedFrame.push_back(static_cast<int>(i));
        }
    }
    return stream;
}

} // namespace reelo::test
