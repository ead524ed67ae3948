/*
 * Decodes a frame whose payload is a JP2 file into a YV12 picture, reading the bytes through a
 * read-only in-memory OpenJPEG stream. DecodeFrame sets up the stream callbacks and a JP2
 * decompressor with silenced messages, reads the header, checks the image size against the frame
 * limits, then decodes. Samples are scaled to 8 bits and copied into m_buffer. Any failure goes
 * through Fail, so GetOutput returns a picture only after a frame decoded fully.
 */
#include "decode/jpeg2000_video_decoder.h"

#include <openjpeg.h>

#include <cstring>

namespace {

// A read-only OpenJPEG stream over the payload.
struct MemoryStream {
    const BYTE* data;
    OPJ_SIZE_T size;
    OPJ_SIZE_T position;
};

// Hands OpenJPEG at most the bytes left. Once the position is at the end it returns
// (OPJ_SIZE_T)-1, which is OpenJPEG's end-of-stream value, rather than 0.
OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T bytes, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    const OPJ_SIZE_T left = stream->size - stream->position;
    if (left == 0) {
        return static_cast<OPJ_SIZE_T>(-1);
    }
    const OPJ_SIZE_T n = bytes < left ? bytes : left;
    std::memcpy(buffer, stream->data + stream->position, n);
    stream->position += n;
    return n;
}

// Backward skips are refused if they would pass the start. Forward skips are cut at the end and
// return the count actually skipped, so a skip of 100 with 30 bytes left moves 30 and returns 30.
OPJ_OFF_T StreamSkip(OPJ_OFF_T bytes, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    if (bytes < 0) {
        const OPJ_SIZE_T back = static_cast<OPJ_SIZE_T>(-bytes);
        if (back > stream->position) {
            return -1;
        }
        stream->position -= back;
        return bytes;
    }
    const OPJ_SIZE_T left = stream->size - stream->position;
    const OPJ_SIZE_T n = static_cast<OPJ_SIZE_T>(bytes) < left ? static_cast<OPJ_SIZE_T>(bytes) : left;
    stream->position += n;
    return static_cast<OPJ_OFF_T>(n);
}

// Seeking to exactly size is allowed; the next read then reports end of stream.
OPJ_BOOL StreamSeek(OPJ_OFF_T position, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    if (position < 0 || static_cast<OPJ_SIZE_T>(position) > stream->size) {
        return OPJ_FALSE;
    }
    stream->position = static_cast<OPJ_SIZE_T>(position);
    return OPJ_TRUE;
}

// Used for the info, warning and error handlers so OpenJPEG prints nothing; failures are seen from
// the return values alone.
void QuietMessage(const char*, void*) {}

// One sample as 8 bits.
inline BYTE Sample(const opj_image_comp_t& component, OPJ_UINT32 x, OPJ_UINT32 y)
{
    // Signed samples are shifted up by half their range, then precision above 8 bits is shifted
    // down and the result clamped. For example, a 12-bit unsigned 4095 becomes 4095 >> 4 = 255,
    // and an 8-bit signed -128 becomes 0.
    int value = component.data[static_cast<size_t>(y) * component.w + x];
    if (component.sgnd) {
        value += 1 << (component.prec - 1);
    }
    if (component.prec > 8) {
        value >>= component.prec - 8;
    }
    return static_cast<BYTE>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

} // namespace

CJpeg2000VideoDecoder::CJpeg2000VideoDecoder() : CVideoDecoder(kCodecTypeJpeg2000) {}

CJpeg2000VideoDecoder::~CJpeg2000VideoDecoder() = default;

int CJpeg2000VideoDecoder::Decode(const BYTE* data, int length)
{
    return DecodeStoredFrame(data, length);
}

// Frees the buffer's memory as well as its contents, and zeroes the output size so the header
// describes no picture.
void CJpeg2000VideoDecoder::Fail()
{
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_hasPicture = false;
    SetOutputSize(0, 0);
}

int CJpeg2000VideoDecoder::DecodeFrame(const VideoFrameHeader* header, const BYTE* payload)
{
    // Cleared first so that every early return leaves GetOutput returning null.
    m_hasPicture = false;
    if (header == nullptr || payload == nullptr || header->biSizeImage == 0) {
        Fail();
        return 0;
    }
    // memory is declared before stream, so it outlives the stream that points at it. The null free
    // function passed below leaves it alone when the stream is destroyed.
    MemoryStream memory{payload, header->biSizeImage, 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(64 * 1024, OPJ_TRUE));
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(OPJ_CODEC_JP2));
    if (stream == nullptr || codec == nullptr) {
        Fail();
        return 0;
    }
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_user_data_length(stream.get(), memory.size);
    opj_stream_set_read_function(stream.get(), &StreamRead);
    opj_stream_set_skip_function(stream.get(), &StreamSkip);
    opj_stream_set_seek_function(stream.get(), &StreamSeek);
    opj_set_info_handler(codec.get(), &QuietMessage, nullptr);
    opj_set_warning_handler(codec.get(), &QuietMessage, nullptr);
    opj_set_error_handler(codec.get(), &QuietMessage, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t* rawImage = nullptr;
    if (!opj_setup_decoder(codec.get(), &parameters) ||
        !opj_read_header(stream.get(), codec.get(), &rawImage)) {
        // The image is not yet owned by a smart pointer here, so it is freed by hand.
        if (rawImage != nullptr) {
            opj_image_destroy(rawImage);
        }
        Fail();
        return 0;
    }
    std::unique_ptr<opj_image_t, ImageDeleter> image(rawImage);
    // Computed in 64 bits so that x1 < x0 gives a negative width instead of a huge unsigned one.
    const int64_t width = static_cast<int64_t>(image->x1) - image->x0;
    const int64_t height = static_cast<int64_t>(image->y1) - image->y0;
    if (width <= 0 || height <= 0 || width > kMaxFrameWidth || height > kMaxFrameHeight ||
        image->numcomps == 0 || !opj_decode(codec.get(), stream.get(), image.get()) ||
        !opj_end_decompress(codec.get(), stream.get())) {
        Fail();
        return 0;
    }
    const OPJ_UINT32 w = static_cast<OPJ_UINT32>(width);
    const OPJ_UINT32 h = static_cast<OPJ_UINT32>(height);
    const opj_image_comp_t& luma = image->comps[0];
    // Component 0 must cover every luma sample read, and its precision must keep the shifts in
    // Sample within range.
    if (luma.data == nullptr || luma.w < w || luma.h < h || luma.prec == 0 || luma.prec > 31) {
        Fail();
        return 0;
    }
    const size_t lumaSize = static_cast<size_t>(w) * h;
    const OPJ_UINT32 cw = w / 2;
    const OPJ_UINT32 ch = h / 2;
    // As large as the output header says (w x h x 3 / 2), also for odd sizes.
    m_buffer.assign(lumaSize * 3 / 2 + 2 * static_cast<size_t>(cw) * ch, 128);
    for (OPJ_UINT32 y = 0; y < h; ++y) {
        for (OPJ_UINT32 x = 0; x < w; ++x) {
            m_buffer[static_cast<size_t>(y) * w + x] = Sample(luma, x, y);
        }
    }
    // With any other component count the chroma planes keep the 128 fill from the assign above.
    if (image->numcomps == 3) {
        // The V plane from component 2, the U plane from component 1.
        const opj_image_comp_t* sources[2] = {&image->comps[2], &image->comps[1]};
        for (int plane = 0; plane < 2; ++plane) {
            const opj_image_comp_t& c = *sources[plane];
            // Example: for a 640 x 480 picture the chroma planes are 320 x 240. A 640-wide
            // component gets step 2 and must be at least 640 x 480; a 320-wide one gets step 1 and
            // must be at least 320 x 240.
            const OPJ_UINT32 step = c.w >= w && c.h >= h ? 2 : 1;
            if (c.data == nullptr || c.w < cw * step || c.h < ch * step || c.prec == 0 || c.prec > 31) {
                Fail();
                return 0;
            }
            BYTE* target = m_buffer.data() + lumaSize + plane * static_cast<size_t>(cw) * ch;
            for (OPJ_UINT32 y = 0; y < ch; ++y) {
                for (OPJ_UINT32 x = 0; x < cw; ++x) {
                    target[static_cast<size_t>(y) * cw + x] = Sample(c, x * step, y * step);
                }
            }
        }
    }
    SetOutputSize(static_cast<int>(w), static_cast<int>(h));
    m_hasPicture = true;
    return 1;
}

BYTE* CJpeg2000VideoDecoder::GetOutput(BITMAPINFOHEADER** outputHeader)
{
    if (outputHeader != nullptr) {
        *outputHeader = &m_outputHeader;
    }
    // The header pointer is handed out even when there is no picture; after Fail its size is zero.
    return m_hasPicture ? m_buffer.data() : nullptr;
}

std::unique_ptr<CVideoDecoder> CreateJpeg2000VideoDecoder(const VideoDecoderCreateParams&)
{
    return std::make_unique<CJpeg2000VideoDecoder>();
}
