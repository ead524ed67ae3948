// CVideoSource: decoding the frame a feed shows and composing it into the channel's renderer
// surfaces with its overlays; the frame-rate estimate used for pacing; the small GDI helpers of
// those overlays.
#include "footage/source/video_source.h"

#include "core/language_module.h"
#include "core/language_texts.h"
#include "core/scoped_lock.h"
#include "decode/frame_decoder.h"
#include "decode/video_frame_header.h"
#include "decode/video_placement.h"
#include "footage/readers/footage_file_type.h"
#include "footage/source/frame_chain_reader.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/icons.h"
#include "platform/ui/wnd.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr COLORREF kCaptionColor = 0xFFFFFF;
// Limits of the frame-rate estimate.
constexpr LONG kRateRunReach = 15;
constexpr LONG kRateMinSpan = 4;
constexpr double kRateCap = 60.0;
constexpr double kRateEqualStamps = 30.0;

RECT MakeRect(LONG left, LONG top, LONG right, LONG bottom)
{
    RECT rect;
    rect.left = left;
    rect.top = top;
    rect.right = right;
    rect.bottom = bottom;
    return rect;
}

bool SameSize(const SIZE& size, LONG width, LONG height)
{
    return size.cx == width && size.cy == height;
}

// Draws an icon at its own size (or the size given) with its transparency.
void DrawIconAt(HDC dc, HICON icon, int x, int y, int width, int height)
{
    if (icon == nullptr)
        return;
    DrawIconEx(dc, x, y, icon, std::max(width, 0), std::max(height, 0), 0, nullptr, DI_NORMAL);
}

} // namespace

// ---- Decoding ----

void CVideoSource::ResetChannelDecoder(int channel)
{
    CScopedLock lock(&m_lock);
    const int c = ResolveChannel(channel);
    if (c < 0)
        return;
    if (CFrameDecoder* decoder = GetChannelDecoder(c))
        decoder->Reset();
    m_playStates[c].ForgetDecoded();
}

namespace {

// The frames after the last one given to a decoder that holds pictures back (streams with
// B-frames, program streams, MPEG-2 PES frames), read one at a time from the footage at the
// index's offsets. Frames of length 0 are passed over, as every chain leaves them out; a frame
// whose read fails ends what can be given. A frame that fails its check in footage with checksums
// is still given, so that the pictures before it come out numbered surely; it is noted as damaged.
class CFootageLookAhead : public CFrameLookAhead {
public:
    // Empty records passed over in search of the next frame.
    static constexpr LONG kMaxEmptyFramesSkipped = 64;

    CFootageLookAhead(CFrameChainReader* reader, CVideoIndex* index, CVFSHandle* file, LONG lastFed,
                      bool checksums)
        : m_reader(reader), m_index(index), m_file(file), m_lastFed(lastFed), m_checksums(checksums)
    {
    }

    Peek PeekFrame(const BYTE** frame, int* length) override
    {
        if (m_peeked == nullptr) {
            const LONG count = m_index->GetCount();
            LONG i = std::max<LONG>(m_lastFed, -1) + 1;
            LONG skipped = 0;
            for (; i < count; ++i) {
                const CVideoFrameRecord* record = m_index->GetRecord(i);
                if (record == nullptr || record->m_dwLength != 0)
                    break;
                // A long run of empty records is a hole in the stream, not something to search across.
                if (++skipped > kMaxEmptyFramesSkipped)
                    return Peek::Unusable;
            }
            if (i >= count)
                return Peek::End;
            DWORD read = 0;
            BOOL authentic = FALSE;
            BYTE* bytes = m_reader->ReadLookAheadFrame(i, m_index, m_file, &read, &authentic, nullptr);
            if (bytes == nullptr || read > 0x7FFFFFFFu)
                return Peek::Unusable;
            m_peeked = bytes;
            m_peekedLength = static_cast<int>(read);
            m_peekedFrame = i;
            m_peekedDamaged = m_checksums && !authentic;
        }
        *frame = m_peeked;
        *length = m_peekedLength;
        return Peek::Frame;
    }

    void Advance() override
    {
        if (m_peeked != nullptr) {
            m_lastFed = m_peekedFrame;
            if (m_peekedDamaged)
                m_damaged.push_back(m_peekedFrame);
            m_peeked = nullptr;
        }
    }

    void Drained() override { m_drained = true; }
    bool IsPeekedFrameDamaged() const override { return m_peeked != nullptr && m_peekedDamaged; }

    LONG GetLastFed() const { return m_lastFed; }
    bool WasDrained() const { return m_drained; }
    // The frames given that failed their check, in order.
    const std::vector<LONG>& GetDamaged() const { return m_damaged; }

private:
    CFrameChainReader* m_reader;
    CVideoIndex* m_index;
    CVFSHandle* m_file;
    LONG m_lastFed;
    bool m_checksums;
    const BYTE* m_peeked = nullptr;
    int m_peekedLength = 0;
    LONG m_peekedFrame = -1;
    bool m_peekedDamaged = false;
    bool m_drained = false;
    std::vector<LONG> m_damaged;
};

// Whether a frame given ahead is decoded from one that failed its check: the damaged frame itself,
// or a frame after it before the next key frame.
bool DecodedFromDamaged(CVideoIndex* index, const std::vector<LONG>& damaged, LONG frame)
{
    if (damaged.empty())
        return false;
    const frame_chain::FrameKinds kinds(index, index->GetCount());
    const LONG key = frame_chain::LastKeyBefore(kinds, frame < 0x7FFFFFFF ? frame + 1 : frame);
    return std::any_of(damaged.begin(), damaged.end(), [&](LONG d) { return d <= frame && d >= key; });
}

// The frame that the decoder counts as number `ordinal` of a chain that starts at frame `start`:
// frames of length 0 are never given, so they are not counted. -1 when there is none.
LONG FrameOfChainNumber(CVideoIndex* index, LONG start, LONG ordinal)
{
    if (start < 0 || ordinal < 0)
        return -1;
    const LONG count = index->GetCount();
    LONG given = -1;
    for (LONG i = start; i < count; ++i) {
        const CVideoFrameRecord* record = index->GetRecord(i);
        if (record == nullptr)
            return -1;
        if (record->m_dwLength != 0 && ++given == ordinal)
            return i;
    }
    return -1;
}

} // namespace

DisplayOrderFrame CVideoSource::DecodeInDisplayOrder(CFrameChainReader& reader, CVideoIndex* index,
                                                     CVFSHandle* file, CFrameDecoder& decoder,
                                                     DisplayOrderState& state, LONG current, bool checksums,
                                                     const BYTE* grid)
{
    DisplayOrderFrame out;
    if (index == nullptr)
        return out;
    const LONG count = index->GetCount();
    // Program streams: each frame is one pack holding one picture; a buffer of several packs is
    // given to the decoder pack by pack, so that each is one frame of the chain.
    const bool programStream = index->GetStreamKind() == frame_chain::kStreamProgramChunks;

    // In streams that hold pictures back the frames after the one shown may have been given to the
    // decoder already, to bring its picture out: moving on to one of them reads nothing, the
    // decoder moves on to the next pictures in display order.
    const bool givenAhead = state.lastDecoded >= 0 && state.lastFed > state.lastDecoded &&
                            current > state.lastDecoded && current <= state.lastFed && current < count;
    // Otherwise the chain continues after the last frame given, unless the decoder was drained.
    const LONG previous = state.decoderDrained ? kNoFrameDecoded : std::max(state.lastFed, state.lastDecoded);

    DWORD length = 0;
    BYTE* bytes = nullptr;
    frame_chain::FrameChainPlan plan;
    if (givenAhead) {
        out.authentic = DecodedFromDamaged(index, state.damagedAhead, current) ? FALSE : TRUE;
    } else {
        bytes = reader.ReadFrame(current, previous, index, file, &length, FALSE, nullptr);
        if (bytes == nullptr)
            length = 0;
        plan = reader.GetLastPlan();
        out.authentic = checksums ? reader.IsAuthentic() : TRUE;
        // Continuing a chain that a damaged frame was given to decodes from it as well.
        if (plan.assemblyKind == frame_chain::kAssemblyContinued &&
            DecodedFromDamaged(index, state.damagedAhead, current))
            out.authentic = FALSE;
        out.bytes = bytes;
        out.length = length;
    }
    // A frame that failed its check keeps the previous picture.
    if (!out.authentic)
        return out;

    // A decoder drained before stays so until frames are given to it again.
    LONG lastFed = current;
    LONG drained = state.decoderDrained;
    bool newChain = false;
    std::vector<LONG> damaged;
    const int clampedLength = static_cast<int>(std::min<DWORD>(length, 0x7FFFFFFFu));
    if (givenAhead) {
        // The frames passed over were all given to the decoder, except those of length 0.
        LONG advance = 0;
        for (LONG i = state.lastDecoded + 1; i <= current; ++i) {
            const CVideoFrameRecord* record = index->GetRecord(i);
            if (record != nullptr && record->m_dwLength != 0)
                ++advance;
        }
        CFootageLookAhead more(&reader, index, file, state.lastFed, checksums);
        out.decoded =
            decoder.DecodeChain(nullptr, 0, grid, FALSE, advance, state.decoderDrained ? nullptr : &more);
        lastFed = out.decoded != 0 ? more.GetLastFed() : current;
        drained = out.decoded != 0 ? (drained != 0 || more.WasDrained() ? 1 : 0) : 1;
        damaged = more.GetDamaged();
    } else if (length > 0 && plan.strategy == frame_chain::Strategy::BackToKey) {
        // Every frame from the key frame on is given in order: pictures can be taken in display
        // order, with the frames after this one read as the decoder needs them.
        const BOOL chainStart = plan.assemblyKind != frame_chain::kAssemblyContinued ? TRUE : FALSE;
        newChain = chainStart != FALSE;
        const std::vector<CFrameChainReader::FrameSpan> spans = reader.GetLastFrameSpans();
        if (newChain)
            state.chainStart = spans.empty() ? -9999 : spans.front().frame;
        CFootageLookAhead more(&reader, index, file, current, checksums);
        if (programStream) {
            for (size_t i = 0; i < spans.size(); ++i) {
                const CFrameChainReader::FrameSpan& span = spans[i];
                const bool last = i + 1 == spans.size();
                out.decoded = decoder.DecodeChain(bytes + span.offset, static_cast<int>(span.length), grid,
                                                  i == 0 ? chainStart : FALSE, 0, last ? &more : nullptr);
                if (out.decoded == 0)
                    break;
            }
        } else {
            out.decoded = decoder.DecodeChain(bytes, clampedLength, grid, chainStart, 0, &more);
        }
        lastFed = out.decoded != 0 ? more.GetLastFed() : current;
        // A failed decode resets the decoder: the next frame is read from its key frame.
        drained = out.decoded != 0 ? (more.WasDrained() ? 1 : 0) : 1;
        damaged = more.GetDamaged();
    } else if (length > 0) {
        out.decoded = decoder.Decode(bytes, clampedLength, grid, 0);
        drained = 0;
        newChain = true;
        state.chainStart = -9999;
    }
    if (out.decoded != 0 || length > 0)
        out.pictureFrame = current;
    if (out.decoded != 0 && (givenAhead || plan.strategy == frame_chain::Strategy::BackToKey)) {
        // In a chain the decoder knows which frame carried its picture, and whether that picture
        // was decoded from a frame given ahead that failed its check; such a picture is not shown.
        if (decoder.IsOutputWithheld())
            out.authentic = FALSE;
        const LONG carrier = FrameOfChainNumber(index, state.chainStart, decoder.GetOutputSourceFrame());
        if (carrier >= 0)
            out.pictureFrame = carrier;
    }
    // Other footage with nothing assembled has nothing to decode (the decoder keeps its picture).
    state.lastDecoded = current;
    state.lastFed = std::max(lastFed, current);
    state.decoderDrained = drained;
    if (newChain || drained != 0)
        state.damagedAhead.clear();
    // Frames before the last key frame up to the one shown no longer matter.
    const frame_chain::FrameKinds kinds(index, count);
    const LONG key = frame_chain::LastKeyBefore(kinds, current < 0x7FFFFFFF ? current + 1 : current);
    std::erase_if(state.damagedAhead, [key](LONG d) { return d < key; });
    state.damagedAhead.insert(state.damagedAhead.end(), damaged.begin(), damaged.end());
    return out;
}

void CVideoSource::DecodeCurrentFrame(int channel)
{
    CScopedLock lock(&m_lock);
    const int c = ResolveChannel(channel);
    CFrameDecoder* decoder = GetChannelDecoder(c);
    CVideoIndex* index = GetVideoIndex(c);
    if (c < 0 || decoder == nullptr || index == nullptr || m_pChainReader == nullptr)
        return;
    ChannelPlayState& state = m_playStates[c];
    const LONG current = state.currentFrame;
    const LONG count = index->GetCount();
    const bool checksums = FileTypeHasFrameChecksums(m_nFileType) != FALSE;

    // Motion grid 0 of the frame. A compact record names the grid's place in the footage file; a
    // record without such a place has no grid, and nothing is read for it.
    const BYTE* grid = nullptr;
    BYTE* readGrid = nullptr;
    if (FileTypeHasMotionGrid(m_nFileType) && current >= 0 && current < count) {
        CVideoFrameRecord* record = index->GetRecord(current);
        if (index->GetRecordKind() == CVideoIndex::kFullRecords) {
            grid = index->GetGrid(record, 0);
        } else if (record->m_llGridOffset > 0) {
            readGrid = index->ReadGrid(m_hFile, record, 0);
            grid = readGrid;
        }
    }

    // A frame that failed its check keeps the previous picture; Paint crosses it out.
    const DisplayOrderFrame frame =
        DecodeInDisplayOrder(*m_pChainReader, index, m_hFile, *decoder, state, current, checksums, grid);
    state.authentic = frame.authentic ? 1 : 0;
    if (frame.authentic) {
        if (frame.pictureFrame >= 0 && index->GetStreamKind() != frame_chain::kStreamProgramChunks)
            HandPictureAnalytics(c, frame);
        state.codecName = GetCodecName(decoder->GetCodecType());
    }
    if (readGrid != nullptr)
        CVideoIndex::ReleaseGrid(readGrid);
}

void CVideoSource::HandPictureAnalytics(int channel, const DisplayOrderFrame& frame)
{
    CFrameDecoder* decoder = GetChannelDecoder(channel);
    CVideoIndex* index = GetVideoIndex(channel);
    // The analytics of a picture are stored with the frame that carries it: the frame shown (after a
    // seek the last of the frames read from the key frame on), or in streams with B-frames the frame
    // the decoder took the picture from. Its bytes are among those read for the request, or are read
    // again.
    const BYTE* data = nullptr;
    DWORD length = 0;
    if (frame.bytes != nullptr) {
        for (const CFrameChainReader::FrameSpan& span : m_pChainReader->GetLastFrameSpans()) {
            if (span.frame == frame.pictureFrame && span.length <= frame.length &&
                span.offset <= frame.length - span.length) {
                data = frame.bytes + span.offset;
                length = span.length;
            }
        }
    }
    if (data == nullptr) {
        BOOL authentic = FALSE;
        data = m_pChainReader->ReadLookAheadFrame(frame.pictureFrame, index, m_hFile, &length, &authentic,
                                                  nullptr);
        if (data == nullptr)
            return;
    }
    BITMAPINFOHEADER header;
    std::memset(&header, 0, sizeof header);
    decoder->GetOutputHeader(&header);
    m_vaOverlay.SetFrameData(data, length, header.biWidth,
                             header.biHeight < 0 ? -header.biHeight : header.biHeight, FALSE);
}

// ---- Surfaces ----

BOOL CVideoSource::LayoutSurfaces(int channel)
{
    CScopedLock lock(&m_lock);
    const int c = ResolveChannel(channel);
    CFrameDecoder* decoder = GetChannelDecoder(c);
    if (c < 0 || decoder == nullptr)
        return FALSE;
    ChannelView& view = m_views[c];
    CDirectDrawRenderer* renderer = view.renderer.get();
    BITMAPINFOHEADER header;
    std::memset(&header, 0, sizeof header);
    if (renderer == nullptr || view.videoWindow == nullptr || !decoder->GetOutputHeader(&header))
        return FALSE;
    const LONG w = header.biWidth;
    const LONG h = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    if (w <= 0 || h <= 0)
        return FALSE;
    // The source surface holds the picture the decoder hands out for the window, whose size the
    // digital zoom, a panorama strip or a quad view makes differ from the decoded size.
    LONG sourceWidth = w;
    LONG sourceHeight = h;
    LONG shownWidth = 0;
    LONG shownHeight = 0;
    // Only the size is needed here: asking for the picture itself would make the decoder copy it.
    if (decoder->GetFrameSize(kOutputFormatYV12, &shownWidth, &shownHeight) && shownWidth > 0 &&
        shownHeight != 0) {
        sourceWidth = shownWidth;
        sourceHeight = shownHeight < 0 ? -shownHeight : shownHeight;
    }

    RECT client = MakeRect(0, 0, 0, 0);
    view.videoWindow->GetClientRect(&client);
    const LONG W = client.right - client.left;
    const LONG H = client.bottom - client.top;
    if (W <= 0 || H <= 0)
        return FALSE;
    m_nPictureWidth = w;
    m_nPictureHeight = h;

    // The picture rectangle is where the renderer places the picture in the window: letterboxed at
    // the display shape of the recorders' formats (a 352 x 288 picture is shown 352 x 240-shaped,
    // a 704 x 576 one 704 x 480-shaped), or over the whole window without keep-aspect.
    RECT placed = MakeRect(0, 0, 0, 0);
    RECT shownPart = MakeRect(0, 0, 0, 0);
    ComputeVideoRects(&placed, &shownPart, nullptr, sourceWidth, sourceHeight, W, H,
                      renderer->GetKeepAspect(), FALSE, TRUE);
    m_pictureRect = placed;

    const bool hardware = m_nRendererOption == kRendererHardware;
    auto prepareOverlay = [&]() {
        if (view.overlaySurface < 0)
            return;
        renderer->SetSurfaceColorKey(view.overlaySurface, kOverlayColorKey);
        renderer->ClearSurface(view.overlaySurface);
        renderer->SetSurfaceTransparent(view.overlaySurface, TRUE);
    };

    if (view.mainSurface < 0) {
        view.mainSurface = renderer->AddSurface(W, H, FALSE);
        if (hardware)
            view.sourceSurface = renderer->AddSurface(sourceWidth, sourceHeight, TRUE);
        else
            renderer->SetSourceSize(sourceWidth, sourceHeight);
        view.overlaySurface = renderer->AddSurface(W, H, FALSE);
        prepareOverlay();
        return view.mainSurface >= 0 ? TRUE : FALSE;
    }

    if (!SameSize(renderer->GetBackBufferSize(), W, H)) {
        renderer->ResizeBackBuffer(W, H);
        view.mainSurface = renderer->ResizeSurface(view.mainSurface, W, H, FALSE);
    }
    if (hardware) {
        if (view.sourceSurface < 0)
            view.sourceSurface = renderer->AddSurface(sourceWidth, sourceHeight, TRUE);
        else if (!SameSize(renderer->GetSurfaceSize(view.sourceSurface), sourceWidth, sourceHeight))
            view.sourceSurface = renderer->ResizeSurface(view.sourceSurface, sourceWidth, sourceHeight, TRUE);
    } else if (!SameSize(renderer->GetSourceSize(), sourceWidth, sourceHeight)) {
        renderer->SetSourceSize(sourceWidth, sourceHeight);
    }
    if (view.overlaySurface >= 0 && !SameSize(renderer->GetSurfaceSize(view.overlaySurface), W, H)) {
        view.overlaySurface = renderer->ResizeSurface(view.overlaySurface, W, H, FALSE);
        prepareOverlay();
    }
    return view.mainSurface >= 0 ? TRUE : FALSE;
}

BOOL CVideoSource::CanDrawAnalytics(BOOL zoomed) const
{
    CScopedLock lock(&m_lock);
    return !zoomed && m_digitalPtz.GetZoom() == 100 && m_digitalPtz.GetDisplayMode() != kDigitalPTZModeQuad &&
                   m_nPtzControlFlag == 0 && m_digitalPtz.GetRotateEnable() == 0
               ? TRUE
               : FALSE;
}

RECT CVideoSource::GetPictureRect() const
{
    return ReadLocked(&m_lock, m_pictureRect);
}

RECT CVideoSource::GetPosTextBox() const
{
    return ReadLocked(&m_lock, m_posTextBox);
}

void CVideoSource::KeepTextLayout(BOOL keep, int channel)
{
    CScopedLock lock(&m_lock);
    m_textLayoutKept = FALSE;
    if (!keep)
        return;
    const int c = ResolveChannel(channel);
    if (c < 0 || m_views[c].videoWindow == nullptr || !LayoutSurfaces(c))
        return;
    RECT client = MakeRect(0, 0, 0, 0);
    m_views[c].videoWindow->GetClientRect(&client);
    m_textLayoutWindow = client;
    m_textLayoutPicture = m_pictureRect;
    m_textLayoutKept = m_pictureRect.right > m_pictureRect.left && m_pictureRect.bottom > m_pictureRect.top;
}

namespace {

// value moved from the from-range starting at fromStart (fromLength long) to the one starting at
// toStart (toLength long), in 64 bits.
LONGLONG MapAlong(LONG value, LONG fromStart, LONG fromLength, LONG toStart, LONG toLength)
{
    return toStart + (static_cast<LONGLONG>(value) - fromStart) * toLength / fromLength;
}

} // namespace

LONG CVideoSource::FitPosText(const RECT& area, const CDateTimeMs& time, UINT format)
{
    const LONG width = area.right - area.left;
    const LONG height = area.bottom - area.top;
    LONG scale = 100;
    for (;;) {
        m_posOverlay.SetDrawScale(scale);
        RECT measured = area;
        m_posOverlay.Draw(&measured, &time, format);
        const LONG textWidth = measured.right - measured.left;
        const LONG textHeight = measured.bottom - measured.top;
        if ((textWidth <= width && textHeight <= height) || scale == 1)
            return scale;
        // Smaller in proportion to what is too large, and at least a step, as font heights are
        // whole pixels.
        const LONGLONG byWidth =
            static_cast<LONGLONG>(scale) * std::max<LONG>(width, 0) / std::max<LONG>(textWidth, 1);
        const LONGLONG byHeight =
            static_cast<LONGLONG>(scale) * std::max<LONG>(height, 0) / std::max<LONG>(textHeight, 1);
        scale = static_cast<LONG>(
            std::clamp<LONGLONG>(std::min({byWidth, byHeight, static_cast<LONGLONG>(scale) - 1}), 1, 100));
    }
}

void CVideoSource::PlacePosText(const RECT& whole, const CDateTimeMs& time, UINT format)
{
    const LONG fromWidth = m_textLayoutPicture.right - m_textLayoutPicture.left;
    const LONG fromHeight = m_textLayoutPicture.bottom - m_textLayoutPicture.top;
    const LONG toWidth = m_pictureRect.right - m_pictureRect.left;
    const LONG toHeight = m_pictureRect.bottom - m_pictureRect.top;
    const bool kept = m_textLayoutKept && fromWidth > 0 && fromHeight > 0 && toWidth > 0 && toHeight > 0;
    // The text lies in the picture as the video window shows it, at its own size where it fits
    // there and smaller where it would run past the picture's edges.
    const RECT& window = kept ? m_textLayoutWindow : whole;
    RECT area = kept ? m_textLayoutPicture : m_pictureRect;
    if (!IntersectRect(&area, &area, &window))
        area = window;
    // The outline's pixel around the text stays inside as well.
    if (area.right - area.left > 2 && area.bottom - area.top > 2)
        InflateRect(&area, -1, -1);
    LONG scale = FitPosText(area, time, format);
    if (kept) {
        // The window's picture as it was, moved and scaled as its picture is now, kept on the
        // surface; the text scaled with it.
        const RECT& picture = m_textLayoutPicture;
        const auto clampX = [&](LONGLONG x) {
            return static_cast<LONG>(std::clamp<LONGLONG>(x, whole.left, whole.right));
        };
        const auto clampY = [&](LONGLONG y) {
            return static_cast<LONG>(std::clamp<LONGLONG>(y, whole.top, whole.bottom));
        };
        area = MakeRect(clampX(MapAlong(area.left, picture.left, fromWidth, m_pictureRect.left, toWidth)),
                        clampY(MapAlong(area.top, picture.top, fromHeight, m_pictureRect.top, toHeight)),
                        clampX(MapAlong(area.right, picture.left, fromWidth, m_pictureRect.left, toWidth)),
                        clampY(MapAlong(area.bottom, picture.top, fromHeight, m_pictureRect.top, toHeight)));
        scale = static_cast<LONG>(
            std::clamp<LONGLONG>(static_cast<LONGLONG>(scale) * toWidth / fromWidth, 1, 100000));
    }
    m_posOverlay.SetDrawRect(&area);
    m_posOverlay.SetDrawScale(scale);
}

// ---- Painting ----

CString CVideoSource::FormatDimmedCaption(const CDateTimeMs& time)
{
    if (time.IsEmpty())
        return CString();
    const CString label = LoadLangStringDefault(TextId::ImageAt);
    const CString clock = time.GetOleDateTime().Format("%I:%M:%S %p");
    CString caption;
    caption.Format("%s: %s", static_cast<LPCSTR>(label), static_cast<LPCSTR>(clock));
    return caption;
}

void CVideoSource::Paint(int channel, BOOL redecode, const RECT* zoom)
{
    CScopedLock lock(&m_lock);
    const int c = ResolveChannel(channel);
    CFrameDecoder* decoder = GetChannelDecoder(c);
    if (c < 0 || decoder == nullptr)
        return;
    ChannelView& view = m_views[c];
    ChannelPlayState& state = m_playStates[c];

    // A dimmed view shows the picture grey and dark.
    const bool dimmed = view.dimmed != 0;
    const int savedGrey = decoder->GetGrayscale();
    const int savedAdjust = decoder->GetImageAdjustEnabled();
    const int savedBrightness = decoder->GetBrightness();
    if (dimmed) {
        decoder->SetGrayscale(1);
        decoder->SetImageAdjustEnabled(1);
        decoder->SetBrightness(-100);
    }
    auto restoreDimming = [&]() {
        if (!dimmed)
            return;
        decoder->SetGrayscale(savedGrey);
        decoder->SetImageAdjustEnabled(savedAdjust);
        decoder->SetBrightness(savedBrightness);
    };

    if (redecode)
        DecodeCurrentFrame(c);
    LayoutSurfaces(c);

    CDirectDrawRenderer* renderer = view.renderer.get();
    if (renderer == nullptr || view.mainSurface < 0 || view.videoWindow == nullptr) {
        restoreDimming();
        return;
    }

    RECT client = MakeRect(0, 0, 0, 0);
    view.videoWindow->GetClientRect(&client);
    const LONG clientWidth = client.right - client.left;
    const LONG clientHeight = client.bottom - client.top;
    RECT zoomPixels = MakeRect(0, 0, 0, 0);
    if (zoom != nullptr) {
        zoomPixels = MakeRect(static_cast<LONG>(zoom->left * clientWidth * 0.0001),
                              static_cast<LONG>(zoom->top * clientHeight * 0.0001),
                              static_cast<LONG>(zoom->right * clientWidth * 0.0001),
                              static_cast<LONG>(zoom->bottom * clientHeight * 0.0001));
    }

    // Footage without quad cameras whose frame is marked as one whole picture always shows it whole.
    int camera = m_channelInfos[c].quadCamera;
    if (!FileTypeHasQuadCameras(m_nFileType)) {
        const CVideoFrameRecord* record = GetFrameRecord(c, state.currentFrame);
        if (record != nullptr && record->m_nPictureStructure == 1)
            camera = 4;
    }
    decoder->SetQuadrant(camera);
    BITMAPINFOHEADER header;
    std::memset(&header, 0, sizeof header);
    if (decoder->GetOutputHeader(&header)) {
        state.width = header.biWidth;
        state.height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    }
    const int videoSurface = m_nRendererOption == kRendererHardware ? view.sourceSurface : -1;
    decoder->RenderToSurface(renderer, view.mainSurface, videoSurface,
                             zoom != nullptr ? &zoomPixels : nullptr);

    int backWidth = 0;
    int backHeight = 0;
    renderer->GetBackBufferSize(&backWidth, &backHeight);
    RECT whole = MakeRect(0, 0, backWidth, backHeight);

    HDC dc = renderer->GetSurfaceDC(view.mainSurface);
    if (dc != nullptr) {
        // Texts drawn over the picture before the analytics, which their labels keep clear of.
        std::vector<VADrawnLabel> drawnTexts;
        SetRectEmpty(&m_posTextBox);
        if (HasPosData() && m_bPosOverlayOn) {
            const UINT format = IsRightToLeft() ? DT_RIGHT | DT_RTLREADING : 0;
            m_posOverlay.SetTargetDC(dc);
            PlacePosText(whole, state.timeStamp, format);
            m_posOverlay.Draw(nullptr, &state.timeStamp, format);
            m_posOverlay.SetTargetDC(nullptr);
            m_posTextBox = m_posOverlay.GetDrawnBox();
            if (m_posTextBox.right > m_posTextBox.left && m_posTextBox.bottom > m_posTextBox.top)
                drawnTexts.push_back(VADrawnLabel{m_posTextBox, m_posOverlay.GetHeaderText(), FALSE});
        }
        if (dimmed) {
            const CString caption = FormatDimmedCaption(state.timeStamp);
            if (!caption.IsEmpty())
                DrawFittedCaption(dc, &whole, caption, kCaptionColor);
        }
        if (!state.authentic && m_bCrossFailedFrames)
            DrawRedCross(dc, whole.left, whole.top, whole.right, whole.bottom);
        // The analytics are drawn only over the picture as recorded.
        if (CanDrawAnalytics(zoom != nullptr))
            m_vaOverlay.Draw(dc, &m_pictureRect, drawnTexts);
        if (m_hStateIcon != nullptr)
            DrawIconAt(dc, m_hStateIcon, backWidth - m_nStateIconWidth - 2,
                       backHeight - m_nStateIconHeight - 2, m_nStateIconWidth, m_nStateIconHeight);
        if (m_hAudioIcon != nullptr)
            DrawIconAt(dc, m_hAudioIcon, backWidth - m_nStateIconWidth - m_nAudioIconHeight - 7,
                       backHeight - m_nAudioIconHeight - 2, m_nAudioIconWidth, m_nAudioIconHeight);
        renderer->ReleaseSurfaceDC(view.mainSurface, dc);
    }
    restoreDimming();

    if (renderer->WasSurfaceRestored()) {
        ReplaceRenderer(view);
        renderer = view.renderer.get();
    }
    if (renderer != nullptr)
        renderer->Present();
}

BOOL CVideoSource::DrawToDC(int channel, HDC dc, int width, int height)
{
    CScopedLock lock(&m_lock);
    CFrameDecoder* decoder = GetChannelDecoder(channel);
    if (decoder == nullptr || dc == nullptr)
        return FALSE;
    const BITMAPINFOHEADER* header = nullptr;
    const BYTE* pixels = decoder->GetFrame(&header, 1);
    if (pixels == nullptr || header == nullptr)
        return FALSE;
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader = *header;
    const LONG pictureHeight = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    SetStretchBltMode(dc, COLORONCOLOR);
    return StretchDIBits(dc, 0, 0, width, height, 0, 0, header->biWidth, pictureHeight, pixels, &info,
                         DIB_RGB_COLORS, SRCCOPY) != 0
               ? TRUE
               : FALSE;
}

// ---- Frame rate ----

double CVideoSource::EstimateFrameRate(CVideoIndex* index, LONG frame)
{
    if (index == nullptr)
        return kDefaultFrameRate;
    CScopedLock lock(&m_lock);
    const LONG count = index->GetCount();
    const CVideoFrameRecord* record = index->GetRecord(frame);
    if (record == nullptr)
        return kDefaultFrameRate;
    const double stored = record->m_dFrameRate;
    if (!FileTypeHasFrameTimes(m_nFileType) || FileTypeIsMpeg(m_nFileType) || FileTypeIsQjx(m_nFileType) ||
        count <= 3 || frame < 0 || frame >= count)
        return stored;

    auto sequence = [index](LONG i) { return index->GetRecord(i)->m_llSequence; };
    LONG first = frame;
    while (first > 0 && frame - first < kRateRunReach && sequence(first) - sequence(first - 1) == 1)
        --first;
    LONG last = frame;
    while (last < count - 1 && last < frame + kRateRunReach && sequence(last + 1) - sequence(last) == 1)
        ++last;
    const LONG span = last - first;
    if (span <= kRateMinSpan)
        return stored;

    const LONGLONG elapsed =
        index->GetRecord(last)->GetTime().DiffMs(index->GetRecord(first)->GetTime(), false);
    if (elapsed == 0)
        return kRateEqualStamps;
    // Time stamps that run backwards say nothing about the rate.
    if (elapsed < 0)
        return stored;
    const LONGLONG interval = elapsed / span;
    // Frames closer than a millisecond apart are faster than any rate the feed plays at.
    if (interval == 0)
        return kRateCap;
    return std::min(1000.0 / static_cast<double>(interval), kRateCap);
}

void CVideoSource::SetCrossFailedFrames(BOOL on)
{
    WriteLocked(&m_lock, m_bCrossFailedFrames, on ? 1 : 0);
}

BOOL CVideoSource::GetCrossFailedFrames() const
{
    return ReadLocked(&m_lock, m_bCrossFailedFrames) ? TRUE : FALSE;
}

void CVideoSource::SetPosOverlayOn(BOOL on)
{
    WriteLocked(&m_lock, m_bPosOverlayOn, on ? 1 : 0);
}

BOOL CVideoSource::GetPosOverlayOn() const
{
    return ReadLocked(&m_lock, m_bPosOverlayOn) ? TRUE : FALSE;
}

// ---- GDI helpers ----

void DrawRedCross(HDC dc, int left, int top, int right, int bottom)
{
    const int w = (right - left) / 16;
    HPEN pen = CreatePen(PS_SOLID, w, RGB(255, 0, 0));
    if (pen == nullptr)
        return;
    HGDIOBJ oldPen = SelectObject(dc, pen);
    MoveToEx(dc, left + 2 * w, top + 2 * w, nullptr);
    LineTo(dc, right - 2 * w, bottom - 2 * w);
    MoveToEx(dc, left + 2 * w, bottom - 2 * w, nullptr);
    LineTo(dc, right - 2 * w, top + 2 * w);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}
