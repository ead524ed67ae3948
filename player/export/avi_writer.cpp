/*
 * Writes captioned RGB frames and PCM audio into one or more AVI files at once, through the
 * AVIFile API. CAVIWriter gives each destination a compressed video stream, a caption text stream
 * and, when a format is known, an audio stream. It opens each file under a temporary path from a
 * CPendingExportFile. A destination whose write fails is dropped and its file discarded, and the
 * rest carry on. CAVISplitWriter wraps a CAVIWriter and rolls over into numbered part files when
 * the largest file grows past a limit. Positions stay absolute because it subtracts the frames and
 * samples of closed parts.
 */
#include "player/export/avi_writer.h"

#include "decode/ffmpeg_binding.h"
#include "platform/win32/file_api.h"
#include "player/export/saved_codec.h"
#include "player/export/video_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void ClampAVIFrameSize(LONG& width, LONG& height)
{
    // Only frames larger than 2048 on some side are changed: the larger side becomes 2048 and the
    // other keeps the aspect ratio, truncated. For example, 4096 x 1536 becomes 2048 x 768 (1536 *
    // 2048 / 4096); the 64-bit product keeps height * 2048 from overflowing.
    constexpr LONG kMax = 2048;
    if (width <= kMax && height <= kMax) {
        return;
    }
    if (width >= height) {
        height = static_cast<LONG>(static_cast<int64_t>(height) * kMax / width);
        width = kMax;
    } else {
        width = static_cast<LONG>(static_cast<int64_t>(width) * kMax / height);
        height = kMax;
    }
}

namespace {

// The folder part of a name (up to its last separator), made when missing.
void CreateFolderOf(const CString& name)
{
    // Takes the later of the two separator kinds, so both slash styles work. A name with no
    // separator, or one only at position 0, creates no folder; CreateDirectoryA makes only the
    // last level, and its result is ignored.
    const int slash = std::max(name.ReverseFind('\\'), name.ReverseFind('/'));
    if (slash > 0) {
        CreateDirectoryA(name.Left(slash), nullptr);
    }
}

} // namespace

CAVIWriter::CAVIWriter(const CStringArray& names, LONG width, LONG height, double frameRate,
                       const WAVEFORMATEX* audioFormat, CPendingExportFiles* finished)
    : m_frameRate(frameRate > 0.0125 ? frameRate : 1.0), m_width(width), m_height(height),
      m_finished(finished)
{
    m_names.Copy(names);
    // The compressors are FFmpeg's encoders: their messages go to the event log, not the terminal.
    RouteFFmpegLogToEventLog();
    // AVIFile is initialised and files are opened only above this Video for Windows version;
    // otherwise the writer opens no file.
    if (VideoForWindowsVersion() > 0x0109FFFFu) {
        AVIFileInit();
        m_avifileInitialised = true;
        OpenFiles();
        // Ready only when at least one destination opened. When a format is given, audio streams
        // exist from the start; otherwise AddAudio creates them on its first call.
        m_ready = m_outputs.empty() ? FALSE : TRUE;
        if (m_ready && audioFormat != nullptr) {
            CreateAudioStreams(audioFormat);
        }
    }
}

CAVIWriter::~CAVIWriter()
{
    ReleaseAll();
    if (m_avifileInitialised) {
        AVIFileExit();
    }
}

// Each file is written under a temporary name that no file had: a file of the destination's own
// name is not touched until the file is complete.
void CAVIWriter::OpenFiles()
{
    // Collects the names that opened; m_names is replaced by it, so GetNames lists only live
    // destinations, which RollOver relies on.
    CStringArray opened;
    for (INT_PTR i = 0; i < m_names.GetSize(); ++i) {
        const CString& name = m_names[i];
        CreateFolderOf(name);
        Output output;
        output.name = name;
        output.pending = std::make_unique<CPendingExportFile>();
        // The pending file is created and closed again before AVIFileOpenA writes to its temporary
        // path. A destination that fails is skipped, and any refused path it reports is noted on
        // m_finished.
        if (output.pending->Create(name) && output.pending->Close() &&
            AVIFileOpenA(&output.file, output.pending->GetTemporaryPath(), OF_WRITE | OF_CREATE, nullptr) ==
                AVIERR_OK) {
            m_outputs.push_back(std::move(output));
            opened.Add(name);
        } else if (m_finished != nullptr && !output.pending->GetRefusedPath().IsEmpty()) {
            m_finished->NoteRefused(output.pending->GetRefusedPath());
        }
    }
    m_names.Copy(opened);
    if (m_outputs.empty()) {
        m_errorFlag = TRUE;
    }
}

void CAVIWriter::SetCodec(DWORD handler, DWORD quality)
{
    m_codecSet = true;
    m_codecHandler = handler;
    // Percent, capped at 100; CreateVideoStreams multiplies it by 100 for the compressor's
    // 0..10000 scale.
    m_codecQuality = std::min<DWORD>(quality, 100);
}

uint64_t CAVIWriter::GetLargestFileSize() const
{
    uint64_t largest = 0;
    for (const Output& output : m_outputs) {
        // The size that ShouldRollOver compares against the roll-over limits.
        largest = std::max(largest, platform::avifile::AVIFileBytesWritten(output.file));
    }
    return largest;
}

bool CAVIWriter::CreateVideoStreams()
{
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = 0;
    // Rate over a scale of 1000 keeps three decimals: 29.97 fps gives dwRate 29970.
    info.dwScale = 1000;
    info.dwRate = static_cast<DWORD>(std::lround(m_frameRate * 1000.0));
    // m_frame was sized by ScaleFrame just before AddVideoFrame calls this, so it holds one output
    // frame.
    info.dwSuggestedBufferSize = static_cast<DWORD>(m_frame.size());
    info.dwQuality = static_cast<DWORD>(-1);
    info.rcFrame = {0, 0, m_width, m_height};

    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeVIDEO;
    if (m_codecSet) {
        options.fccHandler = m_codecHandler;
        options.dwQuality = m_codecQuality * 100;
    } else {
        // Without SetCodec, the saved codec is used, at its saved quality, or at 100 when that
        // codec has no quality setting.
        options.fccHandler = GetSavedCodecFcc();
        options.dwQuality = (GetSavedCodecQualitySupport() ? GetSavedCodecQuality() : 100) * 100;
    }

    BITMAPINFOHEADER header = MakeRgb24Header(m_width, m_height, static_cast<DWORD>(m_frame.size()));

    // Walks backwards because RecordFailure erases entry i; the entries still to visit sit before
    // it and keep their indices.
    for (size_t i = m_outputs.size(); i-- > 0;) {
        Output& output = m_outputs[i];
        if (AVIFileCreateStreamA(output.file, &output.raw, &info) != AVIERR_OK ||
            AVIMakeCompressedStream(&output.compressed, output.raw, &options, nullptr) != AVIERR_OK ||
            AVIStreamSetFormat(output.compressed, 0, &header, sizeof(header)) != AVIERR_OK) {
            RecordFailure(i);
        }
    }
    AVISTREAMINFOA text{};
    text.fccType = streamtypeTEXT;
    text.fccHandler = mmioFOURCC('D', 'R', 'A', 'W');
    text.dwScale = 1000;
    // The text rate is four times the frame rate, and WriteVideoChunk writes captions at position
    // * 4, so each caption shares its frame's time. At 25 fps, frame 10 (0.4 s) has its caption at
    // 40 / 100 = 0.4 s.
    text.dwRate = static_cast<DWORD>(std::lround(m_frameRate * 4000.0));
    text.dwSuggestedBufferSize = 260;
    text.dwQuality = static_cast<DWORD>(-1);
    // The caption area is a 20-pixel band just below the picture.
    text.rcFrame = {0, m_height, m_width, m_height + 20};
    BYTE textFormat[4] = {0, 0, 0, 0};
    for (size_t i = m_outputs.size(); i-- > 0;) {
        Output& output = m_outputs[i];
        if (AVIFileCreateStreamA(output.file, &output.text, &text) != AVIERR_OK ||
            AVIStreamSetFormat(output.text, 0, textFormat, sizeof(textFormat)) != AVIERR_OK) {
            RecordFailure(i);
        }
    }
    // Set even when every destination failed, so the streams are not created again; the result
    // tells whether any destination remains.
    m_videoStreams = true;
    return !m_outputs.empty();
}

bool CAVIWriter::CreateAudioStreams(const WAVEFORMATEX* format)
{
    // Accepts only 8- or 16-bit PCM with a non-zero block size and rate. Otherwise m_audioFormat
    // stays null and the call to AddAudio fails.
    if (format == nullptr || format->wFormatTag != WAVE_FORMAT_PCM || format->nBlockAlign == 0 ||
        format->nSamplesPerSec == 0 || (format->wBitsPerSample != 8 && format->wBitsPerSample != 16)) {
        return false;
    }
    m_audioFormat = std::make_unique<WAVEFORMATEX>(*format);
    // Only sizeof(WAVEFORMATEX) bytes are written as the stream format, so no extra bytes are
    // announced.
    m_audioFormat->cbSize = 0;
    AVISTREAMINFOA info{};
    info.fccType = streamtypeAUDIO;
    // Rate over scale gives samples per second, one sample per block. For 8000 Hz 16-bit mono:
    // 16000 / 2 = 8000.
    info.dwScale = format->nBlockAlign;
    info.dwRate = format->nSamplesPerSec * format->nBlockAlign;
    info.dwSampleSize = format->nBlockAlign;
    info.dwQuality = static_cast<DWORD>(-1);
    for (size_t i = m_outputs.size(); i-- > 0;) {
        Output& output = m_outputs[i];
        if (AVIFileCreateStreamA(output.file, &output.audio, &info) != AVIERR_OK ||
            AVIStreamSetFormat(output.audio, 0, m_audioFormat.get(), sizeof(WAVEFORMATEX)) != AVIERR_OK) {
            RecordFailure(i);
        }
    }
    return !m_outputs.empty();
}

void CAVIWriter::ApplyGreyscale(BYTE* bits, LONG width, LONG height)
{
    const DWORD stride = RowBytes24(width);
    for (LONG y = 0; y < height; ++y) {
        BYTE* pixel = bits + static_cast<size_t>(y) * stride;
        for (LONG x = 0; x < width; ++x, pixel += 3) {
            // Each channel is darkened by 50 before the luminance weights. White (255, 255, 255)
            // becomes 205 in all three channels, and the weights sum to 1, so the grey is 205.
            const int blue = std::max(0, pixel[0] - 50);
            const int green = std::max(0, pixel[1] - 50);
            const int red = std::max(0, pixel[2] - 50);
            const int grey = static_cast<int>(0.11 * blue + 0.59 * green + 0.30 * red);
            pixel[0] = pixel[1] = pixel[2] = static_cast<BYTE>(std::clamp(grey, 0, 255));
        }
    }
}

// Nearest-neighbour resize (or copy) of a 24- or 32-bit frame, either row order, into the 24-bit
// bottom-up frame buffer at the output size.
bool CAVIWriter::ScaleFrame(const BITMAPINFOHEADER* header, const void* bits)
{
    // A negative biHeight marks rows stored top-down; only uncompressed 24- and 32-bit pictures
    // are scaled.
    if (header->biCompression != BI_RGB || (header->biBitCount != 24 && header->biBitCount != 32) ||
        header->biWidth <= 0 || header->biHeight == 0) {
        return false;
    }
    const LONG sourceWidth = header->biWidth;
    const LONG sourceHeight = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    const bool topDown = header->biHeight < 0;
    // Source rows are padded to 4 bytes. For 641 pixels at 24 bits: (15384 + 31) / 32 * 4 = 1924
    // bytes, not 1923.
    const size_t sourceStride = static_cast<size_t>(((sourceWidth * header->biBitCount + 31) / 32) * 4);
    const size_t bytesPerPixel = header->biBitCount / 8u;
    const DWORD stride = RowBytes24(m_width);
    m_frame.resize(static_cast<size_t>(stride) * static_cast<size_t>(m_height));
    const auto* source = static_cast<const BYTE*>(bits);
    // The row copy is used only for 24-bit sources of exactly the output size.
    if (sourceWidth == m_width && sourceHeight == m_height && bytesPerPixel == 3) {
        // Same size and depth: whole rows (both padded to 4 bytes), flipped when stored top-down.
        for (LONG y = 0; y < m_height; ++y) {
            const LONG storedRow = topDown ? sourceHeight - 1 - y : y;
            std::memcpy(m_frame.data() + static_cast<size_t>(y) * stride,
                        source + static_cast<size_t>(storedRow) * sourceStride, stride);
        }
        return true;
    }
    for (LONG y = 0; y < m_height; ++y) {
        // Row y counted from the bottom in both pictures.
        const LONG sy = static_cast<LONG>(static_cast<int64_t>(y) * sourceHeight / m_height);
        const LONG storedRow = topDown ? sourceHeight - 1 - sy : sy;
        const BYTE* sourceRow = source + static_cast<size_t>(storedRow) * sourceStride;
        BYTE* row = m_frame.data() + static_cast<size_t>(y) * stride;
        for (LONG x = 0; x < m_width; ++x) {
            const LONG sx = static_cast<LONG>(static_cast<int64_t>(x) * sourceWidth / m_width);
            // Only three bytes are taken per pixel, so the fourth byte of a 32-bit source is
            // dropped.
            std::memcpy(row + 3 * x, sourceRow + bytesPerPixel * static_cast<size_t>(sx), 3);
        }
    }
    return true;
}

BOOL CAVIWriter::AddVideoFrame(const BITMAPINFOHEADER* header, const void* bits, LPCSTR caption,
                               LONG position, BOOL keepColour)
{
    // A size of 0 is refused; -1 x -1 means the size is taken from the first frame below.
    if (!m_ready || header == nullptr || bits == nullptr || m_width == 0 || m_height == 0) {
        m_errorFlag = TRUE;
        return FALSE;
    }
    if (m_width == -1 && m_height == -1) {
        m_width = header->biWidth;
        m_height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
        // Half-height (one field) recordings are shown at twice their height.
        if ((m_width == 704 || m_width == 960) && (m_height == 240 || m_height == 288)) {
            m_height *= 2;
        }
        ClampAVIFrameSize(m_width, m_height);
    }
    if (m_width <= 0 || m_height <= 0 || !ScaleFrame(header, bits)) {
        m_errorFlag = TRUE;
        return FALSE;
    }
    if (!m_videoStreams && !CreateVideoStreams()) {
        m_ready = FALSE;
        m_errorFlag = TRUE;
        return FALSE;
    }
    // Position 0 appends the frame after the last one written.
    const LONG target = position == 0 ? m_framesWritten : position;
    if (target < m_framesWritten) {
        return m_ready; // behind the frames written: dropped
    }
    // Gaps larger than the frame rate (at least 2) are filled. At 25 fps, a jump of 26 or more
    // frames is filled with the previous frame, greyed unless keepColour is set. A smaller jump
    // just moves the position and leaves those frames without chunks.
    const LONG threshold = static_cast<LONG>(std::max(m_frameRate, 2.0));
    if (target - m_framesWritten > threshold) {
        // A copy, so greying the fill never alters m_previousFrame; before any frame was written,
        // the current frame itself is the fill.
        std::vector<BYTE> fill = m_previousFrame.empty() ? m_frame : m_previousFrame;
        if (!keepColour) {
            ApplyGreyscale(fill.data(), m_width, m_height);
        }
        // Fill chunks go at the first gap position, then every 500 frames, then at target - 1.
        // With 10 frames written and a target of 1200, they are written at 10, 11, 511, 1011 and
        // 1199, and the frame itself at 1200.
        if (WriteVideoChunk(m_framesWritten, fill.data(), caption)) {
            ++m_framesWritten;
        }
        LONG h = m_framesWritten;
        while (h + 1 < target) {
            WriteVideoChunk(h, fill.data(), caption);
            m_framesWritten = h + 501 < target ? h + 500 : target - 1;
            h = m_framesWritten;
        }
        if (WriteVideoChunk(m_framesWritten, fill.data(), caption)) {
            ++m_framesWritten;
        }
    } else {
        m_framesWritten = target;
    }
    // The count moves on only when at least one destination took the chunk.
    if (WriteVideoChunk(m_framesWritten, m_frame.data(), caption)) {
        ++m_framesWritten;
    }
    // The frame becomes the previous one; the next frame is scaled into the other buffer.
    m_previousFrame.swap(m_frame);
    return m_ready;
}

bool CAVIWriter::WriteVideoChunk(LONG position, const BYTE* bits, LPCSTR caption)
{
    // A null caption is written as an empty string; the byte count includes the terminator.
    const LPCSTR text = caption != nullptr ? caption : "";
    const LONG textBytes = static_cast<LONG>(std::strlen(text) + 1);
    bool any = false;
    for (size_t i = m_outputs.size(); i-- > 0;) {
        Output& output = m_outputs[i];
        // The video and caption writes must both succeed, or the destination is dropped. Both
        // chunks are marked as key frames.
        if (AVIStreamWrite(output.compressed, position, 1, const_cast<BYTE*>(bits),
                           static_cast<LONG>(m_frame.size()), AVIIF_KEYFRAME, nullptr,
                           nullptr) != AVIERR_OK ||
            AVIStreamWrite(output.text, position * 4, 1, const_cast<char*>(text), textBytes, AVIIF_KEYFRAME,
                           nullptr, nullptr) != AVIERR_OK) {
            RecordFailure(i);
        } else {
            any = true;
        }
    }
    return any;
}

BOOL CAVIWriter::AddAudio(const WAVEFORMATEX* format, const void* pcm, DWORD bytes, LONG position)
{
    if (!m_ready || format == nullptr || (bytes > 0 && pcm == nullptr)) {
        m_errorFlag = TRUE;
        return FALSE;
    }
    if (!m_audioFormat && !CreateAudioStreams(format)) {
        m_errorFlag = TRUE;
        return FALSE;
    }
    // Units are single sample values of the stream's bit depth, and positions and counts are given
    // in them.
    const DWORD unitBytes = m_audioFormat->wBitsPerSample / 8u;
    // A stream keeps the format it was created with; any other format is refused rather than mixed
    // in.
    if (format->wBitsPerSample != m_audioFormat->wBitsPerSample ||
        format->nSamplesPerSec != m_audioFormat->nSamplesPerSec ||
        format->nChannels != m_audioFormat->nChannels) {
        m_errorFlag = TRUE; // one format per stream
        return FALSE;
    }
    // A position ahead of the audio written is padded with silence. For 16-bit audio with 1000
    // units written and position 1600, 1200 zero bytes go first. A position behind is not dropped:
    // the data is appended.
    if (position > m_audioUnits) {
        const std::vector<BYTE> silence(static_cast<size_t>(position - m_audioUnits) * unitBytes, 0);
        WriteAudioChunk(silence.data(), static_cast<DWORD>(silence.size()));
    }
    // A trailing partial unit is cut: 1001 bytes of 16-bit audio write 1000.
    WriteAudioChunk(pcm, bytes - bytes % unitBytes);
    return m_ready;
}

bool CAVIWriter::WriteAudioChunk(const void* pcm, DWORD bytes)
{
    const DWORD unitBytes = m_audioFormat->wBitsPerSample / 8u;
    const LONG units = static_cast<LONG>(bytes / unitBytes);
    // Nothing is written for less than one unit, and that counts as success.
    if (units == 0) {
        return true;
    }
    for (size_t i = m_outputs.size(); i-- > 0;) {
        Output& output = m_outputs[i];
        if (AVIStreamWrite(output.audio, m_audioUnits, units, const_cast<void*>(pcm),
                           static_cast<LONG>(bytes), 0, nullptr, nullptr) != AVIERR_OK) {
            RecordFailure(i);
        }
    }
    // Advances whatever the writes returned.
    m_audioUnits += units;
    return !m_outputs.empty();
}

bool CAVIWriter::ReleaseFile(Output& output)
{
    // Each stream is released once and nulled, so a later call skips it; the compressed stream is
    // released before the raw one it wraps.
    for (PAVISTREAM* stream : {&output.compressed, &output.raw, &output.text, &output.audio}) {
        if (*stream != nullptr) {
            AVIStreamRelease(*stream);
            *stream = nullptr;
        }
    }
    bool finished = false;
    if (output.file != nullptr) {
        // Counts as finished only when closing the file succeeds.
        finished = platform::avifile::AVIFileClose(output.file) == AVIERR_OK;
        output.file = nullptr;
    }
    return finished;
}

void CAVIWriter::RecordFailure(size_t index)
{
    // Moved out before the erase, so the file can still be released and its pending file
    // discarded. Its name leaves m_names too, and the last failure clears m_ready.
    Output output = std::move(m_outputs[index]);
    m_outputs.erase(m_outputs.begin() + static_cast<std::ptrdiff_t>(index));
    ReleaseFile(output);
    output.pending->Discard();
    const int named = [&] {
        for (INT_PTR i = 0; i < m_names.GetSize(); ++i) {
            if (m_names[i] == output.name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }();
    if (named >= 0) {
        m_names.RemoveAt(named);
    }
    m_errorFlag = TRUE;
    if (m_outputs.empty()) {
        m_ready = FALSE;
    }
}

void CAVIWriter::Close()
{
    ReleaseAll();
}

int CAVIWriter::Discard()
{
    // The number of destinations still open, whose unfinished files are discarded rather than
    // finished.
    const int discarded = static_cast<int>(m_outputs.size());
    for (Output& output : m_outputs) {
        ReleaseFile(output);
        output.pending->Discard();
    }
    m_outputs.clear();
    m_ready = FALSE;
    return discarded;
}

void CAVIWriter::ReleaseAll()
{
    // Files that got nothing are not left behind as empty AVI files.
    const bool empty = m_framesWritten == 0 && m_audioUnits == 0;
    for (Output& output : m_outputs) {
        // Finishes the file (index and headers) under its temporary name and puts it on the disk;
        // a file that could not be finished or flushed is gone, and its export failed.
        if (!ReleaseFile(output)) {
            output.pending->Discard();
            m_errorFlag = TRUE;
        } else if (empty) {
            output.pending->Discard();
        } else if (m_finished != nullptr) {
            m_finished->Add(std::move(output.pending));
        } else if (!output.pending->Commit()) {
            m_errorFlag = TRUE;
        }
    }
    m_outputs.clear();
    m_ready = FALSE;
}

CAVISplitWriter::CAVISplitWriter(CStringArray* names, LONG width, LONG height, double frameRate)
    : m_callerNames(names), m_width(width), m_height(height), m_frameRate(frameRate)
{
    // With a null list the writer has no destination. m_baseNames keeps the names that part names
    // are derived from.
    if (names != nullptr) {
        m_baseNames.Copy(*names);
        m_currentNames.Copy(*names);
    }
    // No audio format yet: audio streams are made on the first AddAudio.
    m_writer = std::make_unique<CAVIWriter>(m_currentNames, width, height, frameRate, nullptr, &m_finished);
}

BOOL CAVISplitWriter::Complete()
{
    // Closing moves the current part's files to m_finished before anything is committed or kept.
    m_writer->Close();
    // A part that could not be finished leaves the export incomplete: nothing takes its name, and
    // the finished parts wait for KeepFinishedAsPartial.
    if (HasFailed()) {
        return FALSE;
    }
    return m_finished.CommitAll();
}

int CAVISplitWriter::KeepFinishedAsPartial(CStringArray& kept)
{
    // Open files are discarded and counted, then every finished part is kept.
    const int deleted = m_writer->Discard();
    return deleted + m_finished.KeepAllAsPartial(true, kept);
}

int CAVISplitWriter::KeepAsPartial(bool wroteAnything, CStringArray& kept)
{
    // The current part is closed first, so it is among the parts kept.
    m_writer->Close();
    return m_finished.KeepAllAsPartial(wroteAnything, kept);
}

void CAVISplitWriter::Discard()
{
    m_writer->Close();
    m_finished.DiscardAll();
}

void CAVISplitWriter::SetCodec(DWORD handler, DWORD quality)
{
    m_codecSet = true;
    m_codecHandler = handler;
    // Stored so that RollOver can apply the codec to each new part's writer; CAVIWriter caps the
    // quality.
    m_codecQuality = quality;
    m_writer->SetCodec(handler, quality);
}

void CAVISplitWriter::SetRollOverLimits(uint64_t bytes, LONG checkEvery, uint64_t hardBytes)
{
    m_rollOverBytes = bytes;
    m_hardRollOverBytes = hardBytes;
    // Negative values become 0, which checks the size on every frame.
    m_checkEvery = std::max<LONG>(0, checkEvery);
}

LONG CAVISplitWriter::GetFrameCount() const
{
    // Counts are totals over all parts, closed and current.
    return m_framesClosed + m_writer->GetFrameCount();
}

LONG CAVISplitWriter::GetAudioSampleCount() const
{
    return m_audioClosed + m_writer->GetAudioSampleCount();
}

BOOL CAVISplitWriter::AddVideoFrame(const BITMAPINFOHEADER* header, const void* bits, LPCSTR caption,
                                    LONG position, BOOL keepColour)
{
    // Positions are absolute across parts. With 3000 frames in closed parts, position 3010 is
    // frame 10 of the current part. Position 0, or exactly 3000, is passed on as 0 and appends.
    if (position != 0 && position < m_framesClosed) {
        return m_writer->IsReady(); // behind the frames of a closed part: dropped, as in one part
    }
    const LONG relative = position > m_framesClosed ? position - m_framesClosed : 0;
    const BOOL result = m_writer->AddVideoFrame(header, bits, caption, relative, keepColour);
    // Checked after each frame, so a part always ends on a frame boundary.
    if (ShouldRollOver()) {
        RollOver();
    }
    return result;
}

BOOL CAVISplitWriter::AddAudio(const WAVEFORMATEX* format, const void* pcm, DWORD bytes, LONG position)
{
    // Positions at or before the closed parts' samples become 0, which appends in the current
    // part.
    const LONG relative = position > m_audioClosed ? position - m_audioClosed : 0;
    return m_writer->AddAudio(format, pcm, bytes, relative);
}

bool CAVISplitWriter::ShouldRollOver()
{
    if (!m_writer->IsReady()) {
        return false;
    }
    const uint64_t size = m_writer->GetLargestFileSize();
    // The hard limit is checked on every call and the soft limit only on every (checkEvery + 1)th
    // call. With checkEvery 9, calls 1 to 9 return false and the 10th compares the size.
    if (size > m_hardRollOverBytes) {
        m_writeCounter = 0;
        return true;
    }
    if (++m_writeCounter <= m_checkEvery) {
        return false;
    }
    m_writeCounter = 0;
    return size > m_rollOverBytes;
}

CString CAVISplitWriter::PartName(const CString& baseName, LONG part)
{
    // An extension is a dot after the last separator. Part 2 of "C:\out\cam.avi" is
    // "C:\out\cam(2).avi", and of "C:\out.d\cam" it is "C:\out.d\cam(2)".
    const int separator = std::max(baseName.ReverseFind('\\'), baseName.ReverseFind('/'));
    const int dot = baseName.ReverseFind('.');
    CString name;
    if (dot > separator) {
        name.Format("%s(%ld)%s", baseName.Left(dot).GetString(), static_cast<long>(part),
                    baseName.Mid(dot).GetString());
    } else {
        name.Format("%s(%ld)", baseName.GetString(), static_cast<long>(part));
    }
    return name;
}

// The names of the next part: the first part number at or after the current one for which no
// file of any of the names exists yet, so that no earlier file is replaced.
void CAVISplitWriter::NextFileNames(const CStringArray& bases, CStringArray& names)
{
    for (;; ++m_partNumber) {
        names.RemoveAll();
        bool free = true;
        for (INT_PTR i = 0; i < bases.GetSize(); ++i) {
            const CString name = PartName(bases[i], m_partNumber);
            free = free && GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES;
            names.Add(name);
        }
        // Stops at the largest LONG so the count cannot overflow; with no bases the first number
        // is taken at once.
        if (free || m_partNumber == 0x7FFFFFFF) {
            break;
        }
    }
    // The next roll-over starts after the number just used.
    ++m_partNumber;
}

void CAVISplitWriter::RollOver()
{
    // Only the destinations still written to continue into a next part.
    CStringArray bases;
    const CStringArray& alive = m_writer->GetNames();
    // m_currentNames and m_baseNames are matched by index. A base continues only if its current
    // part name is still among the writer's live names.
    for (INT_PTR i = 0; i < m_currentNames.GetSize() && i < m_baseNames.GetSize(); ++i) {
        for (INT_PTR j = 0; j < alive.GetSize(); ++j) {
            if (alive[j] == m_currentNames[i]) {
                bases.Add(m_baseNames[i]);
                break;
            }
        }
    }
    CStringArray names;
    NextFileNames(bases, names);
    // Counts are read before Close and the reset, and later become the offsets of the next part.
    m_framesClosed += m_writer->GetFrameCount();
    m_audioClosed += m_writer->GetAudioSampleCount();
    // Copied because the old writer is destroyed; the new writer then creates its audio streams at
    // once.
    std::unique_ptr<WAVEFORMATEX> audio;
    if (m_writer->GetAudioFormat() != nullptr) {
        audio = std::make_unique<WAVEFORMATEX>(*m_writer->GetAudioFormat());
    }
    // Taken from the writer, because a -1 x -1 size was replaced by the first frame's size.
    const LONG width = m_writer->GetWidth();
    const LONG height = m_writer->GetHeight();
    m_writer->Close(); // finishes the part's files and puts them on the disk
    const bool partFinished = !m_writer->GetErrorFlag();
    // Once any part fails, m_failedBefore stays true.
    m_failedBefore = m_failedBefore || !partFinished;
    m_writer.reset();
    if (!partFinished) {
        // A part that could not be finished (a full or lost disk) ends the export: no further
        // part is started, so the parts finished before it are what the export leaves.
        names.RemoveAll();
    }
    if (m_callerNames != nullptr) {
        // The caller's list grows by the new part names.
        m_callerNames->Append(names);
    }
    m_baseNames.Copy(bases);
    m_currentNames.Copy(names);
    m_writer =
        std::make_unique<CAVIWriter>(m_currentNames, width, height, m_frameRate, audio.get(), &m_finished);
    if (m_codecSet) {
        // Each new writer gets the codec given to SetCodec.
        m_writer->SetCodec(m_codecHandler, m_codecQuality);
    }
}
