#include "player/export/footage_export_source.h"

#include "decode/audio_decoder.h"
#include "decode/audio_format.h"
#include "decode/frame_decoder.h"
#include "decode/post_processing_chain.h"
#include "footage/readers/footage_file_type.h"
#include "footage/source/frame_chain_reader.h"
#include "footage/source/video_source.h"

#include <algorithm>
#include <cstring>

CFootageExportSource::CFootageExportSource(CVideoSource* source, CVideoIndex* index, CAudioIndex* clips,
                                           ClipReader readClip)
    : m_source(source), m_index(index), m_clips(clips), m_readClip(std::move(readClip))
{
}

CFootageExportSource::~CFootageExportSource()
{
    Close();
}

BOOL CFootageExportSource::Open()
{
    if (m_source == nullptr) {
        return FALSE;
    }
    // A read-only handle of the export's own: the feed's reads go on undisturbed.
    Close();
    m_file = OpenFootageFile(m_source->GetPath());
    if (m_file == nullptr || m_file == InvalidFootageHandle()) {
        m_file = nullptr;
        return FALSE;
    }
    m_chain = std::make_unique<CFrameChainReader>();
    m_decoder = std::make_unique<CFrameDecoder>();
    m_audio = std::make_unique<CAudioDecoder>();
    m_order.ForgetDecoded();
    m_pcmFormat = WAVEFORMATEX{};
    return TRUE;
}

void CFootageExportSource::Close()
{
    if (m_file != nullptr) {
        CloseFootageFile(m_file);
        m_file = nullptr;
    }
    m_decoder.reset();
    m_chain.reset();
    m_audio.reset();
    m_readBuffer.clear();
    m_readBuffer.shrink_to_fit();
}

BOOL CFootageExportSource::GetFrameRecord(LONG frame, CVideoFrameRecord& record)
{
    if (m_index == nullptr || frame < 0 || frame >= m_index->GetCount()) {
        return FALSE;
    }
    const CVideoFrameRecord* stored = m_index->GetRecord(frame);
    if (stored == nullptr) {
        return FALSE;
    }
    record = *stored;
    return TRUE;
}

BOOL CFootageExportSource::GetClipEntry(LONG clip, CAudioClipEntry& entry)
{
    return m_clips != nullptr && m_clips->GetEntryCopy(clip, entry) ? TRUE : FALSE;
}

BOOL CFootageExportSource::ReadFrame(LONG frame, LONG previous, int quadrant, LONG width, LONG height,
                                     const BITMAPINFOHEADER** header, const BYTE** bits)
{
    if (m_chain == nullptr || m_decoder == nullptr || m_index == nullptr || m_file == nullptr) {
        return FALSE;
    }
    // The chain continues from what this decoder was given when the caller's previous frame is the
    // one it decoded last; otherwise it starts again at a key frame. A failure resets the decoder,
    // and the next frame is read from its key frame.
    if (previous < 0 || previous != m_order.lastDecoded) {
        m_order.ForgetDecoded();
    }
    m_decoder->SetQuadrant(quadrant);
    if (width > 0 && height > 0) {
        m_decoder->SetOutputSize(static_cast<int>(width), static_cast<int>(height));
    }
    // Frames are converted whatever their checksums say, as the export always did.
    const DisplayOrderFrame decoded = CVideoSource::DecodeInDisplayOrder(
        *m_chain, m_index, m_file, *m_decoder, m_order, frame, false, nullptr);
    if (decoded.decoded != 1) {
        m_order.ForgetDecoded();
        return FALSE;
    }
    const BYTE* picture = m_decoder->GetSourceFrame(header, kOutputFormatBgrBottomUp);
    if (picture == nullptr || *header == nullptr) {
        return FALSE;
    }
    *bits = picture;
    return TRUE;
}

// A clip that cannot be read or decoded keeps its place in the timeline as silence, as in playback,
// so that the audio after it stays in step with the pictures.
BOOL CFootageExportSource::ReadClip(LONG, const CAudioClipEntry& entry, WAVEFORMATEX& format,
                                    std::vector<BYTE>& pcm)
{
    if (m_audio == nullptr || entry.m_dwPcmLength == 0 || entry.m_dwPcmLength > kClipBufferBytes) {
        return FALSE;
    }
    pcm.assign(entry.m_dwPcmLength, 0);
    if (m_readClip && entry.m_dwSize != 0) {
        m_readBuffer.resize(kClipBufferBytes);
        const DWORD read =
            std::min(m_readClip(m_readBuffer.data(), kClipBufferBytes, entry), kClipBufferBytes);
        if (read != 0) {
            const WORD tag = FormatTagFromAudioCodec(static_cast<int>(entry.m_dwCodec));
            // Room for the format's extra bytes (the codec-specific block some tags carry).
            alignas(WAVEFORMATEX) BYTE sourceBlock[64] = {};
            auto* source = reinterpret_cast<WAVEFORMATEX*>(sourceBlock);
            InitFormatForTag(source, tag, entry.m_dwSampleRate, 1, 0, sizeof(sourceBlock));
            WAVEFORMATEX produced{};
            // Only the bytes read are decoded; the MPEG audio codec may look at all of them to
            // complete the frame that straddles the clip's end.
            const DWORD written = m_audio->Decode(m_readBuffer.data(), std::min(entry.m_dwSize, read), source,
                                                  pcm.data(), static_cast<DWORD>(pcm.size()), &produced,
                                                  tag == WAVE_FORMAT_MPEG ? read : 0);
            if (written != 0 && produced.wFormatTag == WAVE_FORMAT_PCM && produced.nBlockAlign != 0) {
                // A shorter decode ends in silence: the clip keeps its PCM length.
                if (written < pcm.size()) {
                    std::memset(pcm.data() + written, 0, pcm.size() - written);
                }
                m_pcmFormat = produced;
                format = produced;
                return TRUE;
            }
        }
    }
    // Silence in the format of the audio so far, or 16-bit mono at the clip's rate.
    if (m_pcmFormat.wFormatTag != WAVE_FORMAT_PCM) {
        if (entry.m_dwSampleRate == 0) {
            return FALSE;
        }
        m_pcmFormat =
            WAVEFORMATEX{WAVE_FORMAT_PCM, 1, entry.m_dwSampleRate, entry.m_dwSampleRate * 2, 2, 16, 0};
    }
    std::fill(pcm.begin(), pcm.end(), BYTE{0});
    format = m_pcmFormat;
    return TRUE;
}
