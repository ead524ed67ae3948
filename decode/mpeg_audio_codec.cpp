#include "decode/mpeg_audio_codec.h"

#include "codecs/mpeg/start_codes.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kAudioStreamId = 0xC0;
// Behind the start code: the 16-bit packet length and the fixed 10-byte header of the recorders'
// packets.
constexpr ptrdiff_t kPayloadOffset = 12;
constexpr DWORD kPacketHeaderLength = 10;
constexpr DWORD kMaxPacketLength = 2048;
constexpr int kDefaultFrameLength = 576;

// PCM bytes that one frame of a recorder-form header decodes to.
DWORD FrameOutputBytes(const CMpegAudioHeader& header, WORD samplesPerFrame)
{
    return (header.IsStereo() ? 4u : 2u) * samplesPerFrame;
}

WORD SamplesPerFrame(const CMpegAudioHeader& header)
{
    if (header.GetLayer() == 1) {
        return 384;
    }
    if (header.GetLayer() == 3 && header.IsLowSamplingFrequency()) {
        return 576;
    }
    return 1152;
}

} // namespace

const BYTE* FindMpegAudioFrame(const BYTE* start, const BYTE* end, const BYTE* bufferStart)
{
    if (start == nullptr || end == nullptr || end <= start || bufferStart == nullptr || bufferStart > start) {
        return nullptr;
    }
    for (const BYTE* x = start; end - x >= 4; ++x) {
        const CMpegAudioHeader header = CMpegAudioHeader::FromBytes(x);
        if (!header.IsRecorderFormat()) {
            continue;
        }
        const ptrdiff_t frameLength = header.GetLayer2FrameLength48k();
        if (end - x - 4 < frameLength) {
            // The next header lies beyond the end: confirm by the previous one, when it lies inside.
            if (x - bufferStart >= frameLength && CMpegAudioHeader::FromBytes(x - frameLength).IsValid()) {
                return x;
            }
        } else if (CMpegAudioHeader::FromBytes(x + frameLength).IsRecorderFormat()) {
            return x;
        }
    }
    return nullptr;
}

void CMpegAudioCodec::DecoderDeleter::operator()(mpg123_handle_struct* handle) const
{
    mpg123_delete(handle);
}

CMpegAudioCodec::CMpegAudioCodec()
{
    InitPcmFormat(&m_outputFormat, 48000, 2);
    mpg123_init(); // the decoder's tables; a no-op in current versions of the library
    int error = MPG123_OK;
    m_decoder.reset(mpg123_new(nullptr, &error));
    if (m_decoder == nullptr) {
        return;
    }
    // Whole frames are fed one at a time: output from the first frame on, without waiting for the
    // next header to confirm the stream.
    mpg123_param(m_decoder.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_READAHEAD, 0.0);
    // 16-bit output at whatever rate and channel count the frames carry.
    mpg123_format_none(m_decoder.get());
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) {
        mpg123_format(m_decoder.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    ResetDecoder();
}

CMpegAudioCodec::~CMpegAudioCodec() = default;

void CMpegAudioCodec::ResetDecoder()
{
    if (m_decoder == nullptr) {
        return;
    }
    mpg123_close(m_decoder.get());
    if (mpg123_open_feed(m_decoder.get()) != MPG123_OK) {
        m_decoder.reset();
    }
}

int CMpegAudioCodec::GetFrameLength(const CMpegAudioHeader& header)
{
    const int length = header.IsValid() ? header.GetFrameLength() : 0;
    return length > 4 ? length : kDefaultFrameLength;
}

BOOL CMpegAudioCodec::ReadFrameFormat(const CMpegAudioHeader& header)
{
    if (!header.IsRecorderFormat()) {
        return FALSE;
    }
    InitPcmFormat(&m_outputFormat, static_cast<DWORD>(header.GetSampleRate()), header.IsStereo() ? 2 : 1);
    m_samplesPerFrame = SamplesPerFrame(header);
    return TRUE;
}

DWORD CMpegAudioCodec::DecodeFrame(const BYTE* frame, DWORD length, BYTE* destination, DWORD capacity)
{
    if (m_decoder == nullptr || length < 4) {
        return 0;
    }
    const CMpegAudioHeader header = CMpegAudioHeader::FromBytes(frame);
    if (!ReadFrameFormat(header)) {
        return 0;
    }
    const DWORD expected = FrameOutputBytes(header, m_samplesPerFrame);
    if (expected > capacity) {
        return 0;
    }
    if (mpg123_feed(m_decoder.get(), frame, length) != MPG123_OK) {
        ResetDecoder();
        return 0;
    }
    DWORD written = 0;
    for (;;) {
        off_t frameNumber = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int result = mpg123_decode_frame(m_decoder.get(), &frameNumber, &audio, &bytes);
        if (result == MPG123_NEW_FORMAT) {
            continue;
        }
        if (result == MPG123_OK) {
            const size_t room = capacity - written;
            const size_t take = std::min(bytes, room);
            if (take > 0 && audio != nullptr) {
                std::memcpy(destination + written, audio, take);
                written += static_cast<DWORD>(take);
            }
            continue;
        }
        if (result == MPG123_NEED_MORE && written > 0) {
            return written;
        }
        // No output for a whole frame, or an error: start over with the next frame.
        ResetDecoder();
        return 0;
    }
}

DWORD CMpegAudioCodec::Convert(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* /*sourceFormat*/,
                               BYTE* destination, DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit)
{
    DWORD total = 0;
    if (source != nullptr && destination != nullptr) {
        const BYTE* clipEnd = source + sourceLength;
        const BYTE* scanEnd = source + std::max(sourceLength, limit);
        m_gathered.clear();

        // Packet pass: the payloads of the audio packets, joined.
        const BYTE* position = source;
        while (FindStreamStartCode(&position, scanEnd, kAudioStreamId) >= 0) {
            const BYTE* startCode = position - 4;
            if (scanEnd - position < 2) {
                break;
            }
            const DWORD packetLength = (static_cast<DWORD>(position[0]) << 8) | position[1];
            const BYTE* packetEnd = position + 2 + std::min<ptrdiff_t>(packetLength, scanEnd - position - 2);
            const BYTE* payload = position + std::min(kPayloadOffset, scanEnd - position);
            const DWORD available = payload < packetEnd ? static_cast<DWORD>(packetEnd - payload) : 0;
            if (m_frameLength == 0) {
                const BYTE* frame = FindMpegAudioFrame(payload, payload + available, source);
                if (frame == nullptr) {
                    break;
                }
                m_frameLength = static_cast<DWORD>(GetFrameLength(CMpegAudioHeader::FromBytes(frame)));
            }
            if (packetLength <= kPacketHeaderLength || packetLength >= kMaxPacketLength) {
                continue; // searched again from behind its start code
            }
            DWORD take = std::min(packetLength - kPacketHeaderLength, available);
            if (startCode >= clipEnd) {
                // The first packet of the following data: only what completes a straddling frame.
                take = std::min(take, m_frameLength - 1);
                m_gathered.insert(m_gathered.end(), payload, payload + take);
                break;
            }
            m_gathered.insert(m_gathered.end(), payload, payload + take);
            position = payload + take;
        }

        // Frame pass: every frame followed, exactly one frame length later, by the next header (or
        // by the end of the gathered bytes).
        const BYTE* p = m_gathered.data();
        const BYTE* e = p + m_gathered.size();
        const ptrdiff_t frameLength = m_frameLength;
        while (frameLength > 0) {
            const BYTE* r = FindMpegAudioFrame(p, e, m_gathered.data());
            if (r == nullptr || e - r < frameLength) {
                break;
            }
            const BYTE* s = r + frameLength;
            if (e - s >= 4) {
                s = FindMpegAudioFrame(s, e, m_gathered.data());
                if (s == nullptr) {
                    break;
                }
            }
            if (s == r + frameLength) {
                const CMpegAudioHeader header = CMpegAudioHeader::FromBytes(r);
                if (FrameOutputBytes(header, SamplesPerFrame(header)) > capacity - total) {
                    break; // no room for this frame's PCM
                }
                total += DecodeFrame(r, m_frameLength, destination + total, capacity - total);
                p = s;
            } else {
                p = r + 4;
            }
        }
    }
    if (outputFormat != nullptr) {
        *outputFormat = m_outputFormat;
    }
    return total;
}
