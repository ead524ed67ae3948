#include "platform/vfw/vfw.h"

#include "platform/ui/window_api.h"
#include "platform/win32/global_memory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// The compressors: a description (the name the codec choice lists), the libavcodec encoder, the
// handler written into AVI files, and whether the quality setting means anything to the encoder.
struct CompressorEntry {
    const char* description;
    const char* encoderName;
    // Written as biCompression of the compressed format; incoming handlers are matched against it
    // regardless of case, but ICCompressQuery compares an output format's biCompression to it
    // exactly.
    DWORD handler;
    bool quality;
    bool temporal; // predicted frames between key frames
    // The encoder codes blocks of this many pixels across and down and takes no other size: a
    // frame of another size is padded up to it by repeating its last column and row, so that no
    // pixel of the picture is lost. The stream's format states the padded size.
    LONG align;
};

// The order here is the order of the installed list, so it fixes the indexes ICInfo enumerates by;
// with align 4 a 321x241 picture is coded as 324x244.
constexpr CompressorEntry kCompressors[] = {
    {"Huffyuv Lossless Codec", "huffyuv", mmioFOURCC('H', 'F', 'Y', 'U'), false, false, 2},
    {"Microsoft Video 1", "msvideo1", mmioFOURCC('C', 'R', 'A', 'M'), false, true, 4},
    {"Cinepak Codec", "cinepak", mmioFOURCC('c', 'v', 'i', 'd'), false, true, 4},
    {"Microsoft MPEG-4 Video Codec V3", "msmpeg4", mmioFOURCC('M', 'P', '4', '3'), true, true, 2},
    {"Xvid MPEG-4 Codec", "mpeg4", mmioFOURCC('X', 'V', 'I', 'D'), true, true, 2},
};
constexpr size_t kCompressorCount = sizeof(kCompressors) / sizeof(kCompressors[0]);

// Largest width and height taken in either direction; at 4096x4096 ICCompressGetSize gives 4096 *
// 4096 * 4 + 65536 = 67,174,400 bytes, inside a DWORD.
constexpr LONG kMaxDimension = 4096;

// The entries whose encoder the libavcodec in use has, in table order (asked once).
const std::vector<const CompressorEntry*>& Installed()
{
    static auto& installed = *new std::vector<const CompressorEntry*>; // kept to the end, also at exit
    static std::once_flag once;
    // call_once makes concurrent first callers wait for a single probe; the stored pointers are
    // into kCompressors, which lives for the whole program.
    std::call_once(once, [] {
        for (const CompressorEntry& entry : kCompressors) {
            if (avcodec_find_encoder_by_name(entry.encoderName) != nullptr) {
                installed.push_back(&entry);
            }
        }
    });
    return installed;
}

// Returns the first installed entry whose handler equals the given code regardless of case, e.g.
// 'xvid' finds the XVID entry when it is installed; a table entry whose encoder is missing is
// never returned.
const CompressorEntry* FindInstalled(DWORD handler)
{
    for (const CompressorEntry* entry : Installed()) {
        // Handlers compare regardless of case, as the codec lookup of the video functions does.
        DWORD a = entry->handler;
        DWORD b = handler;
        bool same = true;
        for (int i = 0; i < 4; ++i) {
            // Byte i of a four-character code holds its character i + 1, lowest byte first; each
            // pair is compared after lower-casing, and all four must agree.
            const int ca = std::tolower(static_cast<int>((a >> (8 * i)) & 0xFF));
            const int cb = std::tolower(static_cast<int>((b >> (8 * i)) & 0xFF));
            same = same && ca == cb;
        }
        if (same) {
            return entry;
        }
    }
    return nullptr;
}

void FillInfo(const CompressorEntry& entry, ICINFO* info)
{
    // Zeroing leaves every field not set below, and the tail of each name buffer, at zero.
    std::memset(info, 0, sizeof(*info));
    info->dwSize = sizeof(ICINFO);
    info->fccType = ICTYPE_VIDEO;
    info->fccHandler = entry.handler;
    info->dwFlags = (entry.quality ? VIDCF_QUALITY : 0u) | (entry.temporal ? VIDCF_TEMPORAL : 0u);
    info->dwVersion = 1;
    info->dwVersionICM = 0x0104;
    // Widens each byte to a WCHAR and stops one short of capacity so the terminator always fits:
    // szName keeps at most 15 characters of the encoder name.
    auto copy = [](WCHAR* to, size_t capacity, const char* from) {
        size_t i = 0;
        for (; from[i] != '\0' && i + 1 < capacity; ++i) {
            to[i] = static_cast<WCHAR>(static_cast<unsigned char>(from[i]));
        }
        to[i] = 0;
    };
    copy(info->szName, 16, entry.encoderName);
    copy(info->szDescription, 128, entry.description);
    copy(info->szDriver, 128, "libavcodec");
}

} // namespace

// The state behind one handle, whose HIC is this record's address. Encoder and decoder state are
// kept apart and closed apart; the settings from ICCompressFramesInfo and the status callback
// outlast CloseEncoder, so they carry over to the next encoder opened.
struct VfwCodecRecord {
    const CompressorEntry* entry = nullptr;
    // The ICOpen mode; ICCompressBegin turns a fast-compress handle into ICMODE_COMPRESS.
    UINT mode = 0;
    AVCodecContext* context = nullptr; // opened for one input size by GetFormat or Begin
    LONG width = 0;                    // of the input
    LONG height = 0;                   // of the input
    // Reused from frame to frame through sws_getCachedContext, which rebuilds it only when its
    // parameters change.
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int scalerInputFormat = AV_PIX_FMT_NONE;
    // Frames per second is rate / scale, 25 / 1 until ICCompressFramesInfo sets them.
    DWORD rate = 25;
    DWORD scale = 1;
    DWORD quality = ICQUALITY_DEFAULT;
    // Key frame distance in frames; 0 or less lets OpenEncoder use about two seconds of frames.
    LONG keyFrameEvery = 0;
    // Set by ICCompressBegin and cleared by CloseEncoder; ICCompress needs it set, and
    // ICCompressFramesInfo refuses to change settings while it is.
    bool begun = false;
    // Presentation time of the next frame in time_base units, counting 0, 1, 2 and on from each
    // opening of the encoder.
    int64_t nextPts = 0;
    // Called by ICCompress at the start, before encoding and at the end; a nonzero answer to
    // either of the first two stops the frame.
    ICSTATUSPROC statusProc = nullptr;
    LPARAM statusParam = 0;
    // Decompression: the decoder opened by ICDecompressBegin for one compressed format.
    AVCodecContext* decoder = nullptr;
    AVFrame* decoded = nullptr;
    AVPacket* input = nullptr;
    SwsContext* outputScaler = nullptr;
    // The picture being compressed, copied with room after it: the scaler's vector code reads up to
    // a few bytes past the end of a row, and a caller's picture may end where its memory ends.
    std::vector<uint8_t> paddedInput;

    ~VfwCodecRecord()
    {
        CloseEncoder();
        CloseDecoder();
    }

    // The libav free functions null the pointers they free and outputScaler is nulled by hand, so
    // this can run again, as the destructor does after ICDecompressEnd.
    void CloseDecoder()
    {
        avcodec_free_context(&decoder);
        av_frame_free(&decoded);
        av_packet_free(&input);
        sws_freeContext(outputScaler);
        outputScaler = nullptr;
    }
    bool OpenDecoder(const BITMAPINFOHEADER* format);

    // Besides freeing, resets the per-run fields so OpenEncoder sees no open encoder and
    // ICCompress sees no begun run.
    void CloseEncoder()
    {
        avcodec_free_context(&context);
        sws_freeContext(scaler);
        scaler = nullptr;
        av_frame_free(&frame);
        av_packet_free(&packet);
        begun = false;
        nextPts = 0;
        width = height = 0;
    }
    bool OpenEncoder(LONG w, LONG h);
    void PadFrame();
};

namespace {

// Guards g_live only; a record's own fields are not locked.
std::mutex g_handles;
std::set<VfwCodecRecord*>& g_live =
    *new std::set<VfwCodecRecord*>; // never destroyed: an export may end at exit

// Returns the handle only while it is one ICOpen returned and ICClose has not yet removed; the
// lock is held just for the lookup.
VfwCodecRecord* Valid(HIC hic)
{
    std::lock_guard<std::mutex> guard(g_handles);
    return g_live.count(hic) != 0 ? hic : nullptr;
}

bool IsCompressMode(UINT mode)
{
    return mode == ICMODE_COMPRESS || mode == ICMODE_FASTCOMPRESS;
}

bool IsDecompressMode(UINT mode)
{
    return mode == ICMODE_DECOMPRESS || mode == ICMODE_FASTDECOMPRESS;
}

// The decoder is looked up under the entry's encoder name.
bool HasDecoder(const CompressorEntry& entry)
{
    return avcodec_find_decoder_by_name(entry.encoderName) != nullptr;
}

// The input formats taken: uncompressed 24 or 32 bits, either row order, a size the encoders of
// the table accept (even, and within the largest size of the export).
bool InputAccepted(const BITMAPINFOHEADER* input)
{
    // biSize may exceed the 40-byte header; only uncompressed single-plane 24- or 32-bit pixels
    // pass.
    if (input == nullptr || input->biSize < sizeof(BITMAPINFOHEADER) || input->biCompression != BI_RGB ||
        input->biPlanes != 1 || (input->biBitCount != 24 && input->biBitCount != 32)) {
        return false;
    }
    const LONG width = input->biWidth;
    const LONG height = input->biHeight < 0 ? -input->biHeight : input->biHeight;
    // A negative biHeight marks top-down rows, so its magnitude is checked: both dimensions must
    // lie in 2..4096.
    return width >= 2 && height >= 2 && width <= kMaxDimension && height <= kMaxDimension;
}

LONG AlignUp(LONG value, LONG align)
{
    // Rounds up to a multiple of align, e.g. AlignUp(321, 4) = 324 and AlignUp(320, 4) = 320, with
    // value and align positive.
    return (value + align - 1) / align * align;
}

LONG AbsHeight(const BITMAPINFOHEADER* header)
{
    return header->biHeight < 0 ? -header->biHeight : header->biHeight;
}

// Quality 0..10000 as a fixed quantiser 31..2 of the MPEG-4 family.
int QuantiserForQuality(DWORD quality)
{
    // ICQUALITY_DEFAULT, or anything above 10000, is read as 7500.
    if (quality == ICQUALITY_DEFAULT || quality > ICQUALITY_HIGH) {
        quality = 7500;
    }
    // Integer steps: 10000 gives 31 - 29 = 2, 7500 gives 31 - 217500 / 10000 = 31 - 21 = 10, and 0
    // gives 31.
    return 31 - static_cast<int>(quality * 29 / ICQUALITY_HIGH);
}

} // namespace

namespace {

// Chroma is taken from every pixel when the encoder wants subsampled colour.
int ChromaFlag(AVPixelFormat format)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // An unknown format gets no flag, and RGB targets get none either.
    return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) == 0 ? SWS_FULL_CHR_H_INP : 0;
}

} // namespace

bool VfwCodecRecord::OpenEncoder(LONG w, LONG h)
{
    // Reuse only when the same input size is already open; ICCompressFramesInfo closes the encoder
    // on any settings change, so an open context here was built with the current settings.
    if (context != nullptr && width == w && height == h) {
        return true;
    }
    // Any other size starts from nothing, which also clears nextPts and begun.
    CloseEncoder();
    const AVCodec* codec = avcodec_find_encoder_by_name(entry->encoderName);
    if (codec == nullptr) {
        return false;
    }
    context = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (context == nullptr || frame == nullptr || packet == nullptr) {
        CloseEncoder();
        return false;
    }
    // The picture format nearest to 24-bit BGR that the encoder takes: RGB for the lossless and
    // the palette-era codecs, 4:2:0 for the MPEG-4 family.
    AVPixelFormat format = AV_PIX_FMT_NONE;
    if (codec->pix_fmts != nullptr) {
        // Picks, from the encoder's own list, the format that loses least when converted from
        // 24-bit BGR; an encoder that lists no formats is refused below.
        format = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_BGR24, 0, nullptr);
    }
    if (format == AV_PIX_FMT_NONE) {
        CloseEncoder();
        return false;
    }
    context->pix_fmt = format;
    // The coded size is the input rounded up to the entry's block size, e.g. 321x241 for Xvid
    // (align 2) becomes 322x242; the record's width and height keep the unrounded input.
    context->width = static_cast<int>(AlignUp(w, entry->align));
    context->height = static_cast<int>(AlignUp(h, entry->align));
    // rate and scale are never zero after ICCompressFramesInfo, but fall back to 25 / 1 here
    // rather than build a zero fraction.
    const DWORD safeRate = rate == 0 ? 25 : rate;
    const DWORD safeScale = scale == 0 ? 1 : scale;
    // The time base is one frame's length, scale / rate seconds: rate 30000 and scale 1001 give
    // 1001/30000, and the frame rate is its inverse.
    AVRational timeBase = av_make_q(static_cast<int>(safeScale), static_cast<int>(safeRate));
    // MPEG-4 stores the time base's denominator in 16 bits.
    if (timeBase.den > 65535) {
        // av_reduce replaces the time base with the nearest fraction whose terms are both at most
        // 65535.
        av_reduce(&timeBase.num, &timeBase.den, timeBase.num, timeBase.den, 65535);
    }
    context->time_base = timeBase;
    context->framerate = av_inv_q(timeBase);
    context->max_b_frames = 0; // one frame in, one chunk out, at the frame's own position
    context->thread_count = 1;
    const double fps = av_q2d(context->framerate);
    // Without a key frame distance the group is about two seconds: 25 fps gives 50, 29.97 fps
    // gives lround(59.94) = 60, and never less than 1.
    context->gop_size = keyFrameEvery > 0 ? static_cast<int>(keyFrameEvery)
                                          : std::max(1, static_cast<int>(std::lround(fps * 2.0)));
    // Huffyuv predicts the rows of frames taller than 288 lines field by field; the flag says so
    // (as the encoder's readers expect by default) rather than leaving the encoder to note it.
    if (std::strcmp(entry->encoderName, "huffyuv") == 0 && context->height > 288) {
        context->flags |= AV_CODEC_FLAG_INTERLACED_ME;
    }
    if (entry->quality) {
        // A fixed quantiser for every frame: quality 7500 gives quantiser 10, stored as 10 *
        // FF_QP2LAMBDA; CompressFrame may override it per frame.
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = FF_QP2LAMBDA * QuantiserForQuality(quality);
    }
    if (avcodec_open2(context, codec, nullptr) < 0) {
        CloseEncoder();
        return false;
    }
    // The frame is allocated once at the coded size and reused for every frame, made writable
    // again before each conversion.
    frame->format = format;
    frame->width = context->width;
    frame->height = context->height;
    if (av_frame_get_buffer(frame, 0) < 0) {
        CloseEncoder();
        return false;
    }
    // The input size is stored only after everything opened, so after a failure width and height
    // stay 0 from CloseEncoder and the next call opens again.
    width = w;
    height = h;
    return true;
}

void VfwCodecRecord::PadFrame()
{
    const int paddedWidth = context->width;
    const int paddedHeight = context->height;
    // No padding is needed when the coded size equals the input size.
    if (paddedWidth == width && paddedHeight == height) {
        return;
    }
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    int inputRowBytes[4] = {};
    int paddedRowBytes[4] = {};
    // Byte widths of each plane for the input width and the coded width, without alignment; if
    // these fail the frame is left unpadded.
    if (descriptor == nullptr ||
        av_image_fill_linesizes(inputRowBytes, format, static_cast<int>(width)) < 0 ||
        av_image_fill_linesizes(paddedRowBytes, format, paddedWidth) < 0) {
        return;
    }
    // Walks the frame's planes until the first absent one; planes 1 and 2 are the subsampled
    // chroma planes of a YUV format.
    for (int plane = 0; plane < 4 && frame->data[plane] != nullptr; ++plane) {
        const bool chroma = plane == 1 || plane == 2;
        const int shiftW = chroma ? descriptor->log2_chroma_w : 0;
        const int shiftH = chroma ? descriptor->log2_chroma_h : 0;
        // The padded sizes are multiples of the subsampling; the picture's are rounded up.
        const int planePaddedWidth = paddedWidth >> shiftW;
        // Ceiling division by shifting the negated height: height 241 with shift 1 gives -(-241 >>
        // 1) = 121 chroma rows.
        const int planeHeight = -((-static_cast<int>(height)) >> shiftH);
        const int planePaddedHeight = paddedHeight >> shiftH;
        // Planes whose coded byte width is not a whole number of equal-sized pixels are skipped.
        if (planePaddedWidth <= 0 || paddedRowBytes[plane] % planePaddedWidth != 0) {
            continue;
        }
        // For 321x241 4:2:0 coded as 322x242, the luma plane has pixelBytes 1 and usedBytes 321,
        // so byte 320 of each row is copied to byte 321 and row 240 to row 241; chroma has 161
        // bytes and 121 rows in both sizes, so nothing is copied there.
        const int pixelBytes = paddedRowBytes[plane] / planePaddedWidth;
        const int usedBytes = inputRowBytes[plane] / pixelBytes * pixelBytes;
        uint8_t* data = frame->data[plane];
        const int stride = frame->linesize[plane];
        // Right edge: the last real pixel of each picture row is repeated out to the coded width.
        for (int y = 0; y < planeHeight && usedBytes > 0; ++y) {
            uint8_t* row = data + static_cast<ptrdiff_t>(y) * stride;
            for (int x = usedBytes; x + pixelBytes <= paddedRowBytes[plane]; x += pixelBytes) {
                std::memcpy(row + x, row + usedBytes - pixelBytes, static_cast<size_t>(pixelBytes));
            }
        }
        // Bottom edge: the last picture row, already widened, is copied into each extra row.
        for (int y = planeHeight; y < planePaddedHeight && planeHeight > 0; ++y) {
            std::memcpy(data + static_cast<ptrdiff_t>(y) * stride,
                        data + static_cast<ptrdiff_t>(planeHeight - 1) * stride,
                        static_cast<size_t>(paddedRowBytes[plane]));
        }
    }
}

DWORD VideoForWindowsVersion()
{
    return 0x010A0000u;
}

BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* info)
{
    // An fccType of 0 is taken like ICTYPE_VIDEO.
    if (info == nullptr || (fccType != ICTYPE_VIDEO && fccType != 0)) {
        return FALSE;
    }
    const auto& installed = Installed();
    const CompressorEntry* entry = nullptr;
    // A value below 256 is an index into the installed list in table order, so callers can
    // enumerate 0, 1, 2 and on until FALSE; larger values are four-character codes.
    if (fccHandler < 256) {
        if (fccHandler < installed.size()) {
            entry = installed[fccHandler];
        }
    } else {
        entry = FindInstalled(fccHandler);
    }
    if (entry == nullptr) {
        return FALSE;
    }
    FillInfo(*entry, info);
    return TRUE;
}

HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT mode)
{
    if (fccType != ICTYPE_VIDEO && fccType != 0) {
        return nullptr;
    }
    // ICMODE_QUERY gives a handle for ICGetInfo and ICCompressQuery; the format, begin and
    // decompression calls refuse it.
    if (mode != ICMODE_QUERY && !IsCompressMode(mode) && !IsDecompressMode(mode)) {
        return nullptr;
    }
    const CompressorEntry* entry = FindInstalled(fccHandler);
    // Decompression needs libavcodec's decoder of the format as well.
    if (entry == nullptr || (IsDecompressMode(mode) && !HasDecoder(*entry))) {
        return nullptr;
    }
    // The handle is the record's address; it stays usable until ICClose removes and deletes it.
    auto* record = new VfwCodecRecord;
    record->entry = entry;
    record->mode = mode;
    std::lock_guard<std::mutex> guard(g_handles);
    g_live.insert(record);
    return record;
}

LRESULT ICClose(HIC hic)
{
    {
        std::lock_guard<std::mutex> guard(g_handles);
        // Removing it under the lock first makes every later Valid call fail before the record is
        // deleted; closing the same handle twice returns ICERR_BADHANDLE.
        if (g_live.erase(hic) == 0) {
            return ICERR_BADHANDLE;
        }
    }
    delete hic;
    return ICERR_OK;
}

LRESULT ICGetInfo(HIC hic, ICINFO* info, DWORD cb)
{
    VfwCodecRecord* record = Valid(hic);
    if (record == nullptr || info == nullptr) {
        return 0;
    }
    ICINFO full;
    FillInfo(*record->entry, &full);
    // Copies at most cb bytes of the filled ICINFO and returns how many; a bad handle or null info
    // returns 0.
    const DWORD n = std::min<DWORD>(cb, sizeof(ICINFO));
    std::memcpy(info, &full, n);
    return static_cast<LRESULT>(n);
}

LRESULT ICCompressQuery(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output)
{
    VfwCodecRecord* record = Valid(hic);
    if (record == nullptr) {
        return ICERR_BADHANDLE;
    }
    // Works in any open mode; with output null only the input is checked.
    if (!InputAccepted(input)) {
        return ICERR_BADFORMAT;
    }
    const LONG align = record->entry->align;
    // The output must name this codec exactly and have the coded size, e.g. a 321x241 input for
    // Xvid needs a 322x242 output, in either row order.
    if (output != nullptr && (output->biCompression != record->entry->handler ||
                              output->biWidth != AlignUp(input->biWidth, align) ||
                              AbsHeight(output) != AlignUp(AbsHeight(input), align))) {
        return ICERR_BADFORMAT;
    }
    return ICERR_OK;
}

LRESULT ICCompressGetFormatSize(HIC hic, const BITMAPINFOHEADER* input)
{
    VfwCodecRecord* record = Valid(hic);
    // Only compress-mode handles get formats.
    if (record == nullptr || !IsCompressMode(record->mode)) {
        return ICERR_BADHANDLE;
    }
    if (ICCompressQuery(hic, input, nullptr) != ICERR_OK) {
        return ICERR_BADFORMAT;
    }
    // The encoder is opened here because its private data, and so the format's size, exists only
    // once avcodec_open2 has run; ICCompressBegin with the same input size reuses it.
    if (!record->OpenEncoder(input->biWidth, AbsHeight(input))) {
        return ICERR_INTERNAL;
    }
    // 40 bytes of header plus the codec's private data.
    return static_cast<LRESULT>(sizeof(BITMAPINFOHEADER)) + record->context->extradata_size;
}

LRESULT ICCompressGetFormat(HIC hic, const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output)
{
    const LRESULT size = ICCompressGetFormatSize(hic, input);
    // Error codes are negative and pass through unchanged.
    if (size < 0) {
        return size;
    }
    // With no output the needed size is returned; otherwise the result is ICERR_OK, and output
    // must hold that many bytes.
    if (output == nullptr) {
        return size;
    }
    VfwCodecRecord* record = hic;
    std::memset(output, 0, sizeof(BITMAPINFOHEADER));
    // The codec's private data follows the header, and biSize covers both: where AVI readers look
    // for it in a stream format.
    output->biSize = static_cast<DWORD>(size);
    // The coded, padded size, with a positive height.
    output->biWidth = record->context->width;
    output->biHeight = record->context->height;
    output->biPlanes = 1;
    output->biBitCount = 24;
    output->biCompression = record->entry->handler;
    // biSizeImage here is the worst-case frame size, not a real frame's.
    output->biSizeImage = ICCompressGetSize(hic, input, output);
    if (record->context->extradata_size > 0) {
        std::memcpy(reinterpret_cast<BYTE*>(output) + sizeof(BITMAPINFOHEADER), record->context->extradata,
                    static_cast<size_t>(record->context->extradata_size));
    }
    return ICERR_OK;
}

DWORD ICCompressGetSize(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER*)
{
    // The output format is ignored and a bad handle or input gives 0; 320x240 gives 320 * 240 * 4
    // + 65536 = 372,736 bytes.
    if (Valid(hic) == nullptr || !InputAccepted(input)) {
        return 0;
    }
    // Generous for every codec of the table: an uncompressed 32-bit frame of the padded size and a
    // margin.
    return static_cast<DWORD>(AlignUp(input->biWidth, 4)) * static_cast<DWORD>(AlignUp(AbsHeight(input), 4)) *
               4u +
           65536u;
}

LRESULT ICCompressFramesInfo(HIC hic, DWORD rate, DWORD scale, DWORD quality, LONG keyFrameEvery)
{
    VfwCodecRecord* record = Valid(hic);
    if (record == nullptr) {
        return ICERR_BADHANDLE;
    }
    // Settings are frozen between ICCompressBegin and the end of the run.
    if (record->begun) {
        return ICERR_ERROR;
    }
    if (rate == 0 || scale == 0) {
        return ICERR_BADPARAM;
    }
    const bool changed = record->rate != rate || record->scale != scale || record->quality != quality ||
                         record->keyFrameEvery != keyFrameEvery;
    record->rate = rate;
    record->scale = scale;
    record->quality = quality;
    record->keyFrameEvery = keyFrameEvery;
    // Only a change closes the encoder, so the next OpenEncoder rebuilds it with the new values;
    // unchanged values keep the open encoder and its private data.
    if (changed) {
        record->CloseEncoder(); // opened again with these settings
    }
    return ICERR_OK;
}

LRESULT ICCompressBegin(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output)
{
    VfwCodecRecord* record = Valid(hic);
    if (record == nullptr || !IsCompressMode(record->mode)) {
        return ICERR_BADHANDLE;
    }
    // With the output format from ICCompressGetFormat this passes, and OpenEncoder then reuses
    // that call's encoder when size and settings are unchanged.
    if (ICCompressQuery(hic, input, output) != ICERR_OK) {
        return ICERR_BADFORMAT;
    }
    if (!record->OpenEncoder(input->biWidth, AbsHeight(input))) {
        return ICERR_INTERNAL;
    }
    record->begun = true;
    // Fast compression is run as ordinary compression.
    record->mode = ICMODE_COMPRESS;
    return ICERR_OK;
}

namespace {
DWORD CompressFrame(VfwCodecRecord* record, DWORD flags, BITMAPINFOHEADER* output, LPVOID outputData,
                    const BITMAPINFOHEADER* input, LPCVOID inputData, LPDWORD chunkId, LPDWORD outFlags,
                    DWORD quality);
} // namespace

DWORD ICCompress(HIC hic, DWORD flags, BITMAPINFOHEADER* output, LPVOID outputData,
                 const BITMAPINFOHEADER* input, LPCVOID inputData, LPDWORD chunkId, LPDWORD outFlags, LONG,
                 DWORD, DWORD quality, const BITMAPINFOHEADER*, LPCVOID)
{
    // The frame number, size limit and previous-frame arguments are ignored; quality applies to
    // this frame only.
    VfwCodecRecord* record = Valid(hic);
    if (record == nullptr || !record->begun) {
        return static_cast<DWORD>(ICERR_BADHANDLE);
    }
    if (output == nullptr || outputData == nullptr || input == nullptr || inputData == nullptr ||
        !InputAccepted(input) || input->biWidth != record->width || AbsHeight(input) != record->height) {
        return static_cast<DWORD>(ICERR_BADPARAM);
    }
    // A nonzero answer to ICSTATUS_START aborts before anything is touched.
    if (record->statusProc != nullptr && record->statusProc(record->statusParam, ICSTATUS_START, 0) != 0) {
        return static_cast<DWORD>(ICERR_ABORT);
    }
    const DWORD result =
        CompressFrame(record, flags, output, outputData, input, inputData, chunkId, outFlags, quality);
    // ICSTATUS_END is sent whatever CompressFrame returned.
    if (record->statusProc != nullptr) {
        record->statusProc(record->statusParam, ICSTATUS_END, 0);
    }
    return result;
}

namespace {

DWORD CompressFrame(VfwCodecRecord* record, DWORD flags, BITMAPINFOHEADER* output, LPVOID outputData,
                    const BITMAPINFOHEADER* input, LPCVOID inputData, LPDWORD chunkId, LPDWORD outFlags,
                    DWORD quality)
{
    HIC hic = record;
    // 24 bits give 3 bytes per pixel and 32 bits give 4, read as packed BGR with or without an
    // unused fourth byte.
    const int bytesPerPixel = input->biBitCount / 8;
    // DIB rows are padded to 4 bytes: width 321 at 24 bits gives (7704 + 31) / 32 * 4 = 964 bytes,
    // one more than the 963 used.
    const int stride = static_cast<int>(((input->biWidth * input->biBitCount + 31) / 32) * 4);
    const AVPixelFormat inputFormat = bytesPerPixel == 3 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGR0;
    // The picture is converted into the top-left corner of the encoder's frame; PadFrame fills the
    // rest.
    record->scaler = sws_getCachedContext(
        record->scaler, record->width, record->height, inputFormat, record->width, record->height,
        record->context->pix_fmt, SWS_BICUBIC | SWS_ACCURATE_RND | ChromaFlag(record->context->pix_fmt),
        nullptr, nullptr, nullptr);
    // av_frame_make_writable gives the frame a buffer of its own if the encoder still holds a
    // reference to the last one.
    if (record->scaler == nullptr || av_frame_make_writable(record->frame) < 0) {
        return static_cast<DWORD>(ICERR_MEMORY);
    }
    // Copies exactly stride * height bytes from the caller into a buffer
    // AV_INPUT_BUFFER_PADDING_SIZE longer, so reads past the last row land in owned memory.
    const size_t imageBytes = static_cast<size_t>(stride) * static_cast<size_t>(record->height);
    record->paddedInput.resize(imageBytes + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(record->paddedInput.data(), inputData, imageBytes);
    // DIB rows run bottom-up unless the height is negative: start at the last row and step back.
    const uint8_t* bits = record->paddedInput.data();
    const uint8_t* source[4] = {bits, nullptr, nullptr, nullptr};
    int sourceStride[4] = {stride, 0, 0, 0};
    if (input->biHeight > 0) {
        // Bottom-up rows: start at the last stored row, which is the top of the picture, and step
        // back one stride per row.
        source[0] = bits + static_cast<size_t>(stride) * static_cast<size_t>(record->height - 1);
        sourceStride[0] = -stride;
    }
    // Converts at the unpadded size, so only the top-left part of the coded frame is written.
    sws_scale(record->scaler, source, sourceStride, 0, static_cast<int>(record->height), record->frame->data,
              record->frame->linesize);
    record->PadFrame();
    // pts counts frames, matching a time base of one frame's length.
    record->frame->pts = record->nextPts++;
    // ICCOMPRESS_KEYFRAME forces an intra frame; otherwise the encoder decides, within gop_size.
    record->frame->pict_type = (flags & ICCOMPRESS_KEYFRAME) != 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (record->entry->quality) {
        // This call's quality wins unless it is ICQUALITY_DEFAULT, then the ICCompressFramesInfo
        // value is used; 10000 here gives quantiser 2 for this frame alone.
        const DWORD q = quality != ICQUALITY_DEFAULT ? quality : record->quality;
        record->frame->quality = FF_QP2LAMBDA * QuantiserForQuality(q);
    }
    // ICSTATUS_STATUS with 100 is sent once conversion is done.
    if (record->statusProc != nullptr && record->statusProc(record->statusParam, ICSTATUS_STATUS, 100) != 0) {
        output->biSizeImage = 0;
        return static_cast<DWORD>(ICERR_ABORT); // converted but not yet encoded: nothing to undo
    }
    if (avcodec_send_frame(record->context, record->frame) < 0) {
        return static_cast<DWORD>(ICERR_INTERNAL);
    }
    // The same worst-case size the caller was told to allocate.
    const DWORD capacity = ICCompressGetSize(hic, input, output);
    // Cleared before receiving so every return below that stores nothing reports no data.
    output->biSizeImage = 0;
    if (outFlags != nullptr) {
        *outFlags = 0;
    }
    const int received = avcodec_receive_packet(record->context, record->packet);
    if (received == AVERROR(EAGAIN)) {
        // If the encoder holds its output back, the frame succeeds with biSizeImage 0 and no
        // flags.
        return static_cast<DWORD>(ICERR_OK); // held back by the encoder: nothing to store now
    }
    if (received < 0) {
        return static_cast<DWORD>(ICERR_INTERNAL);
    }
    // A packet bigger than the worst-case size is dropped and reported as ICERR_BADSIZE.
    if (static_cast<DWORD>(record->packet->size) > capacity) {
        av_packet_unref(record->packet);
        return static_cast<DWORD>(ICERR_BADSIZE);
    }
    std::memcpy(outputData, record->packet->data, static_cast<size_t>(record->packet->size));
    output->biSizeImage = static_cast<DWORD>(record->packet->size);
    // Key frames are flagged from the packet, so a frame the encoder chose to code intra is marked
    // even without ICCOMPRESS_KEYFRAME.
    if (outFlags != nullptr && (record->packet->flags & AV_PKT_FLAG_KEY) != 0) {
        *outFlags = AVIIF_KEYFRAME;
    }
    // AVI's chunk id for compressed video of stream 0.
    if (chunkId != nullptr) {
        *chunkId = mmioFOURCC('0', '0', 'd', 'c');
    }
    av_packet_unref(record->packet);
    return static_cast<DWORD>(ICERR_OK);
}

} // namespace

LRESULT ICCompressEnd(HIC hic)
{
    VfwCodecRecord* record = Valid(hic);
    if (record == nullptr) {
        return ICERR_BADHANDLE;
    }
    // Ends the run by freeing the encoder and resetting begun and nextPts, while rate, scale,
    // quality and the status callback stay.
    record->CloseEncoder();
    return ICERR_OK;
}

LRESULT ICSetStatusProc(HIC hic, DWORD, LPARAM lParam, ICSTATUSPROC proc)
{
    VfwCodecRecord* record = Valid(hic);
    if (record == nullptr) {
        return ICERR_BADHANDLE;
    }
    // A null proc turns the callbacks off.
    record->statusProc = proc;
    record->statusParam = lParam;
    return ICERR_OK;
}

LRESULT ICGetDefaultQuality(HIC hic, DWORD* quality)
{
    VfwCodecRecord* record = Valid(hic);
    if (record == nullptr || quality == nullptr) {
        return ICERR_BADPARAM;
    }
    // Only entries with a quality setting report one; 7500 is also the value QuantiserForQuality
    // falls back to.
    if (!record->entry->quality) {
        return ICERR_UNSUPPORTED;
    }
    *quality = 7500;
    return ICERR_OK;
}

LRESULT ICQueryAbout(HIC hic)
{
    // About and configure are offered for every valid handle, and both show the same information
    // box.
    return Valid(hic) != nullptr ? ICERR_OK : ICERR_BADHANDLE;
}

LRESULT ICQueryConfigure(HIC hic)
{
    return Valid(hic) != nullptr ? ICERR_OK : ICERR_BADHANDLE;
}

namespace {

LRESULT ShowCodecBox(HIC hic, HWND parent)
{
    VfwCodecRecord* record = Valid(hic);
    if (record == nullptr) {
        return ICERR_BADHANDLE;
    }
    // The box only reports the codec and changes no setting; MessageBoxA blocks until it is
    // closed.
    std::string text = record->entry->description;
    text += "\n\nEncoder: ";
    text += record->entry->encoderName;
    text += record->entry->quality ? "\nQuality: 0 to 100" : "\nQuality: fixed (no quality setting)";
    MessageBoxA(parent, text.c_str(), record->entry->description, MB_OK | MB_ICONINFORMATION);
    return ICERR_OK;
}

} // namespace

LRESULT ICAbout(HIC hic, HWND parent)
{
    return ShowCodecBox(hic, parent);
}

LRESULT ICConfigure(HIC hic, HWND parent)
{
    return ShowCodecBox(hic, parent);
}

namespace platform::vfw {

int InstalledCompressorCount()
{
    // Size of the installed list, probing libavcodec on first use.
    return static_cast<int>(Installed().size());
}

int OpenHandleCount()
{
    // Counts handles opened and not yet closed.
    std::lock_guard<std::mutex> guard(g_handles);
    return static_cast<int>(g_live.size());
}

} // namespace platform::vfw

// Decompression.

namespace {

bool SameHandler(DWORD a, DWORD b)
{
    // The same case-blind comparison as FindInstalled, stopping at the first byte that differs.
    for (int i = 0; i < 4; ++i) {
        if (std::tolower(static_cast<int>((a >> (8 * i)) & 0xFF)) !=
            std::tolower(static_cast<int>((b >> (8 * i)) & 0xFF))) {
            return false;
        }
    }
    return true;
}

bool CompressedAccepted(const VfwCodecRecord* record, const BITMAPINFOHEADER* input)
{
    // biSize of at least 40 matters beyond the header: OpenDecoder takes biSize - 40 as the
    // private data length. Unlike uncompressed input, any size from 1 to 4096 is taken, odd ones
    // included.
    return input != nullptr && input->biSize >= sizeof(BITMAPINFOHEADER) &&
           SameHandler(input->biCompression, record->entry->handler) && input->biWidth >= 1 &&
           input->biWidth <= kMaxDimension && AbsHeight(input) >= 1 && AbsHeight(input) <= kMaxDimension;
}

DWORD RowBytes(LONG width, WORD bits)
{
    // DIB row length in bytes, rounded up to 4: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12,
    // of which 9 are used.
    return static_cast<DWORD>(((width * bits + 31) / 32) * 4);
}

} // namespace

bool VfwCodecRecord::OpenDecoder(const BITMAPINFOHEADER* format)
{
    // Any decoder from an earlier ICDecompressBegin is closed first, so Begin may be called again
    // with another format.
    CloseDecoder();
    const AVCodec* codec = avcodec_find_decoder_by_name(entry->encoderName);
    if (codec == nullptr) {
        return false;
    }
    decoder = avcodec_alloc_context3(codec);
    decoded = av_frame_alloc();
    input = av_packet_alloc();
    if (decoder == nullptr || decoded == nullptr || input == nullptr) {
        CloseDecoder();
        return false;
    }
    decoder->width = static_cast<int>(format->biWidth);
    decoder->height = static_cast<int>(AbsHeight(format));
    // codec_tag and bits_per_coded_sample pass the AVI header's values on to the decoder as given.
    decoder->codec_tag = format->biCompression;
    decoder->bits_per_coded_sample = format->biBitCount;
    decoder->thread_count = 1;
    // The codec's private data follows the 40-byte header, biSize covering both.
    const size_t extra = format->biSize - sizeof(BITMAPINFOHEADER);
    if (extra > 0) {
        // av_mallocz zeroes the padding after the copy, the AV_INPUT_BUFFER_PADDING_SIZE bytes
        // libavcodec expects after extradata.
        decoder->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (decoder->extradata == nullptr) {
            CloseDecoder();
            return false;
        }
        std::memcpy(decoder->extradata, reinterpret_cast<const BYTE*>(format) + sizeof(BITMAPINFOHEADER),
                    extra);
        decoder->extradata_size = static_cast<int>(extra);
    }
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
        CloseDecoder();
        return false;
    }
    return true;
}

LRESULT ICDecompressQuery(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output)
{
    VfwCodecRecord* record = Valid(hic);
    if (record == nullptr) {
        return ICERR_BADHANDLE;
    }
    // A query-mode or compress-mode handle cannot decompress.
    if (!IsDecompressMode(record->mode) || !CompressedAccepted(record, input)) {
        return ICERR_BADFORMAT;
    }
    // The picture may be the top-left part of the coded frame (an encoder's padding left out).
    if (output != nullptr &&
        (output->biCompression != BI_RGB || output->biPlanes != 1 ||
         (output->biBitCount != 24 && output->biBitCount != 32) || output->biWidth < 1 ||
         output->biWidth > input->biWidth || AbsHeight(output) < 1 || AbsHeight(output) > AbsHeight(input))) {
        return ICERR_BADFORMAT;
    }
    return ICERR_OK;
}

LRESULT ICDecompressGetFormat(HIC hic, const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output)
{
    const LRESULT query = ICDecompressQuery(hic, input, nullptr);
    if (query != ICERR_OK) {
        return query;
    }
    if (output == nullptr) {
        // With no output, the size of a plain header is returned.
        return static_cast<LRESULT>(sizeof(BITMAPINFOHEADER));
    }
    std::memset(output, 0, sizeof(BITMAPINFOHEADER));
    output->biSize = sizeof(BITMAPINFOHEADER);
    // The full coded size, bottom-up and 24-bit, so any encoder padding stays in the picture
    // unless the caller asks for a smaller output.
    output->biWidth = input->biWidth;
    output->biHeight = AbsHeight(input);
    output->biPlanes = 1;
    output->biBitCount = 24;
    output->biCompression = BI_RGB;
    output->biSizeImage = RowBytes(output->biWidth, 24) * static_cast<DWORD>(output->biHeight);
    return ICERR_OK;
}

LRESULT ICDecompressBegin(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output)
{
    const LRESULT query = ICDecompressQuery(hic, input, output);
    if (query != ICERR_OK) {
        return query;
    }
    // The query has already checked the handle, so hic is used directly.
    return hic->OpenDecoder(input) ? ICERR_OK : ICERR_INTERNAL;
}

DWORD ICDecompress(HIC hic, DWORD, const BITMAPINFOHEADER* input, LPCVOID data,
                   const BITMAPINFOHEADER* output, LPVOID outputBits)
{
    VfwCodecRecord* record = Valid(hic);
    // decoder is set only between ICDecompressBegin and ICDecompressEnd.
    if (record == nullptr || record->decoder == nullptr) {
        return static_cast<DWORD>(ICERR_BADHANDLE);
    }
    // data may be null only for an empty chunk.
    if (ICDecompressQuery(hic, input, output) != ICERR_OK || output == nullptr || outputBits == nullptr ||
        (data == nullptr && input->biSizeImage != 0)) {
        return static_cast<DWORD>(ICERR_BADPARAM);
    }
    // The packet is copied into a padded buffer: the decoders read a little past the end.
    if (av_new_packet(record->input, static_cast<int>(input->biSizeImage)) < 0) {
        // av_new_packet also zeroes the padding after the data.
        return static_cast<DWORD>(ICERR_MEMORY);
    }
    if (input->biSizeImage != 0) {
        std::memcpy(record->input->data, data, input->biSizeImage);
    }
    const int sent = avcodec_send_packet(record->decoder, record->input);
    // The packet is released at once whatever the send returned.
    av_packet_unref(record->input);
    if (sent < 0) {
        return static_cast<DWORD>(ICERR_ERROR);
    }
    const int received = avcodec_receive_frame(record->decoder, record->decoded);
    if (received == AVERROR(EAGAIN)) {
        // The decoder needs more input before it yields a picture; ICERR_DONTDRAW tells the caller
        // there is nothing to show yet.
        return static_cast<DWORD>(ICERR_DONTDRAW);
    }
    if (received < 0) {
        return static_cast<DWORD>(ICERR_ERROR);
    }
    const AVFrame* picture = record->decoded;
    const int width = static_cast<int>(output->biWidth);
    const int height = static_cast<int>(AbsHeight(output));
    // The output may crop the decoded picture but never enlarge it.
    if (width > picture->width || height > picture->height) {
        av_frame_unref(record->decoded);
        return static_cast<DWORD>(ICERR_BADSIZE);
    }
    const AVPixelFormat outputFormat = output->biBitCount == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGR0;
    // The same size in and out, so point sampling only converts the format; passing the decoded
    // frame's own line sizes with the smaller width and height reads just its top-left part.
    record->outputScaler = sws_getCachedContext(
        record->outputScaler, width, height, static_cast<AVPixelFormat>(picture->format), width, height,
        outputFormat, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (record->outputScaler == nullptr) {
        av_frame_unref(record->decoded);
        return static_cast<DWORD>(ICERR_MEMORY);
    }
    // Bottom-up rows unless the height is negative.
    const int stride = static_cast<int>(RowBytes(output->biWidth, output->biBitCount));
    auto* bits = static_cast<uint8_t*>(outputBits);
    uint8_t* target[4] = {bits, nullptr, nullptr, nullptr};
    int targetStride[4] = {stride, 0, 0, 0};
    // The same flip as compression: a bottom-up output is written from its last row backwards.
    if (output->biHeight > 0) {
        target[0] = bits + static_cast<size_t>(stride) * static_cast<size_t>(height - 1);
        targetStride[0] = -stride;
    }
    sws_scale(record->outputScaler, picture->data, picture->linesize, 0, height, target, targetStride);
    // Releases the decoded picture's reference so the next call can reuse the frame.
    av_frame_unref(record->decoded);
    return static_cast<DWORD>(ICERR_OK);
}

LRESULT ICDecompressEnd(HIC hic)
{
    VfwCodecRecord* record = Valid(hic);
    if (record == nullptr) {
        return ICERR_BADHANDLE;
    }
    // Frees the decoder; the handle can begin again with ICDecompressBegin.
    record->CloseDecoder();
    return ICERR_OK;
}

HIC ICLocate(DWORD fccType, DWORD fccHandler, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output,
             WORD mode)
{
    // The mode picks which handler is matched: decompression takes the input's own biCompression,
    // compression the given fccHandler, and 0 matches every installed codec.
    if (input == nullptr || (fccType != ICTYPE_VIDEO && fccType != 0)) {
        return nullptr;
    }
    const UINT openMode = mode;
    const DWORD handler = IsDecompressMode(openMode) ? input->biCompression : fccHandler;
    for (const CompressorEntry* entry : Installed()) {
        if (handler != 0 && !SameHandler(entry->handler, handler)) {
            continue;
        }
        // Each candidate gets its own handle; the first whose query accepts is returned open for
        // the caller to close, and every other is closed here.
        HIC hic = ICOpen(ICTYPE_VIDEO, entry->handler, openMode);
        if (hic == nullptr) {
            continue;
        }
        const LRESULT query = IsDecompressMode(openMode) ? ICDecompressQuery(hic, input, output)
                                                         : ICCompressQuery(hic, input, output);
        if (query == ICERR_OK) {
            return hic;
        }
        ICClose(hic);
    }
    return nullptr;
}

HANDLE ICImageCompress(HIC hic, UINT, const BITMAPINFO* input, LPCVOID bits, const BITMAPINFO*, LONG quality,
                       LONG* size)
{
    VfwCodecRecord* record = Valid(hic);
    // The handle must be in a compress mode and not in a run; it leaves with no run open and its
    // settings at one frame per second, a key frame every frame and this quality.
    if (record == nullptr || !IsCompressMode(record->mode) || input == nullptr || bits == nullptr) {
        return nullptr;
    }
    const BITMAPINFOHEADER* header = &input->bmiHeader;
    // A negative quality means the default.
    const DWORD q = quality < 0 ? ICQUALITY_DEFAULT : static_cast<DWORD>(quality);
    if (record->begun || ICCompressFramesInfo(hic, 1, 1, q, 1) != ICERR_OK) {
        return nullptr;
    }
    // Opens the encoder for the picture's size and gives the header-plus-private-data size.
    const LRESULT formatSize = ICCompressGetFormatSize(hic, header);
    if (formatSize < static_cast<LRESULT>(sizeof(BITMAPINFOHEADER))) {
        return nullptr;
    }
    std::vector<BYTE> format(static_cast<size_t>(formatSize), 0);
    auto* output = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
    if (ICCompressGetFormat(hic, header, output) != ICERR_OK ||
        ICCompressBegin(hic, header, output) != ICERR_OK) {
        return nullptr;
    }
    // A buffer of the worst-case size for the single frame.
    std::vector<BYTE> packed(ICCompressGetSize(hic, header, output), 0);
    DWORD flags = 0;
    // One forced key frame; the returned flags are not used further.
    const DWORD result = ICCompress(hic, ICCOMPRESS_KEYFRAME, output, packed.data(), header, bits, nullptr,
                                    &flags, 0, 0, q, nullptr, nullptr);
    ICCompressEnd(hic);
    // A frame the encoder held back leaves biSizeImage 0 and counts as failure.
    if (result != static_cast<DWORD>(ICERR_OK) || output->biSizeImage == 0) {
        return nullptr;
    }
    // A packed DIB: the compressed format (with the codec's private data), then the frame.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, format.size() + output->biSizeImage);
    // GlobalLock of a failed allocation returns null, so this one test covers both.
    auto* target = static_cast<BYTE*>(GlobalLock(block));
    if (target == nullptr) {
        GlobalFree(block);
        return nullptr;
    }
    // The format copy carries the frame's real size, since output points into it and ICCompress
    // set its biSizeImage.
    std::memcpy(target, format.data(), format.size());
    std::memcpy(target + format.size(), packed.data(), output->biSizeImage);
    GlobalUnlock(block);
    // size receives the frame's bytes only, without the header.
    if (size != nullptr) {
        *size = static_cast<LONG>(output->biSizeImage);
    }
    return block;
}

HANDLE ICImageDecompress(HIC hic, UINT, const BITMAPINFO* input, LPCVOID bits, const BITMAPINFO* outputFormat)
{
    if (input == nullptr || bits == nullptr) {
        return nullptr;
    }
    const BITMAPINFOHEADER* header = &input->bmiHeader;
    HIC own = nullptr;
    // Without a handle, one able to decompress the header's codec is located here, and it is
    // closed again on every path.
    if (hic == nullptr) {
        own = ICLocate(ICTYPE_VIDEO, 0, header, nullptr, ICMODE_DECOMPRESS);
        hic = own;
    }
    VfwCodecRecord* record = Valid(hic);
    if (record == nullptr || !IsDecompressMode(record->mode)) {
        if (own != nullptr) {
            ICClose(own);
        }
        return nullptr;
    }
    BITMAPINFOHEADER output{};
    if (outputFormat != nullptr) {
        // A caller's output header is copied with biSize forced to 40.
        output = outputFormat->bmiHeader;
        output.biSize = sizeof(BITMAPINFOHEADER);
    } else if (ICDecompressGetFormat(hic, header, &output) != ICERR_OK) {
        // biSize 0 marks that no output format is available, which skips the decode.
        output.biSize = 0;
    }
    HGLOBAL block = nullptr;
    if (output.biSize != 0 && ICDecompressBegin(hic, header, &output) == ICERR_OK) {
        // Image size from the output's own row length and height: 321x241 at 24 bits gives 964 *
        // 241 = 232,324 bytes.
        output.biSizeImage =
            RowBytes(output.biWidth, output.biBitCount) * static_cast<DWORD>(AbsHeight(&output));
        block = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + output.biSizeImage);
        auto* target = static_cast<BYTE*>(GlobalLock(block));
        if (target != nullptr) {
            // The block is a packed DIB: the 40-byte header, then the pixels written straight
            // after it.
            std::memcpy(target, &output, sizeof(output));
            const DWORD result = ICDecompress(hic, 0, header, bits, &output, target + sizeof(output));
            GlobalUnlock(block);
            if (result != static_cast<DWORD>(ICERR_OK)) {
                GlobalFree(block);
                block = nullptr;
            }
        } else if (block != nullptr) {
            GlobalFree(block);
            block = nullptr;
        }
        // Ends decoding on every path that began it.
        ICDecompressEnd(hic);
    }
    if (own != nullptr) {
        ICClose(own);
    }
    return block;
}
