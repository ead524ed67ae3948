/*
 * Feeds buffers of stored frames, MPEG-2 PES packets or program-stream buffers to the decoder the
 * factory makes for them, then runs the post-processing chain on the decoder's picture to hand it
 * out in the format asked for. The same picture can be drawn into a device context, copied to a
 * DirectDraw surface, placed on the clipboard or written out as a still. m_reprocess links the two
 * halves: each successful decode and each changed setting raises it, and TakeFrame runs the chain
 * again only while it is raised and then clears it. Every entry point takes m_lock, and a failed
 * decode resets the factory and chain so that the next buffer starts from a fresh decoder. The
 * display-order calls (chain start, target, look-ahead) let the decoder reach the wanted picture
 * of a reordering stream.
 */
#include "decode/frame_decoder.h"

#include "codecs/mpeg/start_codes.h"
#include "core/heap.h"
#include "core/settings_key.h"
#include "decode/decoder_reboot_watchdog.h"
#include "decode/digital_ptz_settings.h"
#include "decode/digital_ptz_view.h"
#include "decode/direct_draw_renderer.h"
#include "decode/video_placement.h"
#include "platform/gdi/gdi.h"
#include "platform/mfc/exceptions.h"
#include "platform/ui/clipboard.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

namespace {

// The start code that separates MPEG-2 packets in a buffer; each packet is cut off where the next
// one begins.
constexpr DWORD kPesVideoStartCode = 0x000001E0u;

// Guards the process-wide writers: Set replaces them whole and Get hands out a copy, so a caller
// uses its copy without holding this lock.
std::mutex g_stillWritersLock;
// A function-local static, built on first use, whichever of the two accessors runs first.
FrameStillWriters& StillWriters()
{
    static FrameStillWriters writers;
    return writers;
}

// Bytes of one row of a 24-bit device-independent bitmap: width x 3 rounded up to 4.
size_t DibRowBytes(LONG width)
{
    // Example: width 5 gives 15 + 3 = 18, masked to 16; width 4 gives 15, masked to 12.
    return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
}

// The default angles of the three quad sub-views.
constexpr int32_t kSubViewAngles[kDigitalPTZSubViewCount] = {0, 120, 240};

} // namespace

// The copy is made under the lock, so a reader never sees one writer changed and the other not.
void SetFrameStillWriters(const FrameStillWriters& writers)
{
    std::lock_guard guard(g_stillWritersLock);
    StillWriters() = writers;
}

// Returned by value: a later Set leaves a copy already handed out unchanged.
FrameStillWriters GetFrameStillWriters()
{
    std::lock_guard guard(g_stillWritersLock);
    return StillWriters();
}

// ---- lifecycle ---------------------------------------------------------------------------------

CFrameDecoder::CFrameDecoder() : CFrameDecoder(std::make_unique<CDecoderRebootWatchdog>()) {}

// The chain is made in the initialiser list because Initialise and Reset call into it.
CFrameDecoder::CFrameDecoder(std::unique_ptr<CDecoderRebootWatchdog> watchdog)
    : m_watchdog(std::move(watchdog)), m_chain(std::make_unique<CPostProcessingChain>())
{
    Initialise();
}

// Reads the JPEG fast-decompress setting (0 when absent), resets the factory and chain, and starts
// with no motion grid.
void CFrameDecoder::Initialise()
{
    {
        // Scoped so the settings key is let go before Reset runs.
        CSettingsKey key(0);
        m_jpegFastDecompress = static_cast<int>(key.ReadDWord("JPEGFastDecompress", 0));
    }
    Reset();
    m_chain->SetMotionGrid(nullptr);
}

// The order matters: Reset still needs the chain, which is dropped only after it; the watchdog
// goes first, before any reset.
CFrameDecoder::~CFrameDecoder()
{
    CSingleLock lock(&m_lock, TRUE);
    m_watchdog.reset();
    Reset();
    m_chain.reset();
}

// Drops the current decoder, empties the chain and sets it back to YV12, and marks the picture for
// a new chain run. It is also called from paths that already hold m_lock (RunGuardedDecode,
// DecodePayload, the destructor) and take it again here. Exceptions are swallowed and it always
// returns 1.
int CFrameDecoder::Reset()
{
    CSingleLock lock(&m_lock, TRUE);
    try {
        m_factory.Reset();
        if (m_chain) {
            m_chain->Reset();
            m_chain->SetOutputFormat(kOutputFormatYV12);
        }
        m_reprocess = 1;
    } catch (CException* e) {
        e->Delete();
    } catch (const std::exception&) {
    }
    return 1;
}

// ---- decoding ----------------------------------------------------------------------------------

void CFrameDecoder::RecordFrameFlags(const BYTE* frame, SIZE_T length)
{
    // Nothing changes when the header cannot be read: the flags of the last readable frame stay.
    VideoFrameHeader header;
    if (!ReadVideoFrameHeader(frame, length, &header)) {
        return;
    }
    // The header's biClrUsed field carries the frame flags.
    const DWORD flags = header.biClrUsed;
    m_frameFlag31 = flags & kFrameFlagTiledJpeg;
    // While the tiled bit is set, flag 30 keeps the value it had from an earlier frame.
    if (m_frameFlag31 == 0) {
        m_frameFlag30 = flags & kFrameFlag30;
    }
    m_frameFlag29 = flags & kFrameFlag29;
}

// Returns the length of the packet at frames, at least 1 and at most remaining, so that a walk
// always moves on and never runs past the buffer.
int CFrameDecoder::NextMpeg2PacketLength(const BYTE* frames, int remaining)
{
    // Each packet runs from its own start code up to the next video start code behind it.
    int packetLength = remaining;
    // The search starts 4 bytes in so that the packet's own start code is not found; 4 or fewer
    // bytes left make one last packet. Example: with 100 bytes left and the next start code 36
    // bytes into the searched part, the packet is 40 bytes long.
    if (remaining > 4) {
        packetLength = 4 + FindMpegStartCode(frames + 4, remaining - 4, kPesVideoStartCode);
        packetLength = std::clamp(packetLength, 1, remaining);
    }
    return packetLength;
}

// Walks the buffer exactly as DecodeMpeg2Packets does, so the count matches the packets that will
// be fed; 0 for an empty buffer.
int CFrameDecoder::CountMpeg2Packets(const BYTE* frames, int length)
{
    int count = 0;
    for (int position = 0; position < length; ++count) {
        position += NextMpeg2PacketLength(frames + position, length - position);
    }
    return count;
}

// Every packet is fed, also after one fails; the result is 1 only when each one succeeded, and 1
// for an empty buffer.
int CFrameDecoder::DecodeMpeg2Packets(CVideoDecoder* decoder, const BYTE* frames, int length)
{
    BOOL all = TRUE;
    int position = 0;
    while (position < length) {
        const int packetLength = NextMpeg2PacketLength(frames + position, length - position);
        if (decoder->Decode(frames + position, packetLength) != 0) {
            // Any packet that decodes makes the chain run again, even if a later one fails.
            m_reprocess = 1;
        } else {
            all = FALSE;
        }
        position += packetLength;
    }
    return all ? 1 : 0;
}

// Returns 0 when the decoder rejects the buffer, 1 otherwise; count is the number of pictures the
// buffer holds in display order.
int CFrameDecoder::DecodeProgramStream(CVideoDecoder* decoder, const BYTE* frames, int length, int count)
{
    // A buffer of several pictures from the start of a chain: the count-th in display order is
    // the one wanted; pictures after it wait, one held back for display order is drained.
    if (count > 1) {
        // A new chain, so the numbering starts again and count - 1 names the last picture of this
        // buffer.
        decoder->BeginChain();
        decoder->SetChainTarget(count - 1);
    }
    if (decoder->Decode(frames, length) == 0) {
        return 0;
    }
    m_reprocess = 1;
    // When the wanted picture is still held back for reordering, a complete drain takes out all
    // the decoder holds; a failed drain fails the call.
    if (count > 1 && !decoder->HasChainTarget() && !decoder->DrainPictures(TRUE)) {
        return 0;
    }
    return 1;
}

// Stops with 0 at the first frame whose header cannot be read or whose size is not valid; frames
// fed before it stay decoded.
int CFrameDecoder::DecodeStoredFrames(CVideoDecoder* decoder, const BYTE* frames, int length)
{
    BOOL all = TRUE;
    int position = 0;
    while (position < length) {
        const SIZE_T remaining = static_cast<SIZE_T>(length - position);
        VideoFrameHeader header;
        // The header check comes before the length is trusted, so a bad header ends the walk at
        // once.
        if (!ReadVideoFrameHeader(frames + position, remaining, &header) || !IsValidImageSize(&header)) {
            return 0;
        }
        // Zero for a frame that is shorter than its header or runs past the buffer: the walk can
        // neither stand still nor read beyond what it was given.
        const SIZE_T frameLength = GetStoredFrameLength(frames + position, remaining);
        if (frameLength == 0) {
            return 0;
        }
        // As with MPEG-2, each frame is fed whatever happened to the one before, and the result
        // says whether all succeeded.
        if (decoder->Decode(frames + position, static_cast<int>(frameLength)) != 0) {
            m_reprocess = 1;
        } else {
            all = FALSE;
        }
        position += static_cast<int>(frameLength);
    }
    return all ? 1 : 0;
}

// Uses the same checks as DecodeStoredFrames: -1 as soon as one frame is malformed, 0 for an empty
// buffer, otherwise the frames that walk the buffer to its end.
int CFrameDecoder::CountStoredFrames(const BYTE* frames, int length)
{
    int count = 0;
    int position = 0;
    while (position < length) {
        const SIZE_T remaining = static_cast<SIZE_T>(length - position);
        VideoFrameHeader header;
        if (!ReadVideoFrameHeader(frames + position, remaining, &header) || !IsValidImageSize(&header)) {
            return -1;
        }
        const SIZE_T frameLength = GetStoredFrameLength(frames + position, remaining);
        if (frameLength == 0) {
            return -1;
        }
        ++count;
        position += static_cast<int>(frameLength);
    }
    return count;
}

// Buffers of 4 bytes or fewer are never taken as raw MPEG.
bool CFrameDecoder::IsRawMpegFrame(const BYTE* frame, int length)
{
    if (frame == nullptr || length <= 4) {
        return false;
    }
    int codecType = kCodecTypeUnknown;
    ReadFrameCodecTag(frame, &codecType, static_cast<SIZE_T>(length));
    return codecType == kCodecTypeMpegPs || codecType == kCodecTypeMpeg2;
}

// True only for exactly one stored frame whose length fills the whole buffer.
bool CFrameDecoder::IsWellFormedFrame(const BYTE* frame, int length)
{
    if (frame == nullptr || length <= 0) {
        return false;
    }
    const SIZE_T available = static_cast<SIZE_T>(length);
    VideoFrameHeader header;
    return ReadVideoFrameHeader(frame, available, &header) && IsValidImageSize(&header) &&
           GetStoredFrameLength(frame, available) == available;
}

// Feeds later frames from the look-ahead until the decoder has its wanted picture or there is no
// point going on. It returns 0 when a frame fails to decode or a drain fails, 1 otherwise.
int CFrameDecoder::FeedLookAhead(CVideoDecoder* decoder, CFrameLookAhead* lookAhead)
{
    // Read once: the loop compares the frames fed against the target as it was on entry.
    const LONG target = decoder->GetChainTarget();
    for (int taken = 0; !decoder->HasChainTarget(); ++taken) {
        const int delay = decoder->GetReorderDelay();
        // It stops with no reordering (the wanted picture cannot be held back), after
        // kMaxLookAheadFrames frames, or once the last frame fed (fed - 1) lies past target +
        // delay + kLookAheadSlack. The sum is made in LONGLONG so that a target near the LONG
        // limit cannot overflow.
        if (delay <= 0 || taken >= kMaxLookAheadFrames ||
            static_cast<LONGLONG>(decoder->GetChainFramesFed()) - 1 >=
                static_cast<LONGLONG>(target) + delay + kLookAheadSlack) {
            break;
        }
        // The end, a frame that cannot be read or is malformed, or one of another codec ends the
        // stream this decoder is given: what it holds comes out. Only at the end or at a change
        // of codec is the stream whole.
        const BYTE* frame = nullptr;
        int frameLength = 0;
        const CFrameLookAhead::Peek peek = lookAhead->PeekFrame(&frame, &frameLength);
        // A peeked frame is usable only if it is one well-formed stored frame or raw MPEG, and
        // only if its codec tag matches the current decoder.
        bool usable = peek == CFrameLookAhead::Peek::Frame &&
                      (IsWellFormedFrame(frame, frameLength) || IsRawMpegFrame(frame, frameLength));
        bool complete = peek == CFrameLookAhead::Peek::End;
        if (usable) {
            int codecType = kCodecTypeUnknown;
            ReadFrameCodecTag(frame, &codecType, static_cast<SIZE_T>(frameLength));
            if (codecType != m_factory.GetCodecType()) {
                usable = false;
                complete = true;
            }
        }
        // A stream ended early drains without completing; the end of input or a codec change
        // drains completely. The look-ahead is told either way.
        if (!usable) {
            const BOOL drained = decoder->DrainPictures(complete ? TRUE : FALSE);
            lookAhead->Drained();
            return drained ? 1 : 0;
        }
        if (lookAhead->IsPeekedFrameDamaged()) {
            // GetChainFramesFed is read before Decode, so it is the number the peeked frame is
            // about to get.
            decoder->SetChainDamagedFrom(decoder->GetChainFramesFed());
        }
        lookAhead->Advance();
        if (decoder->Decode(frame, frameLength) == 0) {
            return 0;
        }
    }
    return 1;
}

// Runs one decode body under the watchdog. With no watchdog it returns 0 and touches nothing, not
// even the motion grid.
int CFrameDecoder::RunGuardedDecode(const BYTE* frames, int length, const BYTE* motionGrid,
                                    const std::function<int(SIZE_T available)>& body)
{
    if (!m_watchdog) {
        return 0;
    }
    m_chain->SetMotionGrid(motionGrid);
    int result = 0;
    // A null buffer or a length of 0 or less is passed to the body as 0 bytes available.
    const SIZE_T available = (frames != nullptr && length > 0) ? static_cast<SIZE_T>(length) : 0;
    try {
        result = body(available);
    } catch (CException* e) {
        e->Delete();
    } catch (const std::exception&) {
    }
    // The watchdog sees every result, with the frames only when there are some.
    m_watchdog->ReportResult(result, available > 0 ? frames : nullptr, available);
    // A failure of any kind, including an exception, resets the factory and chain, so the next
    // buffer gets a fresh decoder.
    if (result == 0) {
        Reset();
    }
    return result;
}

CVideoDecoder* CFrameDecoder::PrepareDecoderForFrames(const BYTE* frames, SIZE_T available)
{
    // The flags go first because the tiled bit decides how the factory picks the decoder.
    RecordFrameFlags(frames, available);
    m_factory.CreateDecoderForFrame(frames, available, m_frameFlag31 != 0 ? TRUE : FALSE,
                                    m_jpegFastDecompress);
    CVideoDecoder* decoder = m_factory.GetDecoder();
    if (decoder == nullptr) {
        // With no decoder for these frames the chain's output is freed, so the picture of an
        // earlier stream cannot be shown in its place.
        m_chain->FreeOutput();
    }
    return decoder;
}

// Feeds one buffer as part of a display-order chain; chainStart begins the numbering afresh. A
// call with no frames only moves the target forward by advance. The look-ahead, when given, is
// then used to reach the target.
int CFrameDecoder::DecodeChain(const BYTE* frames, int length, const BYTE* motionGrid, BOOL chainStart,
                               LONG advance, CFrameLookAhead* lookAhead)
{
    CSingleLock lock(&m_lock, TRUE);
    return RunGuardedDecode(frames, length, motionGrid, [&](SIZE_T available) {
        int result = 0;
        CVideoDecoder* decoder = nullptr;
        bool displayOrder = false;
        if (available > 0) {
            decoder = PrepareDecoderForFrames(frames, available);
            if (decoder != nullptr) {
                switch (decoder->GetCodecType()) {
                case kCodecTypeMpeg2: {
                    // Each PES packet is one frame of the chain; the last of them is the one to show.
                    if (chainStart) {
                        decoder->BeginChain();
                    }
                    // Example: 5 frames fed before and 3 packets give target 7, the number the
                    // last packet gets (5, 6, 7). The clamp keeps it between 0 and 0x7FFFFFFE.
                    const LONGLONG target = static_cast<LONGLONG>(decoder->GetChainFramesFed()) +
                                            CountMpeg2Packets(frames, length) - 1;
                    decoder->SetChainTarget(static_cast<LONG>(std::clamp<LONGLONG>(target, 0, 0x7FFFFFFE)));
                    result = DecodeMpeg2Packets(decoder, frames, length);
                    displayOrder = true;
                    break;
                }
                case kCodecTypeMpegPs: {
                    // One program-stream buffer is one frame of the chain, and its picture the
                    // one to show.
                    if (chainStart) {
                        decoder->BeginChain();
                    }
                    // The buffer will get the next number, GetChainFramesFed; count 1 keeps
                    // DecodeProgramStream from starting a chain of its own.
                    decoder->SetChainTarget(std::min<LONG>(decoder->GetChainFramesFed(), 0x7FFFFFFE));
                    result = DecodeProgramStream(decoder, frames, length, 1);
                    displayOrder = true;
                    break;
                }
                default: {
                    if (chainStart) {
                        decoder->BeginChain();
                    }
                    // The last frame of the buffer is the one to show.
                    const int count = CountStoredFrames(frames, length);
                    // A malformed or empty buffer leaves the target as it was; DecodeStoredFrames
                    // then fails on the same bad header.
                    if (count > 0) {
                        const LONGLONG target =
                            static_cast<LONGLONG>(decoder->GetChainFramesFed()) + count - 1;
                        decoder->SetChainTarget(static_cast<LONG>(std::min<LONGLONG>(target, 0x7FFFFFFE)));
                    }
                    result = DecodeStoredFrames(decoder, frames, length);
                    displayOrder = true;
                    break;
                }
                }
            }
        } else {
            // No frames: the current decoder is used as it is, and its target moves on by advance,
            // capped at 0x7FFFFFFF.
            decoder = m_factory.GetDecoder();
            // A negative advance or no decoder leaves result at 0, which makes RunGuardedDecode
            // reset everything.
            if (decoder != nullptr && advance >= 0) {
                const LONGLONG target = static_cast<LONGLONG>(decoder->GetChainTarget()) + advance;
                decoder->SetChainTarget(static_cast<LONG>(std::min<LONGLONG>(target, 0x7FFFFFFF)));
                m_reprocess = 1;
                result = 1;
                displayOrder = true;
            }
        }
        // Only a step that succeeded is followed by the look-ahead, whose result replaces it.
        if (result != 0 && displayOrder && lookAhead != nullptr) {
            result = FeedLookAhead(decoder, lookAhead);
            m_reprocess = 1;
        }
        return result;
    });
}

// FALSE without a decoder.
BOOL CFrameDecoder::IsOutputWithheld()
{
    CSingleLock lock(&m_lock, TRUE);
    CVideoDecoder* decoder = m_factory.GetDecoder();
    return decoder != nullptr ? decoder->IsOutputWithheld() : FALSE;
}

// -1 without a decoder.
LONG CFrameDecoder::GetOutputSourceFrame()
{
    CSingleLock lock(&m_lock, TRUE);
    CVideoDecoder* decoder = m_factory.GetDecoder();
    return decoder != nullptr ? decoder->GetOutputSourceFrame() : -1;
}

// Decodes one buffer with no chain numbering of its own; count is used only by program-stream
// buffers.
int CFrameDecoder::Decode(const BYTE* frames, int length, const BYTE* motionGrid, int count)
{
    CSingleLock lock(&m_lock, TRUE);
    return RunGuardedDecode(frames, length, motionGrid, [&](SIZE_T available) {
        CVideoDecoder* decoder = available > 0 ? PrepareDecoderForFrames(frames, available) : nullptr;
        if (decoder == nullptr) {
            return 0;
        }
        switch (decoder->GetCodecType()) {
        case kCodecTypeMpeg2:
            return DecodeMpeg2Packets(decoder, frames, length);
        case kCodecTypeMpegPs:
            return DecodeProgramStream(decoder, frames, length, count);
        default:
            return DecodeStoredFrames(decoder, frames, length);
        }
    });
}

// Decodes one frame given as header and payload apart; a null payload is allowed only for a frame
// of size 0. It does not go through RunGuardedDecode, so the watchdog gets no report, but a
// failure still resets.
int CFrameDecoder::DecodePayload(const VideoFrameHeader* header, const BYTE* payload, const BYTE* motionGrid)
{
    CSingleLock lock(&m_lock, TRUE);
    m_chain->SetMotionGrid(motionGrid);
    int result = 0;
    try {
        if (header != nullptr && (payload != nullptr || header->biSizeImage == 0)) {
            // The header alone is passed as the frame, kVideoFrameHeaderSize bytes long, both for
            // the flags and to choose the decoder.
            RecordFrameFlags(reinterpret_cast<const BYTE*>(header), kVideoFrameHeaderSize);
            m_factory.CreateDecoderForFrame(header, kVideoFrameHeaderSize, m_frameFlag31 != 0 ? TRUE : FALSE,
                                            m_jpegFastDecompress);
            CVideoDecoder* decoder = m_factory.GetDecoder();
            if (decoder == nullptr) {
                m_chain->FreeOutput();
            } else if (IsValidImageSize(header) && decoder->DecodeFrame(header, payload) != 0) {
                m_reprocess = 1;
                result = 1;
            }
        }
    } catch (CException* e) {
        e->Delete();
    } catch (const std::exception&) {
    }
    if (result == 0) {
        Reset();
    }
    return result;
}

// ---- pictures out ------------------------------------------------------------------------------

const BYTE* CFrameDecoder::TakeFrame(const BITMAPINFOHEADER** header, int outputFormat, BOOL fromSourceFrame)
{
    // Hands out the chain's output when the chain made one, else the decoder's own picture.
    // *header is cleared first, so every failure leaves it null.
    CSingleLock lock(&m_lock, TRUE);
    if (header != nullptr) {
        *header = nullptr;
    }
    try {
        CVideoDecoder* decoder = m_factory.GetDecoder();
        if (decoder == nullptr) {
            return nullptr;
        }
        BITMAPINFOHEADER* decoderHeader = nullptr;
        const BYTE* pixels = decoder->GetOutput(&decoderHeader);
        if (pixels == nullptr || decoderHeader == nullptr || !IsValidImageSize(decoderHeader)) {
            return nullptr;
        }
        // A different output format marks the picture for a new chain run.
        MarkChanged(m_chain->SetOutputFormat(outputFormat));
        // A picture made with the digital PTZ view is not the source picture, nor the reverse.
        if (m_chain->GetDigitalPTZEnabled() != 0 &&
            m_chain->LastRunSkippedPtz() != (fromSourceFrame != FALSE)) {
            m_reprocess = 1;
        }
        // The chain runs at most once per change; later calls hand out what it made.
        if (m_reprocess != 0) {
            m_chain->ProcessFrame(decoderHeader, pixels, decoder->GetCodecType(), fromSourceFrame);
            m_reprocess = 0;
        }
        if (m_chain->GetOutput() != nullptr) {
            if (header != nullptr) {
                *header = &m_chain->GetOutputHeader();
            }
            return m_chain->GetOutput();
        }
        if (header != nullptr) {
            *header = decoderHeader;
        }
        return pixels;
    } catch (CException* e) {
        e->Delete();
    } catch (const std::exception&) {
    }
    if (header != nullptr) {
        *header = nullptr;
    }
    return nullptr;
}

const BYTE* CFrameDecoder::GetFrame(const BITMAPINFOHEADER** header, int outputFormat)
{
    return TakeFrame(header, outputFormat, FALSE);
}

const BYTE* CFrameDecoder::GetSourceFrame(const BITMAPINFOHEADER** header, int outputFormat)
{
    return TakeFrame(header, outputFormat, TRUE);
}

// width and height must not be null; they are zeroed first and stay 0 on failure.
BOOL CFrameDecoder::GetFrameSize(int outputFormat, LONG* width, LONG* height)
{
    CSingleLock lock(&m_lock, TRUE);
    *width = 0;
    *height = 0;
    CVideoDecoder* decoder = m_factory.GetDecoder();
    if (decoder == nullptr) {
        return FALSE;
    }
    MarkChanged(m_chain->SetOutputFormat(outputFormat));
    VideoPicturePlanes planes;
    // When no chain stage acts, the size comes from the decoder's planes without running the
    // chain.
    if (ChainLeavesPictureAlone(decoder->GetCodecType())) {
        if (!decoder->GetOutputPlanes(&planes) || planes.width > kMaxFrameWidth ||
            planes.height > kMaxFrameHeight) {
            return FALSE;
        }
        *width = planes.width;
        *height = planes.height;
        return TRUE;
    }
    const BITMAPINFOHEADER* header = nullptr;
    // Otherwise the chain may run; a negative height (rows top first) is given as its size.
    if (TakeFrame(&header, outputFormat, FALSE) == nullptr || header == nullptr) {
        return FALSE;
    }
    *width = header->biWidth;
    *height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    return TRUE;
}

// Gives the header of the output without running the chain.
BOOL CFrameDecoder::GetOutputHeader(BITMAPINFOHEADER* header)
{
    CSingleLock lock(&m_lock, TRUE);
    CVideoDecoder* decoder = m_factory.GetDecoder();
    if (decoder == nullptr || header == nullptr) {
        return FALSE;
    }
    const BITMAPINFOHEADER* decoderHeader = decoder->PeekOutputHeader();
    if (decoderHeader == nullptr) {
        return FALSE;
    }
    const LONG width = decoderHeader->biWidth;
    const LONG height = decoderHeader->biHeight;
    // For a wide picture under the split, the size comes from the chain when it has already run on
    // it (m_reprocess 0). Otherwise it is predicted, and only when the half width is a multiple of
    // 8. Example: a wide picture 3840 by 1080 gives 1920 by 2160.
    if (m_chain->GetWideImageSplit() != 0 && CPostProcessingChain::IsWideImage(width, height)) {
        int splitWidth = 0;
        int splitHeight = 0;
        if (m_reprocess == 0) {
            // The chain has run on this picture with these settings: the size it made.
            m_chain->GetSplitSize(&splitWidth, &splitHeight);
        } else if ((width / 2) % 8 == 0) {
            // Not made yet: the size the split will give the whole picture.
            splitWidth = width / 2;
            splitHeight = 2 * height;
        }
        // The other fields come from the chain's output header only when it is current; the size
        // is then overwritten. Without a split size the decoder's header goes out unchanged.
        if (splitWidth > 0 && splitHeight > 0) {
            *header = m_chain->GetOutput() != nullptr && m_reprocess == 0 ? m_chain->GetOutputHeader()
                                                                          : *decoderHeader;
            header->biWidth = splitWidth;
            header->biHeight = splitHeight;
            return TRUE;
        }
    }
    *header = *decoderHeader;
    return TRUE;
}

bool CFrameDecoder::ChainLeavesPictureAlone(int codecType) const
{
    // Every stage that may act is off; with any of them on the chain runs on the gapless picture.
    int outputWidth = 0;
    int outputHeight = 0;
    m_chain->GetOutputSize(&outputWidth, &outputHeight);
    // The quadrant stage acts only for codec types 2 and 10, and only for quadrants 0 to 3.
    const bool noQuadrant =
        (codecType != 2 && codecType != 10) || m_chain->GetQuadrant() < 0 || m_chain->GetQuadrant() > 3;
    return noQuadrant && m_chain->GetMaxOutputPixels() == 0 && (outputWidth == 0 || outputHeight == 0) &&
           m_chain->GetDeinterlaceMode() == 0 && m_chain->GetImageAdjustEnabled() == 0 &&
           m_chain->GetMotionZoneDisplay() == 0 && m_chain->GetWideImageSplit() == 0 &&
           m_chain->GetDigitalPTZEnabled() == 0 && m_chain->GetFaceMasking() == 0 &&
           m_chain->GetOutputFormat() == kOutputFormatYV12;
}

// Returns 1 when the picture was copied to the surface. Callers must not hold the renderer's
// locks, since this lock is taken first.
int CFrameDecoder::RenderToSurface(CDirectDrawRenderer* renderer, int target, int video, RECT* region)
{
    CSingleLock lock(&m_lock, TRUE);
    if (renderer == nullptr) {
        return 0;
    }
    try {
        // A picture no chain stage changes is converted from the decoder's own planes, without the
        // gapless copy.
        CVideoDecoder* decoder = m_factory.GetDecoder();
        if (decoder != nullptr) {
            // The format is set to YV12 first because ChainLeavesPictureAlone is true only for
            // YV12 output.
            MarkChanged(m_chain->SetOutputFormat(kOutputFormatYV12));
            VideoPicturePlanes planes;
            // When any check fails, or the plane copy itself fails, the gapless YV12 picture (12
            // bits per pixel) is copied instead.
            if (ChainLeavesPictureAlone(decoder->GetCodecType()) && decoder->GetOutputPlanes(&planes) &&
                planes.width <= kMaxFrameWidth && planes.height <= kMaxFrameHeight &&
                renderer->CopyRawVideoPlanes(target, video, planes.plane, planes.stride, region, planes.width,
                                             planes.height) != 0) {
                return 1;
            }
        }
        const BITMAPINFOHEADER* header = nullptr;
        const BYTE* pixels = GetFrame(&header, kOutputFormatYV12);
        if (pixels == nullptr || header == nullptr || !IsValidImageSize(header) || header->biBitCount != 12) {
            return 0;
        }
        // The renderer takes its own locks after this one.
        return renderer->CopyRawVideo(target, video, pixels, region, header->biWidth, header->biHeight) != 0
                   ? 1
                   : 0;
    } catch (CException* e) {
        e->Delete();
    } catch (const std::exception&) {
    }
    return 0;
}

// Draws the 24-bit BGR picture into area of dc (by default the picture's width and display
// height). region is a zoom rectangle, or percent edges when regionInPercent is set. destination
// receives the rectangle drawn into.
int CFrameDecoder::DrawPicture(HDC dc, const RECT* area, const RECT* region, BOOL fold, BOOL regionInPercent,
                               RECT* destination)
{
    CSingleLock lock(&m_lock, TRUE);
    if (dc == nullptr) {
        return 0;
    }
    try {
        const BITMAPINFOHEADER* header = nullptr;
        const BYTE* pixels = GetFrame(&header, kOutputFormatBgrTopDown);
        if (pixels == nullptr || header == nullptr || header->biBitCount != 24 || !IsValidImageSize(header)) {
            return 0;
        }
        const LONG width = header->biWidth;
        const LONG height = header->biHeight;
        const RECT drawArea = area != nullptr ? *area : RECT{0, 0, width, GetDisplayHeight(width, height)};
        const LONG areaWidth = drawArea.right - drawArea.left;
        const LONG areaHeight = drawArea.bottom - drawArea.top;
        if (areaWidth <= 0 || areaHeight <= 0) {
            return 0;
        }
        RECT target{0, 0, areaWidth, areaHeight};
        RECT source{0, 0, width, height};
        // Example: region 25, 25, 75, 75 on a 640 by 480 picture gives source 160, 120, 480, 360;
        // the target is then fitted to that part's aspect ratio.
        if (regionInPercent) {
            if (region != nullptr) {
                // Each edge in percent of the picture, kept inside it.
                source = RECT{std::clamp<LONG>(region->left * width / 100, 0, width),
                              std::clamp<LONG>(region->top * height / 100, 0, height),
                              std::clamp<LONG>(region->right * width / 100, 0, width),
                              std::clamp<LONG>(region->bottom * height / 100, 0, height)};
                if (source.right <= source.left || source.bottom <= source.top) {
                    return 0;
                }
            }
            FitRectToAspect(&target, source.right - source.left, source.bottom - source.top);
        } else {
            // A copy of region is passed, so ComputeVideoRects leaves the caller's rectangle
            // unchanged.
            RECT zoom{};
            if (region != nullptr) {
                zoom = *region;
            }
            ComputeVideoRects(&target, &source, region != nullptr ? &zoom : nullptr, width, height, areaWidth,
                              areaHeight, TRUE, TRUE, fold);
            // The source is flipped to match the rows stored top row first.
            FlipRectVertically(&source, height);
        }
        OffsetRect(&target, drawArea.left, drawArea.top);
        // destination is set before drawing, so it holds the rectangle even if the draw fails.
        if (destination != nullptr) {
            *destination = target;
        }
        // The rows are stored top row first under a bottom-up header: the destination is mirrored.
        const int result = DrawDIBLetterboxed(dc, pixels, header, &target, &source, drawArea.right,
                                              drawArea.bottom, m_drawMode != 0 ? TRUE : FALSE, TRUE);
        return result != 0 ? 1 : 0;
    } catch (CException* e) {
        e->Delete();
    } catch (const std::exception&) {
    }
    return 0;
}

int CFrameDecoder::DrawToDC(HDC dc, const RECT* area, const RECT* region, BOOL fold)
{
    return DrawPicture(dc, area, region, fold, FALSE, nullptr);
}

int CFrameDecoder::DrawToDC(HDC dc, const RECT* area, const RECT* region, BOOL fold, RECT* destination)
{
    return DrawPicture(dc, area, region, fold, FALSE, destination);
}

int CFrameDecoder::DrawToDCPercent(HDC dc, const RECT* area, const RECT* regionPercent, BOOL fold)
{
    return DrawPicture(dc, area, regionPercent, fold, TRUE, nullptr);
}

// The size is read under the lock, which is then let go; DrawPicture takes it again to draw.
int CFrameDecoder::CopyFrameToClipboard(const RECT* area, const RECT* region)
{
    // The current picture at its display size (or the area's), drawn as shown, onto the clipboard
    // as a bitmap, which the clipboard owns from then on.
    m_reprocess = 1;
    LONG width = 0;
    LONG height = 0;
    {
        CSingleLock lock(&m_lock, TRUE);
        const BITMAPINFOHEADER* header = nullptr;
        if (GetFrame(&header, kOutputFormatBgrTopDown) == nullptr || header == nullptr ||
            !IsValidImageSize(header)) {
            return 0;
        }
        width = area != nullptr ? area->right - area->left : header->biWidth;
        height =
            area != nullptr ? area->bottom - area->top : GetDisplayHeight(header->biWidth, header->biHeight);
    }
    // A size outside the frame limits, or of 0 or less, fails before any GDI object is made.
    if (width <= 0 || height <= 0 || width > kMaxFrameWidth || height > kMaxFrameHeight) {
        return 0;
    }
    HDC memoryDc = CreateCompatibleDC(nullptr);
    if (memoryDc == nullptr) {
        return 0;
    }
    HBITMAP bitmap = CreateCompatibleBitmap(memoryDc, width, height);
    int drawn = 0;
    if (bitmap != nullptr) {
        HGDIOBJ previous = SelectObject(memoryDc, bitmap);
        const RECT target{0, 0, width, height};
        RECT shown{};
        drawn = DrawPicture(memoryDc, &target, region, FALSE, FALSE, &shown);
        // The old bitmap is selected back so that the bitmap is not held by the DC when it is
        // deleted or handed on.
        SelectObject(memoryDc, previous);
    }
    DeleteDC(memoryDc);
    // Until SetClipboardData succeeds the bitmap is still ours and is deleted on each failure.
    if (drawn == 0 || !OpenClipboard(nullptr)) {
        if (bitmap != nullptr) {
            DeleteObject(bitmap);
        }
        return 0;
    }
    EmptyClipboard();
    const bool placed = SetClipboardData(CF_BITMAP, bitmap) != nullptr;
    CloseClipboard();
    if (!placed) {
        DeleteObject(bitmap);
        return 0;
    }
    return 1;
}

// Returns a block on the heap (MemAllocate) holding a BITMAPINFOHEADER followed by 24-bit rows,
// bottom row first. Without a view it is the source picture; with a view it is what DrawPicture
// draws for it. The caller frees it with MemFree.
BYTE* CFrameDecoder::MakeStillPicture(const RECT* view, const RECT* region)
{
    // The source picture first: header and pixels in one block.
    m_reprocess = 1;
    const BITMAPINFOHEADER* header = nullptr;
    const BYTE* pixels = GetSourceFrame(&header, kOutputFormatBgrBottomUp);
    // biSizeImage must cover every padded row. Example: width 641, height 2 needs 1924 x 2 = 3848
    // bytes.
    if (pixels == nullptr || header == nullptr || header->biBitCount != 24 || !IsValidImageSize(header) ||
        header->biSizeImage < DibRowBytes(header->biWidth) * static_cast<size_t>(header->biHeight)) {
        return nullptr;
    }
    const size_t sourceBytes = DibRowBytes(header->biWidth) * static_cast<size_t>(header->biHeight);
    BYTE* still = static_cast<BYTE*>(MemAllocate(sizeof(BITMAPINFOHEADER) + sourceBytes, FALSE));
    if (still == nullptr) {
        return nullptr;
    }
    std::memcpy(still, header, sizeof(BITMAPINFOHEADER));
    // The copy's size is set to the bytes copied, whatever the source header held.
    reinterpret_cast<BITMAPINFOHEADER*>(still)->biSizeImage = static_cast<DWORD>(sourceBytes);
    std::memcpy(still + sizeof(BITMAPINFOHEADER), pixels, sourceBytes);
    if (view == nullptr) {
        return still;
    }

    // As shown: drawn into a bitmap one pixel larger than the view, then the picture's part cut out.
    MemFree(still);
    still = nullptr;
    const LONG viewWidth = view->right - view->left;
    const LONG viewHeight = view->bottom - view->top;
    if (viewWidth <= 0 || viewHeight <= 0 || viewWidth >= kMaxFrameWidth || viewHeight >= kMaxFrameHeight) {
        return nullptr;
    }
    // The bitmap reaches from 0 to the view's right and bottom edges plus one, so the view fits at
    // its own offsets.
    const LONG bitmapWidth = view->right + 1;
    const LONG bitmapHeight = view->bottom + 1;
    if (view->left < 0 || view->top < 0 || bitmapWidth > kMaxFrameWidth || bitmapHeight > kMaxFrameHeight) {
        return nullptr;
    }
    HDC memoryDc = CreateCompatibleDC(nullptr);
    if (memoryDc == nullptr) {
        return nullptr;
    }
    HBITMAP bitmap = CreateCompatibleBitmap(memoryDc, bitmapWidth, bitmapHeight);
    BYTE* drawn = nullptr;
    RECT shown{};
    if (bitmap != nullptr) {
        HGDIOBJ previous = SelectObject(memoryDc, bitmap);
        const int ok = DrawPicture(memoryDc, view, region, FALSE, FALSE, &shown);
        SelectObject(memoryDc, previous);
        const size_t bitmapRow = DibRowBytes(bitmapWidth);
        if (ok != 0) {
            drawn = static_cast<BYTE*>(MemAllocate(bitmapRow * static_cast<size_t>(bitmapHeight), TRUE));
        }
        if (drawn != nullptr) {
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info.bmiHeader.biWidth = bitmapWidth;
            // A positive height asks GetDIBits for rows bottom first.
            info.bmiHeader.biHeight = bitmapHeight;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 24;
            info.bmiHeader.biCompression = BI_RGB;
            if (GetDIBits(memoryDc, bitmap, 0, static_cast<UINT>(bitmapHeight), drawn, &info,
                          DIB_RGB_COLORS) == 0) {
                // A failed read frees the block and leaves drawn null, which ends the call below.
                MemFreeAndClear(&drawn);
            }
        }
        DeleteObject(bitmap);
    }
    DeleteDC(memoryDc);
    if (drawn == nullptr) {
        return nullptr;
    }

    // The destination rectangle, kept inside the bitmap.
    shown.left = std::clamp<LONG>(shown.left, 0, bitmapWidth);
    shown.right = std::clamp<LONG>(shown.right, 0, bitmapWidth);
    shown.top = std::clamp<LONG>(shown.top, 0, bitmapHeight);
    shown.bottom = std::clamp<LONG>(shown.bottom, 0, bitmapHeight);
    const LONG cutWidth = shown.right - shown.left;
    const LONG cutHeight = shown.bottom - shown.top;
    if (cutWidth <= 0 || cutHeight <= 0) {
        MemFree(drawn);
        return nullptr;
    }
    const size_t bitmapRow = DibRowBytes(bitmapWidth);
    const size_t cutRow = DibRowBytes(cutWidth);
    still = static_cast<BYTE*>(MemAllocate(sizeof(BITMAPINFOHEADER) + cutRow * cutHeight, TRUE));
    if (still != nullptr) {
        BITMAPINFOHEADER cut{};
        cut.biSize = sizeof(BITMAPINFOHEADER);
        cut.biWidth = cutWidth;
        cut.biHeight = cutHeight;
        cut.biPlanes = 1;
        cut.biBitCount = 24;
        cut.biCompression = BI_RGB;
        cut.biSizeImage = static_cast<DWORD>(cutRow * cutHeight);
        std::memcpy(still, &cut, sizeof(cut));
        // Both bitmaps are stored bottom row first.
        for (LONG row = 0; row < cutHeight; ++row) {
            // Row 0 of the cut is its bottom row, y = shown.bottom - 1, found counting from the
            // bitmap's bottom. Example: bitmap height 101, shown.bottom 100 gives y 99 at stored
            // row 1.
            const LONG y = shown.bottom - 1 - row;
            const BYTE* from = drawn + static_cast<size_t>(bitmapHeight - 1 - y) * bitmapRow +
                               static_cast<size_t>(shown.left) * 3;
            std::memcpy(still + sizeof(BITMAPINFOHEADER) + static_cast<size_t>(row) * cutRow, from,
                        static_cast<size_t>(cutWidth) * 3);
        }
    }
    MemFree(drawn);
    return still;
}

// Writes the still as JPEG or BMP through the registered writers. With no writer for the kind
// asked, it sets ERROR_NOT_SUPPORTED and returns 0 without making a still.
int CFrameDecoder::SaveFrameImage(BOOL jpeg, int quality, LPCSTR path, const CString* captionTexts,
                                  const RECT* view, const RECT* region, BOOL showMessages, CString* errorText)
{
    // One copy is taken, so a writer registered during the call does not change this call.
    const FrameStillWriters writers = GetFrameStillWriters();
    if ((jpeg && !writers.exportStillJpeg) || (!jpeg && !writers.printOrExportStillBmp)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    BYTE* still = nullptr;
    {
        CSingleLock lock(&m_lock, TRUE);
        try {
            // MakeStillPicture runs under the lock, and the calls it makes take it again.
            still = MakeStillPicture(view, region);
        } catch (CException* e) {
            e->Delete();
        } catch (const std::exception&) {
        }
    }
    if (still == nullptr) {
        return 0;
    }
    // The still is a copy: the writers (which may show messages) run without holding the lock.
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(still);
    const BYTE* pixels = still + sizeof(BITMAPINFOHEADER);
    // A null path is passed to the writers as an empty string.
    LPCSTR target = path != nullptr ? path : "";
    int result = 0;
    try {
        result = jpeg ? writers.exportStillJpeg(target, header, pixels, quality, captionTexts)
                      : writers.printOrExportStillBmp(target, header, pixels, captionTexts, showMessages,
                                                      errorText);
    } catch (CException* e) {
        e->Delete();
        result = 0;
    } catch (const std::exception&) {
        result = 0;
    }
    // The still is freed whatever the writer returned or threw.
    MemFree(still);
    return result;
}

// ---- settings ----------------------------------------------------------------------------------

int CFrameDecoder::MarkChanged(BOOL changed)
{
    // The setters return this, so 1 means the setting changed and the picture will be processed
    // again.
    if (changed) {
        m_reprocess = 1;
        return 1;
    }
    return 0;
}

int CFrameDecoder::SetMotionZoneDisplay(int enabled, int threshold)
{
    CSingleLock lock(&m_lock, TRUE);
    return MarkChanged(m_chain->SetMotionZoneDisplay(enabled, threshold));
}

int CFrameDecoder::GetMotionZoneDisplay()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_chain->GetMotionZoneDisplay();
}

int CFrameDecoder::GetMotionZoneThreshold()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_chain->GetMotionZoneThreshold();
}

int CFrameDecoder::SetImageAdjustEnabled(int enabled)
{
    CSingleLock lock(&m_lock, TRUE);
    return MarkChanged(m_chain->SetImageAdjustEnabled(enabled));
}

int CFrameDecoder::GetImageAdjustEnabled()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_chain->GetImageAdjustEnabled();
}

int CFrameDecoder::SetBrightness(int brightness)
{
    CSingleLock lock(&m_lock, TRUE);
    return MarkChanged(m_chain->SetBrightness(brightness));
}

int CFrameDecoder::GetBrightness()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_chain->GetBrightness();
}

int CFrameDecoder::SetContrast(double contrast)
{
    CSingleLock lock(&m_lock, TRUE);
    return MarkChanged(m_chain->SetContrast(contrast));
}

double CFrameDecoder::GetContrast()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_chain->GetContrast();
}

int CFrameDecoder::SetGrayscale(int greyscale)
{
    CSingleLock lock(&m_lock, TRUE);
    return MarkChanged(m_chain->SetGrayscale(greyscale));
}

int CFrameDecoder::GetGrayscale()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_chain->GetGrayscale();
}

int CFrameDecoder::SetDrawMode(int mode)
{
    CSingleLock lock(&m_lock, TRUE);
    // Used only as a draw flag in DrawPicture, so the picture is not marked for a new chain run.
    m_drawMode = mode;
    return 0;
}

int CFrameDecoder::GetDrawMode()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_drawMode;
}

int CFrameDecoder::SetDeinterlaceMode(int mode)
{
    CSingleLock lock(&m_lock, TRUE);
    return MarkChanged(m_chain->SetDeinterlaceMode(mode));
}

int CFrameDecoder::GetDeinterlaceMode()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_chain->GetDeinterlaceMode();
}

int CFrameDecoder::SetQuadrant(int quadrant)
{
    CSingleLock lock(&m_lock, TRUE);
    return MarkChanged(m_chain->SetQuadrant(quadrant));
}

int CFrameDecoder::GetQuadrant()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_chain->GetQuadrant();
}

int CFrameDecoder::SetOutputSize(int width, int height)
{
    CSingleLock lock(&m_lock, TRUE);
    return MarkChanged(m_chain->SetOutputSize(width, height));
}

void CFrameDecoder::GetOutputSize(int* width, int* height)
{
    CSingleLock lock(&m_lock, TRUE);
    m_chain->GetOutputSize(width, height);
}

DWORD CFrameDecoder::SetMaxOutputPixels(DWORD pixels)
{
    CSingleLock lock(&m_lock, TRUE);
    // Returns the chain's value and does not mark the picture for a new run.
    return m_chain->SetMaxOutputPixels(pixels);
}

DWORD CFrameDecoder::GetMaxOutputPixels()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_chain->GetMaxOutputPixels();
}

int CFrameDecoder::SetOutputFormat(int format)
{
    CSingleLock lock(&m_lock, TRUE);
    return MarkChanged(m_chain->SetOutputFormat(format));
}

int CFrameDecoder::GetOutputFormat()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_chain->GetOutputFormat();
}

int CFrameDecoder::SetJpegFastDecompress(int enabled)
{
    CSingleLock lock(&m_lock, TRUE);
    // Passed to the factory with each later buffer; the picture is not marked for a new chain run.
    m_jpegFastDecompress = enabled;
    return 0;
}

int CFrameDecoder::GetJpegFastDecompress()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_jpegFastDecompress;
}

int CFrameDecoder::SetWideImageSplit(int enabled)
{
    CSingleLock lock(&m_lock, TRUE);
    MarkChanged(m_chain->SetWideImageSplit(enabled));
    // Returns the state the chain holds after the change, not whether it changed.
    return m_chain->GetWideImageSplit();
}

int CFrameDecoder::GetWideImageSplit()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_chain->GetWideImageSplit();
}

int CFrameDecoder::SetFaceMasking(int enabled)
{
    CSingleLock lock(&m_lock, TRUE);
    return MarkChanged(m_chain->SetFaceMasking(enabled));
}

int CFrameDecoder::GetFaceMasking()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_chain->GetFaceMasking();
}

void CFrameDecoder::SetDigitalPTZ(CDigitalPTZSettings& settings)
{
    // Taken so that the switch and the view change never interleave with a chain run; the view's own
    // lock comes after this one, as in every chain run.
    CSingleLock lock(&m_lock, TRUE);
    // Turning PTZ off puts the caller's settings back: the source view to angle 0, zoom 100 and no
    // offsets, and each sub-view to its default angle, zoom 100 and no up-down offset.
    if (settings.GetDisplayMode() == kDigitalPTZModeOff) {
        settings.m_sourceView.angle = 0;
        settings.m_sourceView.zoom = 100;
        settings.m_sourceView.upDownOffset = 0;
        settings.m_sourceView.leftRightOffset = 0;
        for (int i = 0; i < kDigitalPTZSubViewCount; ++i) {
            settings.m_subViews[i].angle = kSubViewAngles[i];
            settings.m_subViews[i].zoom = 100;
            settings.m_subViews[i].upDownOffset = 0;
        }
        m_chain->SetDigitalPTZEnabled(0);
    } else {
        m_chain->SetDigitalPTZEnabled(1);
    }
    // The view gets the settings in both modes, and the picture is always marked for a new run.
    m_chain->GetPtzView().ApplySettings(settings);
    m_reprocess = 1;
}

int CFrameDecoder::GetDigitalPTZEnabled()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_chain->GetDigitalPTZEnabled();
}

void CFrameDecoder::SetPtzMaxQuadSize(int width, int height)
{
    CSingleLock lock(&m_lock, TRUE);
    // The picture is not marked for a new chain run.
    m_chain->GetPtzView().SetMaxQuadSize(width, height);
}

// ---- queries -----------------------------------------------------------------------------------

BOOL CFrameDecoder::IsWideImage()
{
    CSingleLock lock(&m_lock, TRUE);
    CVideoDecoder* decoder = m_factory.GetDecoder();
    if (decoder == nullptr) {
        return FALSE;
    }
    // Judged from the decoder's output header, not from what the chain made of it.
    const BITMAPINFOHEADER* header = decoder->PeekOutputHeader();
    return header != nullptr && CPostProcessingChain::IsWideImage(header->biWidth, header->biHeight) ? TRUE
                                                                                                     : FALSE;
}

BOOL CFrameDecoder::IsFrameFlag29Set()
{
    CSingleLock lock(&m_lock, TRUE);
    // FALSE whenever there is no decoder, whatever the last flags were.
    return m_factory.GetDecoder() != nullptr && m_frameFlag29 != 0 ? TRUE : FALSE;
}

int CFrameDecoder::GetCodecType()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_factory.GetCodecType();
}

BOOL CFrameDecoder::IsCurrentDecoderTiled()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_factory.IsCurrentTiled();
}

CVideoDecoder* CFrameDecoder::GetDecoder()
{
    // The lock covers only the lookup of the decoder pointer.
    CSingleLock lock(&m_lock, TRUE);
    return m_factory.GetDecoder();
}
