/*
 * Decodes pre-encoded pictures with a libavcodec decoder for the comparison side of the decoder
 * benchmarks. Each picture is first copied into a zero-padded buffer outside the timed loop. Every
 * iteration then opens a new single-threaded, bit-exact decoder, sends the pictures in order,
 * drains it with a null packet, and checks the number of frames against the expected count.
 */
#include "libavcodec_loop.h"

#include "tests/support/av_pointers.h"

#include <cstdint>

namespace reelo::bench {

namespace {

// Sends the packet (the flush with nullptr) and counts the frames the decoder hands back.
int SendAndReceive(AVCodecContext* context, AVPacket* packet, AVFrame* frame)
{
    // The send result is not checked. Receiving stops at the first nonzero return, whether that
    // means "needs more input" or "end of stream".
    avcodec_send_packet(context, packet);
    int received = 0;
    while (avcodec_receive_frame(context, frame) == 0) {
        ++received;
    }
    return received;
}

} // namespace

void RunLibavcodecDecode(benchmark::State& state, AVCodecID codec,
                         const std::vector<reelo::test::EncodedPicture>& pictures, int expected)
{
    // libavcodec reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past a packet's end.
    std::vector<std::vector<uint8_t>> padded;
    for (const reelo::test::EncodedPicture& picture : pictures) {
        padded.push_back(picture.data);
        padded.back().resize(picture.data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    const AVCodec* decoder = avcodec_find_decoder(codec);
    for (auto _ : state) {
        reelo::test::ContextPtr context(avcodec_alloc_context3(decoder));
        context->thread_count = 1;
        context->flags |= AV_CODEC_FLAG_BITEXACT;
        avcodec_open2(context.get(), decoder, nullptr);
        reelo::test::FramePtr frame(av_frame_alloc());
        reelo::test::PacketPtr packet(av_packet_alloc());
        int decoded = 0;
        for (size_t i = 0; i < padded.size(); ++i) {
            packet->data = padded[i].data();
            // The packet size is the picture's own length, so the decoder never counts the zero
            // padding as data.
            packet->size = static_cast<int>(pictures[i].data.size());
            decoded += SendAndReceive(context.get(), packet.get(), frame.get());
        }
        // A null packet switches the decoder to draining, which releases frames it is still
        // holding back for reordering.
        decoded += SendAndReceive(context.get(), nullptr, frame.get());
        if (decoded != expected) {
            state.SkipWithError("not every picture decoded");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * expected);
}

} // namespace reelo::bench
