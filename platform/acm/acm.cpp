/*
 * Implements the Audio Compression Manager calls (driver enumeration and details, format tags,
 * metrics, format enumeration and stream conversion) on top of libavcodec, with three built-in
 * drivers for MS ADPCM, GSM 6.10 and WMA 2. Each handle is a pointer to a record whose first field
 * is a kind tag. Driver-id records sit in a static array built once by DriverIds. Open driver and
 * stream records are registered in g_live under g_lock, so a handle is valid only while it is in
 * that set with the right kind. A stream is found by acmStreamOpen, which tries each candidate
 * driver in OpenCoder. Its header is prepared with acmStreamPrepareHeader, and acmStreamConvert
 * passes each header to Decode or Encode, which carry partial frames and overflow bytes from one
 * conversion to the next.
 */
#include "platform/acm/acm.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

// ---------------------------------------------------------------------------------------------
// Handles

enum class AcmKind : DWORD { DriverId = 0x41434d31u, Driver = 0x41434d32u, Stream = 0x41434d33u };

// Common head of every handle record; the kind tag is read only after IsLive has found the pointer
// in g_live, or after it has been matched against the static driver-id array, and it decides which
// derived record a handle is cast to.
struct AcmObjectRecord {
    AcmKind kind;
};

namespace {

// Chooses the per-codec branches in FormatsOf, OpenCoder, OpenEncoderContext and Encode.
enum class Coding { Adpcm, Gsm, Wma2 };

struct DriverEntry {
    const char* shortName;
    const char* longName;
    const char* tagName;
    WORD tag;
    Coding coding;
    const char* decoderName; // null: the driver does not decode
    // Tried in order, and the first name libavcodec finds is used; null entries are skipped.
    const char* encoderNames[2];
    // Upper bound of the channel loop in FormatsOf and of the channel check in OpenCoder.
    WORD maxChannels;
    DWORD extraSize; // cbSize of the driver's format blocks
};

// MS ADPCM blocks are 512 bytes at every rate, the block of recorded clips (1012 samples mono, 500
// per channel stereo); the extra bytes are the samples per block, the count of coefficient pairs
// and the 7 standard pairs. GSM 6.10 packs 320 samples into 65 bytes; its
// extra bytes are the samples per block. WMA 2 carries the encoder's 10 bytes of codec data.
constexpr DriverEntry kDrivers[] = {
    {"MS-ADPCM",
     "Microsoft ADPCM CODEC",
     "Microsoft ADPCM",
     WAVE_FORMAT_ADPCM,
     Coding::Adpcm,
     "adpcm_ms",
     {"adpcm_ms", nullptr},
     2,
     32},
    {"GSM 6.10",
     "GSM 6.10 Audio CODEC",
     "GSM 6.10",
     WAVE_FORMAT_GSM610,
     Coding::Gsm,
     "gsm_ms",
     {"libgsm_ms", "gsm_ms"},
     1,
     2},
    {"WMAudio v2",
     "Windows Media Audio 2 CODEC",
     "Windows Media Audio V2",
     WAVE_FORMAT_MSAUDIO2,
     Coding::Wma2,
     nullptr,
     {"wmav2", nullptr},
     2,
     10},
};
constexpr size_t kDriverCount = sizeof(kDrivers) / sizeof(kDrivers[0]);

// Every driver lists one format per rate here and per channel count from 1 to its maxChannels,
// rate in the outer loop.
constexpr DWORD kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
constexpr WORD kAdpcmBlock = 512;
constexpr WORD kGsmBlock = 65;
constexpr WORD kGsmSamplesPerBlock = 320;
// Negative coefficients are kept as their 16-bit two's complement so that put16 in FormatsOf
// writes them as little-endian signed values.
constexpr WORD kAdpcmCoefficients[7][2] = {{256, 0},
                                           {512, static_cast<WORD>(-256)},
                                           {0, 0},
                                           {192, 64},
                                           {240, 0},
                                           {460, static_cast<WORD>(-208)},
                                           {392, static_cast<WORD>(-232)}};

} // namespace

// One static record per driver entry; the codecs are looked up once, and a driver with neither a
// decoder nor an encoder counts as not installed, so it is hidden from enumeration and refused as
// a handle.
struct AcmDriverIdRecord : AcmObjectRecord {
    const DriverEntry* entry = nullptr;
    const AVCodec* decoder = nullptr;
    const AVCodec* encoder = nullptr;
    bool Installed() const { return decoder != nullptr || encoder != nullptr; }
};

// An opened driver; openStreams is changed only under g_lock, and acmDriverClose refuses to free
// the record while it is nonzero.
struct AcmDriverRecord : AcmObjectRecord {
    AcmDriverIdRecord* id = nullptr;
    DWORD openStreams = 0;
};

// An open stream, owned by its handle until acmStreamClose; the format copies, codec context and
// carried-over buffers persist across conversions.
struct AcmStreamRecord : AcmObjectRecord {
    AcmDriverRecord* driver = nullptr;
    bool ownsDriver = false; // opened without a driver handle: the stream holds a driver of its own
    const DriverEntry* entry = nullptr;
    // Set by OpenCoder; true for coded to PCM, false for PCM to coded, and it decides between
    // Decode and Encode.
    bool decoding = false;
    std::vector<BYTE> source; // the format blocks, with their extra bytes
    std::vector<BYTE> destination;
    WORD channels = 1;
    // Owned by the stream and freed by FreeStream; Encode may replace it with a fresh context
    // after an end-of-stream drain.
    AVCodecContext* context = nullptr;
    DWORD frameSamples = 0;          // samples per channel of one coded block or frame
    std::vector<int16_t> pendingPcm; // encoding WMA 2: a partial frame kept for the next conversion
    std::vector<BYTE> pendingOut;    // encoded bytes that did not fit the last destination
    // Presentation time of the next encoded frame, advanced by frameSamples per frame and reset to
    // 0 when the encoder is reopened.
    int64_t nextPts = 0;
};

namespace {

std::mutex g_lock; // guards the live handle set and the driver records' stream counts
// A handle is accepted only while it is a member here; records are inserted when opened and erased
// before they are deleted.
std::set<AcmObjectRecord*>& g_live =
    *new std::set<AcmObjectRecord*>; // never destroyed: streams close at exit
// These counters only ever increase; they count opens, not handles currently open.
std::atomic<DWORD> g_streamsOpened{0};
std::atomic<DWORD> g_driversOpened{0};

// Builds the driver-id records on first use; call_once makes the codec lookup run once even with
// concurrent callers, and the array's fixed addresses serve as the HACMDRIVERID values.
AcmDriverIdRecord* DriverIds()
{
    static AcmDriverIdRecord ids[kDriverCount];
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t i = 0; i < kDriverCount; ++i) {
            ids[i].kind = AcmKind::DriverId;
            ids[i].entry = &kDrivers[i];
            ids[i].decoder = kDrivers[i].decoderName != nullptr
                                 ? avcodec_find_decoder_by_name(kDrivers[i].decoderName)
                                 : nullptr;
            // The first encoder name found stops the search, so the GSM driver uses libgsm_ms when
            // present and gsm_ms otherwise.
            for (const char* name : kDrivers[i].encoderNames) {
                if (name != nullptr && ids[i].encoder == nullptr) {
                    ids[i].encoder = avcodec_find_encoder_by_name(name);
                }
            }
        }
    });
    return ids;
}

// Accepts only the address of one of the static records, and only when it is installed; no lock is
// taken because the array never changes after DriverIds.
AcmDriverIdRecord* ValidDriverId(HACMDRIVERID driverId)
{
    AcmDriverIdRecord* ids = DriverIds();
    for (size_t i = 0; i < kDriverCount; ++i) {
        if (driverId == &ids[i] && ids[i].Installed()) {
            return &ids[i];
        }
    }
    return nullptr;
}

// Under g_lock.
bool IsLive(AcmObjectRecord* object, AcmKind kind)
{
    // Set membership is tested before kind is read, so a pointer that is not live is never
    // dereferenced.
    return object != nullptr && g_live.count(object) != 0 && object->kind == kind;
}

// WMA 2 bit rates, one per rate band and channel count: the first (and only) format the driver
// lists for a rate and channel count.
DWORD Wma2BitRate(DWORD rate, WORD channels)
{
    // For example, 22050 Hz stereo falls in the middle band and gets 48000 bit/s; anything above
    // 22050 Hz gets the top band.
    if (rate <= 11025) {
        return channels == 1 ? 24000 : 32000;
    }
    if (rate <= 22050) {
        return channels == 1 ? 32000 : 48000;
    }
    return channels == 1 ? 48000 : 64000;
}

// snprintf truncates to capacity and null-terminates, so a long name is cut to fit the fixed
// fields of the details structures.
void CopyText(CHAR* target, size_t capacity, const char* text)
{
    std::snprintf(target, capacity, "%s", text);
}

// A format as the API hands it out: WAVEFORMATEX followed directly by cbSize extra bytes, plus the
// display text used as szFormat.
struct FormatBlock {
    std::vector<BYTE> bytes;
    std::string name;
    const WAVEFORMATEX* Format() const { return reinterpret_cast<const WAVEFORMATEX*>(bytes.data()); }
};

// Returns an opened encoder context the caller must free, or null if allocation or avcodec_open2
// fails; WMA 2 takes float planar input and the other codings interleaved 16-bit.
AVCodecContext* OpenEncoderContext(const AVCodec* codec, Coding coding, DWORD rate, WORD channels,
                                   WORD blockAlign, DWORD bitRate)
{
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (context == nullptr) {
        return nullptr;
    }
    context->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&context->ch_layout, channels);
    context->sample_fmt = coding == Coding::Wma2 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    // GSM 6.10 is defined at 8 kHz; the other rates the driver lists are the same coding run at
    // another clock.
    context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    // Only WMA 2 is driven by a bit rate; the ADPCM and GSM rates follow from their block sizes.
    context->bit_rate = coding == Coding::Wma2 ? bitRate : 0;
    AVDictionary* options = nullptr;
    // For ADPCM the block size set here determines the encoder's frame_size, which OpenCoder then
    // compares with the samples per block of the format.
    if (coding == Coding::Adpcm) {
        av_dict_set_int(&options, "block_size", blockAlign, 0);
    }
    const int result = avcodec_open2(context, codec, &options);
    // Frees whatever options avcodec_open2 left unconsumed, whether or not the open succeeded.
    av_dict_free(&options);
    if (result < 0) {
        avcodec_free_context(&context);
        return nullptr;
    }
    return context;
}

// Builds one format block of sizeof(WAVEFORMATEX) + extraSize bytes and its name, e.g. "8000 Hz, 4
// bit, mono"; any count other than 1 channel is named stereo, and GSM blocks show 0 bit.
FormatBlock MakeBlock(WORD tag, WORD channels, DWORD rate, DWORD avgBytes, WORD blockAlign, WORD bits,
                      const BYTE* extra, WORD extraSize)
{
    FormatBlock block;
    block.bytes.assign(sizeof(WAVEFORMATEX) + extraSize, 0);
    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.nAvgBytesPerSec = avgBytes;
    format.nBlockAlign = blockAlign;
    format.wBitsPerSample = bits;
    format.cbSize = extraSize;
    // The header is assembled in a local struct and copied in, with the extra bytes placed
    // directly after it.
    std::memcpy(block.bytes.data(), &format, sizeof(format));
    if (extraSize != 0) {
        std::memcpy(block.bytes.data() + sizeof(format), extra, extraSize);
    }
    char name[64];
    std::snprintf(name, sizeof(name), "%u Hz, %u bit, %s", static_cast<unsigned>(rate),
                  static_cast<unsigned>(bits), channels == 1 ? "mono" : "stereo");
    block.name = name;
    return block;
}

// The WMA 2 format of a rate and channel count, with the encoder's block alignment and codec
// data; empty when the encoder refuses it. Opened once per format and kept.
FormatBlock Wma2Format(const AVCodec* encoder, DWORD rate, WORD channels)
{
    // The cache is shared by every driver record and thread, so the lookup, the encoder open and
    // the insert all happen under this lock.
    static std::mutex cacheLock;
    static auto& cache = *new std::map<std::pair<DWORD, WORD>, FormatBlock>; // kept to the end, also at exit
    std::lock_guard<std::mutex> guard(cacheLock);
    auto found = cache.find({rate, channels});
    if (found != cache.end()) {
        return found->second;
    }
    FormatBlock block;
    const DWORD bitRate = Wma2BitRate(rate, channels);
    AVCodecContext* context = OpenEncoderContext(encoder, Coding::Wma2, rate, channels, 0, bitRate);
    if (context != nullptr) {
        // A block alignment that does not fit a WORD or codec data over 64 bytes leaves the block
        // empty, and FormatsOf then drops this rate and channel count.
        if (context->block_align > 0 && context->block_align <= 0xffff && context->extradata_size >= 0 &&
            context->extradata_size <= 64) {
            // The average byte rate is the bit rate over 8, e.g. 48000 bit/s gives 6000 bytes per
            // second.
            block = MakeBlock(WAVE_FORMAT_MSAUDIO2, channels, rate, bitRate / 8,
                              static_cast<WORD>(context->block_align), 16, context->extradata,
                              static_cast<WORD>(context->extradata_size));
        }
        avcodec_free_context(&context);
    }
    // Empty results are cached as well, so an encoder that refuses a format is not opened again
    // for it.
    cache.emplace(std::make_pair(rate, channels), block);
    return block;
}

// Each channel's block header holds 7 bytes and 2 samples, and every remaining byte holds two
// 4-bit samples; 512 mono gives (512 - 7) * 2 / 1 + 2 = 1012, 512 stereo gives (512 - 14) * 2 / 2
// + 2 = 500. blockAlign must be at least 7 * channels.
WORD AdpcmSamplesPerBlock(WORD blockAlign, WORD channels)
{
    return static_cast<WORD>((blockAlign - 7 * channels) * 2 / channels + 2);
}

// The formats a driver lists for one of its tags, in enumeration order.
std::vector<FormatBlock> FormatsOf(const AcmDriverIdRecord& id, WORD tag)
{
    const DriverEntry& entry = *id.entry;
    std::vector<FormatBlock> formats;
    for (DWORD rate : kRates) {
        for (WORD channels = 1; channels <= entry.maxChannels; ++channels) {
            if (tag == WAVE_FORMAT_PCM) {
                // 16-bit PCM moves rate * channels * 2 bytes a second, e.g. 44100 Hz stereo gives
                // 176400.
                formats.push_back(MakeBlock(WAVE_FORMAT_PCM, channels, rate, rate * channels * 2,
                                            static_cast<WORD>(channels * 2), 16, nullptr, 0));
                continue;
            }
            if (tag != entry.tag) {
                continue;
            }
            switch (entry.coding) {
            case Coding::Adpcm: {
                const WORD blockAlign = kAdpcmBlock;
                const WORD samplesPerBlock = AdpcmSamplesPerBlock(blockAlign, channels);
                BYTE extra[32];
                // Stores a WORD little-endian at a byte offset of the extra bytes.
                auto put16 = [&extra](size_t at, WORD value) {
                    extra[at] = static_cast<BYTE>(value & 0xff);
                    extra[at + 1] = static_cast<BYTE>(value >> 8);
                };
                // Layout: samples per block at 0, coefficient count at 2, then 7 pairs of 4 bytes
                // from offset 4, filling 4 + 7 * 4 = 32 bytes, the driver's extraSize.
                put16(0, samplesPerBlock);
                put16(2, 7);
                for (size_t i = 0; i < 7; ++i) {
                    put16(4 + i * 4, kAdpcmCoefficients[i][0]);
                    put16(6 + i * 4, kAdpcmCoefficients[i][1]);
                }
                // Average bytes are rate * 512 / samples per block, computed in 64 bits; 8000 Hz
                // mono gives 8000 * 512 / 1012 = 4047.
                formats.push_back(MakeBlock(WAVE_FORMAT_ADPCM, channels, rate,
                                            static_cast<DWORD>(uint64_t{rate} * blockAlign / samplesPerBlock),
                                            blockAlign, 4, extra, sizeof(extra)));
                break;
            }
            case Coding::Gsm: {
                const BYTE extra[2] = {static_cast<BYTE>(kGsmSamplesPerBlock & 0xff),
                                       static_cast<BYTE>(kGsmSamplesPerBlock >> 8)};
                // 8000 Hz gives 8000 * 65 / 320 = 1625 bytes a second; GSM blocks report 0 bits
                // per sample.
                formats.push_back(
                    MakeBlock(WAVE_FORMAT_GSM610, channels, rate,
                              static_cast<DWORD>(uint64_t{rate} * kGsmBlock / kGsmSamplesPerBlock), kGsmBlock,
                              0, extra, sizeof(extra)));
                break;
            }
            case Coding::Wma2: {
                // Opens the WMA 2 encoder the first time a rate and channel count is asked for; an
                // empty block is skipped, so the count of WMA 2 formats depends on what the
                // encoder accepts.
                FormatBlock block = Wma2Format(id.encoder, rate, channels);
                if (!block.bytes.empty()) {
                    formats.push_back(std::move(block));
                }
                break;
            }
            }
        }
    }
    return formats;
}

// The driver's format tags by index: its own tag, then PCM.
constexpr DWORD kTagsPerDriver = 2;
// Every index other than 0 maps to PCM; callers keep index below kTagsPerDriver.
WORD TagAt(const AcmDriverIdRecord& id, DWORD index)
{
    return index == 0 ? id.entry->tag : WAVE_FORMAT_PCM;
}

// Every coded format of a driver carries the same extraSize, so this is the size of each of its
// own blocks; PCM blocks are smaller.
DWORD LargestFormatSize(const AcmDriverIdRecord& id)
{
    return static_cast<DWORD>(sizeof(WAVEFORMATEX)) + id.entry->extraSize;
}

// Resolves a driver id, open driver or stream handle to its driver-id record, or null. Static ids
// are matched by address without the lock; the other kinds are looked up under g_lock, and an
// uninstalled id also gives null.
AcmDriverIdRecord* DriverIdOfObject(AcmObjectRecord* object)
{
    if (object == nullptr) {
        return nullptr;
    }
    AcmDriverIdRecord* ids = DriverIds();
    for (size_t i = 0; i < kDriverCount; ++i) {
        if (object == &ids[i]) {
            return ids[i].Installed() ? &ids[i] : nullptr;
        }
    }
    std::lock_guard<std::mutex> guard(g_lock);
    if (IsLive(object, AcmKind::Driver)) {
        return static_cast<AcmDriverRecord*>(object)->id;
    }
    if (IsLive(object, AcmKind::Stream)) {
        return static_cast<AcmStreamRecord*>(object)->driver->id;
    }
    return nullptr;
}

// PCM keeps only the base structure, whatever cbSize the caller gave; other tags keep cbSize extra
// bytes, which must be readable at the caller's pointer.
std::vector<BYTE> CopyFormat(const WAVEFORMATEX* format)
{
    const size_t size = sizeof(WAVEFORMATEX) + (format->wFormatTag == WAVE_FORMAT_PCM ? 0 : format->cbSize);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(format);
    std::vector<BYTE> copy(bytes, bytes + size);
    reinterpret_cast<WAVEFORMATEX*>(copy.data())->cbSize =
        static_cast<WORD>(size - sizeof(WAVEFORMATEX)); // PCM blocks carry no extra bytes
    return copy;
}

// The interleaved layout is required, e.g. stereo 16-bit must have nBlockAlign 4.
bool IsPcm16(const WAVEFORMATEX& format)
{
    return format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16 &&
           format.nBlockAlign == format.nChannels * 2;
}

// Opens the libavcodec side of a stream; false when the driver cannot make this conversion.
bool OpenCoder(AcmStreamRecord& stream, const AcmDriverIdRecord& id, const WAVEFORMATEX& source,
               const WAVEFORMATEX& destination)
{
    const DriverEntry& entry = *id.entry;
    const bool decoding = source.wFormatTag == entry.tag && IsPcm16(destination);
    const bool encoding = IsPcm16(source) && destination.wFormatTag == entry.tag;
    if (!decoding && !encoding) {
        return false;
    }
    const WAVEFORMATEX& coded = decoding ? source : destination;
    // The coded side must have 1 to maxChannels channels and a rate from 1 to 192000 Hz.
    if (source.nChannels != destination.nChannels || source.nSamplesPerSec != destination.nSamplesPerSec ||
        coded.nChannels < 1 || coded.nChannels > entry.maxChannels || coded.nSamplesPerSec == 0 ||
        coded.nSamplesPerSec > 192000) {
        return false;
    }
    const WORD channels = coded.nChannels;
    DWORD frameSamples = 0;
    switch (entry.coding) {
    case Coding::Adpcm:
        // An ADPCM block must hold each channel's 7-byte header and at least one more byte per
        // channel (16 bytes minimum for stereo), and at most 8192 bytes.
        if (coded.nBlockAlign < 7 * channels + channels || coded.nBlockAlign > 8192) {
            return false;
        }
        frameSamples = AdpcmSamplesPerBlock(coded.nBlockAlign, channels);
        break;
    case Coding::Gsm:
        if (coded.nBlockAlign != kGsmBlock) {
            return false;
        }
        frameSamples = kGsmSamplesPerBlock;
        break;
    // The WMA 2 driver has no decoder, so only PCM to WMA 2 is accepted.
    case Coding::Wma2:
        if (decoding) {
            return false;
        }
        break;
    }
    AVCodecContext* context = nullptr;
    if (decoding) {
        if (id.decoder == nullptr || (context = avcodec_alloc_context3(id.decoder)) == nullptr) {
            return false;
        }
        context->sample_rate = static_cast<int>(coded.nSamplesPerSec);
        av_channel_layout_default(&context->ch_layout, channels);
        // The decoder takes its block size and bits per sample from the caller's format rather
        // than from the listed formats.
        context->block_align = coded.nBlockAlign;
        context->bits_per_coded_sample = coded.wBitsPerSample;
        if (avcodec_open2(context, id.decoder, nullptr) < 0) {
            avcodec_free_context(&context);
            return false;
        }
    } else {
        if (id.encoder == nullptr) {
            return false;
        }
        // The WMA 2 bit rate comes from the destination's average bytes, e.g. 6000 bytes a second
        // gives 48000 bit/s.
        context = OpenEncoderContext(id.encoder, entry.coding, coded.nSamplesPerSec, channels,
                                     coded.nBlockAlign, coded.nAvgBytesPerSec * 8);
        if (context == nullptr) {
            return false;
        }
        // An ADPCM encoder whose frame size differs from the samples per block implied by
        // nBlockAlign would emit blocks that do not match the destination format, so the stream is
        // refused.
        if (entry.coding == Coding::Adpcm && static_cast<DWORD>(context->frame_size) != frameSamples) {
            avcodec_free_context(&context);
            return false;
        }
        // GSM and WMA 2 take the encoder's own frame size; a zero size is refused because Encode
        // steps through its input one frame at a time.
        frameSamples = static_cast<DWORD>(context->frame_size);
        if (frameSamples == 0) {
            avcodec_free_context(&context);
            return false;
        }
    }
    stream.context = context;
    stream.decoding = decoding;
    stream.channels = channels;
    stream.frameSamples = frameSamples;
    return true;
}

// The caller must already have removed the stream from g_live and released its driver.
void FreeStream(AcmStreamRecord* stream)
{
    if (stream->context != nullptr) {
        avcodec_free_context(&stream->context);
    }
    delete stream;
}

// Writes a decoded frame's samples as interleaved 16-bit PCM; returns the bytes written (at most
// capacity).
DWORD WriteDecodedFrame(const AVFrame& frame, WORD channels, BYTE* out, DWORD capacity)
{
    const DWORD frameBytes = static_cast<DWORD>(frame.nb_samples) * channels * 2;
    const DWORD bytes = std::min(frameBytes, capacity) / (channels * 2u) * (channels * 2u);
    const DWORD samples = bytes / (channels * 2u);
    if (frame.format == AV_SAMPLE_FMT_S16) {
        std::memcpy(out, frame.data[0], bytes);
    } else if (frame.format == AV_SAMPLE_FMT_S16P) {
        for (DWORD i = 0; i < samples; ++i) {
            for (WORD c = 0; c < channels; ++c) {
                const int16_t value = reinterpret_cast<const int16_t*>(frame.extended_data[c])[i];
                std::memcpy(out + (i * channels + c) * 2, &value, 2);
            }
        }
    } else {
        std::memset(out, 0, bytes);
    }
    return bytes;
}

// Sends each nBlockAlign bytes of source as one packet and writes exactly frameSamples * channels
// * 2 bytes for it. The loop stops once less than a whole block of source or a whole block's
// output of destination space remains. With 512-byte mono ADPCM (2024 bytes out per block), 1100
// source bytes and 5000 destination bytes give 1024 used and 4048 written, and the trailing 76
// source bytes are not consumed.
void Decode(AcmStreamRecord& stream, ACMSTREAMHEADER& header)
{
    const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(stream.source.data());
    const DWORD blockAlign = format->nBlockAlign;
    const DWORD blockOutput = stream.frameSamples * stream.channels * 2;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    DWORD used = 0;
    DWORD written = 0;
    while (packet != nullptr && frame != nullptr && header.cbSrcLength - used >= blockAlign &&
           header.cbDstLength - written >= blockOutput) {
        BYTE* out = header.pbDst + written;
        DWORD produced = 0;
        // If the packet cannot be allocated, the block is still counted as used and comes out as
        // silence.
        if (av_new_packet(packet, static_cast<int>(blockAlign)) == 0) {
            std::memcpy(packet->data, header.pbSrc + used, blockAlign);
            if (avcodec_send_packet(stream.context, packet) == 0) {
                // Every frame the block produced is drained, packing them one after another into
                // the block's output slot.
                while (avcodec_receive_frame(stream.context, frame) == 0) {
                    produced +=
                        WriteDecodedFrame(*frame, stream.channels, out + produced, blockOutput - produced);
                    av_frame_unref(frame);
                }
            }
            av_packet_unref(packet);
        }
        // A block the decoder refuses becomes silence, so that the timing of what follows holds.
        if (produced < blockOutput) {
            std::memset(out + produced, 0, blockOutput - produced);
        }
        used += blockAlign;
        written += blockOutput;
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    header.cbSrcLengthUsed = used;
    header.cbDstLengthUsed = written;
}

// Sends one frame of interleaved samples (or null to drain) and appends the packets to pendingOut.
void EncodeFrame(AcmStreamRecord& stream, const int16_t* samples)
{
    AVCodecContext* context = stream.context;
    AVFrame* frame = nullptr;
    if (samples != nullptr) {
        frame = av_frame_alloc();
        if (frame == nullptr) {
            return;
        }
        frame->nb_samples = static_cast<int>(stream.frameSamples);
        frame->format = context->sample_fmt;
        frame->sample_rate = context->sample_rate;
        frame->pts = stream.nextPts;
        stream.nextPts += stream.frameSamples;
        if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 ||
            av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            return;
        }
        const DWORD count = stream.frameSamples * stream.channels;
        if (context->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            for (DWORD i = 0; i < stream.frameSamples; ++i) {
                for (WORD c = 0; c < stream.channels; ++c) {
                    reinterpret_cast<float*>(frame->extended_data[c])[i] =
                        static_cast<float>(samples[i * stream.channels + c]) / 32768.0f;
                }
            }
        } else {
            std::memcpy(frame->data[0], samples, count * sizeof(int16_t));
        }
    }
    // All packets the encoder has ready are collected, so output may trail input by the encoder's
    // delay until a drain.
    if (avcodec_send_frame(context, frame) == 0) {
        AVPacket* packet = av_packet_alloc();
        while (packet != nullptr && avcodec_receive_packet(context, packet) == 0) {
            stream.pendingOut.insert(stream.pendingOut.end(), packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    av_frame_free(&frame);
}

// Prepends PCM held from the last call, encodes every whole frame, then deals with the remainder.
// WMA 2 keeps a partial frame until an END conversion; the other codings pad it with zeros and
// encode it now. Encoded bytes are copied out up to cbDstLength, and the rest waits in pendingOut
// for the next call.
void Encode(AcmStreamRecord& stream, ACMSTREAMHEADER& header, DWORD flags)
{
    const DWORD sampleBytes = stream.channels * 2u;
    const DWORD frameValues = stream.frameSamples * stream.channels;
    const bool holdsPartial = stream.entry->coding == Coding::Wma2;
    std::vector<int16_t> samples = std::move(stream.pendingPcm);
    stream.pendingPcm.clear();
    // Bytes that do not make a whole sample frame are dropped, e.g. 1001 bytes of mono give 500
    // samples.
    const DWORD wholeSamples = header.cbSrcLength / sampleBytes;
    DWORD sourceValues = wholeSamples * stream.channels;
    // With BLOCKALIGN, ADPCM and GSM take only whole frames, e.g. 1000 GSM samples become 960.
    if (!holdsPartial && (flags & ACM_STREAMCONVERTF_BLOCKALIGN) != 0) {
        sourceValues = sourceValues / frameValues * frameValues;
    }
    const size_t start = samples.size();
    samples.resize(start + sourceValues);
    if (sourceValues != 0) {
        std::memcpy(samples.data() + start, header.pbSrc, sourceValues * sizeof(int16_t));
    }
    // Under BLOCKALIGN outside WMA 2 only the aligned bytes count as used; otherwise all of
    // cbSrcLength is reported, trailing odd bytes included.
    header.cbSrcLengthUsed =
        (flags & ACM_STREAMCONVERTF_BLOCKALIGN) != 0 && !holdsPartial ? sourceValues * 2 : header.cbSrcLength;
    size_t offset = 0;
    while (samples.size() - offset >= frameValues) {
        EncodeFrame(stream, samples.data() + offset);
        offset += frameValues;
    }
    const size_t remainder = samples.size() - offset;
    const bool end = (flags & ACM_STREAMCONVERTF_END) != 0;
    // Outside WMA 2 a remainder occurs only without BLOCKALIGN; e.g. 1500 ADPCM mono samples with
    // 1012 per block encode one block, then 488 samples plus 524 zeros as a second block.
    if (remainder != 0) {
        if (holdsPartial && !end) {
            stream.pendingPcm.assign(samples.begin() + static_cast<ptrdiff_t>(offset), samples.end());
        } else {
            std::vector<int16_t> last(frameValues, 0);
            std::copy(samples.begin() + static_cast<ptrdiff_t>(offset), samples.end(), last.begin());
            EncodeFrame(stream, last.data());
        }
    }
    // Only WMA 2 is drained: its encoder buffers frames, and after the flush it accepts no more
    // input, so a new context is needed.
    if (end && holdsPartial) {
        // Drain the encoder, then start a fresh one for whatever the stream converts next.
        EncodeFrame(stream, nullptr);
        const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(stream.destination.data());
        // The new encoder is opened from the stream's destination format; if this fails, the
        // drained context is kept.
        AVCodecContext* fresh =
            OpenEncoderContext(stream.context->codec, stream.entry->coding, format->nSamplesPerSec,
                               stream.channels, format->nBlockAlign, format->nAvgBytesPerSec * 8);
        if (fresh != nullptr) {
            avcodec_free_context(&stream.context);
            stream.context = fresh;
            stream.nextPts = 0;
        }
    }
    // Output is capped by cbDstLength, and the oldest bytes are delivered first, so the next
    // conversion starts with this call's leftovers.
    const DWORD written = static_cast<DWORD>(std::min<size_t>(stream.pendingOut.size(), header.cbDstLength));
    if (written != 0) {
        std::memcpy(header.pbDst, stream.pendingOut.data(), written);
        stream.pendingOut.erase(stream.pendingOut.begin(), stream.pendingOut.begin() + written);
    }
    header.cbDstLengthUsed = written;
}

// Checks a stream handle and a header; the stream is returned when both are sound.
MMRESULT CheckStreamAndHeader(HACMSTREAM stream, LPACMSTREAMHEADER header)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!IsLive(stream, AcmKind::Stream)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (header == nullptr || header->cbStruct < sizeof(ACMSTREAMHEADER)) {
        return MMSYSERR_INVALPARAM;
    }
    return MMSYSERR_NOERROR;
}

} // namespace

// Driver and driver-id handles both point at records that start with AcmObjectRecord, so they pass
// unchanged as generic object handles.
HACMOBJ AcmObject(HACMDRIVER driver)
{
    return driver;
}

HACMOBJ AcmObject(HACMDRIVERID driverId)
{
    return driverId;
}

// flags are ignored; only installed drivers are offered, the callback runs without any lock held,
// and a FALSE return ends the enumeration with success.
MMRESULT acmDriverEnum(ACMDRIVERENUMCB callback, DWORD_PTR instance, DWORD flags)
{
    (void)flags;
    if (callback == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    AcmDriverIdRecord* ids = DriverIds();
    for (size_t i = 0; i < kDriverCount; ++i) {
        if (ids[i].Installed() && !callback(&ids[i], instance, ACMDRIVERDETAILS_SUPPORTF_CODEC)) {
            break;
        }
    }
    return MMSYSERR_NOERROR;
}

// Only flags 0 is accepted; the support flags, tag counts and both names are written, and other
// fields of details are left as the caller set them.
MMRESULT acmDriverDetails(HACMDRIVERID driverId, LPACMDRIVERDETAILS details, DWORD flags)
{
    if (flags != 0) {
        return MMSYSERR_INVALFLAG;
    }
    AcmDriverIdRecord* id = ValidDriverId(driverId);
    if (id == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (details == nullptr || details->cbStruct < sizeof(ACMDRIVERDETAILS)) {
        return MMSYSERR_INVALPARAM;
    }
    details->fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
    details->cFormatTags = kTagsPerDriver;
    details->cFilterTags = 0;
    CopyText(details->szShortName, sizeof(details->szShortName), id->entry->shortName);
    CopyText(details->szLongName, sizeof(details->szLongName), id->entry->longName);
    return MMSYSERR_NOERROR;
}

// Once driver is known to be non-null it is cleared, so it stays null on every later failure; the
// new record is registered before it is returned.
MMRESULT acmDriverOpen(HACMDRIVER* driver, HACMDRIVERID driverId, DWORD flags)
{
    if (flags != 0) {
        return MMSYSERR_INVALFLAG;
    }
    if (driver == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    *driver = nullptr;
    AcmDriverIdRecord* id = ValidDriverId(driverId);
    if (id == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    auto* record = new AcmDriverRecord;
    record->kind = AcmKind::Driver;
    record->id = id;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_live.insert(record);
    }
    ++g_driversOpened;
    *driver = record;
    return MMSYSERR_NOERROR;
}

// Refuses with ACMERR_BUSY while a stream still counts this driver in openStreams; the record is
// freed under g_lock.
MMRESULT acmDriverClose(HACMDRIVER driver, DWORD flags)
{
    if (flags != 0) {
        return MMSYSERR_INVALFLAG;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    if (!IsLive(driver, AcmKind::Driver)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (driver->openStreams != 0) {
        return ACMERR_BUSY;
    }
    g_live.erase(driver);
    delete driver;
    return MMSYSERR_NOERROR;
}

// INDEX needs an open driver, since indexes count within one driver. FORMATTAG without a driver
// takes the first installed driver that lists the tag; for PCM that is the first installed driver,
// at index 1.
MMRESULT acmFormatTagDetails(HACMDRIVER driver, LPACMFORMATTAGDETAILS details, DWORD flags)
{
    if (details == nullptr || details->cbStruct < sizeof(ACMFORMATTAGDETAILS)) {
        return MMSYSERR_INVALPARAM;
    }
    if (flags != ACM_FORMATTAGDETAILSF_INDEX && flags != ACM_FORMATTAGDETAILSF_FORMATTAG) {
        return MMSYSERR_INVALFLAG;
    }
    std::vector<AcmDriverIdRecord*> candidates;
    if (driver != nullptr) {
        AcmDriverIdRecord* id = DriverIdOfObject(driver);
        // DriverIdOfObject also resolves driver ids and streams; the kind check narrows this to
        // open driver handles.
        if (id == nullptr || driver->kind != AcmKind::Driver) {
            return MMSYSERR_INVALHANDLE;
        }
        candidates.push_back(id);
    } else if (flags == ACM_FORMATTAGDETAILSF_INDEX) {
        return MMSYSERR_INVALHANDLE; // indexes count within one driver
    } else {
        AcmDriverIdRecord* ids = DriverIds();
        for (size_t i = 0; i < kDriverCount; ++i) {
            if (ids[i].Installed()) {
                candidates.push_back(&ids[i]);
            }
        }
    }
    for (AcmDriverIdRecord* id : candidates) {
        for (DWORD index = 0; index < kTagsPerDriver; ++index) {
            const WORD tag = TagAt(*id, index);
            const bool wanted = flags == ACM_FORMATTAGDETAILSF_INDEX ? index == details->dwFormatTagIndex
                                                                     : tag == details->dwFormatTag;
            if (!wanted) {
                continue;
            }
            // The standard format count comes from the full list; for WMA 2 this may open the
            // encoder once for each format not yet cached.
            const std::vector<FormatBlock> formats = FormatsOf(*id, tag);
            details->dwFormatTagIndex = index;
            details->dwFormatTag = tag;
            details->cbFormatSize = tag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX) : LargestFormatSize(*id);
            details->fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
            details->cStandardFormats = static_cast<DWORD>(formats.size());
            CopyText(details->szFormatTag, sizeof(details->szFormatTag),
                     tag == WAVE_FORMAT_PCM ? "PCM" : id->entry->tagName);
            return MMSYSERR_NOERROR;
        }
    }
    // No candidate driver lists the requested index or tag.
    return ACMERR_NOTPOSSIBLE;
}

// Only two metrics are served. The driver count needs a null object. The largest format size is
// taken over all installed drivers for a null object, and otherwise from the driver behind an id,
// open driver or stream handle.
MMRESULT acmMetrics(HACMOBJ object, UINT metric, LPVOID value)
{
    if (value == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    AcmDriverIdRecord* ids = DriverIds();
    if (metric == ACM_METRIC_COUNT_DRIVERS) {
        if (object != nullptr) {
            return MMSYSERR_NOTSUPPORTED;
        }
        DWORD count = 0;
        for (size_t i = 0; i < kDriverCount; ++i) {
            count += ids[i].Installed() ? 1 : 0;
        }
        *static_cast<DWORD*>(value) = count;
        return MMSYSERR_NOERROR;
    }
    if (metric != ACM_METRIC_MAX_SIZE_FORMAT) {
        return MMSYSERR_NOTSUPPORTED;
    }
    DWORD largest = 0;
    if (object == nullptr) {
        for (size_t i = 0; i < kDriverCount; ++i) {
            if (ids[i].Installed()) {
                largest = std::max(largest, LargestFormatSize(ids[i]));
            }
        }
    } else {
        AcmDriverIdRecord* id = DriverIdOfObject(object);
        if (id == nullptr) {
            return MMSYSERR_INVALHANDLE;
        }
        largest = LargestFormatSize(*id);
    }
    *static_cast<DWORD*>(value) = largest;
    return MMSYSERR_NOERROR;
}

namespace {

// The drivers a call may use: the open driver's own, or with none every installed one. False for a
// handle that is not an open driver.
bool CandidateDrivers(HACMDRIVER driver, std::vector<AcmDriverIdRecord*>& candidates)
{
    if (driver != nullptr) {
        AcmDriverIdRecord* id = DriverIdOfObject(driver);
        if (id == nullptr || driver->kind != AcmKind::Driver) {
            return false;
        }
        candidates.push_back(id);
        return true;
    }
    AcmDriverIdRecord* ids = DriverIds();
    for (size_t i = 0; i < kDriverCount; ++i) {
        if (ids[i].Installed()) {
            candidates.push_back(&ids[i]);
        }
    }
    return true;
}

} // namespace

// Calls back once per listed format that passes the filter flags and fits in cbwfx; a FALSE return
// stops the whole enumeration. dwFormatIndex is the position in the driver's full list, not among
// the matches, and every driver lists PCM, so PCM formats repeat once per driver.
MMRESULT acmFormatEnum(HACMDRIVER driver, LPACMFORMATDETAILS details, ACMFORMATENUMCB callback,
                       DWORD_PTR instance, DWORD flags)
{
    constexpr DWORD kFilters = ACM_FORMATENUMF_WFORMATTAG | ACM_FORMATENUMF_NCHANNELS |
                               ACM_FORMATENUMF_NSAMPLESPERSEC | ACM_FORMATENUMF_WBITSPERSAMPLE;
    if ((flags & ~kFilters) != 0) {
        return MMSYSERR_INVALFLAG;
    }
    if (callback == nullptr || details == nullptr || details->cbStruct < sizeof(ACMFORMATDETAILS) ||
        details->pwfx == nullptr || details->cbwfx < sizeof(WAVEFORMATEX)) {
        return MMSYSERR_INVALPARAM;
    }
    std::vector<AcmDriverIdRecord*> candidates;
    if (!CandidateDrivers(driver, candidates)) {
        return MMSYSERR_INVALHANDLE;
    }
    // The filter values are copied first because pwfx is overwritten with each matching format.
    const WAVEFORMATEX wanted = *details->pwfx;
    for (AcmDriverIdRecord* id : candidates) {
        for (DWORD index = 0; index < kTagsPerDriver; ++index) {
            const WORD tag = TagAt(*id, index);
            if ((flags & ACM_FORMATENUMF_WFORMATTAG) != 0 && tag != wanted.wFormatTag) {
                continue;
            }
            const std::vector<FormatBlock> formats = FormatsOf(*id, tag);
            for (size_t i = 0; i < formats.size(); ++i) {
                const WAVEFORMATEX& format = *formats[i].Format();
                if (((flags & ACM_FORMATENUMF_NCHANNELS) != 0 && format.nChannels != wanted.nChannels) ||
                    ((flags & ACM_FORMATENUMF_NSAMPLESPERSEC) != 0 &&
                     format.nSamplesPerSec != wanted.nSamplesPerSec) ||
                    ((flags & ACM_FORMATENUMF_WBITSPERSAMPLE) != 0 &&
                     format.wBitsPerSample != wanted.wBitsPerSample) ||
                    formats[i].bytes.size() > details->cbwfx) {
                    continue;
                }
                // The whole buffer is cleared first, so bytes past the format block are zero.
                std::memset(details->pwfx, 0, details->cbwfx);
                std::memcpy(details->pwfx, formats[i].bytes.data(), formats[i].bytes.size());
                details->dwFormatIndex = static_cast<DWORD>(i);
                details->dwFormatTag = tag;
                details->fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
                CopyText(details->szFormat, sizeof(details->szFormat), formats[i].name.c_str());
                if (!callback(id, details, instance, ACMDRIVERDETAILS_SUPPORTF_CODEC)) {
                    return MMSYSERR_NOERROR;
                }
            }
        }
    }
    return MMSYSERR_NOERROR;
}

// Callbacks, instance data, filters and ASYNC are not supported. The candidate drivers are tried
// in order and the first that OpenCoder accepts takes the stream. With QUERY the conversion is
// only checked and no handle is made; on any failure the unique_ptr frees the record.
MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, LPWAVEFORMATEX source,
                       LPWAVEFORMATEX destination, LPWAVEFILTER filter, DWORD_PTR callback,
                       DWORD_PTR instance, DWORD flags)
{
    (void)callback;
    (void)instance;
    if ((flags & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME)) != 0) {
        return MMSYSERR_INVALFLAG;
    }
    if (stream != nullptr) {
        *stream = nullptr;
    }
    if (filter != nullptr || (flags & ACM_STREAMOPENF_ASYNC) != 0) {
        return MMSYSERR_NOTSUPPORTED;
    }
    const bool query = (flags & ACM_STREAMOPENF_QUERY) != 0;
    if (source == nullptr || destination == nullptr || (!query && stream == nullptr)) {
        return MMSYSERR_INVALPARAM;
    }
    std::vector<AcmDriverIdRecord*> candidates;
    if (!CandidateDrivers(driver, candidates)) {
        return MMSYSERR_INVALHANDLE;
    }
    auto record = std::make_unique<AcmStreamRecord>();
    record->kind = AcmKind::Stream;
    for (AcmDriverIdRecord* id : candidates) {
        if (OpenCoder(*record, *id, *source, *destination)) {
            record->entry = id->entry;
            record->source = CopyFormat(source);
            record->destination = CopyFormat(destination);
            // A query keeps nothing: the codec context is freed here and the record by the
            // unique_ptr.
            if (query) {
                avcodec_free_context(&record->context);
                return MMSYSERR_NOERROR;
            }
            std::lock_guard<std::mutex> guard(g_lock);
            // The driver is checked again under g_lock, since it may have been closed after
            // CandidateDrivers looked it up.
            if (driver != nullptr && !IsLive(driver, AcmKind::Driver)) {
                avcodec_free_context(&record->context);
                return MMSYSERR_INVALHANDLE;
            }
            // A stream opened without a driver handle holds a driver of its own.
            AcmDriverRecord* owner = driver;
            if (owner == nullptr) {
                owner = new AcmDriverRecord;
                owner->kind = AcmKind::Driver;
                owner->id = id;
                g_live.insert(owner);
                record->ownsDriver = true;
            }
            // Counting the stream here, under the same lock as the g_live checks, keeps
            // acmDriverClose from freeing the driver while the stream uses it.
            ++owner->openStreams;
            record->driver = owner;
            g_live.insert(record.get());
            ++g_streamsOpened;
            *stream = record.release();
            return MMSYSERR_NOERROR;
        }
    }
    // No candidate driver could make this conversion; the unique_ptr frees the record.
    return ACMERR_NOTPOSSIBLE;
}

// Unregisters the stream and releases its driver under g_lock, deleting a driver the stream owns,
// then frees the codec after the lock is dropped.
MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags)
{
    if (flags != 0) {
        return MMSYSERR_INVALFLAG;
    }
    std::unique_lock<std::mutex> guard(g_lock);
    if (!IsLive(stream, AcmKind::Stream)) {
        return MMSYSERR_INVALHANDLE;
    }
    g_live.erase(stream);
    AcmDriverRecord* driver = stream->driver;
    --driver->openStreams;
    if (stream->ownsDriver) {
        g_live.erase(driver);
        delete driver;
    }
    guard.unlock();
    FreeStream(stream);
    return MMSYSERR_NOERROR;
}

// The lengths recorded here are the most later conversions of this header may ask for; preparing
// again overwrites them and clears DONE.
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags)
{
    if (flags != 0) {
        return MMSYSERR_INVALFLAG;
    }
    const MMRESULT checked = CheckStreamAndHeader(stream, header);
    if (checked != MMSYSERR_NOERROR) {
        return checked;
    }
    if ((header->cbSrcLength != 0 && header->pbSrc == nullptr) ||
        (header->cbDstLength != 0 && header->pbDst == nullptr)) {
        return MMSYSERR_INVALPARAM;
    }
    // The lengths prepared are the most a conversion of this header may use.
    header->dwReservedDriver[0] = header->cbSrcLength;
    header->dwReservedDriver[1] = header->cbDstLength;
    header->fdwStatus =
        (header->fdwStatus & ~ACMSTREAMHEADER_STATUSF_DONE) | ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

// Only clears PREPARED; the lengths recorded at prepare time stay in dwReservedDriver.
MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags)
{
    if (flags != 0) {
        return MMSYSERR_INVALFLAG;
    }
    const MMRESULT checked = CheckStreamAndHeader(stream, header);
    if (checked != MMSYSERR_NOERROR) {
        return checked;
    }
    if ((header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) == 0) {
        return ACMERR_UNPREPARED;
    }
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

// Converts synchronously and sets DONE before returning; START is accepted but changes nothing.
// The lengths may shrink after preparing but not grow past the prepared ones.
MMRESULT acmStreamConvert(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags)
{
    if ((flags & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END)) != 0) {
        return MMSYSERR_INVALFLAG;
    }
    const MMRESULT checked = CheckStreamAndHeader(stream, header);
    if (checked != MMSYSERR_NOERROR) {
        return checked;
    }
    if ((header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) == 0) {
        return ACMERR_UNPREPARED;
    }
    if (header->cbSrcLength > header->dwReservedDriver[0] ||
        header->cbDstLength > header->dwReservedDriver[1]) {
        return MMSYSERR_INVALPARAM;
    }
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    // Both used counts start at zero, so a conversion that produces nothing reports nothing.
    header->cbSrcLengthUsed = 0;
    header->cbDstLengthUsed = 0;
    if (stream->decoding) {
        Decode(*stream, *header);
    } else {
        Encode(*stream, *header, flags);
    }
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}

namespace platform::acm {
// Counts every stream opened so far, not the streams open now; queries are not counted.
DWORD StreamsOpenedForTests()
{
    return g_streamsOpened.load();
}

// Counts drivers opened with acmDriverOpen; drivers that streams create for themselves are not
// counted.
DWORD DriversOpenedForTests()
{
    return g_driversOpened.load();
}
} // namespace platform::acm
